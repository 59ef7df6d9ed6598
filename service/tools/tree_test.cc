/*
 * Exercises the accessibility tree tools against fakeAx, whose reader records every call it gets
 * as a string in calls, such as "tree 7 -1 25 600" for a window, depth and limit. The tests cover
 * roleMatches and axNode::says, decoding nodes and writing them back, the one re-read of treeOf
 * after a wake, and how desktopTree and desktopFind bound their arguments. They also cover how
 * desktopAct picks a single control, and the three tools run through the dispatcher behind a gate
 * that records each permit.
 */
#include "service/tools/tree.h"

#include <gtest/gtest.h>

#include <climits>

#include "service/testing/fake_desk.h"
#include "service/tools/dispatcher.h"
#include "service/tools/testing/fake_reader.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

const desktopApp& kJotter = kReaderApp;

// The wanted text is compared to the whole role with simple case folding, with or without a
// leading "AX" that must be in capitals; an empty wanted text matches any role, but an empty role
// matches no wanted text here.
TEST(RoleMatches, CaseFoldingAndAnOptionalAX) {
  struct testCase {
    const char* role;
    const char* wanted;
    bool match;
  } cases[] = {
      {"AXStaticText", "statictext", true},
      {"AXStaticText", "AXStaticText", true},
      {"AXStaticText", "axstatictext", true},
      {"AXStaticText", "XStaticText", false},
      {"AXButton", "Button", true},
      {"axButton", "button", false},  // only two capitals come off
      {"Button", "button", true},
      {"AXButton", "", true},
      {"", "button", false},
      {"AXΣίγμα", "ςίγμα", true},      // simple folding: ς and σ
      {"AXStraße", "strasse", false},  // no full folding
      {"AX", "", true},
      {"AX", "ax", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roleMatches(c.role, c.wanted), c.match) << c.role << " " << c.wanted;
}

TEST(AxNode, SaysLooksAtTheSixTextsOnly) {
  axNode doc{.Path = "0.1", .Role = "AXButton", .Description = "Save document"};
  axNode help{.Path = "0.2", .Role = "AXButton", .Help = "Saves the file"};
  axNode path{.Path = "save", .Role = "AXSave"};
  axNode two{.Path = "0.3", .Role = "AXCell", .Title = "Alpha", .Description = "Beta"};
  EXPECT_TRUE(doc.says("save"));
  EXPECT_TRUE(help.says("SAVE"));
  // Path and Role are not searched, even when the path is the very word.
  EXPECT_FALSE(path.says("save"));
  // The texts are searched as if joined by " | ", so a query spans two fields only with that
  // separator in it.
  EXPECT_FALSE(two.says("alphabeta"));
  EXPECT_TRUE(two.says("alpha | beta"));  // only with the separator itself
  EXPECT_TRUE(axNode{.Value = "ÉTÉ"}.says("été"));
}

TEST(AxNode, DecodesTheFieldsItReadsAndWritesThemInOrder) {
  auto nodes = axNodesOf(
      R"({"windows":1,"nodes":[)"
      R"({"path":"0","role":"AXWindow","title":"Doc","subrole":"AXStandardWindow","enabled":false,"focused":true,"actions":["AXRaise"],"frame":[1,2,3.5,4]},)"
      R"({"path":"0.0","role":"AXButton","title":7},)"
      R"({"path":"0.1","help":"h","identifier":"i","placeholder":"p","value":"v","description":"d"}]})");
  ASSERT_EQ(nodes.size(), 2u);  // the node with a number for a title is left out
  // Writing keeps only the decoded fields, so subrole, enabled, focused and actions are gone.
  EXPECT_EQ(json::write(nodes[0].value()),
            R"({"path":"0","role":"AXWindow","title":"Doc","frame":[1,2,3.5,4]})");
  // Path and role are written even when empty and other texts only when set, in a fixed order
  // rather than the input's.
  EXPECT_EQ(
      json::write(nodes[1].value()),
      R"({"path":"0.1","role":"","description":"d","value":"v","placeholder":"p","identifier":"i","help":"h"})");
  // A text that is no object, a nodes member that is no list, and text that does not parse all
  // give no nodes.
  EXPECT_TRUE(axNodesOf("null").empty());
  EXPECT_TRUE(axNodesOf(R"({"nodes":{}})").empty());
  EXPECT_TRUE(axNodesOf("not json").empty());
}

// A tree of n buttons under one window.
std::vector<json::Value> buttons(int n, const std::string& title = "Go") {
  // The window is the first entry, so buttons(39) gives 40 nodes.
  std::vector<json::Value> out{fakeAx::node("0", "AXWindow", "Doc")};
  for (int i = 0; i < n; ++i)
    out.push_back(fakeAx::node("0." + std::to_string(i), "AXButton", title));
  return out;
}

TEST(TreeOf, ASmallFirstReadAfterAWakeIsTakenAgainOnce) {
  fakeAx ax;
  // wakes makes the wake report that the app was woken; that is the case in which a small first
  // read is slept on and taken again.
  ax.wakes = true;
  ax.treeTexts = {R"({"windows":1,"nodes":[{"path":"0","role":"AXWindow"}]})",
                  R"({"windows":1,"nodes":[]})"};
  // The first text has one node, so treeOf sleeps 900 and returns the second read.
  EXPECT_EQ(ax.reader.treeOf(kJotter, -1, 25, 600), R"({"windows":1,"nodes":[]})");
  EXPECT_EQ(ax.calls, (std::vector<std::string>{"wake 7", "tree 7 -1 25 600", "sleep 900",
                                                "tree 7 -1 25 600"}));
  ax.calls.clear();
  ax.reader.treeOf(kJotter, 0, 3, 10);
  EXPECT_EQ(ax.calls, (std::vector<std::string>{"tree 7 0 3 10"}));  // woken already: one read

  struct testCase {
    const char* name;
    bool wakes;
    std::string first;
  } once[] = {
      {"a wake that answers 0", false, R"({"windows":1,"nodes":[]})"},
      {"40 nodes", true,
       [] {
         fakeAx big;
         big.nodes = buttons(39);
         return big.tree();
       }()},
      {"a text that is no Tree result", true, "null"},
  };
  // None of these reads again: the wake answered 0, the first read already had 40 nodes, or it was
  // not a Tree result at all. The second treeOf, already woken, reads once.
  for (const auto& c : once) {
    fakeAx other;
    other.wakes = c.wakes;
    other.treeTexts = {c.first, "second"};
    EXPECT_EQ(other.reader.treeOf(kJotter, -1, 25, 600), c.first) << c.name;
    other.reader.treeOf(kJotter, -1, 25, 600);
    EXPECT_EQ(other.calls,
              (std::vector<std::string>{"wake 7", "tree 7 -1 25 600", "tree 7 -1 25 600"}))
        << c.name;
  }
}

// Window is passed as given. Depth outside 1 to 40 becomes 25 and limit outside 1 to 2000 becomes
// 600, so 41 and -3 give 25 while 40 and 1 stay.
TEST(DesktopTree, ArgumentsOutOfRangeFallBack) {
  struct testCase {
    std::optional<int64_t> window;
    int64_t depth, limit;
    const char* call;
  } cases[] = {
      {std::nullopt, 0, 0, "tree 7 -1 25 600"},
      {0, -3, 2001, "tree 7 0 25 600"},
      {2, 41, 1, "tree 7 2 25 1"},
      {-9, 40, 2000, "tree 7 -9 40 2000"},
      {INT64_MAX, INT64_MIN, INT64_MAX, "tree 7 9223372036854775807 25 600"},
      {std::nullopt, 1, -1, "tree 7 -1 1 600"},
  };
  for (const auto& c : cases) {
    fakeAx ax;
    desktopArgs a;
    a.Window = c.window;
    a.Depth = c.depth;
    a.Limit = c.limit;
    auto r = desktopTree(ax.reader, kJotter, a);
    EXPECT_EQ(ax.calls.back(), c.call);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->isRaw());  // passed on as the bridge wrote it
  }
}

