/*
 * Checks the bridge's record builders by writing each record with the bridge's writer options and
 * comparing the exact text. That text sorts an object's members by name and writes a solidus as
 * "\/". Most tests are tables of named cases, so a failure names its case. TreeText also checks
 * that the direct writer path in treeText gives the same bytes as building values with treeNode
 * and writing those.
 */
#include "bridge/records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pallix::bridge {
namespace {

// Used to show that NaN and infinity count as missing: they leave a member out or become 0, and
// never reach the writer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes a record as the bridge would send it, so the expected strings show the sorted member
// order.
std::string bridgeJson(const json::Value& v) {
  return json::write(v, json::WriteOptions::bridge());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// In UTF-8, "é" takes two bytes but one UTF-16 unit, and U+1F600 takes four bytes but two units.
// The cut depends only on the unit count, never on the byte count.
TEST(CutValue, CountsUtf16UnitsAndNeverSplitsAPair) {
  const std::string pair = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"empty", "", ""},
      {"400 units stay", repeat("a", 400), repeat("a", 400)},
      {"401 units cut", repeat("a", 401), repeat("a", 400) + "…"},
      {"two-byte letters count one unit", repeat("é", 401), repeat("é", 400) + "…"},
      {"200 pairs are 400 units", repeat(pair, 200), repeat(pair, 200)},
      {"a pair across the 400th unit goes whole", repeat("a", 399) + pair, repeat("a", 399) + "…"},
      {"a pair ending at unit 400 stays", repeat("a", 398) + pair + "b",
       repeat("a", 398) + pair + "…"},
  };
  // Trace of "a pair across the 400th unit": 399 units plus a 2-unit pair gives 401 > 400, so the
  // cut lands before the pair. With 398 'a's the pair ends exactly at unit 400 and stays, and the
  // following "b" is cut.
  for (const Case& c : cases) EXPECT_EQ(cutValue(c.in), c.want) << c.name;
}

// path and role are always written, even when empty. Every other member appears only when it
// carries information.
TEST(TreeNode, MembersPresentOnlyWhenTheyMean) {
  struct Case {
    const char* name;
    NodeFacts facts;
    std::string want;
  } cases[] = {
      {"no role, nothing else", {.path = "0"}, R"({"path":"0","role":""})"},
      {"enabled and unfocused leave no member",
       {.path = "0.1", .role = "AXButton", .enabled = 1, .focused = 0},
       R"({"path":"0.1","role":"AXButton"})"},
      {"disabled and focused",
       {.path = "0.2", .role = "AXTextField", .enabled = 0, .focused = 1},
       R"({"enabled":false,"focused":true,"path":"0.2","role":"AXTextField"})"},
      {"empty texts are left out",
       {.path = "1", .role = "AXGroup", .subrole = "", .title = "", .value = ""},
       R"({"path":"1","role":"AXGroup"})"},
      {"zero size with a position has no frame",
       {.path = "0", .role = "AXCell", .x = 10, .y = 20, .width = 0, .height = 0},
       R"({"path":"0","role":"AXCell"})"},
      {"frame rounded halves away from zero",
       {.path = "menu.2",
        .role = "AXMenuBarItem",
        .x = 10.5,
        .y = -2.5,
        .width = 30.49,
        .height = 0.5},
       R"({"frame":[11,-3,30,1],"path":"menu.2","role":"AXMenuBarItem"})"},
      {"a size below half a point still has a frame",
       {.path = "0", .role = "AXSplitter", .x = 3, .y = 4, .width = 0.4, .height = 0},
       R"({"frame":[3,4,0,0],"path":"0","role":"AXSplitter"})"},
      {"a negative size has no frame",
       {.path = "0", .role = "AXGroup", .x = 3, .y = 4, .width = -2, .height = -1},
       R"({"path":"0","role":"AXGroup"})"},
      {"missing position counts as 0",
       {.path = "0", .role = "AXWindow", .width = 100, .height = 50},
       R"({"frame":[0,0,100,50],"path":"0","role":"AXWindow"})"},
      {"non-finite numbers count as missing",
       {.path = "0",
        .role = "AXSlider",
        .enabled = kNaN,
        .focused = kInf,
        .x = kNaN,
        .y = 5,
        .width = kInf,
        .height = kNaN},
       R"({"path":"0","role":"AXSlider"})"},
      {"texts, actions and a solidus",
       {.path = "0.0",
        .role = "AXButton",
        .title = "Save/As",
        .identifier = "save",
        .actions = {"AXPress", "AXShowMenu"}},
       R"({"actions":["AXPress","AXShowMenu"],"identifier":"save","path":"0.0","role":"AXButton","title":"Save\/As"})"},
  };
  // Frame trace: 10.5 → 11, -2.5 → -3, 30.49 → 30 and 0.5 → 1. A width of 0.4 still gives a frame,
  // because the decision uses the reported size before rounding. A NaN for enabled is not equal to
  // 0 and an infinite focused is not finite, so neither member is written.
  for (const Case& c : cases) EXPECT_EQ(bridgeJson(treeNode(c.facts)), c.want) << c.name;
}

