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

// The height over the capitals' of a letter whose top is a stem's, cut
// straight across, at the capitals' (H, K, L, U) or the ascenders' (b, d,
// h, k); none for any other (the figure one's stem meets its flag there).
std::optional<double> flatTop(const std::string& t) {
  if (oneOf(t, "HKLU")) return 1.0;
  if (oneOf(t, "bdhk")) return kAscenderOverCapital;
  return std::nullopt;
}

// What the engine reads a lone bar as ("i" too: a capital I is at times
// read as one, whose dot it does not see; "1" too, whose flag and foot a
// bar lacks).
bool readAsBar(const std::string& t) { return oneOf(t, "lI|i1"); }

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

// The bars among the dark areas of grey (parts) within box's rows and
// columns, left to right: tall, narrow and of one width all along.
std::vector<Bar> barsIn(const GreyImage& grey, const Components& parts, const PixelRect& box) {
  const int x1 = std::max(0, box.x), x2 = std::min(grey.width, box.maxX());
  const int y1 = std::max(0, box.y), y2 = std::min(grey.height, box.maxY());
  std::vector<int> areas;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      const int a = parts.label[size_t(y) * size_t(grey.width) + size_t(x)];
      if (parts.all[size_t(a)].dark && std::find(areas.begin(), areas.end(), a) == areas.end())
        areas.push_back(a);
    }
  std::vector<Bar> bars;
  for (const int a : areas) {
    const Component& c = parts.all[size_t(a)];
    if (c.height() < 3 * c.width()) continue;
    // Its columns with those of its anti-aliased edges.
    const auto [top, end] = rowsAbout(grey, {c.x1, c.y1, c.width(), c.height()});
    const std::optional<Stroke> s = strokeIn(
        grey, std::max(0, c.x1 - 1), std::min(grey.width, c.x2 + 2), top, end, (c.y1 + c.y2) / 2);
    if (const std::optional<Bar> bar = s ? barOf(*s) : std::nullopt) bars.push_back(*bar);
  }
  std::sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.x1 < b.x1; });
  return bars;
}

// The bar nearest the middle of a glyph's box within its rows and up to
// half its width beside it; none when there is none.
std::optional<Bar> barNear(const GreyImage& grey, const Components& parts, const PixelRect& box) {
  const std::vector<Bar> bars =
      barsIn(grey, parts, {box.x - box.w / 2, box.y, box.w + 2 * (box.w / 2), box.h});
  const double centre = box.x + box.w / 2.0;
  const auto nearest = std::min_element(bars.begin(), bars.end(), [&](const Bar& a, const Bar& b) {
    return std::abs(a.centre() - centre) < std::abs(b.centre() - centre);
  });
  return nearest == bars.end() ? std::nullopt : std::optional<Bar>(*nearest);
}

// The bars of a word's glyphs read as bars: where the word's ink holds as
// many bars as it has such glyphs, each glyph's in order (the engine's
// boxes of single characters are rough); else each glyph's nearest.
std::vector<std::optional<Bar>> barsOfWord(const GreyImage& grey, const Components& parts,
                                           const Word& w, const std::vector<const Glyph*>& glyphs) {
  const std::vector<Bar> in_word = barsIn(grey, parts, w.box);
  std::vector<std::optional<Bar>> out;
  for (size_t i = 0; i < glyphs.size(); ++i)
    out.push_back(in_word.size() == glyphs.size() ? std::optional<Bar>(in_word[i])
                                                  : barNear(grey, parts, glyphs[i]->box));
  return out;
}

// The capitals' height in a line, from the letters of known top (their
// tops, and the line's foot): the median of what they say; none when they
// disagree by more than half the step from capital to ascender.
std::optional<double> capitalsFromLetters(const std::vector<std::pair<double, double>>& tops,
                                          double foot) {
  if (tops.empty()) return std::nullopt;
  std::vector<double> says;
  for (const auto& [top, over_capital] : tops) says.push_back((foot - top) / over_capital);
  const double capital = median(says);
  const auto [least, most] = std::minmax_element(says.begin(), says.end());
  if (*most - *least > (kAscenderOverCapital - 1) * capital / 2) return std::nullopt;
  return capital;
}

