#include "platform/text_bands.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace pallix::platform {

namespace {

// Areas no taller than this may be text (or the inside of a letter, a small
// box holding text) and are never cut.
constexpr int kTallestText = 200;
// Rows free of such areas needed for a cut between two of them: a letter's
// dot or an underscore stands closer than this to the rest of its line.
constexpr int kLeastGap = 6;
// Rows of text in a band at the least: the engine's layout analysis judges
// a row on its own from too few letters (it once dropped the "l" of a lone
// row of buttons).
constexpr int kLeastRows = 2;
// Rows above and below a band that the engine reads with it.
constexpr int kContextRows = 50;

struct Cuts {
  std::vector<int> at;          // candidate rows where a band may start, ascending
  std::vector<long> ahead;      // per row (height + 1 entries): the text weight above it
  std::vector<int> rows_above;  // per candidate: the rows of text above it
  int rows = 0;                 // rows of text in all (a row: text between two candidates)
};

// Counts the rows of text the candidates part.
void countRows(Cuts& cuts) {
  long before = 0;
  int rows = 0;
  for (int at : cuts.at) {
    if (cuts.ahead[size_t(at)] > before) ++rows;
    before = cuts.ahead[size_t(at)];
    cuts.rows_above.push_back(rows);
  }
  cuts.rows = rows + (cuts.ahead.back() > before ? 1 : 0);
}

// The candidate cuts and the text above every row. A dark area of text size
// weighs its width on each of its rows (the engine's time grows with the
// length of a line).
Cuts cutsOf(const GreyImage& grey, const Components& parts) {
  const int h = grey.height;
  std::vector<int> crossing(size_t(h) + 2, 0);  // per boundary above row b, as differences
  std::vector<long> weight(size_t(h) + 1, 0);   // per row, as differences
  for (const Component& c : parts.all) {
    if (c.height() > kTallestText) continue;
    ++crossing[size_t(c.y1) + 1], --crossing[size_t(c.y2) + 1];
    if (c.dark) weight[size_t(c.y1)] += c.width(), weight[size_t(c.y2) + 1] -= c.width();
  }
  Cuts cuts;
  cuts.ahead.assign(size_t(h) + 1, 0);
  long row_weight = 0;
  for (int y = 0; y < h; ++y) {
    row_weight += weight[size_t(y)];
    cuts.ahead[size_t(y) + 1] = cuts.ahead[size_t(y)] + row_weight;
  }
  // Boundaries b (between rows b - 1 and b) that nothing crosses, in runs;
  // a run of n boundaries is a gap of n - 1 free rows.
  int crossed = 0, run_start = -1;
  for (int b = 1; b <= h; ++b) {
    crossed += crossing[size_t(b)];
    const bool free = b < h && crossed == 0;
    if (free && run_start < 0) run_start = b;
    if (!free && run_start >= 0) {
      if (b - run_start - 1 >= kLeastGap) cuts.at.push_back((run_start + b) / 2);
      run_start = -1;
    }
  }
  countRows(cuts);
  return cuts;
}

}  // namespace

std::vector<PixelRect> textBands(const GreyImage& grey, const Components& parts, int count) {
  const Cuts cuts = count > 1 ? cutsOf(grey, parts) : Cuts{};
  const long total = cuts.ahead.empty() ? 0 : cuts.ahead.back();
  // Each cut at the candidate whose weight above comes nearest to its share,
  // with a few rows of text in every band.
  std::vector<int> starts{0};
  int rows_before = 0;
  for (int k = 1; k < count && total > 0; ++k) {
    const double share = double(total) * k / count;
    auto off = [&](size_t i) { return std::abs(double(cuts.ahead[size_t(cuts.at[i])]) - share); };
    std::optional<size_t> nearest;
    for (size_t i = 0; i < cuts.at.size(); ++i) {
      if (cuts.at[i] <= starts.back() || cuts.rows_above[i] - rows_before < kLeastRows ||
          cuts.rows - cuts.rows_above[i] < kLeastRows)
        continue;
      if (nearest && off(i) > off(*nearest)) break;  // further down only further from the share
      nearest = i;
    }
    if (!nearest) break;
    starts.push_back(cuts.at[*nearest]);
    rows_before = cuts.rows_above[*nearest];
  }
  std::vector<PixelRect> bands;
  for (size_t i = 0; i < starts.size(); ++i) {
    const int end = i + 1 < starts.size() ? starts[i + 1] : grey.height;
    bands.push_back({0, starts[i], grey.width, end - starts[i]});
  }
  return bands;
}

BandPixels bandPixels(const GreyImage& grey, const Components& parts, const PixelRect& band) {
  // A dark area in the band that goes on above or below it.
  auto above = [&](const Component& c) { return c.dark && c.y1 < band.y && c.y2 >= band.y; };
  auto below = [&](const Component& c) {
    return c.dark && c.y1 < band.maxY() && c.y2 >= band.maxY();
  };
  auto through = [&](int label) {
    const Component& c = parts.all[size_t(label)];
    return above(c) || below(c);
  };
  // Context rows only where such an area needs them.
  const bool up = std::any_of(parts.all.begin(), parts.all.end(), above);
  const bool down = std::any_of(parts.all.begin(), parts.all.end(), below);
  const int top = std::max(0, band.y - (up ? kContextRows : 0));
  const int bottom = std::min(grey.height, band.maxY() + (down ? kContextRows : 0));
  BandPixels out{{band.w, bottom - top, {}}, top};
  out.grey.pixels.resize(size_t(band.w) * size_t(out.grey.height));
  for (int y = top; y < bottom; ++y) {
    const size_t from = size_t(y) * size_t(grey.width) + size_t(band.x);
    uint8_t* row = out.grey.pixels.data() + size_t(y - top) * size_t(band.w);
    std::copy_n(grey.pixels.begin() + long(from), band.w, row);
    if (y >= band.y && y < band.maxY()) continue;
    const int* labels = parts.label.data() + from;
    for (int x = 0; x < band.w;) {
      int end = x + 1;
      while (end < band.w && labels[end] == labels[x]) ++end;
      if (!through(labels[x])) std::fill(row + x, row + end, uint8_t(255));
      x = end;
    }
  }
  return out;
}

}  // namespace pallix::platform
