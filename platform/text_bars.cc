// Bars told apart by height. A glyph's ink is measured on the columns of one
// stroke (a run of columns holding ink, parted from the next by a column
// with little) and the rows where those columns hold ink. Where a stroke
// begins is found to a fraction of a row from its anti-aliased edge: the
// rows before the stroke reaches its full width each count as the share of
// a row their ink is of a full row's, which holds for a stroke cut straight
// across (a stem, a diagonal's end) however its edge falls on the pixels
// and however the picture was enlarged. The engine's boxes of single
// characters are rough (half a character off at small sizes), so a bar is
// looked for about its box, not only in it.
#include "platform/text_bars.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pallix::platform {

namespace {

// The height of the ascenders over the capitals' in the system font.
constexpr double kAscenderOverCapital = 1556.0 / 1493.0;

bool oneOf(const std::string& t, std::string_view letters) {
  return t.size() == 1 && letters.find(t[0]) != std::string_view::npos;
}
// Letters whose top is the capitals' or the ascenders', cut straight across.
bool capitalTop(const std::string& t) { return oneOf(t, "HKLU"); }
bool ascenderTop(const std::string& t) { return oneOf(t, "bdhk"); }
// What the engine reads a lone bar as ("i" too: a capital I is at times
// read as one, whose dot it does not see).
bool readAsBar(const std::string& t) { return oneOf(t, "lI|i"); }

bool isLetter(const std::string& t) {
  const auto c = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
  return std::isalpha(c) || c >= 0xC0;
}

// Sums of darkness less the least of them: what the emptiest column or row
// holds is the background's, not ink.
void takeAwayGround(std::vector<double>& sums) {
  const double ground = *std::min_element(sums.begin(), sums.end());
  for (double& s : sums) s -= ground;
}

// The ink of each column of grey in [x1, x2) over rows [y1, y2).
std::vector<double> columnInk(const GreyImage& grey, int x1, int x2, int y1, int y2) {
  std::vector<double> columns(size_t(x2 - x1), 0);
  for (int y = y1; y < y2; ++y) {
    const uint8_t* row = &grey.pixels[size_t(y) * size_t(grey.width)];
    for (int x = x1; x < x2; ++x) columns[size_t(x - x1)] += 255 - row[x];
  }
  takeAwayGround(columns);
  return columns;
}

// One stroke: its columns and the ink of each of its rows from row `top`.
struct Stroke {
  int x1 = 0, x2 = 0, top = 0;
  std::vector<double> rows;
};

// The rows of the stroke in columns [x1, x2) that holds ink at row
// `middle`, within rows [y1, y2): none when that row holds none.
std::optional<Stroke> strokeIn(const GreyImage& grey, int x1, int x2, int y1, int y2, int middle) {
  constexpr double kNoInk = 0.02;  // of the inkiest row's
  std::vector<double> ink;
  for (int y = y1; y < y2; ++y) {
    const uint8_t* row = &grey.pixels[size_t(y) * size_t(grey.width)];
    double sum = 0;
    for (int x = x1; x < x2; ++x) sum += 255 - row[x];
    ink.push_back(sum);
  }
  takeAwayGround(ink);
  const double most = *std::max_element(ink.begin(), ink.end());
  size_t a = size_t(std::clamp(middle, y1, y2 - 1) - y1), b = a;
  if (ink[a] <= kNoInk * most) return std::nullopt;
  while (a > 0 && ink[a - 1] > kNoInk * most) --a;
  while (b + 1 < ink.size() && ink[b + 1] > kNoInk * most) ++b;
  return Stroke{x1, x2, y1 + int(a), {ink.begin() + long(a), ink.begin() + long(b) + 1}};
}

// The rows a glyph's strokes are looked for in: its box with room above
// and below, within the picture.
std::pair<int, int> rowsAbout(const GreyImage& grey, const PixelRect& box) {
  const int room = std::max(2, box.h / 2);
  return {std::max(0, box.y - room), std::min(grey.height, box.maxY() + room)};
}

// Runs of columns in [x1, x2) holding ink, parted by columns with little.
std::vector<std::pair<int, int>> columnRuns(const std::vector<double>& columns, int x1) {
  constexpr double kLittleInk = 0.15;  // of the inkiest column's
  const double most = *std::max_element(columns.begin(), columns.end());
  std::vector<std::pair<int, int>> runs;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] <= kLittleInk * most) continue;
    const size_t from = i;
    while (i + 1 < columns.size() && columns[i + 1] > kLittleInk * most) ++i;
    runs.emplace_back(x1 + int(from), x1 + int(i) + 1);
  }
  return runs;
}

