/*
 * Exercises the listener over real loopback sockets: the raised backlog, one thread per
 * connection, the read and idle deadlines, the 503 refusal past the connection bound, and a
 * shutdown that does not wait on silent peers. Most tests start serving through bindLoopback and
 * then serveInBackground, and they hold a handler open on a shared future until the test releases
 * it. ShortLimits shrinks every limit (300 ms deadlines, two connections, two refusals) so that
 * each rule shows within a few seconds.
 */
#include "service/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "service/test_http.h"

namespace pallix {
namespace {

// Opens a non-blocking connection to 127.0.0.1:port; -1 on failure.
int startConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // On a non-blocking socket EINPROGRESS is the normal answer of a connect still under way, so
  // only other errors count as failure.
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(Listener, BacklogHoldsABurstOf128ConnectionsBeforeAnyAccept) {
  listener srv;
  auto port = srv.bindLoopback();
  ASSERT_TRUE(port.ok()) << port.error().message();
  // Nothing accepts yet: every connection the kernel completes sits in the
  // backlog. With the library's backlog of 5 only a handful would complete.
  std::vector<int> fds;
  for (int i = 0; i < 128; ++i) {
    int fd = startConnect(*port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  int established = 0;
  for (int fd : fds) {
    // A non-blocking connect is complete once the socket turns writable; SO_ERROR of zero then
    // tells success apart from a refused attempt. Each wait is bounded to 500 ms.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 500) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) ++established;
    }
    ::close(fd);
  }
  EXPECT_EQ(established, 128);
}

TEST(Listener, ASlowRequestDoesNotHoldBackAnotherConnection) {
  listener srv;
  std::promise<void> release;
  auto released = release.get_future().share();
  // The slow handler blocks its connection thread until release is set.
  srv.Get("/slow", [released](const httplib::Request&, httplib::Response& res) {
    released.wait();
    res.set_content("slow", "text/plain");
  });
  srv.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fast", "text/plain");
  });
  auto port = srv.bindLoopback();
  ASSERT_TRUE(port.ok());
  srv.serveInBackground();

  auto slow = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", *port);
    return c.Get("/slow");
  });
  // Many more connections than a fixed pool would have threads.
  std::vector<std::future<int>> fast;
  for (int i = 0; i < 40; ++i)
    fast.push_back(std::async(std::launch::async, [&] {
      httplib::Client c("127.0.0.1", *port);
      auto r = c.Get("/fast");
      return r ? r->status : -1;
    }));
  for (auto& f : fast) EXPECT_EQ(f.get(), 200);
  // All 40 fast calls were answered while the slow call is still pending, so its connection held
  // none of them back.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  auto r = slow.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow");
  srv.shutdown();
}

// serveInBackground returns before the serving thread has begun; shutdown must still stop the
// server and not miss it, leaving is_running false.
TEST(Listener, ShutdownRightAfterStartEnds) {
  listener srv;
  ASSERT_TRUE(srv.bindLoopback().ok());
  srv.serveInBackground();
  srv.shutdown();
  EXPECT_FALSE(srv.is_running());
}

// A listener with short time-outs and a small bound, and a "/slow" path that
// holds its connection until released.
class ShortLimits : public ::testing::Test {
 protected:
  static listenerLimits limits() {
    listenerLimits l;
    l.readRequest = std::chrono::milliseconds(300);
    l.idle = std::chrono::milliseconds(300);
    // Two connections are served at once and two more are answered 503; the task queue gets
    // connections + refusing = 4 threads.
    l.connections = 2;
    l.refusing = 2;
    return l;
  }
  void SetUp() override {
    srv_.Get("/fast", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fast", "text/plain");
    });
    srv_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      released_.wait();
      res.set_content("slow", "text/plain");
    });
    srv_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    auto port = srv_.bindLoopback();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    srv_.serveInBackground();
  }
  // Releasing first lets a held /slow handler finish, since shutdown waits for every connection
  // thread.
  void TearDown() override {
    release();
    srv_.shutdown();
  }
  // A promise can be satisfied only once, and a second set_value throws; the flag lets both a test
  // and TearDown call release.
  void release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }

  listener srv_{limits()};
  int port_ = 0;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedOnce_{false};
};

TEST_F(ShortLimits, AStalledRequestIsDroppedAfterItsReadDeadline) {
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing after connecting", ""},
      {"half a head", "GET /fast HTTP/1.1\r\nHost: x\r\n"},
      {"half a body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const auto& c : cases) {
    rawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.sent)) << c.name;
    // Each partial request is cut off by the 300 ms read deadline, well inside the 5 s allowed.
    EXPECT_TRUE(conn.closedWithin(std::chrono::seconds(5))) << c.name;
  }
  // Each closed connection has left the count, so nothing is still counted as served.
  EXPECT_EQ(srv_.serving(), 0u);
}

TEST_F(ShortLimits, AnIdleConnectionIsClosedButAHandlerMayTakeItsTime) {
  rawConnection kept(port_);
  ASSERT_TRUE(kept.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(kept.receive("fast").find("fast"), std::string::npos);
  EXPECT_TRUE(kept.closedWithin(std::chrono::seconds(5)));  // idle past 300 ms

  // A handler that takes four read deadlines still answers.
  rawConnection slow(port_);
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  release();
  EXPECT_NE(slow.receive("slow").find("HTTP/1.1 200 "), std::string::npos);
}

TEST_F(ShortLimits, ConnectionsPastTheBoundAreRefusedWith503) {
  auto slowCall = [&] {
    httplib::Client c("127.0.0.1", port_);
    auto r = c.Get("/slow");
    return r ? r->status : -1;
  };
  auto first = std::async(std::launch::async, slowCall);
  auto second = std::async(std::launch::async, slowCall);
  // Polls for up to about five seconds until both slow calls are counted, so the bound is full
  // before the third connection arrives.
  for (int i = 0; i < 5000 && srv_.serving() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(srv_.serving(), 2u);

  rawConnection third(port_);
  ASSERT_TRUE(third.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string got = third.receive("\n\n");
  // The refusal comes back as a complete 503 answer and not a reset, because the refused
  // connection's request head is read first.
  EXPECT_EQ(got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("too many connections at once\n"), std::string::npos);

  release();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  // Once the slow calls finish, the count drops and a new connection is served normally.
  httplib::Client after("127.0.0.1", port_);
  auto r = after.Get("/fast");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ShortLimits, ShutdownDoesNotWaitForIdleOrStalledConnections) {
  rawConnection idle(port_), stalled(port_);
  ASSERT_TRUE(stalled.send("GET /fast HTTP/1.1\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  // Both connection threads are still waiting on their peers; shutdown must end them rather than
  // wait on the peers, within two seconds.
  srv_.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace pallix
