/*
 * Tables and single values are read off recognised screen text. tableOf flattens the lines into
 * word boxes and takes the median height m as its one scale. It groups the words into rows by
 * vertical centre and joins close neighbours into cells. It clusters the cells' left edges across
 * all rows into columns and places each cell in a column. desktopTable feeds it a fresh
 * screenshot's lines, cut to a region when one is given. desktopRead turns a label ("near") or a
 * region into a rectangle and has the desk read it again at kReadScale. It then returns the lines
 * read and, with a pattern, the first alternative that matches.
 */
#include "service/tools/table_reading.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "common/format.h"

namespace pallix {

namespace {

// Added to every table that has at least one word.
constexpr char kNote[] =
    "rebuilt from where words sit on screen: check a dense or uneven grid against the screenshot";
constexpr char kGiveRegion[] =
    "give region as [x, y, w, h] pixels of the screenshot, or near: a label's words";
// Passed as the last argument of ocrRegion; the tests see it appended to the region as 3.
constexpr double kReadScale = 3.0;

// A word (or a line without words) with its box; a cell while it grows.
struct item {
  // x and y are the top-left corner, w and h the width and height, in screenshot pixels.
  std::string text;
  double x, y, w, h;
  double right() const { return x + w; }
  double middle() const { return y + h / 2; }
};

// A line with words gives only its words; a line without words stands as one item itself. A box of
// any size other than four numbers is dropped.
std::vector<item> itemsOf(const std::vector<screenWord>& lines) {
  std::vector<item> items;
  auto add = [&](const screenWord& w) {
    if (w.Box.size() == 4) items.push_back({w.Text, w.Box[0], w.Box[1], w.Box[2], w.Box[3]});
  };
  for (const screenWord& line : lines) {
    if (line.Words.empty()) add(line);
    for (const screenWord& w : line.Words) add(w);
  }
  return items;
}

// The upper middle value: heights 10, 10, 30, 30 give index 2, so m = 30. The caller has already
// returned on no items, so heights is never empty.
double medianHeight(const std::vector<item>& items) {
  std::vector<double> heights;
  for (const item& i : items) heights.push_back(i.h);
  std::sort(heights.begin(), heights.end());
  return heights[heights.size() / 2];
}

// Items sorted by their tops, grouped by the centre of each row's first item.
std::vector<std::vector<item>> rowsOf(std::vector<item> items, double m) {
  // The stable sort keeps input order among equal tops.
  std::stable_sort(items.begin(), items.end(),
                   [](const item& a, const item& b) { return a.y < b.y; });
  std::vector<std::vector<item>> rows;
  for (item& i : items) {
    // Comparing with the row's first item, not its last, keeps a row from creeping down the page.
    // With m = 20 the limit is 12, so centres 110 and 114 share a row, and 126 starts a new one
    // even though it is within 12 of 114.
    if (rows.empty() || std::fabs(i.middle() - rows.back().front().middle()) > 0.6 * m)
      rows.emplace_back();
    rows.back().push_back(std::move(i));
  }
  return rows;
}

// Neighbouring items of one row joined into cells, left to right.
std::vector<item> cellsOf(std::vector<item> row, double m) {
  // Cells are built left to right, so a gap is measured from the cell built so far.
  std::stable_sort(row.begin(), row.end(), [](const item& a, const item& b) { return a.x < b.x; });
  std::vector<item> cells;
  for (item& i : row) {
    // The gap runs from the cell's right edge, and an overlapping item has a negative gap and
    // always joins. With m = 20, a cell ending at 50 takes an item at 58 (gap 8) but not one at 65
    // (gap 15).
    if (!cells.empty() && i.x - cells.back().right() <= 0.6 * m) {
      item& c = cells.back();
      c.text += " " + i.text;
      // An item that lies inside the cell never narrows it; the top and the
      // height stay the first item's.
      c.w = std::max(c.right(), i.right()) - c.x;
    } else {
      cells.push_back(std::move(i));
    }
  }
  return cells;
}

// The mean left edge of each cluster large enough to be a column.
std::vector<double> columnsOf(const std::vector<std::vector<item>>& cells, double m) {
  std::vector<double> edges;
  for (const auto& row : cells)
    for (const item& c : row) edges.push_back(c.x);
  std::sort(edges.begin(), edges.end());
  // The number of rows sets the least cluster size: 10 rows need 3 edges, and 4 rows or fewer need
  // 2.
  const size_t least = std::max<size_t>(cells.size() / 3, 2);
  std::vector<double> columns;
  for (size_t start = 0; start < edges.size();) {
    size_t end = start + 1;
    while (end < edges.size() && edges[end] - edges[start] <= 1.2 * m) ++end;
    if (end - start >= least) {
      double sum = 0;
      for (size_t k = start; k < end; ++k) sum += edges[k];
      columns.push_back(sum / static_cast<double>(end - start));
    }
    start = end;
  }
  return columns;
}

json::Value rowValue(const std::vector<item>& cells, const std::vector<double>& columns, double m) {
  // At least one slot exists, so with no columns every cell of the row joins into one text.
  std::vector<std::string> texts(std::max<size_t>(columns.size(), 1));
  for (const item& c : cells) {
    size_t at = 0;
    for (size_t k = 0; k < columns.size(); ++k)
      if (columns[k] - 1.2 * m <= c.x) at = k;
    // Cells sharing a column join with a space in left-to-right order; the trim drops the space
    // before the first.
    texts[at] = trimSpace(texts[at] + " " + c.text);
  }
  json::Value row = json::Value::array();
  for (std::string& t : texts) row.push(std::move(t));
  return row;
}

// fmt's shortest form: 1 prints as "1", 0.95 as "0.95".
std::string number(double v) { return fmt::format("{}", v); }

// The lines as the nothing-fits sentence lists them.
std::string linesText(const std::vector<regionLine>& lines) {
  // Each line prints as {text [alternatives] [box] confidence}, space-separated, e.g. "{1O5 [1O5
  // 105] [1 2 3 4] 0.95}".
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    const regionLine& l = lines[i];
    std::string alts, box;
    for (size_t k = 0; k < l.Alternatives.size(); ++k)
      alts.append(k ? " " : "").append(l.Alternatives[k]);
    for (size_t k = 0; k < l.Box.size(); ++k) box.append(k ? " " : "").append(number(l.Box[k]));
    out +=
        fmt::format("{}{{{} [{}] [{}] {}}}", i ? " " : "", l.Text, alts, box, number(l.Confidence));
  }
  return out + "]";
}

json::Value regionValue(const std::vector<regionLine>& lines) {
  json::Value list = json::Value::array();
  for (const regionLine& l : lines) {
    json::Value alts = json::Value::array();
    for (const std::string& a : l.Alternatives) alts.push(a);
    json::Value b = json::Value::array();
    for (double n : l.Box) b.push(n);
    // An ordered map keeps the keys in the order they are set: text, alternatives, box,
    // confidence.
    json::Value v = json::Value::ordered();
    v.set("text", l.Text).set("alternatives", std::move(alts)).set("box", std::move(b));
    v.set("confidence", l.Confidence);
    list.push(std::move(v));
  }
  return list;
}

}  // namespace

