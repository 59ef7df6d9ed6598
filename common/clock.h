// Time as a dependency. Code that waits or stamps times takes a `Clock&`;
// production passes `realClock()`, tests a `FakeClock` they advance by hand,
// so that a 900-second wait ends at once when the test moves time on.
//
//   MutexLock lock(mu_);
//   clock.waitUntil(lock.native(), cv_, clock.steady() + 900s,
//                   [&]() REQUIRES(mu_) { return answered_; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/mutex.h"

namespace pallix {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual SystemTime now() const = 0;     // wall-clock time
  virtual SteadyTime steady() const = 0;  // for deadlines and elapsed time

  // Waits on `cv` (whose mutex `lock` holds) until `ready()` or until the
  // steady time reaches `deadline`; answers `ready()`.
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         SteadyTime deadline, const std::function<bool()>& ready) const = 0;
};

// The system's clocks.
Clock& realClock();

// A clock that moves only when told. Both times start at the given wall time
// and advance together. Waiters see an advance within a few milliseconds.
class FakeClock : public Clock {
 public:
  explicit FakeClock(SystemTime start = SystemTime(std::chrono::seconds(1700000000)));

  SystemTime now() const override;
  SteadyTime steady() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyTime deadline, const std::function<bool()>& ready) const override;

  void advance(std::chrono::nanoseconds d);

 private:
  mutable Mutex mu_;
  std::chrono::nanoseconds elapsed_ GUARDED_BY(mu_){0};
  const SystemTime start_;
};

}  // namespace pallix
