#include "service/ways_in/listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/cancellation.h"
#include "common/mutex.h"
#include "common/testing/bounded_wait.h"
#include "service/ways_in/testing/test_http.h"

namespace pallix {
namespace {

// Routes for the listener alone: "/fast" answered from the head, "/slow"
// carried out once released (answering "slow", or "gone" if its client had
// left by then), "/echo" answering the body it was given (at most 16 bytes
// of it), "/stay" carried out until its client leaves.
class testRoutes : public httpRoutes {
 public:
  headVerdict judge(const requestHead& head) const override {
    if (head.path == "/fast") return {httpAnswer{200, "text/plain", "fast", false}};
    if (head.path == "/slow" || head.path == "/stay") return {std::nullopt, 0};
    if (head.path == "/echo") return {std::nullopt, 16};
    return {httpAnswer{404, "", "", false}};
  }
  httpAnswer perform(const requestHead& head, std::string body,
                     const Cancellation& gone) const override {
    if (head.path == "/stay") {
      callWithin("the client to be seen leaving", [&] { awaitLeaving(gone); });
      return {200, "text/plain", "stayed", false};
    }
    if (head.path == "/slow") {
      callWithin("the slow request to be released", [&] { released_.wait(); });
      return {200, "text/plain", gone.cancelled() ? "gone" : "slow", false};
    }
    return {200, "text/plain", body, false};
  }
  void release() {
    if (!releasedOnce_.exchange(true)) release_.set_value();
  }
  // Requests of "/stay" whose client was seen leaving.
  int left() const {
    MutexLock lock(mu_);
    return left_;
  }

 private:
  void awaitLeaving(const Cancellation& gone) const {
    Cancellation::Wake wake(&gone, mu_, cv_);
    MutexLock lock(mu_);
    cv_.wait(lock.native(), [&] { return gone.cancelled(); });
    ++left_;
  }

