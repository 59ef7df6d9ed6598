#include "service/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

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
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  auto r = slow.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "slow");
  srv.shutdown();
}

TEST(Listener, ShutdownRightAfterStartEnds) {
  listener srv;
  ASSERT_TRUE(srv.bindLoopback().ok());
  srv.serveInBackground();
  srv.shutdown();
  EXPECT_FALSE(srv.is_running());
}

}  // namespace
}  // namespace pallix
