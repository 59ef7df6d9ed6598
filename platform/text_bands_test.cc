#include "platform/text_bands.h"

#include <gtest/gtest.h>

#include <string>

namespace pallix::platform {
namespace {

constexpr int kW = 400;

// White, kW pixels wide.
GreyImage page(int h) {
  return GreyImage{kW, h, std::vector<uint8_t>(size_t(kW) * size_t(h), 255)};
}

void fill(GreyImage& g, int x, int y, int w, int h, uint8_t v = 0) {
  for (int v_ = y; v_ < y + h; ++v_)
    for (int u = x; u < x + w; ++u) g.pixels[size_t(v_) * size_t(g.width) + size_t(u)] = v;
}

// A row of `letters` 8 x 16 blocks, 4 pixels apart, from x 10 at row y.
void row(GreyImage& g, int y, int letters) {
  for (int i = 0; i < letters; ++i) fill(g, 10 + 12 * i, y, 8, 16);
}

// Rows at the given tops, each of `letters` letters.
GreyImage rows(int h, const std::vector<int>& tops, int letters = 20) {
  GreyImage g = page(h);
  for (int y : tops) row(g, y, letters);
  return g;
}

std::vector<int> evenTops(int n, int pitch) {
  std::vector<int> tops;
  for (int i = 0; i < n; ++i) tops.push_back(20 + pitch * i);
  return tops;
}

TEST(TextBands, CutOnlyBetweenRowsAndShareTheTextOut) {
  GreyImage ruled = rows(360, evenTops(8, 40));
  fill(ruled, 300, 0, 3, 360);  // a vertical rule the whole height
  GreyImage uneven = page(400);
  for (int i = 0; i < 4; ++i) row(uneven, 20 + 40 * i, 25);  // four long rows
  for (int i = 0; i < 6; ++i) row(uneven, 180 + 36 * i, 4);  // then six short ones
  struct Case {
    const char* name;
    GreyImage image;
    int count;
    size_t bands;
    int first_band_rows;  // rows of the first band, 0: not checked
  } cases[] = {
      {"nothing to read", page(260), 8, 1, 0},
      {"one band asked for", rows(360, evenTops(8, 40)), 1, 1, 0},
      {"eight rows into four", rows(360, evenTops(8, 40)), 4, 4, 2},
      {"never a row alone", rows(360, evenTops(8, 40)), 8, 4, 2},
      {"three rows: no second band of two", rows(260, evenTops(3, 40)), 4, 1, 0},
      {"rows a few pixels apart are one", rows(260, evenTops(6, 19)), 4, 1, 0},
      {"a tall rule is cut", ruled, 4, 4, 2},
      {"long rows weigh more", uneven, 2, 2, 2},  // by rows alone: five
  };
  for (const Case& c : cases) {
    const Components parts = components(c.image);
    const std::vector<PixelRect> bands = textBands(c.image, parts, c.count);
    ASSERT_EQ(bands.size(), c.bands) << c.name;
    int next = 0;
    for (const PixelRect& b : bands) {
      EXPECT_EQ(b.y, next) << c.name;
      EXPECT_EQ(b.x, 0) << c.name;
      EXPECT_EQ(b.w, kW) << c.name;
      EXPECT_GT(b.h, 0) << c.name;
      next = b.maxY();
      // No area of text size is cut by the band's upper edge.
      for (const Component& k : parts.all)
        if (k.height() <= 40 && b.y > 0) {
          EXPECT_FALSE(k.y1 < b.y && b.y <= k.y2) << c.name << ": cut at " << b.y;
        }
    }
    EXPECT_EQ(next, c.image.height) << c.name;
    if (c.first_band_rows) {
      // The first band ends between that row and the next.
      const int last_top = 20 + 40 * (c.first_band_rows - 1);
      EXPECT_GT(bands[0].maxY(), last_top + 16) << c.name;
      EXPECT_LT(bands[0].maxY(), last_top + 40) << c.name;
    }
  }
}

TEST(TextBands, ABandIsReadWithTheDarkAreasGoingOnBeyondIt) {
  GreyImage g = page(400);
  fill(g, 300, 0, 3, 400);       // a rule through every band
  fill(g, 340, 150, 20, 100);    // a block from inside the band on downwards
  fill(g, 10, 150, 8, 16);       // a letter inside the band
  fill(g, 30, 150, 8, 16, 200);  // a light grey letter inside the band
  fill(g, 10, 120, 8, 16);       // a letter just above the band
  fill(g, 10, 210, 8, 16);       // a letter just below it
  fill(g, 200, 0, 40, 136, 60);  // a dark block ending above the band
  const PixelRect band{0, 140, kW, 60};
  const BandPixels out = bandPixels(g, components(g), band);
  ASSERT_EQ(out.grey.width, kW);
  ASSERT_LT(out.top, 120);
  ASSERT_GE(out.top + out.grey.height, 230);
  auto at = [&](int x, int y) {
    return out.grey.pixels[size_t(y - out.top) * size_t(kW) + size_t(x)];
  };
  struct Want {
    const char* what;
    int x, y;
    uint8_t value;
  } wants[] = {
      {"the rule in the band", 301, 160, 0},
      {"the rule above the band", 301, 125, 0},
      {"the rule below the band", 301, 215, 0},
      {"the block in the band", 350, 160, 0},
      {"the block below the band", 350, 220, 0},
      {"the letter in the band", 12, 155, 0},
      {"the light letter", 32, 155, 200},
      {"the letter above the band", 12, 125, 255},
      {"the letter below the band", 12, 215, 255},
      {"the dark block above the band", 210, 130, 255},
      {"the page", 100, 160, 255},
  };
  for (const Want& w : wants) EXPECT_EQ(at(w.x, w.y), w.value) << w.what;

  // Without such areas, the band alone.
  GreyImage plain = page(400);
  fill(plain, 10, 150, 8, 16);
  fill(plain, 10, 120, 8, 16);
  const BandPixels alone = bandPixels(plain, components(plain), band);
  EXPECT_EQ(alone.top, band.y);
  EXPECT_EQ(alone.grey.height, band.h);
}

}  // namespace
}  // namespace pallix::platform