  mutable Mutex mu_;
  mutable std::condition_variable cv_;
  mutable int left_ GUARDED_BY(mu_) = 0;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  std::atomic<bool> releasedOnce_{false};
};

// Opens a non-blocking connection to 127.0.0.1:port; -1 on failure.
int startConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in addr = loopbackAddress(port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits up to `limit` for `done`.
template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(Listener, BacklogHoldsABurstOf128ConnectionsBeforeAnyAccept) {
  testRoutes routes;
  listener srv(routes);
  auto port = srv.bindLoopback();
  ASSERT_TRUE(port.ok()) << port.error().message();
  // Nothing accepts yet: every connection the kernel completes sits in the
  // backlog. With a backlog of 5 only a handful would complete.
  std::vector<int> fds;
  for (int i = 0; i < 128; ++i) {
    int fd = startConnect(*port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  int established = 0;
  for (int fd : fds) {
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

TEST(Listener, ASlowRequestDoesNotHoldBackOthers) {
  testRoutes routes;
  listener srv(routes);
  auto port = srv.bindLoopback();
  ASSERT_TRUE(port.ok());
  srv.serveInBackground();

  // More slow requests than there are threads reading connections.
  std::vector<std::future<httplib::Result>> slow;
  for (int i = 0; i < 12; ++i)
    slow.push_back(std::async(std::launch::async,
                              [&] { return loopbackRequest(*port, "POST", "/slow", "", ""); }));
  std::vector<std::future<int>> fast;
  for (int i = 0; i < 40; ++i)
    fast.push_back(std::async(std::launch::async, [&] {
      auto r = loopbackRequest(*port, "GET", "/fast", "", "");
      return r ? r->status : -1;
    }));
  for (auto& f : fast) EXPECT_EQ(getWithin(f, "a fast request to be answered"), 200);
  auto echo = loopbackRequest(*port, "POST", "/echo", "0123456789abcdef and more", "");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "0123456789abcdef");  // kept up to the limit
  for (auto& s : slow) EXPECT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  routes.release();
  for (auto& s : slow) {
    auto r = getWithin(s, "a slow request to be answered");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "slow");  // its client is still there
  }
  srv.shutdown();
}

// An announced length reserves nothing: a body is given room as its bytes
// arrive, in growing pieces, never past the limit or the length.
TEST(Listener, ABodyGrowsWithWhatArrivesNotWithItsAnnouncement) {
  constexpr std::size_t kMiB = 1u << 20;
  struct testCase {
    const char* name;
    std::size_t kept, limit;
    std::optional<std::uint64_t> announced;
    std::size_t room;
  } cases[] = {
      {"8 MiB announced, nothing read", 0, 8 * kMiB, 8 * kMiB, 4096},
      {"8 MiB announced, 3 bytes read", 3, 8 * kMiB, 8 * kMiB - 3, 4096},
      {"room doubles with what came", 20000, 8 * kMiB, 8 * kMiB, 20000},
      {"in pieces of 64 KiB at most", 4 * kMiB, 8 * kMiB, 4 * kMiB, 64u << 10},
      {"chunks, nothing announced", 0, 8 * kMiB, std::nullopt, 4096},
      {"no more than what is still to come", 10000, 8 * kMiB, 10, 10},
      {"no more than the limit", 10, 16, 1000, 6},
      {"nothing once at the limit", 16, 16, 1000, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(bodyRoom(c.kept, c.limit, c.announced), c.room) << c.name;
}

TEST(Listener, ShutdownRightAfterStartEnds) {
  testRoutes routes;
  listener srv(routes);
  ASSERT_TRUE(srv.bindLoopback().ok());
  srv.serveInBackground();
  srv.shutdown();
  srv.shutdown();  // once is enough; again does nothing
}

// A listener with short time-outs.
class shortLimits : public ::testing::Test {
 protected:
  static listenerLimits limits() {
    listenerLimits l;
    l.readRequest = std::chrono::milliseconds(300);
    l.idle = std::chrono::milliseconds(300);
    return l;
  }
  void SetUp() override {
    auto port = srv_.bindLoopback();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    srv_.serveInBackground();
  }
  void TearDown() override {
    routes_.release();
    srv_.shutdown();
  }

  testRoutes routes_;
  listener srv_{routes_, limits()};
  int port_ = 0;
};

TEST_F(shortLimits, AStalledRequestIsDroppedAfterItsReadDeadline) {
  struct testCase {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing after connecting", ""},
      {"half a head", "GET /fast HTTP/1.1\r\nHost: x\r\n"},
      {"half a body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
      {"a head a byte at a time", "G"},
  };
  for (const auto& c : cases) {
    rawConnection conn(port_);
    ASSERT_TRUE(conn.send(c.sent)) << c.name;
    EXPECT_TRUE(conn.closedWithin(std::chrono::seconds(5))) << c.name;
  }
  // The deadline is for the whole head, however slowly it trickles in.
  rawConnection trickle(port_);
  const std::string head = "GET /fast HTTP/1.1\r\nHost: x\r\nX-Long: ";
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < 40 && trickle.send(std::string(1, head[i % head.size()])); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(trickle.closedWithin(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return srv_.connections() == 0; }));
}

TEST_F(shortLimits, AnIdleConnectionIsClosedButAHandlerMayTakeItsTime) {
  rawConnection kept(port_);
  ASSERT_TRUE(kept.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(kept.receive("fast").find("fast"), std::string::npos);
  EXPECT_TRUE(kept.closedWithin(std::chrono::seconds(5)));  // idle past 300 ms

  // A request carried out for four read deadlines still answers.
  rawConnection slow(port_);
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  routes_.release();
  EXPECT_NE(slow.receive("slow").find("HTTP/1.1 200 "), std::string::npos);
}

// A request carried out is told when its client closes the connection (or
// only stops sending, as a client that has nothing more to say may); bytes
// of the next request, sent ahead, do not count as leaving.
TEST_F(shortLimits, ARequestCarriedOutHearsItsClientLeave) {
  const std::string stay = "GET /stay HTTP/1.1\r\nHost: x\r\n\r\n";
  {
    rawConnection closed(port_);
    ASSERT_TRUE(closed.send(stay));
  }
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return routes_.left() == 1; }));
  rawConnection halfClosed(port_);
  ASSERT_TRUE(halfClosed.send(stay));
  ASSERT_TRUE(halfClosed.finishSending());
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return routes_.left() == 2; }));
  EXPECT_NE(halfClosed.receive("stayed").find("HTTP/1.1 200 "), std::string::npos);

  rawConnection ahead(port_);
  ASSERT_TRUE(ahead.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // as a rule, while it is carried out
  ASSERT_TRUE(ahead.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  routes_.release();
  const std::string both = ahead.receive("fast");
  EXPECT_NE(both.find("slow"), std::string::npos) << both;
  EXPECT_NE(both.find("fast"), std::string::npos) << both;
}

TEST_F(shortLimits, ShutdownDoesNotWaitForIdleOrStalledConnections) {
  rawConnection idle(port_), stalled(port_);
  ASSERT_TRUE(stalled.send("GET /fast HTTP/1.1\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  srv_.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Thousands of connections that send nothing or half a head hold nothing
// the others need.
TEST(Listener, ThousandsOfHalfSentConnectionsDoNotHoldUpOthers) {
  testRoutes routes;
  listener srv(routes);
  auto port = srv.bindLoopback();  // also lets this process open enough files
  ASSERT_TRUE(port.ok());
  srv.serveInBackground();
  std::vector<std::unique_ptr<rawConnection>> stalled;
  for (int i = 0; i < 2000; ++i) {
    auto c = std::make_unique<rawConnection>(*port);
    ASSERT_TRUE(c->connected()) << i;
    if (i % 2) {
      ASSERT_TRUE(c->send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Len"));
    }
    stalled.push_back(std::move(c));
  }
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return srv.connections() >= 2000; }));
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    auto r = loopbackRequest(*port, "GET", "/fast", "", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  auto echo = loopbackRequest(*port, "POST", "/echo", "hello", "");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body, "hello");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The numbers of this process's open file descriptors.
std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  return fds;
}

// With no descriptor left for a new connection, the listener closes the
// oldest connections that have not sent a whole head, and the new one is
// served.
TEST(Listener, OutOfDescriptorsTheOldestHalfSentConnectionsMakeRoom) {
  testRoutes routes;
  listener srv(routes);
  auto port = srv.bindLoopback();
  ASSERT_TRUE(port.ok());
  srv.serveInBackground();
  std::vector<std::unique_ptr<rawConnection>> halfSent;
  for (int i = 0; i < 40; ++i) {
    halfSent.push_back(std::make_unique<rawConnection>(*port));
    ASSERT_TRUE(halfSent.back()->send("GET /fast HTTP/1.1\r\nHo"));
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // clearly the oldest
  }
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return srv.connections() == 40; }));
  rawConnection late;  // its descriptor, before there are none

  // Every descriptor number under the limit taken.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  const auto open = openDescriptors();
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(*std::max_element(open.begin(), open.end()) + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);

  ASSERT_TRUE(late.connectTo(*port));
  ASSERT_TRUE(late.send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string got = late.receive("fast");
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got;
  EXPECT_TRUE(halfSent.front()->closedWithin(std::chrono::seconds(5)));
  EXPECT_FALSE(halfSent.back()->closedWithin(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace pallix