// The capitals' height in a line from its bars alone: where the heights of
// the tall ones fall in two groups as far apart as capitals and ascenders
// (each group tight), the lower group's.
std::optional<double> capitalsFromBars(std::vector<double> heights) {
  std::sort(heights.begin(), heights.end());
  // Shorter ones are no capital or ascender (the stem of an i).
  const double tallest = heights.empty() ? 0 : heights.back();
  std::erase_if(heights, [&](double h) { return h < 0.9 * tallest; });
  size_t cut = 0;
  double widest = 0;
  for (size_t i = 1; i < heights.size(); ++i)
    if (heights[i] / heights[i - 1] > widest) widest = heights[i] / heights[i - 1], cut = i;
  if (cut == 0) return std::nullopt;
  const double low = median({heights.begin(), heights.begin() + long(cut)});
  const double high = median({heights.begin() + long(cut), heights.end()});
  const double step = (kAscenderOverCapital - 1) * low;
  const bool apart = std::abs(high - low - step) <= step / 3;
  const bool tight =
      heights[cut - 1] - heights.front() <= step / 3 && heights.back() - heights[cut] <= step / 3;
  if (!apart || !tight) return std::nullopt;
  return low;
}

// A bar whose ink lies within a glyph's box: its own, not a neighbour's.
bool ownBar(const Bar& bar, const PixelRect& box) {
  return bar.x1 >= box.x && bar.x2 <= box.maxX();
}

// The bars of a line made I or l by their height; the glyphs settled.
// A bar alone in its word (a lone I) is left as read unless `lone_bars`.
std::vector<const Glyph*> settleBars(const GreyImage& grey, const Components& parts, Line& line,
                                     bool lone_bars = false) {
  std::vector<std::pair<Glyph*, Bar>> bars;
  std::vector<std::pair<double, double>> tops;  // a letter's top, its height over the capitals'
  for (Word& w : line.words) {
    const long letters = std::count_if(w.glyphs.begin(), w.glyphs.end(), [](const Glyph& g) {
      return isLetter(g.text) || g.text == "1";
    });
    std::vector<const Glyph*> barred;
    for (const Glyph& g : w.glyphs)
      if (readAsBar(g.text) && (letters > 1 || lone_bars)) barred.push_back(&g);
    const std::vector<std::optional<Bar>> found = barsOfWord(grey, parts, w, barred);
    for (Glyph& g : w.glyphs) {
      const auto at = std::find(barred.begin(), barred.end(), &g);
      const std::optional<Bar> bar =
          at == barred.end() ? std::nullopt : found[size_t(at - barred.begin())];
      // A one is a bar only where that bar is its own ink (a one has a flag
      // and a foot).
      if (bar && (g.text != "1" || ownBar(*bar, g.box))) {
        bars.emplace_back(&g, *bar);
      } else if (const std::optional<double> over_capital = flatTop(g.text)) {
        if (const std::optional<double> top = letterTop(grey, g.box))
          tops.emplace_back(*top, *over_capital);
      }
    }
  }
  // A bar two glyphs found is neither's for sure.
  std::erase_if(bars, [&](const auto& b) {
    return std::count_if(bars.begin(), bars.end(),
                         [&](const auto& other) { return other.second.x1 == b.second.x1; }) > 1;
  });
  if (bars.empty()) return {};
  std::vector<double> feet, heights;
  for (const auto& [glyph, bar] : bars)
    feet.push_back(bar.foot), heights.push_back(bar.foot - bar.top);
  // The letters of known top and the bars' own heights, where both speak,
  // must agree.
  const std::optional<double> by_letters = capitalsFromLetters(tops, median(feet));
  const std::optional<double> by_bars = capitalsFromBars(heights);
  const std::optional<double> capital = by_bars ? by_bars : by_letters;
  if (!capital) return {};
  if (by_bars && by_letters &&
      std::abs(*by_bars - *by_letters) > (kAscenderOverCapital - 1) * *capital / 2)
    return {};
  const double ascender = *capital * kAscenderOverCapital, step = ascender - *capital;
  std::vector<const Glyph*> settled;
  for (const auto& [glyph, bar] : bars) {
    const double height = bar.foot - bar.top;
    // Settled only when the height is plainly one of the two.
    if (height < *capital - step / 2 || height > ascender + step / 2) continue;
    const bool capital_high = height - *capital < ascender - height;
    // An i whose dot runs into its stem stands as high as an l.
    if (glyph->text == "i" && !capital_high) continue;
    glyph->text.assign(1, capital_high ? 'I' : 'l');
    settled.push_back(glyph);
  }
  return settled;
}