// Forty buttons match "button" and the menu bar does not. A limit of 0, -1 or 51 falls back to 15,
// 50 lists all 40 and 3 lists 3, while count stays 40.
TEST(DesktopFind, CountsEveryMatchAndListsUpToTheLimit) {
  fakeAx ax;
  ax.nodes = buttons(40);
  ax.nodes.push_back(fakeAx::node("menu", "AXMenuBar"));
  struct testCase {
    int64_t limit;
    size_t listed;
  } cases[] = {{0, 15}, {51, 15}, {-1, 15}, {50, 40}, {3, 3}};
  for (const auto& c : cases) {
    desktopArgs a;
    a.Role = "button";
    a.Limit = c.limit;
    auto r = desktopFind(ax.reader, kJotter, a);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->findExact("count")->asInt(), 40);
    EXPECT_EQ(r->findExact("matches")->size(), c.listed);
    EXPECT_EQ(r->findExact("app")->asString(), "Jotter");
  }
  EXPECT_EQ(ax.calls.front(), "wake 7");
  // Find reads the tree with depth 25 and limit 3000, after a wake on the first call.
  EXPECT_EQ(ax.calls[1], "tree 7 -1 25 3000");

  desktopArgs none;
  none.Name = "nothing like it";
  EXPECT_EQ(written(desktopFind(ax.reader, kJotter, none)),
            R"({"app":"Jotter","count":0,"matches":[]})");

  // An app with no nodes at all gets an error text, where a tree with nodes but no match gets
  // count 0.
  fakeAx empty;
  EXPECT_EQ(
      written(desktopFind(empty.reader, kJotter, none)),
      "error: Jotter shows no windows the Accessibility API can read: try desktop_screenshot and "
      "desktop_click");
}

