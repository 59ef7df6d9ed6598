// A mutex that hands itself to waiters in the order they asked for it (a
// ticket lock), so that no waiter is passed over again and again. Meets
// Lockable's lock/unlock for std::lock_guard and std::unique_lock; FifoLock
// is its scoped lock the thread-safety analysis follows.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "common/cancellation.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace pallix {

class CAPABILITY("mutex") FifoMutex {
 public:
  void lock() ACQUIRE() { waitTurn(take()); }

  // lock() in two steps, for a caller that must hold its place in the line
  // before it does something else (such as counting itself as waiting).
  std::uint64_t take() {
    MutexLock lock(mu_);
    return next_++;
  }
  void waitTurn(std::uint64_t ticket) ACQUIRE() { awaitTurn(ticket, nullptr); }
  // The same wait, given up when `gone` is raised before the turn comes:
  // the place is left and passed over. Answers whether the lock was taken.
  bool waitTurn(std::uint64_t ticket, const Cancellation* gone) TRY_ACQUIRE(true) {
    return awaitTurn(ticket, gone);
  }

  void unlock() RELEASE() {
    MutexLock lock(mu_);
    ++serving_;
    while (left_.erase(serving_) > 0) ++serving_;
    turn_.notify_all();
  }

  // Callers that asked and have not had their turn yet.
  std::uint64_t waiting() const {
    MutexLock lock(mu_);
    return next_ - serving_ - (next_ > serving_ ? 1 : 0) - left_.size();
  }

 private:
  // Whether the turn came; when not, the ticket is among left_.
  bool awaitTurn(std::uint64_t ticket, const Cancellation* gone) NO_THREAD_SAFETY_ANALYSIS {
    Cancellation::Wake wake(gone, mu_, turn_);
    MutexLock lock(mu_);
    turn_.wait(lock.native(),
               [&]() REQUIRES(mu_) { return serving_ == ticket || Cancellation::raised(gone); });
    if (serving_ == ticket) return true;
    left_.insert(ticket);
    return false;
  }

  mutable Mutex mu_;
  std::condition_variable turn_;
  std::uint64_t next_ GUARDED_BY(mu_) = 0;        // the next ticket handed out
  std::uint64_t serving_ GUARDED_BY(mu_) = 0;     // the ticket that holds the lock (or is next to)
  std::set<std::uint64_t> left_ GUARDED_BY(mu_);  // tickets given up before their turn
};

// Holds a FifoMutex for its scope: taken here, or (with std::adopt_lock)
// already taken by lock() or waitTurn().
class SCOPED_CAPABILITY FifoLock {
 public:
  explicit FifoLock(FifoMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  FifoLock(FifoMutex& mu, std::adopt_lock_t) REQUIRES(mu) : mu_(mu) {}
  ~FifoLock() RELEASE() { mu_.unlock(); }
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

 private:
  FifoMutex& mu_;
};

}  // namespace pallix
