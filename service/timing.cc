/*
 * Supplies both Timing clocks: the real one reads steady_clock and system_clock, and ManualTiming
 * reports fixed start points plus an offset that only advance() changes. Both forms of waitUntil
 * answer true once done() holds and false once now() reaches the deadline.
 */
#include "service/timing.h"

namespace pallix {
namespace {

class RealTiming final : public Timing {
 public:
  Moment now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Moment deadline,
                 const std::function<bool()>& done) const override {
    return cv.wait_until(lock, deadline, done);
  }
};

}  // namespace

const Timing& realTiming() {
  // A function-local static, so one instance serves the whole process and is built on the first
  // call.
  static const RealTiming timing;
  return timing;
}

Moment ManualTiming::now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return start_ + offset_;
}

WallTime ManualTiming::wallNow() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The same offset moves the wall clock, so both readings advance together.
  return wallStart_ + std::chrono::duration_cast<WallTime::duration>(offset_);
}

bool ManualTiming::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                             Moment deadline, const std::function<bool()>& done) const {
  while (!done()) {
    // The deadline is compared only with the manual clock, so without advance() this loop polls
    // every millisecond until done() turns true.
    if (now() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void ManualTiming::advance(std::chrono::nanoseconds by) {
  std::lock_guard<std::mutex> lock(mu_);
  offset_ += by;
}

}  // namespace pallix