// What a mark of a line of tall strokes is: a bar (a stem alone), a one (a
// stem over a foot as wide as a figure, standing in its middle) or neither.
enum class TallMark { kBar, kOne, kNeither };

TallMark strokeKind(const GreyImage& grey, const Component& c) {
  if (3 * c.width() <= c.height()) return TallMark::kBar;
  // The ink's span in a row of the mark.
  auto span = [&](int y) {
    int first = c.x2 + 1, last = c.x1 - 1;
    for (int x = c.x1; x <= c.x2; ++x)
      if (grey.pixels[size_t(y) * size_t(grey.width) + size_t(x)] < kDarkBelow)
        first = std::min(first, x), last = std::max(last, x);
    return std::pair{first, last};
  };
  const auto [foot1, foot2] = span(c.y2);
  const auto [stem1, stem2] = span((c.y1 + c.y2) / 2);
  const int foot = foot2 - foot1 + 1, stem = stem2 - stem1 + 1;
  const double middle = (stem1 + stem2) / 2.0, centre = (foot1 + foot2) / 2.0;
  if (stem > 0 && 3 * stem <= foot && 5 * foot >= 2 * c.height() &&
      std::abs(middle - centre) <= foot / 5.0)
    return TallMark::kOne;
  return TallMark::kNeither;
}

}  // namespace

std::optional<Line> barLine(const GreyImage& grey, const GreyImage& drawn, const Components& parts,
                            const PixelRect& area) {
  // Tall strokes within a few percent of one height on one baseline: the
  // capitals', the ascenders' and the figures' differ by less.
  constexpr double kSameHeight = 0.08;
  std::vector<Component> marks = darkWithin(grey, area);
  if (marks.empty()) return std::nullopt;
  std::sort(marks.begin(), marks.end(),
            [](const Component& a, const Component& b) { return a.x1 < b.x1; });
  int tallest = 0, lowest = 0;
  for (const Component& c : marks)
    tallest = std::max(tallest, c.height()), lowest = std::max(lowest, c.y2);
  constexpr int kFewest = 6;  // pixels: less is no line a bar can be measured in
  if (tallest < kFewest) return std::nullopt;
  // Between two strokes of one word stand their side bearings, some 0.2 of
  // the font's size; a space adds 0.32 (a capital is 0.73 of it tall).
  const double space = 0.45 * tallest;
  Line line;
  line.box = {marks.front().x1, lowest, 0, 0};
  int last = -1;
  for (const Component& c : marks) {
    if (c.height() < (1 - kSameHeight) * tallest || lowest - c.y2 > kSameHeight * tallest)
      return std::nullopt;  // a mark of another kind: no line of strokes alone
    const TallMark kind = strokeKind(grey, c);
    if (kind == TallMark::kNeither) return std::nullopt;
    if (line.words.empty() || c.x1 - last > space)
      line.words.push_back({line.words.empty() ? 0 : 1, {}, {}});
    Word& w = line.words.back();
    const PixelRect box{c.x1, c.y1, c.width(), c.height()};
    w.glyphs.push_back({kind == TallMark::kOne ? "1" : "l", box, 1.0, {}});
    w.box = w.glyphs.size() == 1
                ? box
                : PixelRect{w.box.x, std::min(w.box.y, box.y), box.maxX() - w.box.x,
                            std::max(w.box.maxY(), box.maxY()) - std::min(w.box.y, box.y)};
    last = c.x2;
  }
  line.box = {line.words.front().box.x, marks.front().y1, last + 1 - line.words.front().box.x, 0};
  int top = area.maxY();
  for (const Component& c : marks) top = std::min(top, c.y1);
  line.box.y = top, line.box.h = lowest + 1 - top;
  // Bars no height settles are read as l, with I as the other choice and a
  // confidence that says the ink does not settle them.
  constexpr double kSettled = 0.99, kUnsettled = 0.45;
  const std::vector<const Glyph*> settled = settleBars(drawn, parts, line, true);
  line.confidence = kSettled;
  for (Word& w : line.words)
    for (Glyph& g : w.glyphs) {
      if (g.text == "1" || std::find(settled.begin(), settled.end(), &g) != settled.end()) continue;
      g.confidence = kUnsettled;
      g.alternatives = {{"I", kUnsettled}};
      line.confidence = kUnsettled;
    }
  return line;
}

void barsByHeight(const GreyImage& grey, const Components& parts, std::vector<Line>& lines) {
  for (Line& line : lines) (void)settleBars(grey, parts, line);
}

}  // namespace pallix::platform
