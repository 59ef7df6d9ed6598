#include "service/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace pallix {
namespace {

constexpr size_t kChunk = 16384;
// A wait is cut into slices so that a stopping server is noticed.
constexpr auto kSlice = std::chrono::milliseconds(200);
// The longest method word looked at; the library refuses longer lines anyway.
constexpr size_t kMethodLookahead = 8192;

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The methods the library parses; any other word makes it answer 400 before
// any handler could see the request.
bool libraryKnows(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE",
                             "PATCH", "PRI"})
    if (method == m) return true;
  return false;
}

// The methods for which the library reads a body.
bool carriesContent(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
         method == "PRI";
}

void addressOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

}  // namespace

connectionStream::connectionStream(int fd, std::chrono::milliseconds writeLimit,
                                   std::function<bool()> stopping)
    : fd_(fd), writeLimit_(writeLimit), stopping_(std::move(stopping)) {}

bool connectionStream::wait(short events, clock::time_point deadline) const {
  for (;;) {
    if (stopping_ && stopping_()) return false;
    const auto now = clock::now();
    if (now >= deadline) return false;
    const auto slice = std::min<clock::duration>(deadline - now, kSlice);
    pollfd p{fd_, events, 0};
    const int ms = static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    const int rc = ::poll(&p, 1, ms);
    if (rc > 0) return true;  // ready, or an error or hang-up the next call reports
    if (rc < 0 && errno != EINTR) return false;
  }
}

bool connectionStream::fill(clock::time_point deadline) {
  if (taken_ == buf_.size()) {
    buf_.clear();
    taken_ = 0;
  }
  for (;;) {
    if (!wait(POLLIN, deadline)) return false;
    char chunk[kChunk];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  }
}

bool connectionStream::awaitRequest(std::chrono::milliseconds idle) {
  if (taken_ < buf_.size()) return true;  // the next request came with the last one
  return fill(clock::now() + idle);
}

void connectionStream::beginRequest(clock::time_point deadline) {
  deadline_ = deadline;
  realMethod_.clear();
  inBody_ = chunked_ = false;
  bodyLength_ = bodyRead_ = 0;
  rewriteUnknownMethod();
}

void connectionStream::rewriteUnknownMethod() {
  size_t space;
  for (;;) {
    const std::string_view pending = std::string_view(buf_).substr(taken_);
    space = pending.find_first_of(" \r\n");
    if (space != std::string_view::npos) break;
    if (pending.size() >= kMethodLookahead || !fill(deadline_)) return;  // the library decides
  }
  const std::string_view method = std::string_view(buf_).substr(taken_, space);
  if (method.empty() || buf_[taken_ + space] != ' ' || libraryKnows(method) ||
      !std::all_of(method.begin(), method.end(), isTokenChar))
    return;
  realMethod_ = std::string(method);
  buf_.replace(taken_, space, "TRACE");
}

void connectionStream::headRead(httplib::Request& req) {
  if (!realMethod_.empty()) req.method = realMethod_;
  inBody_ = true;
  chunked_ = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
  const std::string length = req.get_header_value("Content-Length");
  if (!length.empty()) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), n);
    // An unreadable length: the library answers it; the connection ends after.
    bodyLength_ = ec == std::errc() && end == length.data() + length.size() ? n : UINT64_MAX;
  } else if (!chunked_ && carriesContent(req.method)) {
    // HTTP/1.1: no length and no chunks means no body. Without this the
    // library would read until the client closes, which it never does.
    req.set_header("Content-Length", "0");
  }
}

bool connectionStream::reusable() const {
  return !failed_ && !chunked_ && bodyRead_ >= bodyLength_;
}

bool connectionStream::is_readable() const {
  return taken_ < buf_.size() || wait(POLLIN, deadline_);
}

bool connectionStream::is_writable() const {
  return wait(POLLOUT, clock::now() + writeLimit_);
}

ssize_t connectionStream::read(char* ptr, size_t size) {
  if (taken_ == buf_.size() && !fill(deadline_)) {
    failed_ = true;
    return -1;
  }
  const size_t n = std::min(size, buf_.size() - taken_);
  std::memcpy(ptr, buf_.data() + taken_, n);
  taken_ += n;
  if (inBody_) bodyRead_ += n;
  return static_cast<ssize_t>(n);
}

// Writes everything, as a blocking socket would: the library writes the head
// of an answer in one call and does not look at a short count.
ssize_t connectionStream::write(const char* ptr, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The limit is on a write that makes no progress, not on the whole answer.
    if (!wait(POLLOUT, clock::now() + writeLimit_)) break;
    const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;
    }
  }
  if (done == size) return static_cast<ssize_t>(size);
  failed_ = true;
  return -1;
}

void connectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  addressOf(fd_, true, ip, port);
}

void connectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  addressOf(fd_, false, ip, port);
}

}  // namespace pallix
