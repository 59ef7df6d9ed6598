// The resident app's HTTP listener: cpp-httplib's server on a loopback port
// the system chooses, with one thread per connection (a consent wait holds its
// connection for up to 900 s, so a fixed pool would starve) and a listen
// backlog that holds bursts of connections, which the library fixes at 5.
//
// The listener reads requests itself (the library parses and routes them):
// - reading one request, head and body, has a deadline of its own, and a
//   connection idle between requests is closed after a short time; a handler
//   may take as long as it likes, and so may the wait for its answer;
// - at most `connections` connections are served at once; more are answered
//   503 and closed, and past a further margin closed at once;
// - a POST, PUT, PATCH or DELETE without Content-Length (and not chunked) has
//   an empty body, as HTTP/1.1 reads it;
// - methods the library does not know reach the pre-routing handler like any
//   other (the library would answer them 400 itself);
// - a connection whose request body was not read to its end is closed after
//   the answer, so the rest is never taken for the next request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.h"

namespace pallix {

// Backlog asked of the kernel for the listening socket (the kernel caps it at
// net.core.somaxconn).
inline constexpr int kListenBacklog = 1024;

struct listenerLimits {
  std::chrono::milliseconds readRequest{30000};  // head and body of one request
  std::chrono::milliseconds idle{5000};          // a kept-alive connection between requests
  std::chrono::milliseconds write{30000};        // a write of the answer that makes no progress
  std::size_t connections = 256;                 // served at once; more are answered 503
  std::size_t refusing = 64;                     // answered 503 at once; more closed unanswered
};

class listener : public httplib::Server {
 public:
  explicit listener(listenerLimits limits = {});
  ~listener() override;
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  // Binds "127.0.0.1:0" and starts listening; answers the port.
  Result<int> bindLoopback();
  // Serves on a thread of its own until stop(); call after bindLoopback.
  void serveInBackground();
  // Stops accepting, waits for the serving thread and for every connection
  // thread to end.
  void shutdown();

  // Connections being served right now (refused ones not counted).
  std::size_t serving() const { return serving_.load(); }

 private:
  bool process_and_close_socket(socket_t sock) override;
  void serveConnection(socket_t sock);
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  const listenerLimits limits_;
  std::thread serving_thread_;
  std::atomic<bool> served_{false};  // listen_after_bind has returned
  std::atomic<std::size_t> serving_{0};
};

// A task queue that runs every task on a new detached thread, at most `most`
// at once, and on shutdown waits until all of them have ended. A task that
// gets no thread (the bound is reached, or the system refuses one) runs on
// the caller's thread with `onCallersThread()` true.
class threadPerTask : public httplib::TaskQueue {
 public:
  explicit threadPerTask(std::size_t most) : most_(most) {}
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

  static bool onCallersThread();

 private:
  void runHere(const std::function<void()>& fn);

  const std::size_t most_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;  // guarded by mu_
};

}  // namespace pallix
