/*
 * Tests the accessibility reads and actions against FakeAX trees: tree's pre-order paths, its
 * window, depth and cap limits and the menu bar's own limits, which node facts are kept or
 * dropped, act's path resolution, action words and refusals, and wake's two attributes. TwoWindows
 * builds one shared scene, while the other tests build their own. Every check goes through tree,
 * act or wake. It then compares paths, JSON written in the bridge style, or the entries the fake
 * logs for sets and actions.
 */
#include "bridge/ax.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bridge/testing/fake_ax.h"

namespace pallix::bridge {
namespace {

using platform::AXElement;
using platform::AXElements;
using platform::AXValue;

// The bridge's write options, so expected texts match what qv_json answers.
std::string jsonOf(const json::Value& v) { return json::write(v, json::WriteOptions::bridge()); }

// Only the paths, which show the walk order and every limit without the node facts.
std::vector<std::string> pathsOf(const TreeFacts& result) {
  std::vector<std::string> out;
  for (const NodeFacts& n : result.nodes) out.push_back(n.path);
  return out;
}

// Two windows (the second is the focused one and listed in AXWindows too),
// each with a little tree, and a menu bar with two menus.
struct TwoWindows : ::testing::Test {
  // Windows and the bar are made under throwaway parents (999, 998) that are then erased, so node
  // 0 reaches them only through AXWindows, AXFocusedWindow and AXMenuBar.
  void SetUp() override {
    front = ax.add(999, "AXWindow", {{"AXTitle", std::string("Front")}});
    back = ax.add(999, "AXWindow", {{"AXTitle", std::string("Back")}});
    ax.nodes.erase(999);
    ax.node(0).attrs["AXWindows"] = AXElements{ax.el(back), ax.el(front)};
    // AXWindows lists back before front, yet front becomes window 0 as the focused window and is
    // not listed twice.
    ax.node(0).attrs["AXFocusedWindow"] = ax.el(front);
    // Front's tree gives paths 0.0 (group), 0.0.0 (button) and 0.0.1 (field); back's one static
    // text becomes 1.0.
    group = ax.add(front, "AXGroup");
    button = ax.add(group, "AXButton", {{"AXTitle", std::string("Save")}});
    ax.node(button).actions = {"AXPress"};
    field = ax.add(group, "AXTextField", {{"AXValue", std::string("old")}});
    // The field accepts sets of its value and focus, which the set and focus tests depend on.
    ax.node(field).settable = {"AXValue", "AXFocused"};
    ax.add(back, "AXStaticText");
    bar = ax.add(998, "AXMenuBar");
    ax.nodes.erase(998);
    ax.node(0).attrs["AXMenuBar"] = ax.el(bar);
    // Each title gives menu.N, its menu menu.N.0 and an About item menu.N.0.0.
    for (const char* title : {"Apple", "Jotter"}) {
      int64_t item = ax.add(bar, "AXMenuBarItem", {{"AXTitle", std::string(title)}});
      int64_t menu = ax.add(item, "AXMenu");
      ax.add(menu, "AXMenuItem", {{"AXTitle", std::string("About")}});
    }
  }
  FakeAX ax;
  int64_t front = 0, back = 0, group = 0, button = 0, field = 0, bar = 0;
};

TEST_F(TwoWindows, WalksEveryWindowThenTheMenuBarInPreOrder) {
  // A cap of 600 is far above the 13 nodes, so every window and the whole bar appear.
  auto all = tree(ax, FakeAX::kPid, -1, 25, 600);
  EXPECT_EQ(all.windows, 2);  // the focused window is listed once
  EXPECT_EQ(pathsOf(all), (std::vector<std::string>{"0", "0.0", "0.0.0", "0.0.1", "1", "1.0",
                                                    "menu", "menu.0", "menu.0.0", "menu.0.0.0",
                                                    "menu.1", "menu.1.0", "menu.1.0.0"}));
  EXPECT_EQ(all.nodes[0].title, "Front");

  // Depth 0 still describes each root and the bar keeps its own depth; cap 3 stops after window,
  // group and button; window 2 equals the count and walks nothing, not even the bar; cap 0 empties
  // the windows while the bar's cap of 800 keeps the menu; INT_MIN plus 800 stays negative, so
  // nothing appears.
  struct Case {
    const char* name;
    int window, depth, cap;
    std::vector<std::string> want;
  } cases[] = {
      {"depth 0: the roots and the bar",
       -1,
       0,
       600,
       {"0", "1", "menu", "menu.0", "menu.0.0", "menu.0.0.0", "menu.1", "menu.1.0", "menu.1.0.0"}},
      {"one window, no menu bar", 0, 25, 600, {"0", "0.0", "0.0.0", "0.0.1"}},
      {"the second window keeps its index", 1, 25, 600, {"1", "1.0"}},
      {"the cap cuts the pre-order walk", 0, 25, 3, {"0", "0.0", "0.0.0"}},
      {"a window equal to the count: nothing", 2, 25, 600, {}},
      {"a huge window: nothing", INT_MAX, 25, 600, {}},
      {"a negative depth reads the roots", 0, -5, 600, {"0"}},
      {"cap 0: windows give nothing, the bar still does",
       -1,
       25,
       0,
       {"menu", "menu.0", "menu.0.0", "menu.0.0.0", "menu.1", "menu.1.0", "menu.1.0.0"}},
      // The bar's cap is the cap plus 800, reckoned in 64 bits.
      {"the largest cap",
       -1,
       25,
       INT_MAX,
       {"0", "0.0", "0.0.0", "0.0.1", "1", "1.0", "menu", "menu.0", "menu.0.0", "menu.0.0.0",
        "menu.1", "menu.1.0", "menu.1.0.0"}},
      {"the smallest cap", -1, INT_MAX, INT_MIN, {}},
  };
  // windows counts the list whatever is walked, so it stays 2 even when no node is read.
  for (const auto& c : cases) {
    auto got = tree(ax, FakeAX::kPid, c.window, c.depth, c.cap);
    EXPECT_EQ(pathsOf(got), c.want) << c.name;
    EXPECT_EQ(got.windows, 2) << c.name;
  }
}

TEST(Tree, TheMenuBarHasItsOwnDepthAndCountsTheWholeList) {
  FakeAX ax;
  int64_t w = ax.add(0, "AXWindow");
  ax.node(0).attrs["AXWindows"] = AXElements{ax.el(w)};
  for (int i = 0; i < 5; ++i) ax.add(w, "AXButton");
  int64_t bar = ax.add(0, "AXMenuBar");
  ax.node(0).attrs["AXMenuBar"] = ax.el(bar);
  // A chain of eight items below the bar, deeper than its five levels, then 900 items that overrun
  // cap plus 800.
  int64_t deep = bar;
  for (int level = 0; level < 8; ++level) deep = ax.add(deep, "AXMenuItem");
  for (int i = 0; i < 900; ++i) ax.add(bar, "AXMenuBarItem");
  ax.node(0).attrs.erase("AXChildren");  // the app's own children are not walked

  // Cap 3 takes the window and its first two buttons; the bar then fills the list to 803,
  // contributing 800 nodes, with the chain cut at menu.0.0.0.0.0.
  auto paths = pathsOf(tree(ax, FakeAX::kPid, -1, 25, 3));
  ASSERT_EQ(paths.size(), 803u);  // 3 window nodes, then the bar up to cap + 800
  EXPECT_EQ(paths[2], "0.1");
  EXPECT_EQ(paths[3], "menu");
  EXPECT_EQ(paths[8], "menu.0.0.0.0.0");  // five levels below the bar
  EXPECT_EQ(paths[9], "menu.1");
}

TEST(Tree, ACycleInTheTreeEndsAtTheCap) {
  FakeAX ax;
  int64_t w = ax.add(0, "AXWindow");
  ax.node(0).attrs["AXWindows"] = AXElements{ax.el(w)};
  ax.node(w).attrs["AXChildren"] = AXElements{ax.el(w)};  // its own child
  // With unbounded depth only the cap ends the cycle; each node adds one ".0", so the 50th path is
  // "0" followed by 49 ".0" parts.
  auto paths = pathsOf(tree(ax, FakeAX::kPid, 0, INT_MAX, 50));
  ASSERT_EQ(paths.size(), 50u);
  EXPECT_EQ(paths[2], "0.0.0");
}

TEST(Tree, WithoutThePermissionItIsEmpty) {
  FakeAX ax;
  int64_t w = ax.add(0, "AXWindow");
  ax.node(0).attrs["AXWindows"] = AXElements{ax.el(w)};
  // With the fake's reads disabled the window list is empty, so windows is 0, act finds nothing at
  // "0" and wake sets neither attribute.
  ax.disabled = true;
  EXPECT_EQ(treeText(tree(ax, FakeAX::kPid, -1, 25, 600)), R"({"nodes":[],"windows":0})");
  EXPECT_EQ(jsonOf(act(ax, FakeAX::kPid, "0", "press", "")),
            R"({"error":"nothing is at 0 any more: read the tree again","ok":false})");
  EXPECT_FALSE(wake(ax, FakeAX::kPid));
}

TEST(Tree, NodesCarryWhatWasReadAndLeaveOutWhatFailed) {
  FakeAX ax;
  int64_t w = ax.add(0, "AXWindow");
  ax.node(0).attrs["AXFocusedWindow"] = ax.el(w);
  // A failed role read leaves an empty role, which the node still carries beside its path.
  int64_t plain = ax.add(w, "x");
  ax.node(plain).attrs.erase("AXRole");
  // Value 1.0 reads "1", enabled false and focused true are written, the empty title and the
  // element-valued help are left out, and the frame rounds 10.5, -2.5, 20.2 to 11, -3, 20.
  ax.add(w, "AXCheckBox",
         {{"AXValue", 1.0},
          {"AXEnabled", false},
          {"AXFocused", true},
          {"AXTitle", std::string("")},
          {"AXDescription", std::string("Bold")},
          {"AXPosition", platform::Point{10.5, -2.5}},
          {"AXSize", platform::Size{20.2, 0}},
          {"AXHelp", AXElement{FakeAX::kPid, 1}}});
  // Its title read fails and is left out; its 0 by 0 size leaves no frame in the node, while its
  // actions are kept.
  int64_t failing = ax.add(w, "AXButton",
                           {{"AXTitle", std::string("Hidden")},
                            {"AXPosition", platform::Point{5, 5}},
                            {"AXSize", platform::Size{0, 0}}});
  ax.node(failing).errors["AXTitle"] = platform::kAXErrorCannotComplete;
  ax.node(failing).actions = {"AXPress", "AXShowMenu"};
  // Depth 1 takes the window (reached through AXFocusedWindow only) and its three children, so 4
  // nodes.
  auto nodes = tree(ax, FakeAX::kPid, 0, 1, 600).nodes;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(jsonOf(treeNode(nodes[1])), R"({"path":"0.0","role":""})");
  EXPECT_EQ(
      jsonOf(treeNode(nodes[2])),
      R"({"description":"Bold","enabled":false,"focused":true,"frame":[11,-3,20,0],"path":"0.1","role":"AXCheckBox","value":"1"})");
  EXPECT_EQ(jsonOf(treeNode(nodes[3])),
            R"({"actions":["AXPress","AXShowMenu"],"path":"0.2","role":"AXButton"})");
}

TEST_F(TwoWindows, ActResolvesPathsAndAnswersWhatItFound) {
  ax.node(button).errors["AXPress"] = 0;  // accepted
  // Each part resolves by its leading integer: an empty or digitless part reads 0, a sign and
  // trailing junk are allowed, and a negative, too large or saturated index finds nothing.
  struct Case {
    const char* path;
    bool found;
    int64_t id;  // the element acted on
  } cases[] = {
      {"0.0.0", true, button},
      {"", true, front},        // an empty path reads as window 0
      {"x.0.0", true, button},  // a part without digits reads as 0
      {"+0.0.0junk", true, button},
      {"1", true, back},
      {"menu", true, bar},
      {"menu.1", true, 0},
      {"-1", false, 0},
      {"2", false, 0},
      {"99999999999999999999999.0", false, 0},
      {"0.0.7", false, 0},
      {"0.0.-1", false, 0},
      {"menu.9", false, 0},
  };
  // A missing element answers the error and leaves the log empty, since act returns before
  // performing; a found one logs exactly one action.
  for (const auto& c : cases) {
    ax.log.clear();
    auto r = act(ax, FakeAX::kPid, c.path, "raise", "");
    if (!c.found) {
      EXPECT_EQ(jsonOf(r), std::string(R"({"error":"nothing is at )") + c.path +
                               R"( any more: read the tree again","ok":false})")
          << c.path;
      EXPECT_TRUE(ax.log.empty()) << c.path;
      continue;
    }
    ASSERT_EQ(ax.log.size(), 1u) << c.path;
    EXPECT_EQ(ax.log[0].rfind("do ", 0), 0u) << c.path;
    // An id of 0 marks a case whose element was not kept by the scene, so only the presence of the
    // action is checked.
    if (c.id != 0) {
      EXPECT_EQ(ax.log[0], "do " + std::to_string(c.id) + " AXRaise") << c.path;
    }
    // The answer's element carries the path as given, not a normalized one.
    EXPECT_EQ(r.findExact("element")->findExact("path")->asString(), c.path) << c.path;
  }
}

TEST_F(TwoWindows, ActionWordsAndRefusals) {
  ax.node(button).actions = {"AXPress", "AXShowMenu", "AXConfirm",
                             "AXRaise", "AXCancel",   "AXIncrement"};
  struct Case {
    const char* word;
    const char* performed;
  } words[] = {{"press", "AXPress"}, {"show_menu", "AXShowMenu"}, {"confirm", "AXConfirm"},
               {"raise", "AXRaise"}, {"cancel", "AXCancel"},      {"AXIncrement", "AXIncrement"},
               {"Press", "Press"}};
  // Known words map to their AX names and any other word passes through unchanged, so
  // "AXIncrement" is performed while "Press" is sent as is and refused.
  for (const auto& c : words) {
    ax.log.clear();
    auto r = act(ax, FakeAX::kPid, "0.0.0", c.word, "ignored");
    EXPECT_EQ(ax.log, std::vector<std::string>{"do " + std::to_string(button) + " " + c.performed})
        << c.word;
    EXPECT_EQ(r.findExact("ok")->asBool(), std::string(c.word) != "Press") << c.word;
  }
  // A refused action still answers the element's facts beside the error with its code.
  EXPECT_EQ(
      jsonOf(act(ax, FakeAX::kPid, "0.0.0", "Press", "")),
      R"x({"element":{"actions":["AXPress","AXShowMenu","AXConfirm","AXRaise","AXCancel","AXIncrement"],"path":"0.0.0","role":"AXButton","title":"Save"},"error":"the app refused Press (AX error -25206)","ok":false})x");

  // Each code set for the action appears unchanged in the error text, and the element is still
  // included.
  for (int code : {-25200, -25201, -25202, -25204, -25205, -25211, -25212}) {
    ax.node(button).errors["AXPress"] = code;
    auto r = act(ax, FakeAX::kPid, "0.0.0", "press", "");
    EXPECT_EQ(r.findExact("error")->asString(),
              "the app refused press (AX error " + std::to_string(code) + ")");
    EXPECT_NE(r.findExact("element"), nullptr);
  }
}

TEST_F(TwoWindows, SetFocusesThenSetsTheValueAndOnlyTheValueDecides) {
  // set focuses first and then sets the value, in that order in the log.
  auto r = act(ax, FakeAX::kPid, "0.0.1", "set", "new text");
  EXPECT_EQ(ax.log, (std::vector<std::string>{"set " + std::to_string(field) + " AXFocused",
                                              "set " + std::to_string(field) + " AXValue"}));
  EXPECT_EQ(
      jsonOf(r),
      R"({"element":{"focused":true,"path":"0.0.1","role":"AXTextField","value":"new text"},"ok":true})");

  // When focusing fails, set still succeeds because only the value's code decides, while focus
  // alone reports the refusal.
  ax.node(field).errors["AXFocused"] = platform::kAXErrorCannotComplete;
  EXPECT_TRUE(act(ax, FakeAX::kPid, "0.0.1", "set", "again").findExact("ok")->asBool());
  EXPECT_EQ(
      jsonOf(act(ax, FakeAX::kPid, "0.0.1", "focus", "")),
      R"x({"element":{"path":"0.0.1","role":"AXTextField","value":"again"},"error":"the app refused focus (AX error -25204)","ok":false})x");

  // With nothing settable the value set fails and its code becomes set's error.
  ax.node(field).settable = {};
  EXPECT_EQ(act(ax, FakeAX::kPid, "0.0.1", "set", "x").findExact("error")->asString(),
            "the app refused set (AX error -25205)");
}

TEST(Wake, SetsBothAttributesAndCountsEitherOne) {
  FakeAX ax;
  // With the app node present but nothing settable, both sets are tried and wake answers false.
  ax.node(0);
  EXPECT_FALSE(wake(ax, FakeAX::kPid));
  EXPECT_EQ(ax.log, (std::vector<std::string>{"set 0 AXManualAccessibility",
                                              "set 0 AXEnhancedUserInterface"}));
  // One settable attribute is enough for true, and the fake keeps the value it was given.
  ax.node(0).settable = {"AXEnhancedUserInterface"};
  EXPECT_TRUE(wake(ax, FakeAX::kPid));
  EXPECT_EQ(std::get<bool>(ax.node(0).attrs["AXEnhancedUserInterface"]), true);
}

}  // namespace
}  // namespace pallix::bridge
