// The threads that carry out the requests the HTTP side hands on. A request
// may wait on the person for many minutes, so no request ever waits for a
// thread: the thread that came free last takes it when there is one, else a
// new thread is started. Threads are kept for the next requests and end
// after a while without work, so a burst of calls leaves few threads (and
// their memory) behind.
//
// Each thread has a slot of its own that a request is put in: handing one on
// touches the shared list of free threads only for a moment, and a thread
// that came free an instant ago is handed its next request without being
// woken from sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "common/mutex.h"

namespace pallix {

class callThreads {
 public:
  explicit callThreads(std::chrono::milliseconds keepIdle = std::chrono::seconds(2));
  // Waits until every task handed in has finished.
  ~callThreads();
  callThreads(const callThreads&) = delete;
  callThreads& operator=(const callThreads&) = delete;

  // Runs `task` on a free thread or a new one. When the system refuses a
  // new thread, the task waits for the next thread that comes free (or runs
  // on the caller's thread when there is none).
  void run(std::function<void()> task) EXCLUDES(mu_);

  // Threads alive now, busy or free; and the free ones among them.
  std::size_t threads() const EXCLUDES(mu_);
  std::size_t free() const EXCLUDES(mu_);
  // Tasks finished so far.
  std::uint64_t done() const { return done_.load(); }

 private:
  struct slot;
  void work(std::function<void()> first) EXCLUDES(mu_);
  // The next task for a thread that has come free: from the waiting tasks,
  // else handed to its slot; empty when it is to end.
  std::function<void()> next(slot& mine) EXCLUDES(mu_);

  const std::chrono::milliseconds keepIdle_;
  // Taken before a slot's own lock.
  mutable Mutex mu_;
  std::condition_variable ended_;
  std::vector<slot*> free_ GUARDED_BY(mu_);  // the thread freed last at the back
  // Only while no thread could be started.
  std::deque<std::function<void()>> waiting_ GUARDED_BY(mu_);
  std::size_t threads_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::atomic<std::uint64_t> done_{0};
};

}  // namespace pallix