// 401 ASCII bytes exceed the 400-unit limit, so treeNode takes the cutValue branch.
TEST(TreeNode, LongValueIsCut) {
  NodeFacts f{.path = "0", .role = "AXTextArea", .value = repeat("x", 401)};
  json::Value node = treeNode(f);
  EXPECT_EQ(node.findExact("value")->asString(), repeat("x", 400) + "…");
}

// The Tree result's text is written straight from the facts; it must be
// byte for byte what writing the nodes as values gives.
TEST(TreeText, WritesWhatTheValuesWrite) {
  // The nodes cover escaping (quotes, backslash, control bytes, U+2028/U+2029), text that is not
  // valid UTF-8, values at and just past the cut, and edge numbers. Examples: x = -0.4 must come
  // out as 0, not -0, and width = 1e-7 is positive, so the node gets a frame.
  const std::string pair = "\xF0\x9F\x98\x80";
  const NodeFacts nodes[] = {
      {},
      {.path = "0",
       .role = "",
       .subrole = "",
       .title = "",
       .description = "",
       .help = "",
       .placeholder = "",
       .identifier = "",
       .value = ""},
      {.path = "0.1.22",
       .role = "AXButton",
       .subrole = "AXCloseButton",
       .title = "Save/As \"quoted\" \\",
       .description = "<b>&amp;</b>",
       .help = "line\nbreak\ttab\x01\x1f\x7f",
       .placeholder = "a\u2028b\u2029c",
       .identifier = "\xff\xfe broken \xe2\x82",
       .value = "é 日本 " + pair,
       .enabled = 0,
       .focused = 1,
       .x = 10.5,
       .y = -2.5,
       .width = 30.49,
       .height = 0.5,
       .actions = {"AXPress", "AX/Odd\"Name", ""}},
      {.path = "menu.3",
       .role = "AXSlider",
       .value = "0.25",
       .enabled = 0.5,
       .focused = 0,
       .x = -0.4,
       .y = 1e300,
       .width = 1e-7,
       .height = 0},
      {.path = "1",
       .role = "AXCell",
       .enabled = kNaN,
       .focused = kInf,
       .x = kNaN,
       .y = -kInf,
       .width = kInf,
       .height = 3},
      {.path = "2", .role = "AXGroup", .x = -7, .y = 8, .width = -1, .height = -1},
      {.path = "3", .role = "AXTextArea", .value = repeat("x", 400)},
      {.path = "4", .role = "AXTextArea", .value = repeat("x", 401)},
      {.path = "5", .role = "AXTextArea", .value = repeat("é", 400)},
      {.path = "6", .role = "AXTextArea", .value = repeat("é", 401)},
      {.path = "7", .role = "AXTextArea", .value = repeat("a", 399) + pair + "/"},
      {.path = "8", .role = "AXTextArea", .value = repeat("\x80", 500)},
  };
  // windows is set before nodes here, but the writer sorts members, so "nodes" comes first. That
  // is the order treeText writes by hand.
  auto asValues = [](int windows, const std::vector<NodeFacts>& facts) {
    json::Value list = json::Value::array();
    for (const NodeFacts& f : facts) list.push(treeNode(f));
    json::Value result = json::Value::map();
    result.set("windows", windows).set("nodes", std::move(list));
    return bridgeJson(result);
  };
  // Each node is checked alone first, so a mismatch names the node's path; the whole list is
  // checked afterwards.
  for (const NodeFacts& f : nodes) {
    const TreeFacts one{.windows = 1, .nodes = {f}};
    EXPECT_EQ(treeText(one), asValues(1, one.nodes)) << f.path;
  }
  const TreeFacts all{.windows = 12, .nodes = {std::begin(nodes), std::end(nodes)}};
  EXPECT_EQ(treeText(all), asValues(12, all.nodes));
  // With no nodes, the text still has an empty array and a window count of 0.
  EXPECT_EQ(treeText({}), R"({"nodes":[],"windows":0})");
}

TEST(AttrText, TextNumbersAndNothing) {
  EXPECT_EQ(attrText(platform::AttrValue(std::string("hi"))), "hi");
  // The shortest decimal form is used, so 42.0 is written "42" with no fraction.
  EXPECT_EQ(attrText(platform::AttrValue(42.0)), "42");
  EXPECT_EQ(attrText(platform::AttrValue(0.5)), "0.5");
  EXPECT_EQ(attrText(platform::AttrValue(kNaN)), std::nullopt);
  // A default-constructed attribute value is neither text nor a number, so it has no text.
  EXPECT_EQ(attrText(platform::AttrValue()), std::nullopt);
}

