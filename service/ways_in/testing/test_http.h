// One HTTP request to a server of ours on the loopback address, for tests that
// speak to it as a client would: any method, body, Authorization and extra
// headers.
#pragma once

#include <httplib.h>

#include <string>

namespace pallix {

inline httplib::Result loopbackRequest(int port, const std::string& method, const std::string& path,
                                       const std::string& body, const std::string& auth,
                                       const httplib::Headers& extra = {}) {
  httplib::Client c("127.0.0.1", port);
  // A call may wait on the simulated person, and take a picture and read it,
  // which on a loaded machine takes long: the answer is waited for up to 4
  // minutes, within the 5 minutes CTest gives a test.
  c.set_read_timeout(240);
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  if (!auth.empty()) req.set_header("Authorization", auth);
  for (const auto& [k, v] : extra) req.set_header(k, v);
  return c.send(req);
}

}  // namespace pallix

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace pallix {

// 127.0.0.1:port as the socket calls take it.
inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A socket listening on 127.0.0.1 at a port the system chooses, for tests that
// play a server of their own. Aborts when the system gives none: no test can
// go on without it.
struct loopbackListener {
  int fd = -1;
  int port = 0;
};
inline loopbackListener listenOnLoopback() {
  loopbackListener l;
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopbackAddress(0);
  socklen_t len = sizeof addr;
  if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(l.fd, 16) != 0 || ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    std::abort();
  l.port = ntohs(addr.sin_port);
  return l;
}

// A bare TCP connection to 127.0.0.1:port, for tests that send what no HTTP
// library would: half a request, unknown methods, bodies without a length.
class rawConnection {
 public:
  explicit rawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!connectTo(port)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  // A socket not connected yet (see connectTo).
  rawConnection() { fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

  bool connectTo(int port) {
    sockaddr_in addr = loopbackAddress(port);
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~rawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  rawConnection(const rawConnection&) = delete;
  rawConnection& operator=(const rawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Sends nothing more; what comes is still read.
  bool finishSending() { return ::shutdown(fd_, SHUT_WR) == 0; }

  // Reads until `until` appears in what was received, the peer closes, or
  // `limit` passes; answers everything received so far.
  std::string receive(std::string_view until = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && (until.empty() || got_.find(until) == std::string::npos)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }

  // Whether the peer closed the connection within `limit` (reading and
  // keeping whatever else arrives).
  bool closedWithin(std::chrono::milliseconds limit) {
    receive({}, limit);
    return closed_;
  }

 private:
  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

}  // namespace pallix