// Three of the four nodes hold "save" in their titles, ignoring case: Save, Save As and Saved.
struct actTest : ::testing::Test {
  void SetUp() override {
    ax.nodes = {fakeAx::node("0", "AXWindow", "Doc"), fakeAx::node("0.0", "AXButton", "Save"),
                fakeAx::node("0.1", "AXMenuButton", "Save As"),
                fakeAx::node("0.2", "AXButton", "Saved")};
  }
  Result<json::Value> act(const std::string& json) {
    ax.calls.clear();
    auto a = decodeArgs(json);
    EXPECT_TRUE(a.ok()) << json;
    return desktopAct(ax.reader, kJotter, *a);
  }
  std::string lastCall() const { return ax.calls.empty() ? "" : ax.calls.back(); }
  fakeAx ax;
};

TEST_F(actTest, SeveralMatchesNeedARoleOrAnNth) {
  EXPECT_EQ(
      written(act(R"({"name":"save"})")),
      R"({"error":"several controls match; give role, a closer name, or nth","matches":[)"
      R"({"path":"0.0","role":"AXButton","title":"Save"},{"path":"0.1","role":"AXMenuButton","title":"Save As"},)"
      R"({"path":"0.2","role":"AXButton","title":"Saved"}],"ok":false})");
  EXPECT_EQ(lastCall(), "tree 7 -1 25 3000");  // nothing acted on

  EXPECT_TRUE(act(R"({"name":"save","nth":1})").ok());
  // nth counts matches in tree order, so 1 is the menu button at 0.1. The act call carries path,
  // action and value, with press as the default action.
  EXPECT_EQ(lastCall(), "act 7 0.1 press ");
  EXPECT_TRUE(act(R"({"name":"save","role":"button","action":"confirm","value":"v"})").ok());
  EXPECT_EQ(lastCall(), "act 7 0.0 confirm v");
  EXPECT_TRUE(act(R"({"role":"AXButton","nth":1})").ok());
  EXPECT_EQ(lastCall(), "act 7 0.2 press ");

  // Each out-of-range nth, the extremes of int64 included, is refused with the match count and the
  // allowed range.
  for (const char* nth : {"3", "-1", "9223372036854775807", "-9223372036854775808"})
    EXPECT_EQ(written(act(std::string(R"({"name":"save","nth":)") + nth + "}")),
              "error: 3 controls match; nth must be 0 to 2")
        << nth;
  // nth is checked even when a single control matches.
  EXPECT_EQ(written(act(R"({"name":"Saved","nth":-1})")),
            "error: 1 controls match; nth must be 0 to 0");

  // The quote inside the name is written escaped in the error.
  EXPECT_EQ(
      written(act(R"({"role":"slider","name":"Vol\"ume"})")),
      R"(error: nothing in Jotter matches role "slider" name "Vol\"ume": read it with desktop_find or desktop_tree)");
}

