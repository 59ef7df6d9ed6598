/*
 * Draws on real Cairo canvases and reads the pixels back to check shape coverage, orientation,
 * text placement and measuring, truncation, conic hues, blur softness, layer opacity, symbols and
 * images. The helpers turn a point in canvas coordinates into a pixel of the returned Image,
 * flipping y because the image holds its top row first. darkPixels samples one device pixel apart,
 * so the thresholds in the tests are pixel counts at the scale each test uses.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

namespace pallix::platform {
namespace {

struct Pixel {
  int r, g, b, a;
};

// The pixel under a point of the canvas (points, origin at the bottom left).
Pixel at(const Image& img, double scale, double x, double y) {
  const int px = int(x * scale), py = img.height - 1 - int(y * scale);
  const uint8_t* p = img.rgba.data() + (size_t(py) * img.width + px) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Pixels of the image darker than half grey, within the rectangle (points).
int darkPixels(const Image& img, double scale, Rect r) {
  // Transparent pixels never count, so tests without a background fill still count only ink.
  int n = 0;
  for (double y = r.y; y < r.maxY(); y += 1 / scale)
    for (double x = r.x; x < r.maxX(); x += 1 / scale) {
      Pixel p = at(img, scale, x, y);
      if (p.a > 128 && p.r + p.g + p.b < 3 * 128) ++n;
    }
  return n;
}

const std::vector<TextRun> kRuns(std::string text, double size = 13) {
  // Black, regular weight, so its ink passes darkPixels.
  return {{std::move(text), Font{size, Weight::regular}, Color::hex(0x000000)}};
}

TEST(Canvas, FilledRoundedRectHasTransparentCornersAndColouredCentre) {
  for (double scale : {1.0, 2.0}) {
    Canvas c({100, 60}, scale);
    c.fill(Path::roundedRect({0, 0, 100, 60}, 14), Color::hex(0x1160CE));
    Image img = c.image();
    ASSERT_EQ(img.width, int(100 * scale));
    ASSERT_EQ(img.height, int(60 * scale));
    // The corner pixels lie outside the 14-point corner arcs and stay transparent; the opaque
    // centre keeps its exact colour through premultiplying and back.
    EXPECT_EQ(at(img, scale, 0.5, 0.5).a, 0) << scale;
    EXPECT_EQ(at(img, scale, 99.5, 59.5).a, 0) << scale;
    Pixel mid = at(img, scale, 50, 30);
    EXPECT_EQ(mid.a, 255);
    EXPECT_EQ(mid.r, 0x11);
    EXPECT_EQ(mid.g, 0x60);
    EXPECT_EQ(mid.b, 0xCE);
  }
}

TEST(Canvas, OriginIsAtTheBottomLeft) {
  Canvas c({40, 40}, 2);
  // The red band covers the bottom 10 points.
  c.fill(Path::rect({0, 0, 40, 10}), Color::hex(0xFF0000));
  Image img = c.image();
  EXPECT_EQ(at(img, 2, 20, 5).r, 255);
  EXPECT_EQ(at(img, 2, 20, 35).a, 0);
  // The first rows of the image are the top of the canvas.
  EXPECT_EQ(img.rgba[3], 0);
  // Byte 3 is the alpha of the first stored pixel, the top-left; the last row's first pixel is the
  // bottom-left, inside the band.
  EXPECT_EQ(img.rgba[(size_t(img.height - 1) * img.width) * 4 + 3], 255);
}

TEST(Canvas, TextDrawsDarkPixelsInsideItsBox) {
  Canvas c({200, 60}, 2);
  c.fill(Path::rect({0, 0, 200, 60}), Color::hex(0xFFFFFF));
  c.drawText(kRuns("Allow once"), {10, 20, 180, 20}, TextLayout{});
  Image img = c.image();
  // The box spans y 20 to 40, and the strips checked clean stop 2 points short of it on each side.
  EXPECT_GT(darkPixels(img, 2, {10, 20, 180, 20}), 50);
  EXPECT_EQ(darkPixels(img, 2, {0, 0, 200, 18}), 0);
  EXPECT_EQ(darkPixels(img, 2, {0, 42, 200, 18}), 0);
}

TEST(Canvas, AlignmentAndVerticalCentrePlaceTheText) {
  struct Case {
    Align align;
    Rect inked, blank;
  } cases[] = {
      {Align::left, {0, 0, 60, 40}, {140, 0, 60, 40}},
      {Align::right, {140, 0, 60, 40}, {0, 0, 60, 40}},
      {Align::centre, {70, 0, 60, 40}, {0, 0, 40, 40}},
  };
  for (const Case& k : cases) {
    Canvas c({200, 40}, 2);
    // No background here, so only the text's own pixels are counted.
    c.drawText(kRuns("Word"), {0, 0, 200, 40}, {1, Truncation::tail, k.align, true});
    Image img = c.image();
    EXPECT_GT(darkPixels(img, 2, k.inked), 20) << int(k.align);
    EXPECT_EQ(darkPixels(img, 2, k.blank), 0) << int(k.align);
    // Vertically centred: nothing near the top or bottom edge.
    EXPECT_EQ(darkPixels(img, 2, {0, 0, 200, 8}), 0);
    EXPECT_EQ(darkPixels(img, 2, {0, 32, 200, 8}), 0);
  }
}

TEST(Canvas, MeasureTextGrowsWithTextAndTruncationFitsTheWidth) {
  const double short_w = measureText(kRuns("Deny"), 0, {}).w;
  const double long_w = measureText(kRuns("Deny this request"), 0, {}).w;
  EXPECT_GT(short_w, 10);
  EXPECT_GT(long_w, short_w * 2);
  EXPECT_GT(measureText(kRuns("Deny", 26), 0, {}).w, short_w * 1.8);

  const std::string text = "A very long title that cannot possibly fit into the narrow box";
  for (Truncation t : {Truncation::tail, Truncation::middle}) {
    // Both truncations cut to the 120-point width but keep more than half of it.
    Size s = measureText(kRuns(text), 120, {1, t, Align::left, false});
    EXPECT_LE(s.w, 120) << int(t);
    EXPECT_GT(s.w, 60) << int(t);
  }
  // Two wrapped lines are about twice as high as one.
  const Size one = measureText(kRuns(text), 120, {1, Truncation::tail});
  const Size two = measureText(kRuns(text), 120, {2, Truncation::tail});
  // 20% slack allows for line spacing.
  EXPECT_NEAR(two.h, 2 * one.h, one.h * 0.2);
  EXPECT_LE(two.w, 120);
  // Without truncation the lines beyond the limit are not counted either.
  EXPECT_NEAR(measureText(kRuns(text), 120, {2, Truncation::none}).h, two.h, 0.5);
}

TEST(Canvas, MiddleTruncationKeepsBothEndsInsideTheBox) {
  Canvas c({120, 20}, 2);
  c.drawText(kRuns("Left end of a long line of text, right end"), {0, 0, 120, 20},
             {1, Truncation::middle, Align::left, true});
  Image img = c.image();
  // Middle truncation leaves ink in both the left and the right 20 points.
  EXPECT_GT(darkPixels(img, 2, {0, 0, 20, 20}), 5);
  EXPECT_GT(darkPixels(img, 2, {100, 0, 20, 20}), 5);
}

TEST(Canvas, ConicGradientShowsSeveralHues) {
  Canvas c({100, 100}, 1);
  ConicGradient g{
      {Color::hex(0xFF0000), Color::hex(0x00FF00), Color::hex(0x0000FF), Color::hex(0xFF0000)},
      {50, 50},
      0};
  // Four colours spread over the turn put colour i at i/3 of it: red at 0, green at a third, blue
  // at two thirds, and red again at the close.
  c.fill(Path::rect({0, 0, 100, 100}), g);
  Image img = c.image();
  // Right of the centre is the start (red); a third of a turn on (above the
  // centre, left) it is green; two thirds (below, left) blue.
  auto dominant = [&](double angle) {
    // Sampled 40 points from the centre.
    Pixel p = at(img, 1, 50 + 40 * std::cos(angle), 50 + 40 * std::sin(angle));
    return p.r > p.g && p.r > p.b ? 'r' : p.g > p.b ? 'g' : 'b';
  };
  const double third = 2 * std::numbers::pi / 3;
  EXPECT_EQ(dominant(0.05), 'r');
  EXPECT_EQ(dominant(third), 'g');
  EXPECT_EQ(dominant(2 * third), 'b');
}

TEST(Canvas, ShadowAndGlowAreSoftAndLayersFade) {
  Canvas c({100, 100}, 1);
  // Blur 10 at scale 1 is sigma 5, and the offset moves the 30..70 square down to 22..62.
  c.shadow(Path::rect({30, 30, 40, 40}), Color::hex(0x000000), 10, {0, -8});
  Image img = c.image();
  EXPECT_GT(at(img, 1, 50, 42).a, 200);   // inside, moved down
  const int edge = at(img, 1, 50, 22).a;  // at the moved bottom edge: half
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 200);
  // y = 95 lies beyond the mask, whose box reaches only 16 pixels past the moved top at 62.
  EXPECT_EQ(at(img, 1, 50, 95).a, 0);

  Canvas g({100, 100}, 1);
  // Blur 8 gives sigma 4 and box radius 4, so three passes spread at most 12 pixels; the centre at
  // 50 is 28 pixels from the stroke's inner edge at 22 and stays clear.
  g.strokeGlow(Path::rect({20, 20, 60, 60}), Color::hex(0x7C3AED), 4, 8);
  Image glow = g.image();
  EXPECT_GT(at(glow, 1, 20, 50).a, 0);
  EXPECT_GT(at(glow, 1, 26, 50).a, 0);  // spread beyond the stroke
  EXPECT_EQ(at(glow, 1, 50, 50).a, 0);

  Canvas l({20, 20}, 1);
  l.beginLayer(0.5);
  l.fill(Path::rect({0, 0, 20, 20}), Color::hex(0xFFFFFF));
  l.endLayer();
  // White at layer alpha 0.5 gives about 128.
  EXPECT_NEAR(at(l.image(), 1, 10, 10).a, 128, 2);
}

TEST(Canvas, SymbolsAndImagesDraw) {
  for (const char* name : {"checkmark", "checkmark.circle.fill", "xmark.circle.fill",
                           "gearshape.2.fill", "macwindow", "chevron.down", "no.such.symbol"}) {
    Canvas c({20, 20}, 2);
    c.drawSymbol({name, 16, Weight::semibold}, {0, 0, 20, 20}, Color::hex(0x000000));
    // Each name, known or not, must leave more than 20 dark pixels.
    EXPECT_GT(darkPixels(c.image(), 2, {0, 0, 20, 20}), 20) << name;
  }
  // A filled circle with a mark cut out leaves its centre area partly open.
  Canvas unknown({20, 20}, 2);
  unknown.drawSymbol({"no.such.symbol", 20}, {0, 0, 20, 20}, Color::hex(0x000000));
  // An unknown name draws a disc of 0.45 of the side around the centre, so the centre is opaque.
  EXPECT_EQ(at(unknown.image(), 2, 10, 10).a, 255);

  // Two pixels, red then blue, stretched over 40 points: the left half reads red and the right
  // half blue.
  Image red{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}};
  Canvas c({40, 20}, 1);
  c.drawImage(red, {0, 0, 40, 20});
  Image img = c.image();
  EXPECT_EQ(at(img, 1, 5, 10).r, 255);
  EXPECT_EQ(at(img, 1, 35, 10).b, 255);
}

}  // namespace
}  // namespace pallix::platform
