// The main thread's work queue and timers: what the application event loop
// runs. Work posted from any thread runs on the main thread in the order it
// was posted; timers run their work once when due; runSync waits for the main
// thread (and runs directly when called on it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "common/mutex.h"

namespace pallix::platform {

class MainQueue {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread: queue task behind every task posted before it.
  void post(Task task);

  // Any thread: run task once on the main thread after delay (0 or less: as
  // soon as the queue is free of earlier due work). Returns an id for cancel.
  TimerId after(Clock::duration delay, Task task);

  // Any thread: forget a timer that has not run yet; other ids are ignored.
  void cancel(TimerId id);

  // Runs task on the main thread and returns when it is done. On the main
  // thread it runs at once. Never call it while the main thread waits for
  // the caller.
  void runSync(const Task& task);

  // Makes the calling thread the main thread and runs posted work and timers
  // until quit. Tasks that throw are reported on stderr and skipped.
  void run();

  // Any thread: ends run once the task in progress returns. For good: a run
  // that starts after quit returns at once.
  void quit();

  // True on the thread inside run; before run, on the process's first thread.
  bool onMainThread() const;

  // True while some thread is inside run.
  bool running() const;

 private:
  bool nextTask(Task& out);  // false when quitting

  mutable Mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> tasks_ GUARDED_BY(mu_);
  std::multimap<Clock::time_point, TimerId> deadlines_ GUARDED_BY(mu_);
  std::map<TimerId, Task> timers_ GUARDED_BY(mu_);
  TimerId next_id_ GUARDED_BY(mu_) = 1;
  bool quit_ GUARDED_BY(mu_) = false;
  bool running_ GUARDED_BY(mu_) = false;
  std::thread::id main_ GUARDED_BY(mu_);
};

// The process's main queue, the one qv_app_run runs.
MainQueue& mainQueue();

}  // namespace pallix::platform