TEST_F(actTest, AtMostTenMatchesAreListed) {
  ax.nodes = buttons(12, "Row");
  auto r = act(R"({"name":"row"})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->findExact("matches")->size(), 10u);
}

TEST_F(actTest, APathIsActedOnWithoutReadingTheTree) {
  ax.actAnswer = R"({"ok":false,"error":"nothing is at 4.4 any more: read the tree again"})";
  auto r = act(R"({"path":"4.4","name":"ignored"})");
  // A path goes straight to an act call: the name is ignored and no tree is read.
  EXPECT_EQ(ax.calls, std::vector<std::string>{"act 7 4.4 press "});
  EXPECT_EQ(written(r), ax.actAnswer);  // a refusal is an answer, passed on as it is
}

TEST_F(actTest, RaiseAloneBringsTheAppForward) {
  EXPECT_EQ(written(act(R"({"action":"raise"})")), R"({"app":"Jotter","front":true})");
  // Raise without a target only brings the app forward, then waits 150.
  EXPECT_EQ(ax.calls, (std::vector<std::string>{"front 7", "sleep 150"}));

  ax.staysBehind = true;
  EXPECT_EQ(written(act(R"({"action":"raise"})")).rfind("error: Jotter would not stay in front", 0),
            0u);

  EXPECT_TRUE(act(R"({"action":"raise","name":"saved"})").ok());
  EXPECT_EQ(lastCall(), "act 7 0.2 raise ");
}

TEST(TreeTools, RunThroughTheDispatcher) {
  fakeAx ax;
  ax.nodes = buttons(2);
  std::vector<std::string> permitted;
  struct recordingGate : openGate {
    std::vector<std::string>& permitted;
    explicit recordingGate(std::vector<std::string>& into) : permitted(into) {}
    Error permit(const caller&, const std::string& tool, const desktopApp* app,
                 const desktopArgs&) override {
      permitted.push_back(tool + " " + (app ? app->name : ""));
      return {};
    }
  } gate(permitted);
  FakeClock clock;
  toolKit kit(ax, clock, [](Clock::SteadyTime) { return false; });
  dispatcher d(gate, kit);

  // The lowercase app name jotter resolves to Jotter, as the permit record shows.
  auto tree = d.desktop({}, "desktop_tree", R"({"app":"jotter","window":0})");
  ASSERT_TRUE(tree.ok()) << tree.error().message();
  EXPECT_EQ(json::write(*tree), ax.tree());
  auto found = d.desktop({}, "desktop_find", R"({"app":"Jotter","role":"button","limit":1})");
  EXPECT_EQ(
      written(found),
      R"({"app":"Jotter","count":2,"matches":[{"path":"0.0","role":"AXButton","title":"Go"}]})");
  auto acted = d.desktop({}, "desktop_act", R"({"app":"Jotter","path":"0.1"})");
  EXPECT_EQ(written(acted), R"({"ok":true})");
  EXPECT_EQ(permitted, (std::vector<std::string>{"desktop_tree Jotter", "desktop_find Jotter",
                                                 "desktop_act Jotter"}));
}

}  // namespace
}  // namespace pallix
