/*
 * A client link to a local HTTP server, spoken over a raw socket: dial opens a non-blocking TCP
 * connection to loopback, and exchange sends a request and reads until answerIn finds one whole
 * reply. readyBy polls before every send and recv, so a single deadline bounds the exchange. Bytes
 * read past a reply stay in pending_ for the next exchange, any failure resets the descriptor so
 * the link turns invalid, and keptLinks holds up to 16 idle links under its mutex.
 */
#include "service/ways_in/app_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace pallix {

namespace {

using clock = appLink::clock;

// Waits until `fd` is ready for `events` before `deadline`.
bool readyBy(int fd, short events, clock::time_point deadline) {
  for (;;) {
    int wait = -1;
    if (deadline != appLink::kNoDeadline) {
      // The time left is taken again each turn, so a poll cut short by EINTR never stretches the
      // deadline. Rounding up makes 0.4 ms left a 1 ms wait rather than a 0 that returns at once.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of header `name` (lower case) in a lowered head, or nothing.
std::optional<std::string_view> headerIn(std::string_view head, std::string_view name) {
  // The leading CRLF skips the status line and ties the match to a whole header name, so
  // "x-content-length:" does not count. The head must already be lowered, and the first such
  // header wins.
  const std::string key = "\r\n" + std::string(name) + ":";
  const auto at = head.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto value = head.substr(at + key.size());
  value = value.substr(0, value.find("\r\n"));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// A complete answer at the start of `raw` (a Content-Length body, or one
// that ends with the connection when `ended`), and how many bytes it took;
// nothing while it is incomplete. `broken` when it is not HTTP/1.x.
std::optional<httpReply> answerIn(const std::string& raw, bool ended, std::size_t& used,
                                  bool& broken) {
  const auto headEnd = raw.find("\r\n\r\n");
  // The prefix is checked as soon as seven bytes are in, so a peer that speaks no HTTP/1.x is
  // dropped before its head ends.
  if (raw.size() >= 7 && raw.compare(0, 7, "HTTP/1.") != 0) broken = true;
  if (headEnd == std::string::npos || broken) return std::nullopt;
  httpReply r;
  // The status must be exactly three digits at bytes 9 to 11: "HTTP/1.1 200 OK" gives 200.
  auto [p, ec] = std::from_chars(raw.data() + 9, raw.data() + 12, r.status);
  if (raw.size() < 12 || ec != std::errc() || p != raw.data() + 12) {
    broken = true;
    return std::nullopt;
  }
  const auto lineEnd = raw.find("\r\n");
  if (lineEnd > 13) r.reason = raw.substr(13, lineEnd - 13);
  const std::string head = lowered(std::string_view(raw).substr(0, headEnd));
  const auto length = headerIn(head, "content-length");
  const auto connection = headerIn(head, "connection");
  // A connection is kept only for HTTP/1.1 with a Content-Length and no "Connection: close";
  // without a length, the body runs to the close.
  r.keep = raw.compare(5, 3, "1.1") == 0 && length && !(connection && *connection == "close");
  if (!length) {
    if (!ended) return std::nullopt;
    r.body = raw.substr(headEnd + 4);
    used = raw.size();
    return r;
  }
  const std::size_t size = std::strtoull(std::string(*length).c_str(), nullptr, 10);
  // With a 40-byte head and Content-Length 10, the reply needs 54 bytes in raw and uses exactly
  // those.
  if (raw.size() - headEnd - 4 < size) return std::nullopt;
  r.body = raw.substr(headEnd + 4, size);
  used = headEnd + 4 + size;
  return r;
}

}  // namespace

appLink appLink::dial(int port, clock::time_point deadline) {
  appLink link;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    link.outOfDescriptors_ = errno == EMFILE || errno == ENFILE;
    return link;
  }
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect normally answers EINPROGRESS; once the socket is writable, SO_ERROR
    // tells whether it succeeded.
    if (errno != EINPROGRESS || !readyBy(fd.get(), POLLOUT, deadline)) return link;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return link;
  }
  link.fd_ = std::move(fd);
  link.port_ = port;
  return link;
}

std::optional<httpReply> appLink::exchange(std::string_view request, clock::time_point deadline,
                                           linkFailure& failed, std::size_t limit) {
  failed = linkFailure::none;
  auto fail = [&](linkFailure how) {
    failed = how;
    fd_.reset();
    return std::nullopt;
  };
  if (!valid()) return fail(linkFailure::write);
  for (std::size_t sent = 0; sent < request.size();) {
    if (!readyBy(fd_.get(), POLLOUT, deadline)) return fail(linkFailure::write);
    const ssize_t n = ::send(fd_.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return fail(linkFailure::write);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  // Leftover bytes from the last reply are parsed first, so an answer already read is returned
  // without a recv.
  std::string raw = std::move(pending_);
  pending_.clear();
  for (;;) {
    std::size_t used = 0;
    bool broken = false;
    if (auto r = answerIn(raw, false, used, broken)) {
      pending_ = raw.substr(used);
      if (!r->keep) fd_.reset();
      return r;
    }
    // The limit is checked before each read, so raw may pass it by up to one chunk.
    if (broken || raw.size() > limit || !readyBy(fd_.get(), POLLIN, deadline))
      return fail(linkFailure::read);
    char chunk[16384];
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n == 0) {
      // The peer closed: a reply without a length ends here, while one still short of its length
      // fails as a read.
      auto r = answerIn(raw, true, used, broken);
      fd_.reset();
      if (!r) failed = linkFailure::read;
      return r;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) return fail(linkFailure::read);
    if (n > 0) raw.append(chunk, static_cast<std::size_t>(n));
  }
}

appLink keptLinks::take(int port) {
  MutexLock lock(mu_);
  // Links to other ports are popped and dropped on the way; an empty list yields a default,
  // invalid link.
  while (!idle_.empty()) {
    appLink link = std::move(idle_.back());
    idle_.pop_back();
    if (link.port() == port) return link;
  }
  return {};
}

void keptLinks::give(appLink link) {
  if (!link.valid()) return;
  MutexLock lock(mu_);
  // Beyond 16 idle links, the link is let go rather than kept.
  if (idle_.size() < kMostKept) idle_.push_back(std::move(link));
}

std::string pingRequest(int port, bool close) {
  return "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         (close ? "Connection: close\r\n" : "") + "\r\n";
}

}  // namespace pallix
