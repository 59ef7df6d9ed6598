#include "bridge/colors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace pallix::bridge;
using pallix::platform::Color;

void expectNear(Color got, Color want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 1e-9) << what;
  EXPECT_NEAR(got.g, want.g, 1e-9) << what;
  EXPECT_NEAR(got.b, want.b, 1e-9) << what;
  EXPECT_NEAR(got.a, want.a, 1e-9) << what;
}

TEST(Colors, BothAppearancesWithAndWithoutIncreaseContrast) {
  struct Case {
    const char* name;
    Dynamic (*make)(bool);
    bool contrast;
    unsigned light, dark;
  } cases[] = {
      {"surface", qv_surface, false, 0xF5F7F9, 0x1D222B},
      {"surface", qv_surface, true, 0xF5F7F9, 0x1D222B},
      {"outline", qv_outline, false, 0xC6CCD6, 0x4E5766},
      {"outline", qv_outline, true, 0x596270, 0x9AA3B2},
      {"primary", qv_primary, false, 0x1160CE, 0x2A72DC},
      {"primary", qv_primary, true, 0x0C4A9E, 0x1160CE},
  };
  for (const Case& c : cases) {
    std::string what = std::string(c.name) + (c.contrast ? " contrast" : "");
    Dynamic d = c.make(c.contrast);
    EXPECT_EQ(d.resolve(false), Color::hex(c.light)) << what;
    EXPECT_EQ(d.resolve(true), Color::hex(c.dark)) << what;
  }
}

TEST(Colors, BrandGradientStopsBlendsAndEnds) {
  const Color violet = Color::hex(0x7C3AED), cyan = Color::hex(0x06B6D4);
  struct Case {
    double at;
    Color want;
  } cases[] = {
      {0, Color::hex(0x6D77F2)},
      {-3, Color::hex(0x6D77F2)},
      {0.35, violet},
      {0.5, blend(violet, cyan, 0.5)},
      {0.65, cyan},
      {0.85, Color::hex(0xF59E0B)},
      {1, Color::hex(0xEC4899)},
      {7, Color::hex(0xEC4899)},
      {0.75, blend(cyan, Color::hex(0xF59E0B), 0.5)},
  };
  for (const Case& c : cases) expectNear(qv_orb(c.at), c.want, "at " + std::to_string(c.at));

  std::vector<Color> g = qv_gradient();
  ASSERT_EQ(g.size(), 5u);
  expectNear(g[0], Color::hex(0x6D77F2), "first");
  expectNear(g[2], blend(violet, cyan, 0.5), "middle");
  expectNear(g[4], Color::hex(0xEC4899), "last");
}

TEST(Colors, RotatedPaletteClosesTheCircle) {
  for (int start = 0; start < 5; start++) {
    std::vector<Color> p = rotatedPalette(start);
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p.front(), p.back()) << start;
    EXPECT_EQ(p[0], brandPalette()[start]) << start;
    EXPECT_EQ(p[1], brandPalette()[(start + 1) % 5]) << start;
  }
}

}  // namespace
