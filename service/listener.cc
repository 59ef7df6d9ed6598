#include "service/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pallix {

namespace {

// The library measures its waits in int milliseconds: this is as long as a
// wait can be and means "no time-out" in practice (about 11 days).
constexpr time_t kForever = 1000000;

}  // namespace

void threadPerTask::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void threadPerTask::shutdown() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

listener::listener() {
  new_task_queue = [] { return new threadPerTask; };
  // No read, write or idle time-outs: a request may wait minutes for the
  // person's consent, and a client may keep its connection open between calls.
  set_read_timeout(kForever);
  set_write_timeout(kForever);
  set_keep_alive_timeout(kForever);
  set_keep_alive_max_count(static_cast<size_t>(-1));
  set_tcp_nodelay(true);
}

listener::~listener() { shutdown(); }

Result<int> listener::bindLoopback() {
  int port = bind_to_any_port("127.0.0.1");
  if (port <= 0) return Error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  // Listening again on a listening socket only changes its backlog.
  if (::listen(svr_sock_, kListenBacklog) != 0)
    return Error(std::string("cannot raise the listen backlog: ") + std::strerror(errno));
  return port;
}

void listener::serveInBackground() {
  serving_ = std::thread([this] {
    listen_after_bind();
    served_ = true;
  });
}

void listener::shutdown() {
  if (!serving_.joinable()) {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);  // bound but never served
    return;
  }
  // stop() only acts on a running server: wait until serving has begun (or
  // already ended) so a quick shutdown cannot miss it.
  while (!is_running() && !served_) std::this_thread::yield();
  stop();
  serving_.join();
}

}  // namespace pallix
