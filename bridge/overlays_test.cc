// The overlays' animations as pictures show them: worked out from time at
// the picture's instant, and still under Reduce Motion.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "bridge/testing/test_loop.h"
#include "platform/timing.h"
#include "platform/views.h"

namespace {

using namespace pallix;
using namespace pallix::testing;

// The alpha (0..1) of the glow's line at the middle of the screen's top
// edge, in a picture of that instant.
double glowAlphaAt(platform::Moment at) {
  double alpha = -1;
  platform::mainQueue().runSync([&] {
    for (platform::Window* w : platform::ownWindows().all()) {
      if (w->kind() != bridge::kWindowGlow) continue;
      platform::Image img = w->render(1, at);
      alpha = img.rgba[(1 * static_cast<size_t>(img.width) + img.width / 2) * 4 + 3] / 255.0;
    }
  });
  return alpha;
}

// The glow's pulse, 0.4 to 0.7 over 2.6 s, reversing, eased in and out.
double pulseAt(double t) {
  platform::Animation a{.from = 0.4,
                        .to = 0.7,
                        .start = {},
                        .duration = 2.6,
                        .curve = platform::Curve::easeInOut,
                        .spring = {},
                        .autoreverses = true,
                        .forever = true};
  return a.valueAt(platform::Moment{} + platform::seconds(t));
}

TEST(Glow, ItsOpacityAtAnyInstantIsTheCurvesValueThen) {
  install(R"({"screens": [{"frame": [0, 0, 400, 300], "scale": 1}], "person": {"banner": null}})");
  const auto before = std::chrono::steady_clock::now();
  qv_frame_show(1);
  drain();
  const auto after = std::chrono::steady_clock::now();
  // The pulse began between `before` and `after`: each picture's alpha lies
  // between the curve's values for those two starts.
  for (double t : {1.0, 1.3}) {
    const double late = pulseAt(t),
                 early = pulseAt(t + std::chrono::duration<double>(after - before).count());
    const double got = glowAlphaAt(before + platform::seconds(t));
    EXPECT_GE(got, std::min(late, early) - 2.0 / 255) << t;
    EXPECT_LE(got, std::max(late, early) + 2.0 / 255) << t;
  }
  EXPECT_GT(
      glowAlphaAt(before + platform::seconds(1.3)) - glowAlphaAt(before + platform::seconds(1.0)),
      0.07);
  qv_frame_show(0);
}

TEST(Glow, UnderReduceMotionItIsStill) {
  install(R"({"screens": [{"frame": [0, 0, 400, 300], "scale": 1}], "person": {"banner": null},
             "display": {"reduce_motion": true}})");
  qv_frame_show(1);
  drain();
  const auto now = std::chrono::steady_clock::now();
  for (double t : {0.0, 0.3, 1.3, 20.0})
    EXPECT_NEAR(glowAlphaAt(now + platform::seconds(t)), 0.55, 1.0 / 255) << t;
  qv_frame_show(0);
}

}  // namespace
