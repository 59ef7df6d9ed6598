#include "service/tools/table_reading.h"

#include <gtest/gtest.h>

#include "common/testing/test_state.h"
#include "service/tools/testing/screenshot_lines.h"

namespace pallix {
namespace {

using testing::lineAt;
using testing::scriptedScreen;

// A line of one word with the given box.
screenWord word(const std::string& text, double x, double y, double w = 40, double h = 20) {
  return {text, {x, y, w, h}, 0, {}};
}

std::string tableText(const std::vector<screenWord>& lines) { return json::write(tableOf(lines)); }

constexpr char kNote[] =
    R"("note":"rebuilt from where words sit on screen: check a dense or uneven grid against the screenshot")";

TEST(TableOf, RowsJoinByTheCentreOfTheirFirstItem) {
  // m = 20: centres 110 and 114 share a row; 140 starts another. Only the
  // first item of a row is compared: 126 is within 12 of 114 but not of 110.
  EXPECT_EQ(tableText({word("a", 10, 100), word("b", 200, 104), word("c", 10, 130)}),
            std::string(R"({"columns":1,)") + kNote + R"(,"rows":[["a b"],["c"]]})");
  EXPECT_EQ(tableText({word("a", 10, 100), word("b", 200, 104), word("c", 400, 116)}),
            std::string(R"({"columns":0,)") + kNote + R"(,"rows":[["a b"],["c"]]})");
}

TEST(TableOf, CellsJoinAcrossSmallGaps) {
  // m = 20: gaps of 8 and 10 join, 15 does not.
  auto rows = [](double third) {
    auto t = tableOf({word("ab", 10, 0, 40), word("cd", 58, 0, 22), word("ef", third, 0, 10)});
    return json::write(*t.findExact("rows"));
  };
  EXPECT_EQ(rows(90), R"([["ab cd ef"]])");
  EXPECT_EQ(rows(95), R"([["ab cd ef"]])");  // two cells, but no column: one text
  // An item inside a cell does not narrow it: the gap to the next item is
  // measured from the cell's right edge (100), so "next" at 105 joins it.
  auto t2 = tableOf({word("wide", 10, 0, 90), word("in", 20, 0, 10), word("next", 105, 0, 20),
                     word("a", 10, 50, 10), word("b", 105, 50, 10)});
  EXPECT_EQ(json::write(*t2.findExact("rows")), R"([["wide in next"],["a b"]])");
  // With a second row the cells give columns: the joined cell at 10, the
  // lone one at 95.
  auto t = tableOf({word("ab", 10, 0, 40), word("cd", 58, 0, 22), word("ef", 95, 0, 10),
                    word("gh", 10, 50, 40), word("ij", 95, 50, 10)});
  EXPECT_EQ(json::write(t),
            std::string(R"({"columns":2,)") + kNote + R"(,"rows":[["ab cd","ef"],["gh","ij"]]})");
}

TEST(TableOf, TenRowsOfThreeColumns) {
  std::vector<screenWord> lines;
  std::string rows;
  for (int r = 0; r < 10; ++r) {
    double y = 30.0 * r;
    std::string n = std::to_string(r);
    // A line with its words, the left edges wobbling by a few pixels.
    screenWord line{"", {10, y, 500, 20}, 0.9, {}};
    line.Words = {word("name" + n, 10 + r % 3, y), word(n + "0", 200 - r % 2, y),
                  word(n + "00", 400 + r % 4, y)};
    lines.push_back(line);
    rows += std::string(r ? "," : "") + "[\"name" + n + "\",\"" + n + "0\",\"" + n + "00\"]";
  }
  EXPECT_EQ(tableText(lines),
            std::string(R"({"columns":3,)") + kNote + R"(,"rows":[)" + rows + "]}");
}

TEST(TableOf, AClusterTooSmallFallsIntoTheColumnToItsLeft) {
  // Four rows; the second column is filled only in row 2, so it has one edge
  // (fewer than 2) and makes no column.
  std::vector<screenWord> lines;
  for (int r = 0; r < 4; ++r) lines.push_back(word("r" + std::to_string(r), 10, 30.0 * r));
  lines.push_back(word("lone", 300, 60));
  EXPECT_EQ(tableText(lines), std::string(R"({"columns":1,)") + kNote +
                                  R"(,"rows":[["r0"],["r1"],["r2 lone"],["r3"]]})");
  // With a third column in every row, it lands in the first column.
  for (int r = 0; r < 4; ++r) lines.push_back(word("x" + std::to_string(r), 600, 30.0 * r));
  EXPECT_EQ(tableText(lines),
            std::string(R"({"columns":2,)") + kNote +
                R"(,"rows":[["r0","x0"],["r1","x1"],["r2 lone","x2"],["r3","x3"]]})");
}

TEST(TableOf, OneLineOfFarApartWordsAndNoWords) {
  EXPECT_EQ(tableText({lineAt("alpha      beta        gamma", 0, 0)}),
            std::string(R"({"columns":0,)") + kNote + R"(,"rows":[["alpha beta gamma"]]})");
  EXPECT_EQ(tableText({}), R"({"rows":[]})");
  // A box of the wrong size is no item.
  EXPECT_EQ(tableText({{"x", {1, 2, 3}, 0, {}}}), R"({"rows":[]})");
}

TEST(TableOf, MedianHeightIsTheUpperMiddleValue) {
  // Heights 10, 10, 30, 30: m = 30, so 0.6 m = 18 and tops 0 and 15 (centres
  // 15 and 30) share a row; with m = 10 they would not.
  EXPECT_EQ(json::write(*tableOf({word("a", 0, 0, 10, 30), word("b", 100, 15, 10, 30),
                                  word("c", 0, 100, 10, 10), word("d", 100, 100, 10, 10)})
                             .findExact("rows")),
            R"([["a","b"],["c","d"]])");
}

TEST(Region, LinesInsideTouchingEdgesCount) {
  std::vector<screenWord> lines{word("in", 10, 10, 80, 20), word("out", 10, 50, 81, 20),
                                word("edge", 10, 80, 80, 20)};
  auto kept = linesInside(lines, {10, 10, 80, 90});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].Text, "in");
  EXPECT_EQ(kept[1].Text, "edge");
}

