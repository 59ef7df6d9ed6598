// The resident app's HTTP listener: cpp-httplib's server on a loopback port
// the system chooses, with one thread per connection (a consent wait holds its
// connection for up to 900 s, so a fixed pool would starve) and a listen
// backlog that holds bursts of connections, which the library fixes at 5.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.h"

namespace pallix {

// Backlog asked of the kernel for the listening socket (the kernel caps it at
// net.core.somaxconn).
inline constexpr int kListenBacklog = 1024;

class listener : public httplib::Server {
 public:
  listener();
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

 private:
  std::thread serving_;
  std::atomic<bool> served_{false};  // listen_after_bind has returned
};

// A task queue that runs every task on a new detached thread and, on
// shutdown, waits until all of them have ended.
class threadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;  // guarded by mu_
};

}  // namespace pallix
