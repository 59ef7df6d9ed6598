// The threads that carry out the requests the HTTP side hands on. A request
// may wait on the person for many minutes, so no request ever waits for a
// thread: an idle thread takes it when there is one, else a new thread is
// started. Threads are kept for the next requests and end after a while
// without work, so a burst of calls leaves few threads (and their memory)
// behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pallix {

class callThreads {
 public:
  explicit callThreads(std::chrono::milliseconds keepIdle = std::chrono::seconds(10));
  // Waits until every task handed in has finished.
  ~callThreads();
  callThreads(const callThreads&) = delete;
  callThreads& operator=(const callThreads&) = delete;

  // Runs `task` on an idle thread or a new one. When the system refuses a
  // new thread, the task waits for the next thread that comes free (there
  // is at least one running then, else it runs on the caller's thread).
  void run(std::function<void()> task);

  // Threads alive now, busy or idle.
  std::size_t threads() const;

 private:
  void work();

  const std::chrono::milliseconds keepIdle_;
  mutable std::mutex mu_;  // guards the four below
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace pallix
