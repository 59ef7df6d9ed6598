// A mutex that hands itself to waiters in the order they asked for it (a
// ticket lock), so that no waiter is passed over again and again. Meets
// Lockable's lock/unlock for std::lock_guard and std::unique_lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pallix {

class FifoMutex {
 public:
  void lock() { waitTurn(take()); }

  // lock() in two steps, for a caller that must hold its place in the line
  // before it does something else (such as counting itself as waiting).
  std::uint64_t take() {
    std::lock_guard lock(mu_);
    return next_++;
  }
  void waitTurn(std::uint64_t ticket) {
    std::unique_lock lock(mu_);
    turn_.wait(lock, [&] { return serving_ == ticket; });
  }

  void unlock() {
    std::lock_guard lock(mu_);
    ++serving_;
    turn_.notify_all();
  }

  // Callers that asked and have not had their turn yet.
  std::uint64_t waiting() const {
    std::lock_guard lock(mu_);
    return next_ - serving_ - (next_ > serving_ ? 1 : 0);
  }

 private:
  mutable std::mutex mu_;  // guards the two counters
  std::condition_variable turn_;
  std::uint64_t next_ = 0;     // the next ticket handed out
  std::uint64_t serving_ = 0;  // the ticket that holds the lock (or is next to)
};

}  // namespace pallix