TEST(Region, BandAndReadable) {
  EXPECT_EQ(bandOf({100, 200, 80, 20}, 1600), (std::vector<double>{100, 194, 1500, 32}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    std::vector<double> region;
    bool ok;
  } cases[] = {
      {{100, 194, 1500, 32}, true}, {{-10, -5, 50, 50}, true},    {{1, 2, 3}, false},
      {{1, 2, 3, 4, 5}, false},     {{0, 0, 0, 0}, true},  // empty: the bridge reads nothing there
      {{0, 0, 10, -1}, true},       {{2000, 2000, 50, 50}, true},  // wholly outside the picture
      {{nan, 0, 10, 10}, false},    {{0, 0, inf, 10}, false},     {{0, -inf, 10, 10}, false},
      {{0, 0, 1e300, 1e300}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(readable(c.region), c.ok) << c.region.size();
}

TEST(ValueIn, PatternsOverTheAlternatives) {
  auto lines = regionLinesOf(
      R"([{"text":"1O5","alternatives":["1O5","105"],"box":[1,2,3,4],"confidence":0.95},
          {"text":"x","alternatives":["x"],"box":[0,0,12,5],"confidence":0.5}])");
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  auto v = valueIn(*lines, R"(\d{3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, "105");
  // A leftmost match that is empty does not count, even when a later one
  // would not be: "O*" matches "" at the start of "1O5".
  auto none = valueIn(*lines, "O*");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "nothing read there fits O*; it reads: [{1O5 [1O5 105] [1 2 3 4] 0.95} {x [x] [0 0 12 "
            "5] 0.5}]");
  auto bad = valueIn(*lines, "(");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("pattern: ", 0), 0u);
  auto nothing = valueIn({}, "a");
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(), "nothing read there fits a; it reads: []");
  EXPECT_FALSE(regionLinesOf(R"([{"text":5}])").ok());
  EXPECT_FALSE(regionLinesOf(R"({})").ok());
}

