/*
 * Serves the control socket and acts as its client. open binds and listens on a path, then the
 * constructor starts serve() on its own thread. serve() accepts while fewer than kMaxConnections
 * are active and gives each connection a thread that reads one line, runs the handler and sends
 * one line back. Connection records sit in a list guarded by mu_: each thread marks itself done
 * and frees a slot through freed_, and reap joins finished ones. askControl is the client side:
 * connect, send a line, read a line.
 */
#include "platform/control_channel.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pallix::platform {

namespace {

// A request that reaches this many bytes without a newline is dropped by readLine.
constexpr size_t kMaxRequest = 1 << 20;

Result<sockaddr_un> addressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, so a path as long as the array is refused.
  if (path.size() >= sizeof(addr.sun_path))
    return Error(fmt::format("the socket path {} is too long", path));
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Like writeAll, with send so that a peer gone away is an error, not SIGPIPE.
bool sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes sent is also treated as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the first newline (or the end); false when the peer sent nothing
// usable within the time-out set on the socket.
bool readLine(int fd, std::string& line) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // At end of stream a partial line without a newline still counts as a request; nothing at all
    // does not.
    if (n == 0) return !line.empty();
    line.append(buf, static_cast<size_t>(n));
    size_t nl = line.find('\n');
    if (nl != std::string::npos) {
      line.resize(nl);
      return true;
    }
    // Checked only after each chunk, so a line may pass the limit by up to one buffer before it is
    // refused.
    if (line.size() > kMaxRequest) return false;
  }
}

// With these set, recv and send fail after the given seconds instead of blocking, and readLine and
// sendAll report that as failure.
void setTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string stateDir() {
  const char* state = std::getenv("OVRIN_PALLIX_STATE");
  if (state && *state) return state;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.tolv";
  return ".tolv";
}

}  // namespace

std::string controlSocketPath() { return stateDir() + "/desktop.sock"; }

Result<std::unique_ptr<ControlChannel>> ControlChannel::open(const std::string& path,
                                                             Handler handler) {
  Result<sockaddr_un> addr = addressOf(path);
  if (!addr.ok()) return addr.error();
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Error(fmt::format("no socket: {}", std::strerror(errno)));
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
    return Error(fmt::format("{} could not be bound: {}", path, std::strerror(errno)));
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), 64) != 0)
    return Error(fmt::format("{} could not listen: {}", path, std::strerror(errno)));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (stop.get() < 0) return Error(fmt::format("no eventfd: {}", std::strerror(errno)));
  return std::unique_ptr<ControlChannel>(
      new ControlChannel(std::move(fd), std::move(stop), path, std::move(handler)));
}

ControlChannel::ControlChannel(UniqueFd listen_fd, UniqueFd stop_fd, std::string path,
                               Handler handler)
    : listen_fd_(std::move(listen_fd)),
      stop_fd_(std::move(stop_fd)),
      path_(std::move(path)),
      handler_(std::move(handler)) {
  // thread_ is the last member, so serve() starts only once every other member is initialised.
  thread_ = std::thread([this] { serve(); });
}

ControlChannel::~ControlChannel() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  // Wakes serve() if it is waiting for a free slot, so it sees stopping_.
  freed_.notify_all();
  uint64_t one = 1;
  // Wakes serve() if it is blocked in poll.
  [[maybe_unused]] ssize_t n = ::write(stop_fd_.get(), &one, sizeof one);
  thread_.join();
  // serve() has returned, so no connection is added any more; this joins every remaining one and
  // waits for handlers still running.
  reap(true);
  ::unlink(path_.c_str());
}

void ControlChannel::reap(bool all) {
  std::list<Connection> finished;
  {
    MutexLock lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // splice moves list nodes without relocating them, so the Connection* a running thread holds
      // stays valid. Joining happens outside the lock because answer takes mu_ to set done.
      if (all || it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (Connection& c : finished) c.thread.join();
}

void ControlChannel::serve() {
  for (;;) {
    reap(false);
    {
      MutexLock lock(mu_);
      freed_.wait(lock.native(),
                  [&]() REQUIRES(mu_) { return stopping_ || active_ < kMaxConnections; });
      if (stopping_) return;
    }
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over a pending connection.
    if (fds[1].revents) return;
    UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.get() < 0) continue;
    MutexLock lock(mu_);
    active_++;
    Connection& c = connections_.emplace_back();
    // The lock is held while c.thread is assigned, and answer needs mu_ to set done, so reap never
    // joins a record before its thread is stored.
    c.thread = std::thread([this, fd = std::make_shared<UniqueFd>(std::move(conn)), self = &c] {
      answer(std::move(*fd), self);
    });
  }
}

void ControlChannel::answer(UniqueFd conn, Connection* self) {
  setTimeout(conn.get(), 10);
  std::string request;
  if (readLine(conn.get(), request)) {
    std::string reply;
    try {
      // Runs without mu_, so several handlers may run at once.
      reply = handler_(request);
    } catch (const std::exception&) {
      reply = R"({"ok":false,"error":"the desktop failed to handle the request"})";
    }
    // A failed send is not reported; the connection is closed either way.
    sendAll(conn.get(), reply + "\n");
  }
  {
    MutexLock lock(mu_);
    self->done = true;
    active_--;
  }
  freed_.notify_all();
}

Result<std::string> askControl(const std::string& path, const std::string& request) {
  Result<sockaddr_un> addr = addressOf(path);
  if (!addr.ok()) return addr.error();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Error(fmt::format("no socket: {}", std::strerror(errno)));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0)
    return Error(fmt::format("the desktop at {} did not answer: {}", path, std::strerror(errno)));
  // The client waits longer (30 s) than the server's 10 s per connection.
  setTimeout(fd.get(), 30);
  if (!sendAll(fd.get(), request + "\n"))
    return Error(fmt::format("the request to {} could not be sent", path));
  std::string reply;
  if (!readLine(fd.get(), reply))
    return Error(fmt::format("the desktop at {} sent no reply", path));
  return reply;
}

}  // namespace pallix::platform
