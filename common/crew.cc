/*
 * Runs numbered jobs on long-lived threads. run() wraps the jobs in a shared Batch, queues one
 * pointer to it for each helper it wants, and works on the batch itself. Each crew thread pops a
 * pointer and claims job numbers from the batch's atomic counter until none remain. The caller
 * then waits until every job has ended and rethrows the first failure. On stopping, a thread
 * leaves only once the queue is empty.
 */
#include "common/crew.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace pallix {

// The jobs of one run() call. Whoever takes part claims the next number
// until none is left; the batch is done when every claimed job has ended.
struct Crew::Batch {
  const std::function<void(std::size_t)>* job;  // lives until run() returns
  std::size_t count;
  std::atomic<std::size_t> next{0};

  Mutex mu;
  std::condition_variable finished;
  std::size_t done GUARDED_BY(mu) = 0;
  std::exception_ptr failure GUARDED_BY(mu);

  void work() {
    // fetch_add hands each number to exactly one thread; numbers past count end the loop and run
    // no job.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      std::exception_ptr failed;
      try {
        (*job)(i);
      } catch (...) {
        failed = std::current_exception();
      }
      MutexLock lock(mu);
      if (failed && !failure) failure = failed;
      // done counts ended jobs, not claimed ones, so run() also waits for jobs still running on
      // other threads after the counter has run out.
      if (++done == count) finished.notify_all();
    }
  }
};

Crew::Crew(std::size_t threads, std::function<void()> prepare) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this, prepare] {
        if (prepare) prepare();
        work();
      });
    } catch (const std::system_error&) {
      break;  // a smaller crew still works
    }
  }
}

Crew::~Crew() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void Crew::work() {
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      MutexLock lock(mu_);
      wake_.wait(lock.native(), [&]() REQUIRES(mu_) { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    batch->work();
  }
}

void Crew::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  batch->job = &job;
  batch->count = count;
  // The caller works too, so at most count - 1 helpers are of use: 1 job gets none, and 5 jobs on
  // a crew of 3 get 3.
  const std::size_t helpers = std::min(count - 1, threads_.size());
  if (helpers > 0) {
    {
      MutexLock lock(mu_);
      for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(batch);
    }
    if (helpers == 1)
      wake_.notify_one();
    else
      wake_.notify_all();
  }
  batch->work();
  MutexLock lock(batch->mu);
  batch->finished.wait(lock.native(), [&]() REQUIRES(batch->mu) { return batch->done == count; });
  if (batch->failure) std::rethrow_exception(batch->failure);
}

}  // namespace pallix
