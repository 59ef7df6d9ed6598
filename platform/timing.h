// Animations as a compositor runs them: a value worked out from its start,
// duration, timing curve, reversal and repetition at the instant a picture
// is drawn, never stepped by a timer, so a picture taken at any instant
// shows that instant exactly. Pure; any thread.
#pragma once

#include <chrono>
#include <optional>

namespace pallix::platform {

using Moment = std::chrono::steady_clock::time_point;

// A picture of the values things come to rest at, with no animation
// running (where the pointer lands is decided by these).
inline constexpr Moment kAtRest = Moment::max();

enum class Curve { linear, easeIn, easeInOut };
double ease(Curve curve, double t);  // t in 0..1

struct Spring {
  double damping = 10, stiffness = 100, mass = 1;
};
// A spring's displacement at t seconds from a start of `from` toward 0, and
// the time after which it stays within half a point.
double springAt(double from, const Spring& s, double t);
double springSettles(double from, const Spring& s);

struct Animation {
  double from = 0, to = 0;
  Moment start{};
  double duration = 0;  // seconds, one way
  Curve curve = Curve::linear;
  std::optional<Spring> spring;  // moves by the spring instead of the curve
  bool autoreverses = false;     // back from `to` to `from` after each way
  bool forever = false;

  double valueAt(Moment t) const;
  // Forever, or not yet at its end.
  bool runningAt(Moment t) const;
  Moment end() const;  // the instant a finite animation ends
};

// Seconds as a steady-clock duration.
std::chrono::steady_clock::duration seconds(double s);

}  // namespace pallix::platform
