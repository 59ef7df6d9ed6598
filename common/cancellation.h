// A signal that the work in hand is no longer wanted (whoever asked for it
// has gone), raised once from any thread, and the waits it ends early. A
// wait that should end registers its mutex and condition variable for its
// scope and reads cancelled() in its predicate:
//
//   Cancellation::Wake wake(gone, mu_, cv_);  // before mu_ is taken
//   MutexLock lock(mu_);
//   cv_.wait(lock.native(), [&]() REQUIRES(mu_) {
//     return answered_ || Cancellation::raised(gone);
//   });
//
// Lock order: the signal's own lock comes before the mutex of a wait, so a
// Wake is made and ended without that mutex held.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <vector>

#include "common/mutex.h"

namespace pallix {

class Cancellation {
  struct Waiter {
    Mutex* mu;
    std::condition_variable* cv;
    bool operator==(const Waiter&) const = default;
  };

 public:
  bool cancelled() const { return cancelled_.load(); }
  // Whether a signal, perhaps none, is raised.
  static bool raised(const Cancellation* signal) { return signal && signal->cancelled(); }

  // Raises the signal and wakes every wait registered now; again does
  // nothing more.
  void cancel() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (cancelled_.exchange(true)) return;
    for (const Waiter& w : waiters_) {
      // Taken for a moment: a wait that found the signal down under its
      // mutex is asleep by now and is woken, not passed by.
      w.mu->lock();
      w.mu->unlock();
      w.cv->notify_all();
    }
  }

  // Registers a wait for its scope; a null signal registers nothing.
  class Wake {
   public:
    Wake(const Cancellation* signal, Mutex& mu, std::condition_variable& cv)
        : signal_(signal), me_{&mu, &cv} {
      if (!signal_) return;
      MutexLock lock(signal_->mu_);
      signal_->waiters_.push_back(me_);
    }
    ~Wake() {
      if (!signal_) return;
      MutexLock lock(signal_->mu_);
      auto& all = signal_->waiters_;
      all.erase(std::find(all.begin(), all.end(), me_));
    }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

   private:
    const Cancellation* signal_;
    Waiter me_;
  };

 private:
  std::atomic<bool> cancelled_{false};
  mutable Mutex mu_;
  mutable std::vector<Waiter> waiters_ GUARDED_BY(mu_);
};

}  // namespace pallix
