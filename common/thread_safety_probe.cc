// Compiled, never linked, by the thread-safety build's probe (see
// cmake/thread_safety_probe.cmake): PROBE 0 is correct use of the lock types
// and must compile; each other case breaks one lock rule and must fail with
// the diagnostic written after "expect:" on its line.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/fifo_mutex.h"
#include "common/mutex.h"

namespace pallix {

class Counter {
 public:
  void add() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    bump();
  }
  void waitFor(int n) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    changed_.wait(lock.native(), [&]() REQUIRES(mu_) { return count_ >= n; });
  }
  void pause() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    lock.unlock();
    lock.lock();
    bump();
  }
  void both() EXCLUDES(first_, second_) {
    MutexLock a(first_);
    MutexLock b(second_);
  }
  void inTurn() {
    turn_.waitTurn(turn_.take());
    FifoLock held(turn_, std::adopt_lock);
    asked();
  }
  void inTurnAgain() {
    FifoLock held(turn_);
    asked();
  }

#if PROBE == 1  // expect: reading variable 'count_' requires holding mutex 'mu_'
  int peek() { return count_; }
#elif PROBE == 2  // expect: writing variable 'count_' requires holding mutex 'mu_' exclusively
  void afterUnlock() {
    MutexLock lock(mu_);
    lock.unlock();
    count_ = 0;
  }
#elif PROBE == 3  // expect: calling function 'bump' requires holding mutex 'mu_' exclusively
  void unlocked() { bump(); }
#elif PROBE == 4  // expect: cannot call function 'add' while mutex 'mu_' is held
  void twice() {
    MutexLock lock(mu_);
    add();
  }
#elif PROBE == 5  // expect: mutex 'first_' must be acquired before 'second_'
  void backwards() {
    MutexLock b(second_);
    MutexLock a(first_);
  }
#elif PROBE == 6  // expect: mutex 'mu_' is still held at the end of function
  void leaks() { mu_.lock(); }
#elif PROBE == 7  // expect: reading variable 'count_' requires holding mutex 'mu_'
  void waitUnmarked(int n) {
    MutexLock lock(mu_);
    changed_.wait(lock.native(), [&] { return count_ >= n; });
  }
#elif PROBE == 8  // expect: calling function 'FifoLock' requires holding mutex 'turn_' exclusively
  void adoptsNothing() { FifoLock held(turn_, std::adopt_lock); }
#elif PROBE == 9  // expect: calling function 'asked' requires holding mutex 'turn_' exclusively
  void asksOutOfTurn() { asked(); }
#endif

 private:
  void bump() REQUIRES(mu_) {
    ++count_;
    changed_.notify_all();
  }
  void asked() REQUIRES(turn_) {}

  Mutex mu_;
  std::condition_variable changed_;
  int count_ GUARDED_BY(mu_) = 0;
  Mutex first_ ACQUIRED_BEFORE(second_);
  Mutex second_;
  FifoMutex turn_;
};

}  // namespace pallix
