/*
 * Runs posted tasks and timer tasks on a single loop thread. post and after add work under mu_ and
 * wake the loop. nextTask hands out due timers first, then posted tasks in order, and otherwise
 * sleeps on wake_. run calls each task it gets until quit sets quit_, and runSync posts a wrapper
 * and blocks its caller until the loop has run it.
 */
#include "platform/main_queue.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

namespace pallix::platform {

namespace {
// On Linux the first thread's kernel thread id equals the process id, so this holds on that thread
// only.
bool onFirstThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }
}  // namespace

void MainQueue::post(Task task) {
  {
    MutexLock lock(mu_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

MainQueue::TimerId MainQueue::after(Clock::duration delay, Task task) {
  TimerId id;
  {
    MutexLock lock(mu_);
    id = next_id_++;
    deadlines_.emplace(Clock::now() + delay, id);
    timers_.emplace(id, std::move(task));
  }
  wake_.notify_one();
  return id;
}

void MainQueue::cancel(TimerId id) {
  MutexLock lock(mu_);
  timers_.erase(id);  // its deadline entry is skipped when it comes up
}

void MainQueue::runSync(const Task& task) {
  if (onMainThread()) {
    task();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr failure;
  post([&] {
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    // done_cv and done_mu live in the waiting caller's frame; notifying while still holding
    // done_mu keeps the caller from seeing done, returning and destroying them before notify_one
    // has returned.
    std::lock_guard<std::mutex> lock(done_mu);
    done = true;
    done_cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

bool MainQueue::nextTask(Task& out) {
  MutexLock lock(mu_);
  for (;;) {
    if (quit_) return false;
    // Due timers come before posted work that was queued after they fell due;
    // keeping it simple, a due timer is taken first.
    while (!deadlines_.empty() && deadlines_.begin()->first <= Clock::now()) {
      TimerId id = deadlines_.begin()->second;
      deadlines_.erase(deadlines_.begin());
      auto it = timers_.find(id);
      // continue re-tests the while condition, so a cancelled entry is simply dropped and the next
      // due deadline is looked at.
      if (it == timers_.end()) continue;  // cancelled
      out = std::move(it->second);
      timers_.erase(it);
      return true;
    }
    if (!tasks_.empty()) {
      out = std::move(tasks_.front());
      tasks_.pop_front();
      return true;
    }
    if (deadlines_.empty()) {
      wake_.wait(lock.native());
    } else {
      // Sleeps until the earliest deadline, or sooner when post, after or quit notifies; any wake
      // loops back to re-check quit_, timers and tasks.
      wake_.wait_until(lock.native(), deadlines_.begin()->first);
    }
  }
}

void MainQueue::run() {
  {
    MutexLock lock(mu_);
    main_ = std::this_thread::get_id();
    running_ = true;
  }
  Task task;
  while (nextTask(task)) {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "main queue: a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "main queue: a task failed\n");
    }
    // Drops the finished task's captures now, before nextTask may block for a long time.
    task = nullptr;
  }
  MutexLock lock(mu_);
  running_ = false;
}

void MainQueue::quit() {
  {
    MutexLock lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
}

bool MainQueue::onMainThread() const {
  MutexLock lock(mu_);
  if (running_) return main_ == std::this_thread::get_id();
  return onFirstThread();
}

bool MainQueue::running() const {
  MutexLock lock(mu_);
  return running_;
}

MainQueue& mainQueue() {
  static MainQueue* queue = new MainQueue();  // lives as long as the process
  return *queue;
}

}  // namespace pallix::platform
