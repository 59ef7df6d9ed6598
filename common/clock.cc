#include "common/clock.h"

namespace pallix {
namespace {

class RealClock : public Clock {
 public:
  SystemTime now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady() const override { return std::chrono::steady_clock::now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 SteadyTime deadline, const std::function<bool()>& ready) const override {
    return cv.wait_until(lock, deadline, ready);
  }
};

}  // namespace

Clock& realClock() {
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock(SystemTime start) : start_(start) {}

Clock::SystemTime FakeClock::now() const {
  MutexLock lock(mu_);
  return start_ + std::chrono::duration_cast<SystemTime::duration>(elapsed_);
}

Clock::SteadyTime FakeClock::steady() const {
  MutexLock lock(mu_);
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(elapsed_));
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  MutexLock lock(mu_);
  elapsed_ += d;
}

// The waiter cannot be told of an advance without taking its mutex from
// another thread, so it looks at the fake time every millisecond of real
// time; notifications on `cv` still wake it at once.
bool FakeClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          SteadyTime deadline, const std::function<bool()>& ready) const {
  while (!ready()) {
    if (steady() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pallix
