// A fixed crew of threads that live as long as the crew, for work whose
// threads keep something of their own from one task to the next (a text
// recognition engine per thread costs a model load, so the threads must
// outlive one batch). Work comes in batches of numbered jobs; the caller of
// run() works on its own batch too, so a batch finishes even while every
// crew thread is busy with another caller's.
//
//   Crew crew(3);
//   crew.run(items.size(), [&](size_t i) { results[i] = work(items[i]); });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace pallix {

class Crew {
 public:
  // Starts up to `threads` threads (fewer when the system refuses more; with
  // none, run() does all the work on the calling thread). Each thread first
  // runs `prepare` (making what it keeps for its jobs) and then takes jobs;
  // meanwhile the callers of run() take them.
  explicit Crew(std::size_t threads, std::function<void()> prepare = {});
  // Lets the threads finish the job in hand and joins them.
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  std::size_t threads() const { return threads_.size(); }

  // Runs job(0) .. job(count - 1), each once, on the crew's threads and the
  // calling thread, and returns when all have finished. The first exception
  // a job throws is thrown again here once all have finished.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  struct Batch;
  void work();

  Mutex mu_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Batch>> queue_ GUARDED_BY(mu_);  // one entry per helper wanted
  bool stopping_ GUARDED_BY(mu_) = false;

  std::vector<std::thread> threads_;
};

}  // namespace pallix
