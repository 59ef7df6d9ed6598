// The clock that grants, consent and the operating state read, and the one
// place where they wait for time to pass. Production uses the real clocks;
// tests hand in a ManualTiming and move time forward themselves, so nothing
// in a test waits the ten minutes of a grant or the 900 s of a banner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace pallix {

// Moments that wall-clock changes do not move.
using Moment = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Timing {
 public:
  virtual ~Timing() = default;
  virtual Moment now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Waits on `cv` (whose mutex `lock` holds) until `done` answers true or
  // now() reaches `deadline`; answers done().
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         Moment deadline, const std::function<bool()>& done) const = 0;
};

// The real clocks.
const Timing& realTiming();

// A clock that stands still until advance() moves it. Waits notice the move
// within a millisecond: they poll, which is fine for tests.
class ManualTiming final : public Timing {
 public:
  Moment now() const override;
  WallTime wallNow() const override;
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Moment deadline,
                 const std::function<bool()>& done) const override;
  void advance(std::chrono::nanoseconds by);

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds offset_{0};
  const Moment start_ = std::chrono::steady_clock::now();
  const WallTime wallStart_ = std::chrono::system_clock::now();
};

}  // namespace pallix