json::Value tableOf(const std::vector<screenWord>& lines) {
  std::vector<item> items = itemsOf(lines);
  json::Value answer = json::Value::map();
  // Without items the answer has neither "columns" nor "note", and medianHeight is never reached.
  if (items.empty()) return answer.set("rows", json::Value::array()), answer;
  const double m = medianHeight(items);
  std::vector<std::vector<item>> cells;
  for (std::vector<item>& row : rowsOf(std::move(items), m))
    cells.push_back(cellsOf(std::move(row), m));
  const std::vector<double> columns = columnsOf(cells, m);
  json::Value rows = json::Value::array();
  for (const auto& row : cells) rows.push(rowValue(row, columns, m));
  // "columns" can be 0 when no cluster of edges is large enough, and each row then holds a single
  // text.
  answer.set("columns", static_cast<int64_t>(columns.size()))
      .set("note", kNote)
      .set("rows", std::move(rows));
  return answer;
}

std::vector<screenWord> linesInside(const std::vector<screenWord>& lines,
                                    const std::vector<double>& region) {
  std::vector<screenWord> kept;
  const auto& r = region;
  for (const screenWord& l : lines) {
    const box& b = l.Box;
    if (b.size() == 4 && b[0] >= r[0] && b[1] >= r[1] && b[0] + b[2] <= r[0] + r[2] &&
        b[1] + b[3] <= r[1] + r[3])
      kept.push_back(l);
  }
  return kept;
}

