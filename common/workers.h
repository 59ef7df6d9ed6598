// A bounded set of worker threads fed from one queue: tasks start in the
// order they were queued, at most `most` run at once, and a thread lives only
// while there is work, or for `keepIdle` after it, waiting for more (so that
// a steady stream of tasks does not start a thread for each). A failure to
// start a thread is an error for the task only when no worker is left to
// take it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "common/error.h"
#include "common/mutex.h"

namespace pallix {

class Workers {
 public:
  // Starts `body` on a new thread of its own, or says why it could not.
  using Starter = std::function<Error(std::function<void()> body)>;

  // A detached std::thread; a refusal of the system becomes the error.
  static Error detachedThread(std::function<void()> body);

  explicit Workers(std::size_t most, Starter start = detachedThread,
                   std::chrono::milliseconds keepIdle = std::chrono::milliseconds(0));
  ~Workers();  // waits for every queued task
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Queues `task`. Fails, dropping the task, when no worker runs and none
  // could be started.
  Error submit(std::function<void()> task);

  // Returns once the queue is empty and every task has finished (idle
  // threads end then, without waiting out their time).
  void wait();

 private:
  struct Queued {
    std::uint64_t id;
    std::function<void()> task;
  };
  void work();

  const std::size_t most_;
  const Starter start_;
  const std::chrono::milliseconds keepIdle_;

  Mutex mu_;
  std::condition_variable idle_;
  std::condition_variable more_;  // work for an idle thread, or the end
  std::deque<Queued> queue_ GUARDED_BY(mu_);
  std::size_t threads_ GUARDED_BY(mu_) = 0;  // workers started and not yet ended
  std::size_t waiting_ GUARDED_BY(mu_) = 0;  // of them, idle and waiting for work
  bool ending_ GUARDED_BY(mu_) = false;      // wait() is waiting: idle threads end
  std::uint64_t nextId_ GUARDED_BY(mu_) = 0;
};

}  // namespace pallix
