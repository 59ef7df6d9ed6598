// Likeness by drawing: each fraction (and the percent sign, which has the
// same parts) is drawn as the piece was, in the system font at the size
// that gives its ink the piece's height, at offsets within a pixel, and
// enlarged as the picture was; the two are aligned by the middles of their
// ink, and the drawing whose ink differs least from the piece's (the sum of
// squared differences) is the one read, unless even it differs by much. A
// few placements of every drawing first, then many of the likeliest: some
// 500 small drawings, a few tens of milliseconds, for each fraction that
// its digits could not read.
#include "platform/fraction_likeness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace pallix::platform {

namespace {

// Pixels below this hold ink (a light slash of one pixel per point too).
constexpr int kInkBelow = 192;

// The bounds of the inked pixels of grey within area; empty when it has
// none.
PixelRect darkBounds(const GreyImage& grey, const PixelRect& area) {
  int x1 = grey.width, y1 = grey.height, x2 = -1, y2 = -1;
  for (int y = std::max(0, area.y); y < std::min(grey.height, area.maxY()); ++y)
    for (int x = std::max(0, area.x); x < std::min(grey.width, area.maxX()); ++x)
      if (grey.pixels[size_t(y) * size_t(grey.width) + size_t(x)] < kInkBelow)
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
  return x2 < 0 ? PixelRect{} : PixelRect{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
}

// The ink of grey (0 its lightest, 1 its darkest) in a window of w × h
// pixels from (x, y); none outside grey.
struct Ink {
  int w = 0, h = 0;
  std::vector<double> values;
};

Ink inkOf(const GreyImage& grey, int x, int y, int w, int h) {
  int light = 0, dark = 255;
  for (int gy = std::max(0, y); gy < std::min(grey.height, y + h); ++gy)
    for (int gx = std::max(0, x); gx < std::min(grey.width, x + w); ++gx) {
      const int v = grey.pixels[size_t(gy) * size_t(grey.width) + size_t(gx)];
      light = std::max(light, v), dark = std::min(dark, v);
    }
  const double range = std::max(1, light - dark);
  Ink ink{w, h, std::vector<double>(size_t(w) * size_t(h), 0)};
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int gx = x + i, gy = y + j;
      if (gx < 0 || gy < 0 || gx >= grey.width || gy >= grey.height) continue;
      ink.values[size_t(j) * size_t(w) + size_t(i)] =
          (light - grey.pixels[size_t(gy) * size_t(grey.width) + size_t(gx)]) / range;
    }
  return ink;
}

// The middle of ink, weighed by it, in pixels of its window.
Point middleOf(const Ink& ink) {
  double sum = 0, x = 0, y = 0;
  for (int j = 0; j < ink.h; ++j)
    for (int i = 0; i < ink.w; ++i) {
      const double v = ink.values[size_t(j) * size_t(ink.w) + size_t(i)];
      sum += v, x += v * i, y += v * j;
    }
  return sum > 0 ? Point{x / sum, y / sum} : Point{};
}

// A text drawn alone, black on white, at size points and one pixel per
// point, offset by (dx, dy) of a pixel, then enlarged `enlarged` times.
GreyImage drawnAlone(const std::string& text, double size, double dx, double dy, int enlarged) {
  const double room = 2 * size + 4;
  Canvas canvas({room, room}, 1);
  canvas.fill(Path::rect({0, 0, room, room}), Color::hex(0xFFFFFF));
  canvas.drawText({{text, Font{size}, Color::hex(0x000000)}}, {2 + dx, 0, room, room - 2 - dy},
                  TextLayout{});
  const Image image = canvas.image();
  return normalisedGrey(
      enlarged > 1 ? scaled(image, image.width * enlarged, image.height * enlarged) : image);
}

// What a piece may be: each vulgar fraction, and the percent sign, which
// has the same parts (and is no fraction); with the height of its ink drawn
// at kMeasuredSize points, in pixels.
constexpr double kMeasuredSize = 48;
constexpr char kPercent[] = "%";

struct Candidate {
  std::string text;
  double ink_height = 0;
};

const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> all = [] {
    std::vector<std::string> texts = vulgarFractions();
    texts.push_back(kPercent);
    std::vector<Candidate> out;
    for (std::string& text : texts) {
      const GreyImage g = drawnAlone(text, kMeasuredSize, 0, 0, 1);
      out.push_back({std::move(text), double(darkBounds(g, {0, 0, g.width, g.height}).h)});
    }
    return out;
  }();
  return all;
}

