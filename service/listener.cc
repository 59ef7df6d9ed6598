#include "service/listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "service/connection.h"

namespace pallix {

namespace {

// The library measures its waits in int milliseconds: this is as long as a
// wait can be and means "no time-out" in practice (about 11 days). Our own
// stream keeps the real time-outs; the library's apply to nothing we use.
constexpr time_t kForever = 1000000;

// How long a connection refused with 503 may take to send its request head.
constexpr auto kRefusalRead = std::chrono::seconds(1);
constexpr size_t kRefusalHead = 16384;

constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 29\r\n"
    "\r\n"
    "too many connections at once\n";

thread_local bool tlsOnCallersThread = false;

// Reads what comes of the request head for a moment (so that the client is
// not reset before it reads the answer), then answers 503.
void refuseBusy(int fd) {
  connectionStream strm(fd, std::chrono::seconds(1), nullptr);
  if (!strm.awaitRequest(std::chrono::duration_cast<std::chrono::milliseconds>(kRefusalRead)))
    return;
  strm.beginRequest(connectionStream::clock::now() + kRefusalRead);
  std::string head;
  char chunk[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kRefusalHead) {
    const ssize_t n = strm.read(chunk, sizeof chunk);
    if (n <= 0) break;
    head.append(chunk, static_cast<size_t>(n));
  }
  strm.write(kBusy, sizeof kBusy - 1);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

bool threadPerTask::onCallersThread() { return tlsOnCallersThread; }

void threadPerTask::runHere(const std::function<void()>& fn) {
  tlsOnCallersThread = true;
  fn();
  tlsOnCallersThread = false;
}

void threadPerTask::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (running_ >= most_) return runHere(fn);
    ++running_;
  }
  auto done = [this] {
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  };
  try {
    std::thread([fn, done] {
      fn();
      done();
    }).detach();
  } catch (const std::system_error&) {
    done();
    runHere(fn);
  }
}

void threadPerTask::shutdown() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

listener::listener(listenerLimits limits) : limits_(limits) {
  new_task_queue = [this] { return new threadPerTask(limits_.connections + limits_.refusing); };
  set_read_timeout(kForever);
  set_write_timeout(kForever);
  // What the answers' Keep-Alive header announces; the wait itself is ours.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.idle).count());
  set_keep_alive_max_count(static_cast<size_t>(-1));
  set_tcp_nodelay(true);
}

listener::~listener() { shutdown(); }

bool listener::process_and_close_socket(socket_t sock) {
  if (threadPerTask::onCallersThread()) {
    // No thread for it: closed at once, without holding up the accepting.
  } else if (serving_.fetch_add(1) >= limits_.connections) {
    --serving_;
    refuseBusy(sock);
  } else {
    serveConnection(sock);
    --serving_;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

void listener::serveConnection(socket_t sock) {
  connectionStream strm(sock, limits_.write, [this] { return stopping(); });
  while (strm.awaitRequest(limits_.idle)) {
    strm.beginRequest(connectionStream::clock::now() + limits_.readRequest);
    bool closed = false;
    const bool answered = process_request(strm, false, closed,
                                          [&strm](httplib::Request& req) { strm.headRead(req); });
    if (!answered || closed || !strm.reusable()) break;
  }
}

Result<int> listener::bindLoopback() {
  int port = bind_to_any_port("127.0.0.1");
  if (port <= 0) return Error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  // Listening again on a listening socket only changes its backlog.
  if (::listen(svr_sock_, kListenBacklog) != 0)
    return Error(std::string("cannot raise the listen backlog: ") + std::strerror(errno));
  return port;
}

void listener::serveInBackground() {
  serving_thread_ = std::thread([this] {
    listen_after_bind();
    served_ = true;
  });
}

void listener::shutdown() {
  if (!serving_thread_.joinable()) {
    socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);  // bound but never served
    return;
  }
  // stop() only acts on a running server: wait until serving has begun (or
  // already ended) so a quick shutdown cannot miss it.
  while (!is_running() && !served_) std::this_thread::yield();
  stop();
  serving_thread_.join();
}

}  // namespace pallix
