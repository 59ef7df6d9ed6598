#include "platform/fraction_likeness.h"

#include <gtest/gtest.h>

#include "platform/render.h"

namespace pallix::platform {
namespace {

// One text drawn at a size and scale as a window shows it, as the
// recogniser sees it: grey, a picture of one pixel per point enlarged
// twice. The area of its ink.
struct Drawn {
  GreyImage grey;
  PixelRect ink;
  int enlarged = 1;
};

Drawn drawn(const std::string& text, double size, double scale) {
  Picture p;
  p.screen = {0, 0, 120, 60};
  p.scale = scale;
  p.backdrop = false;
  Picture::Window w{p.screen, "Recipe", {}};
  Picture::Item item;
  item.role = "AXStaticText";
  item.text = text;
  item.frame = {20.3, 30, 90, 1.6 * size};
  item.font_size = size;
  w.items.push_back(item);
  p.windows.push_back(w);
  Image image = render(p);
  Drawn d;
  d.enlarged = scale < 2 ? 2 : 1;
  if (d.enlarged > 1) image = scaled(image, image.width * 2, image.height * 2);
  d.grey = normalisedGrey(image);
  // The text's rows, below the title bar.
  const double k = scale * d.enlarged;
  const int y1 = int(30 * k), y2 = int((30 + 1.6 * size) * k);
  int x1 = d.grey.width, x2 = -1, top = y2, foot = -1;
  for (int y = y1; y < y2; ++y)
    for (int x = 0; x < d.grey.width; ++x)
      if (d.grey.pixels[size_t(y) * size_t(d.grey.width) + size_t(x)] < kDarkBelow)
        x1 = std::min(x1, x), x2 = std::max(x2, x), top = std::min(top, y),
        foot = std::max(foot, y);
  d.ink = {x1, top, x2 - x1 + 1, foot - top + 1};
  return d;
}

TEST(FractionLikeness, EveryFractionIsKnownAndAPercentSignOrALetterIsNone) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"½", "½"}, {"⅓", "⅓"}, {"⅔", "⅔"}, {"¼", "¼"}, {"¾", "¾"}, {"⅕", "⅕"}, {"⅛", "⅛"},
      {"⅜", "⅜"}, {"⅝", "⅝"}, {"⅞", "⅞"}, {"%", ""},  {"x.", ""}, {"Y,", ""}, {"7.", ""},
  };
  for (const double scale : {1.0, 2.0})
    for (const double size : {11.0, 13.0, 17.0})
      for (const auto& c : cases) {
        const Drawn d = drawn(c.text, size, scale);
        ASSERT_GT(d.ink.w, 0) << c.text;
        EXPECT_EQ(fractionLike(d.grey, d.ink, d.enlarged), c.want)
            << c.text << " at " << size << " points, scale " << scale;
      }
}

}  // namespace
}  // namespace pallix::platform