using readTest = testing::screenTest;

TEST_F(readTest, NearALabelReadsItsBandAndPicksThePattern) {
  desk.picture = testing::pngHeader(1600, 900);
  desk.lines = {word("Record", 100, 200, 80, 20), lineAt("Record 1O5", 100, 400)};
  desk.region =
      R"([{"text":"Record 1O5","alternatives":["Record 1O5","Record 105"],"box":[100,196,300,24],"confidence":0.9}])";
  desktopArgs args;
  args.Screen = true;
  args.Near = "record";
  args.Region = {1, 2, 3, 4};  // "near" wins
  args.Pattern = R"(\d{3})";
  auto a = desktopRead(reader, who, app, args);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(
      json::write(*a),
      R"({"read":[{"text":"Record 1O5","alternatives":["Record 1O5","Record 105"],"box":[100,196,300,24],"confidence":0.9}],"value":"105"})");
  ASSERT_EQ(desk.regionsRead.size(), 1u);
  EXPECT_EQ(desk.regionsRead[0], (std::vector<double>{100, 194, 1500, 32, 3}));
}

TEST_F(readTest, OnlyRegionsOfFourFiniteNumbersAreReadAndTheyAreReadAsGiven) {
  const std::string give =
      "give region as [x, y, w, h] pixels of the screenshot, or near: a label's words";
  desk.windowList = R"([{"id":1,"frame":[0,0,400,300]}])";
  desk.region = "[]";
  const double inf = std::numeric_limits<double>::infinity();
  for (std::vector<double> region :
       std::vector<std::vector<double>>{{1, 2, 3}, {}, {0, 0, inf, 5}}) {
    desktopArgs args;
    args.Region = region;
    auto a = desktopRead(reader, who, app, args);
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().message(), give);
  }
  EXPECT_TRUE(desk.regionsRead.empty());
  for (std::vector<double> region :
       std::vector<std::vector<double>>{{2000, 2000, 50, 50}, {10, 10, 0, 0}}) {
    desktopArgs args;
    args.Region = region;
    auto a = desktopRead(reader, who, app, args);
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(json::write(*a), R"({"read":[]})");
    region.push_back(3);
    EXPECT_EQ(desk.regionsRead.back(), region);
  }
}

TEST_F(readTest, WithoutPatternTheLinesAloneAndWithoutWordsTheTableIsEmpty) {
  desk.region = "[]";
  desktopArgs args;
  args.Screen = true;
  args.Region = {0, 0, 100, 100};
  auto a = desktopRead(reader, who, app, args);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(json::write(*a), R"({"read":[]})");
  desk.region = "not json";
  EXPECT_FALSE(desktopRead(reader, who, app, args).ok());

  auto t = desktopTable(reader, who, app, args);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(json::write(*t), R"({"rows":[]})");
}

TEST_F(readTest, TableKeepsOnlyTheRegion) {
  desk.lines = {word("a", 10, 10), word("b", 300, 10), word("c", 10, 40), word("d", 300, 40),
                word("far", 1000, 40)};
  desktopArgs args;
  args.Screen = true;
  args.Region = {0, 0, 400, 100};
  auto t = desktopTable(reader, who, app, args);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(json::write(*t->findExact("rows")), R"([["a","b"],["c","d"]])");
  args.Region = {0, 0, 400};  // not four numbers: the whole picture
  t = desktopTable(reader, who, app, args);
  EXPECT_EQ(json::write(*t->findExact("rows")), R"([["a","b"],["c","d far"]])");
}

}  // namespace
}  // namespace pallix
