// A mutex and its scoped lock with the annotations of
// common/thread_annotations.h, so that clang checks the lock rules written
// beside the data (libstdc++'s std::mutex carries none). Condition variables
// wait on the scoped lock's std::unique_lock; a predicate that reads guarded
// data says it runs with the lock held.
//
//   Mutex mu_;
//   std::condition_variable cv_;
//   bool done_ GUARDED_BY(mu_) = false;
//
//   MutexLock lock(mu_);
//   cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return done_; });
#pragma once

#include <mutex>

#include "common/thread_annotations.h"

namespace pallix {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to the end of its scope, and may let go of
// it and take it again in between.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  // For std::condition_variable, whose waits let go of the mutex while they
  // sleep and hold it again when they return.
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace pallix