// How far into rows (from their first) the stroke begins, in rows: none
// when it never reaches a steady width (two rows alike).
std::optional<double> edgeDepth(const std::vector<double>& rows) {
  constexpr double kAlike = 0.08;
  for (size_t s = 1; s + 1 < rows.size(); ++s) {
    const double full = (rows[s] + rows[s + 1]) / 2;
    if (full <= 0 || std::abs(rows[s] - rows[s + 1]) > kAlike * full) continue;
    double partial = 0;
    for (size_t i = 0; i < s; ++i) partial += std::min(1.0, rows[i] / full);
    return double(s) - partial;
  }
  return std::nullopt;
}

std::optional<double> topOf(const Stroke& s) {
  const std::optional<double> depth = edgeDepth(s.rows);
  if (!depth) return std::nullopt;
  return s.top + *depth;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// A bar: one stroke of the same width all along, its top and its foot
// measured to a fraction of a row.
struct Bar {
  int x1 = 0, x2 = 0;
  double top = 0, foot = 0;
  double centre() const { return (x1 + x2) / 2.0; }
};

std::optional<Bar> barOf(const Stroke& s) {
  constexpr double kAlike = 0.12;
  const std::vector<double>& r = s.rows;
  if (r.size() < 6) return std::nullopt;
  const double typical = median(r);
  // Its edges rise to its full width and fall from it; between them the
  // width stays.
  size_t a = 0, b = r.size() - 1;
  while (a < b && r[a] < (1 - kAlike) * typical) ++a;
  while (b > a && r[b] < (1 - kAlike) * typical) --b;
  for (size_t i = 1; i <= a; ++i)
    if (r[i] < r[i - 1]) return std::nullopt;
  for (size_t i = b + 1; i < r.size(); ++i)
    if (r[i] > r[i - 1]) return std::nullopt;
  for (size_t i = a; i <= b; ++i)
    if (std::abs(r[i] - typical) > kAlike * typical) return std::nullopt;
  if (2 * (b - a + 1) < r.size()) return std::nullopt;
  const std::optional<double> top = topOf(s);
  const std::optional<double> depth = edgeDepth({r.rbegin(), r.rend()});
  if (!top || !depth) return std::nullopt;
  return Bar{s.x1, s.x2, *top, s.top + double(r.size()) - *depth};
}

// The top of a letter whose box is given: that of the stroke through its
// inkiest column.
std::optional<double> letterTop(const GreyImage& grey, const PixelRect& box) {
  const auto [y1, y2] = rowsAbout(grey, box);
  const int x1 = std::max(0, box.x), x2 = std::min(grey.width, box.maxX());
  if (x1 >= x2 || y1 >= y2) return std::nullopt;
  const std::vector<double> columns = columnInk(grey, x1, x2, box.y, std::min(y2, box.maxY()));
  const long inkiest = std::max_element(columns.begin(), columns.end()) - columns.begin();
  for (const auto& [a, b] : columnRuns(columns, x1))
    if (a <= x1 + inkiest && x1 + inkiest < b)
      if (std::optional<Stroke> s = strokeIn(grey, a, b, y1, y2, box.y + box.h / 2))
        return topOf(*s);
  return std::nullopt;
}

// The bar nearest the middle of a glyph's box among the dark areas of
// grey (parts) within its rows and up to half its width beside it; none
// when none of them is a bar (tall, narrow and of one width all along).
std::optional<Bar> barNear(const GreyImage& grey, const Components& parts, const PixelRect& box) {
  const int x1 = std::max(0, box.x - box.w / 2), x2 = std::min(grey.width, box.maxX() + box.w / 2);
  const int y1 = std::max(0, box.y), y2 = std::min(grey.height, box.maxY());
  std::vector<int> areas;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      const int a = parts.label[size_t(y) * size_t(grey.width) + size_t(x)];
      if (parts.all[size_t(a)].dark && std::find(areas.begin(), areas.end(), a) == areas.end())
        areas.push_back(a);
    }
  std::optional<Bar> nearest;
  const double centre = box.x + box.w / 2.0;
  for (const int a : areas) {
    const Component& c = parts.all[size_t(a)];
    if (c.height() < 3 * c.width()) continue;
    // Its columns with those of its anti-aliased edges.
    const auto [top, end] = rowsAbout(grey, {c.x1, c.y1, c.width(), c.height()});
    const std::optional<Stroke> s = strokeIn(
        grey, std::max(0, c.x1 - 1), std::min(grey.width, c.x2 + 2), top, end, (c.y1 + c.y2) / 2);
    const std::optional<Bar> bar = s ? barOf(*s) : std::nullopt;
    if (bar &&
        (!nearest || std::abs(bar->centre() - centre) < std::abs(nearest->centre() - centre)))
      nearest = bar;
  }
  return nearest;
}