double difference(const Ink& a, const Ink& b) {
  double sum = 0;
  for (size_t i = 0; i < a.values.size(); ++i)
    sum += (a.values[i] - b.values[i]) * (a.values[i] - b.values[i]);
  return sum;
}

// Where a drawing is tried: its size (of the one its ink height gives) and
// its offsets within a pixel.
struct Placements {
  std::vector<double> sizes, offsets;
};

// How little the piece's ink differs from candidate c's drawn at each of
// the placements, aligned by the middles of their ink (and a pixel either
// way).
double leastDifference(const Ink& piece, int piece_height, const Candidate& c,
                       const Placements& tried, int enlarged) {
  const Point piece_middle = middleOf(piece);
  const double size = kMeasuredSize * piece_height / enlarged / std::max(1.0, c.ink_height);
  double least = std::numeric_limits<double>::max();
  for (const double grow : tried.sizes)
    for (const double dx : tried.offsets)
      for (const double dy : tried.offsets) {
        const GreyImage drawn = drawnAlone(c.text, size * grow, dx, dy, enlarged);
        const Point middle = middleOf(inkOf(drawn, 0, 0, drawn.width, drawn.height));
        const int x = int(std::lround(middle.x - piece_middle.x)),
                  y = int(std::lround(middle.y - piece_middle.y));
        for (int sx = -1; sx <= 1; ++sx)
          for (int sy = -1; sy <= 1; ++sy)
            least =
                std::min(least, difference(piece, inkOf(drawn, x + sx, y + sy, piece.w, piece.h)));
      }
  return least;
}

}  // namespace

std::string fractionLike(const GreyImage& grey, const PixelRect& area, int enlarged) {
  constexpr int kMargin = 2;  // pixels of room around the ink compared
  const PixelRect seen = darkBounds(
      grey, {area.x - kMargin, area.y - kMargin, area.w + 2 * kMargin, area.h + 2 * kMargin});
  if (seen.h < 2) return {};
  const Ink piece =
      inkOf(grey, seen.x - kMargin, seen.y - kMargin, seen.w + 2 * kMargin, seen.h + 2 * kMargin);
  const Placements coarse{{0.97, 1.03}, {0, 0.5}};
  const Placements fine{{0.94, 0.97, 1.0, 1.03, 1.06}, {0, 0.25, 0.5, 0.75}};
  constexpr size_t kLikeliest = 4;
  std::vector<std::pair<double, size_t>> ranked;
  const std::vector<Candidate>& all = candidates();
  for (size_t c = 0; c < all.size(); ++c)
    ranked.emplace_back(leastDifference(piece, seen.h, all[c], coarse, enlarged), c);
  std::sort(ranked.begin(), ranked.end());
  ranked.resize(kLikeliest);
  for (auto& [least_yet, c] : ranked)
    least_yet = std::min(least_yet, leastDifference(piece, seen.h, all[c], fine, enlarged));
  // Ink unlike every drawing (a letter and a full stop) is no fraction.
  constexpr double kMostUnlike = 0.15;  // of the piece's own ink, squared
  double energy = 0;
  for (const double v : piece.values) energy += v * v;
  const auto [least, nearest] = *std::min_element(ranked.begin(), ranked.end());
  if (least > kMostUnlike * energy) return {};
  if (all[nearest].text == kPercent) return {};
  return all[nearest].text;
}

}  // namespace pallix::platform
