#include "bridge/overlay_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace pallix::bridge;

TEST(OverlayLayout, Pills) {
  const Rect visible{0, 70, 1440, 805};
  EXPECT_EQ(operatingPillFrame(visible), (Rect{530, 829, 380, 36}));

  AccessPillLayout a = accessPillLayout(100, {46, 24});
  EXPECT_EQ(a.width, 102 + 33 + 8 + 46 + 4);
  EXPECT_EQ(a.label.x, 33);
  EXPECT_EQ(a.label.w, 102);
  EXPECT_EQ(a.stop, (Rect{a.width - 50, 4, 46, 24}));
  EXPECT_EQ(accessPillLayout(900, {46, 24}).label.w, 360);  // cut in the middle beyond
  EXPECT_EQ(accessPillFrame(visible, 193), (Rect{1235, 835, 193, 32}));
}

TEST(OverlayLayout, PillTextSplitsAtTheLastSeparator) {
  struct Case {
    const char* text;
    PillText want;
  } cases[] = {
      {"cli: Jotter · 9m 59s", {"cli: Jotter", " · 9m 59s"}},
      {"cli · Jotter · 9m 59s", {"cli · Jotter", " · 9m 59s"}},
      {"no separator", {"no separator", ""}},
      {"", {"", ""}},
      {" · ", {"", " · "}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitPillText(c.text), c.want) << c.text;
}

TEST(OverlayLayout, HaloPaddingScreenAndLabel) {
  // Two screens side by side, 900 high; the visible frames lose 25 on top
  // of the primary and nothing on the second.
  const std::vector<HaloScreen> screens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}},
                                        {{1440, 0, 1000, 900}, {1440, 0, 1000, 900}}};
  // In the middle: label below the rectangle, centred.
  HaloLayout mid = haloLayout({100, 100, 200, 50}, screens, 78);
  EXPECT_EQ(mid.padded, (Rect{92, 742, 216, 66}));
  EXPECT_EQ(*mid.capsule, (Rect{150, 708, 100, 26}));
  EXPECT_EQ(mid.window, (Rect{92, 708, 216, 100}));

  // Near the bottom: the label goes above.
  HaloLayout low = haloLayout({600, 870, 40, 20}, screens, 78);
  EXPECT_EQ(low.capsule->y, low.padded.maxY() + 8);

  // Near the left edge: the label stays 8 points inside.
  HaloLayout left = haloLayout({0, 300, 10, 10}, screens, 200);
  EXPECT_EQ(left.capsule->x, 8);

  // On the second screen: its right edge holds the label.
  HaloLayout right = haloLayout({2430, 300, 8, 8}, screens, 200);
  EXPECT_EQ(right.capsule->maxX(), 2440 - 8);

  // No label: the padded rectangle alone.
  HaloLayout bare = haloLayout({100, 100, 200, 50}, screens, std::nullopt);
  EXPECT_FALSE(bare.capsule);
  EXPECT_EQ(bare.window, bare.padded);
}

}  // namespace