// The label's width is not used. Label {100, 200, 80, 20} in a picture 1600 wide gives {100, 194,
// 1500, 32}.
std::vector<double> bandOf(const box& label, double pictureWidth) {
  const double x = label[0], y = label[1], h = label[3];
  return {x, y - 0.3 * h, pictureWidth - x, 1.6 * h};
}

// Four finite numbers are passed on as they are: the bridge decides what
// it reads there (nothing outside the picture). Non-finite numbers could
// not be written to it faithfully.
bool readable(const std::vector<double>& region) {
  // Only the count and finiteness are checked; negative, zero or outside sizes pass.
  if (region.size() != 4) return false;
  for (double v : region)
    if (!std::isfinite(v)) return false;
  return true;
}

// The first line with a field the reader rejects fails the whole list.
Result<std::vector<regionLine>> regionLinesOf(std::string_view bridgeJson) {
  auto list = json::parse(bridgeJson);
  if (!list.ok()) return Error("the enlarged reading could not be read: " + list.error().message());
  if (!list->isArray()) return Error("the enlarged reading is not a list of lines");
  std::vector<regionLine> lines;
  for (const json::Value& v : list->items()) {
    regionLine l;
    json::Fields f(v);
    f.text("text", l.Text).texts("alternatives", l.Alternatives).numbers("box", l.Box);
    f.number("confidence", l.Confidence);
    if (f.error()) return Error("the enlarged reading could not be read: " + f.error().message());
    lines.push_back(std::move(l));
  }
  return lines;
}

Result<std::string> valueIn(const std::vector<regionLine>& lines, const std::string& pattern) {
  RE2::Options options;
  // A pattern that does not compile is only returned as an error, not logged by RE2.
  options.set_log_errors(false);
  const RE2 re(pattern, options);
  if (!re.ok()) return Error("pattern: " + re.error());
  for (const regionLine& l : lines) {
    for (const std::string& alt : l.Alternatives) {
      re2::StringPiece match;
      // The single submatch is the whole leftmost match. When it is empty the alternative is
      // skipped, even if a non-empty match lies further right: "O*" gives "" on "1O5".
      if (re.Match(alt, 0, alt.size(), RE2::UNANCHORED, &match, 1) && !match.empty())
        return std::string(match);
    }
  }
  return Error("nothing read there fits " + pattern + "; it reads: " + linesText(lines));
}

Result<json::Value> desktopTable(shotReader& reader, const caller& who, const desktopApp& app,
                                 const desktopArgs& args) {
  auto shot = reader.look(who, app, args.Screen);
  if (!shot.ok()) return shot.error();
  // Any region that is not exactly four numbers is ignored and the whole screenshot is read.
  if (args.Region.size() == 4) return tableOf(linesInside(shot->lines, args.Region));
  return tableOf(shot->lines);
}

Result<json::Value> desktopRead(shotReader& reader, const caller& who, const desktopApp& app,
                                const desktopArgs& args) {
  auto shot = reader.look(who, app, args.Screen);
  if (!shot.ok()) return shot.error();
  std::vector<double> region = args.Region;
  // "near" overrides any region given, and the label is searched among the screenshot's lines.
  if (!args.Near.empty()) {
    auto label = findWord(shot->lines, args.Near, args.Nth);
    if (!label.ok()) return label.error();
    region = bandOf(*label, static_cast<double>(shot->geometry.PxW));
  }
  // The check follows the band so that a band built from a label must also be four finite numbers.
  if (!readable(region)) return Error(kGiveRegion);
  auto lines = regionLinesOf(
      reader.desk().ocrRegion(shot->path, region[0], region[1], region[2], region[3], kReadScale));
  if (!lines.ok()) return lines.error();
  json::Value answer = json::Value::map();
  answer.set("read", regionValue(*lines));
  // Without a pattern the answer carries only the lines read.
  if (args.Pattern.empty()) return answer;
  auto value = valueIn(*lines, args.Pattern);
  // When nothing fits, the answer is lost, but the error sentence lists the lines read.
  if (!value.ok()) return value.error();
  return answer.set("value", std::move(value).value()), answer;
}

}  // namespace pallix