void settleBars(const GreyImage& grey, const Components& parts, Line& line) {
  std::vector<std::pair<Glyph*, Bar>> bars;
  std::vector<std::pair<double, bool>> tops;  // a letter's top, whether an ascender's
  for (Word& w : line.words) {
    const long letters = std::count_if(w.glyphs.begin(), w.glyphs.end(),
                                       [](const Glyph& g) { return isLetter(g.text); });
    for (Glyph& g : w.glyphs) {
      if (capitalTop(g.text) || ascenderTop(g.text)) {
        if (const std::optional<double> top = letterTop(grey, g.box))
          tops.emplace_back(*top, ascenderTop(g.text));
      } else if (readAsBar(g.text) && letters > 1) {
        if (const std::optional<Bar> bar = barNear(grey, parts, g.box)) bars.emplace_back(&g, *bar);
      }
    }
  }
  if (bars.empty() || tops.empty()) return;
  std::vector<double> feet, capitals;
  for (const auto& [glyph, bar] : bars) feet.push_back(bar.foot);
  const double foot = median(feet);
  for (const auto& [top, ascender] : tops)
    capitals.push_back((foot - top) / (ascender ? kAscenderOverCapital : 1));
  const double capital = median(capitals), ascender = capital * kAscenderOverCapital;
  const double step = ascender - capital;
  const auto [least, most] = std::minmax_element(capitals.begin(), capitals.end());
  if (*most - *least > step / 2) return;  // the line's letters disagree
  for (const auto& [glyph, bar] : bars) {
    // A bar two glyphs found is neither's for sure.
    const int x1 = bar.x1;
    if (std::count_if(bars.begin(), bars.end(),
                      [x1](const auto& other) { return other.second.x1 == x1; }) > 1)
      continue;
    const double height = bar.foot - bar.top;
    if (height < capital - step || height > ascender + step) continue;
    const bool capital_high = height - capital < ascender - height;
    // An i whose dot runs into its stem stands as high as an l.
    if (glyph->text == "i" && !capital_high) continue;
    glyph->text.assign(1, capital_high ? 'I' : 'l');
  }
}

}  // namespace

void barsByHeight(const GreyImage& grey, const Components& parts, std::vector<Line>& lines) {
  for (Line& line : lines) settleBars(grey, parts, line);
}

}  // namespace pallix::platform