TEST(ActionResult, SentencesOfTheTwoFailures) {
  EXPECT_EQ(bridgeJson(actionMissing("0.3.1")),
            R"({"error":"nothing is at 0.3.1 any more: read the tree again","ok":false})");
  // A failed action still carries the element described again afterwards, and the error sentence
  // includes the raw code.
  json::Value element = treeNode({.path = "0", .role = "AXButton"});
  EXPECT_EQ(
      bridgeJson(actionResult(-25205, "press", element)),
      R"x({"element":{"path":"0","role":"AXButton"},"error":"the app refused press (AX error -25205)","ok":false})x");
  EXPECT_EQ(bridgeJson(actionResult(0, "press", element)),
            R"({"element":{"path":"0","role":"AXButton"},"ok":true})");
  // No element: the member is left out, never written as null.
  EXPECT_EQ(bridgeJson(actionResult(-25202, "press", json::Value())),
            R"x({"error":"the app refused press (AX error -25202)","ok":false})x");
}

TEST(WindowEntry, MissingAndNonFiniteValuesAreZero) {
  // Window frames are not rounded (640.5 stays), unlike Tree node frames.
  EXPECT_EQ(bridgeJson(windowEntry(201, "Note", 10, 20, 640.5, 480)),
            R"({"frame":[10,20,640.5,480],"id":201,"title":"Note"})");
  EXPECT_EQ(bridgeJson(windowEntry(kNaN, std::nullopt, kInf, std::nullopt, 5, -kInf)),
            R"({"frame":[0,0,5,0],"id":0,"title":""})");
  // 1e12 is finite but larger than 2147483647, so the id falls back to 0.
  EXPECT_EQ(bridgeJson(windowEntry(1e12, "x", 0, 0, 0, 0)),
            R"({"frame":[0,0,0,0],"id":0,"title":"x"})");
}

TEST(ClipboardResult, EmptyWhenNoText) {
  EXPECT_EQ(bridgeJson(clipboardResult(std::nullopt)), R"({"text":""})");
  EXPECT_EQ(bridgeJson(clipboardResult("a/b")), R"({"text":"a\/b"})");
}

// Top-left y = (1 - y - h) * height + top. For the "top edge" case that is (1 - 0.9 - 0.1) * 1000
// = 0, and the "region" case maps back to (left, top) = (100, 200).
TEST(PixelBox, FlipsAndRoundsEachNumber) {
  struct Case {
    const char* name;
    NormBox box;
    double w, h, left, top;
    std::string want;
  } cases[] = {
      {"top edge", {0, 0.9, 0.5, 0.1}, 1000, 1000, 0, 0, "[0,0,500,100]"},
      {"halves away from zero", {0.0005, 0, 0.0015, 0.5}, 1000, 1000, 0, 0, "[1,500,2,500]"},
      {"region back into the image", {0, 0, 1, 1}, 50, 20, 100, 200, "[100,200,50,20]"},
      {"non-finite is 0", {kNaN, 0, 1, 1}, 50, 20, 0, 0, "[0,0,50,20]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bridgeJson(pixelBox(c.box, c.w, c.h, c.left, c.top)), c.want) << c.name;
}

// Trace for 0.934: round(93.4) = 93, then 0.93 as a float, then its shortest decimal "0.93". For
// 0.125: round(12.5) = 13, giving 0.13.
TEST(Confidence, TwoDecimalsHalvesAwayFromZero) {
  struct Case {
    std::optional<double> in;
    std::string want;
  } cases[] = {{0.934, "0.93"}, {0.935001, "0.94"}, {1.0, "1"},         {0.0, "0"},
               {0.125, "0.13"}, {kNaN, "0"},        {std::nullopt, "0"}};
  for (const Case& c : cases) EXPECT_EQ(bridgeJson(json::Value(confidence(c.in))), c.want);
}

// The confidence 0.87654 becomes round(87.654) / 100 = 0.88. Each word object comes out with its
// members in sorted order, box before text.
TEST(ScreenWord, LineWithWords) {
  json::Value line = screenWord(
      "Total 42", json::Value::array({1, 2, 3, 4}),
      {{"Total", json::Value::array({1, 2, 1, 4})}, {"42", json::Value::array({3, 2, 1, 4})}},
      0.87654);
  EXPECT_EQ(
      bridgeJson(line),
      R"({"box":[1,2,3,4],"confidence":0.88,"text":"Total 42","words":[{"box":[1,2,1,4],"text":"Total"},{"box":[3,2,1,4],"text":"42"}]})");
}

// The text is always the first candidate, and only the first three candidates are kept as
// alternatives, with that first one included.
TEST(RegionLine, AtMostThreeAlternativesBeginningWithTheText) {
  struct Case {
    std::vector<std::string> candidates;
    std::string want_alternatives;
  } cases[] = {
      {{"42"}, R"(["42"])"},
      {{"42", "4Z", "A2"}, R"(["42","4Z","A2"])"},
      {{"42", "4Z", "A2", "AZ"}, R"(["42","4Z","A2"])"},
  };
  for (const Case& c : cases) {
    json::Value line = regionLine(c.candidates, json::Value::array({0, 0, 1, 1}), 0.5);
    // front() needs a candidate, so every case here has at least one.
    EXPECT_EQ(line.findExact("text")->asString(), c.candidates.front());
    EXPECT_EQ(bridgeJson(*line.findExact("alternatives")), c.want_alternatives);
  }
}

}  // namespace
}  // namespace pallix::bridge
