// Animations as functions of time: curves, reversal, repetition, springs,
// and the value outside the running time.
#include "platform/timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pallix::platform {
namespace {

TEST(Timing, ValuesAtInstantsFollowTheCurveReversalAndRepetition) {
  const Moment t0 = std::chrono::steady_clock::now();
  auto at = [&](double s) { return t0 + seconds(s); };
  Animation fade{.from = 0, .to = 1, .start = t0, .duration = 2, .spring = {}};
  Animation in = fade;
  in.curve = Curve::easeIn;
  // Reverses forever at 2.6 s a way, so one round trip is 5.2 s and 52 s is exactly ten rounds,
  // back at 0.4.
  Animation pulse{.from = 0.4,
                  .to = 0.7,
                  .start = t0,
                  .duration = 2.6,
                  .curve = Curve::easeInOut,
                  .spring = {},
                  .autoreverses = true,
                  .forever = true};
  // Repeats every 24 s without reversing, so 6 s and 30 s are both a quarter way: 5 * 0.25 = 1.25.
  Animation drift{.from = 0, .to = 5, .start = t0, .duration = 24, .spring = {}, .forever = true};
  struct Case {
    const char* name;
    // A reference to the animations above, which outlive the loop that reads the cases.
    const Animation& a;
    double t;
    double want;
    bool running;
  } cases[] = {
      {"before its start: the start value", fade, -1, 0, true},
      {"linear, halfway", fade, 1, 0.5, true},
      {"ease-in, halfway", in, 1, 0.125, true},
      {"after its end: the end value", fade, 3, 1, false},
      {"pulse at its start", pulse, 0, 0.4, true},
      {"pulse 1.0 s in: eased, below the linear 0.515", pulse, 1.0,
       0.4 + 0.3 * 4 * std::pow(1 / 2.6, 3), true},
      {"pulse halfway up", pulse, 1.3, 0.55, true},
      {"pulse at the top", pulse, 2.6, 0.7, true},
      {"pulse on the way back", pulse, 3.9, 0.55, true},
      {"pulse back at the bottom, for ever", pulse, 5.2 * 10, 0.4, true},
      {"drift a quarter round", drift, 6, 1.25, true},
      {"drift starts again after 24 s", drift, 30, 1.25, true},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.a.valueAt(at(c.t)), c.want, 1e-9) << c.name;
    // Running is expected even before the start, because runningAt compares only against the end.
    EXPECT_EQ(c.a.runningAt(at(c.t)), c.running) << c.name;
  }
}

TEST(Timing, ASpringOvershootsAndSettlesAtItsEnd) {
  const Moment t0 = std::chrono::steady_clock::now();
  Spring s{22, 260, 1};
  // The duration is the estimated settle time (about 0.46 s for this spring), so the bounds below
  // test springSettles as well as valueAt.
  Animation slide{.from = 56, .to = 0, .start = t0, .duration = springSettles(56, s), .spring = s};
  EXPECT_GT(slide.duration, 0.2);
  EXPECT_LT(slide.duration, 1.0);
  EXPECT_EQ(slide.valueAt(t0), 56);
  EXPECT_LT(slide.valueAt(t0 + seconds(0.1)), 56);
  double least = 56;
  for (double t = 0; t < slide.duration; t += 0.005)
    least = std::min(least, slide.valueAt(t0 + seconds(t)));
  EXPECT_LT(least, 0) << "an underdamped spring passes its end";
  EXPECT_LT(std::abs(slide.valueAt(t0 + seconds(slide.duration * 0.999))), 0.5);
  // Past the end the animation no longer runs, and valueAt returns to itself.
  EXPECT_EQ(slide.valueAt(t0 + seconds(slide.duration + 0.01)), 0);
}

}  // namespace
}  // namespace pallix::platform
