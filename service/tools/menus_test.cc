#include "service/tools/menus.h"

#include <gtest/gtest.h>

#include "service/tools/testing/fake_reader.h"

namespace pallix {
namespace {

const desktopApp& kJotter = kReaderApp;

TEST(PlainTitle, TrimsTrailingDotsAndCase) {
  struct testCase {
    const char* in;
    const char* out;
  } cases[] = {
      {"Save As…", "save as"},
      {"Export...", "export"},
      {"  New  ", "new"},
      {"Wait . … .", "wait . …"},
      {"…", ""},
      {"", ""},
      {"v1.2 Notes", "v1.2 notes"},
      {"ÉTÉ…\u00a0", "été"},
      {"Go..\t", "go"},
  };
  for (const auto& c : cases) EXPECT_EQ(plainTitle(c.in), c.out) << c.in;
}

std::vector<menuNode> items(std::initializer_list<const char*> titles) {
  std::vector<menuNode> out;
  int i = 0;
  for (const char* t : titles)
    out.push_back({"menu.1.0." + std::to_string(i++), "AXMenuItem", t, std::nullopt});
  return out;
}

TEST(Pick, EqualThenPrefixThenContainsAndAnAmbiguousTestEndsTheSearch) {
  struct testCase {
    std::vector<menuNode> items;
    const char* name;
    const char* want;  // the title picked, or the error
  } cases[] = {
      {items({"Save", "Save As…"}), "save", "Save"},
      {items({"Save As…", "Save All"}), "save as", "Save As…"},
      {items({"New Note", "New Folder"}), "New",
       "error: \"New\" matches New Note, New Folder: name one"},
      {items({"New Note", "New Folder", "New…"}), "New", "New…"},
      {items({"Open Recent", "Reopen"}), "open", "Open Recent"},
      {items({"Zoom In", "Zoom Out", "Bring All to Front"}), "all", "Bring All to Front"},
      {items({"Mine", "Yours"}), "x\"y", "error: no item \"x\\\"y\"; there are: Mine, Yours"},
      {items({"Copy", "Paste and Match Copy"}), "copy", "Copy"},
      {items({"Big Copy", "Copy Style", "Paste"}), "copy", "Copy Style"},
      {items({"A Copy", "B Copy"}), "copy", "error: \"copy\" matches A Copy, B Copy: name one"},
      {{}, "x", "error: no item \"x\"; there are: "},
  };
  for (const auto& c : cases) {
    auto got = pick(c.items, c.name);
    EXPECT_EQ(got.ok() ? got->Title : "error: " + got.error().message(), c.want) << c.name;
  }
}

// A menu bar as the bridge reads it: Apple, the app menu, File (with a
// separator, a disabled item and a submenu), an empty Window menu and a
// second menu titled File.
struct menus : ::testing::Test {
  void SetUp() override {
    auto add = [&](const std::string& path, const char* role, const char* title,
                   bool enabled = true) {
      json::Value n = fakeAx::node(path, role, title);
      if (!enabled) n.set("enabled", false);
      ax.nodes.push_back(std::move(n));
    };
    ax.nodes.push_back(fakeAx::node("0", "AXWindow", "Doc"));
    add("menu", "AXMenuBar", "");
    add("menu.0", "AXMenuBarItem", "Apple");
    add("menu.0.0", "AXMenu", "");
    add("menu.0.0.0", "AXMenuItem", "About This Mac");
    add("menu.1", "AXMenuBarItem", "Jotter");
    add("menu.1.0", "AXMenu", "");
    add("menu.1.0.0", "AXMenuItem", "Quit Jotter");
    add("menu.2", "AXMenuBarItem", "File");
    add("menu.2.0", "AXMenu", "");
    add("menu.2.0.0", "AXMenuItem", "New Note");
    add("menu.2.0.1", "AXMenuItem", "New Folder");
    add("menu.2.0.2", "AXMenuItem", "");
    add("menu.2.0.3", "AXMenuItem", "Print…", false);
    add("menu.2.0.4", "AXMenuItem", "Export");
    add("menu.2.0.4.0", "AXMenu", "");
    add("menu.2.0.4.0.0", "AXMenuItem", "As Text…");
    add("menu.2.0.4.0.1", "AXMenuItem", "As PDF");
    add("menu.3", "AXMenuBarItem", "Window");
    add("menu.4", "AXMenuBarItem", "Filed");
    add("menu.4.0", "AXMenu", "");
    add("menu.4.0.0", "AXMenuItem", "Close");
    add("menu.5", "AXMenuBarItem", "Apple");
  }
  Result<json::Value> menu(std::vector<std::string> titles) {
    ax.calls.clear();
    desktopArgs a;
    a.Menu = std::move(titles);
    return desktopMenu(ax.reader, kJotter, a);
  }
  fakeAx ax;
};

TEST_F(menus, ListingLeavesOutTheAppleMenuAndMenusWithoutItems) {
  ax.nodes[19].set("title", "File");  // two menus of one title share a key
  EXPECT_EQ(
      written(menu({})),
      R"({"app":"Jotter","menus":{"File":["New Note","New Folder","Print…","Export","Close"],"Jotter":["Quit Jotter"]},)"
      R"("next":"Choose one with menu: [\"Menu\", \"Item\"] (and a submenu's item after it).",)"
      R"("order":["Jotter","File","Window","File"]})");
  // Not brought forward; the bar read with one window node.
  EXPECT_EQ(ax.calls, (std::vector<std::string>{"wake 7", "tree 7 -1 1 1"}));
}

TEST_F(menus, ChoosingPressesTheItemTheTitlesName) {
  EXPECT_EQ(written(menu({"file", "new note"})), R"({"app":"Jotter","chose":"New Note"})");
  EXPECT_EQ(ax.calls, (std::vector<std::string>{"front 7", "sleep 150", "wake 7", "tree 7 -1 1 1",
                                                "act 7 menu.2.0.0 press "}));
  EXPECT_EQ(written(menu({"File", "Export", "as text"})), R"({"app":"Jotter","chose":"As Text…"})");
  EXPECT_EQ(ax.calls.back(), "act 7 menu.2.0.4.0.0 press ");
  // A refused press is not reported.
  ax.actAnswer = R"x({"ok":false,"error":"the app refused press (AX error -25204)"})x";
  EXPECT_EQ(written(menu({"Jotter", "Quit"})), R"({"app":"Jotter","chose":"Quit Jotter"})");
}

TEST_F(menus, EveryRefusalPressesNothing) {
  struct testCase {
    std::vector<std::string> titles;
    const char* error;
  } cases[] = {
      {{"Apple"},
       "Jotter has no menu \"Apple\": no item \"Apple\"; there are: Jotter, File, Window, Filed"},
      {{"Bogus"},
       "Jotter has no menu \"Bogus\": no item \"Bogus\"; there are: Jotter, File, Window, Filed"},
      {{"File", "New"}, "in File: \"New\" matches New Note, New Folder: name one"},
      {{"File", "Print"}, "File \u203A Print is greyed out in Jotter right now"},
      {{"File", "Export"}, "File \u203A Export opens a submenu: add one of As Text…, As PDF"},
      {{"File", "Export", "As Word"},
       "in File \u203A Export: no item \"As Word\"; there are: As Text…, As PDF"},
      {{"File", "Export", "As PDF", "Deeper"},
       "in File \u203A Export \u203A As PDF: no item \"Deeper\"; there are: "},
      {{"Fi"}, "Jotter has no menu \"Fi\": \"Fi\" matches File, Filed: name one"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written(menu(c.titles)), std::string("error: ") + c.error);
    for (const auto& call : ax.calls) EXPECT_EQ(call.rfind("act", 0), std::string::npos) << c.error;
  }
}

TEST_F(menus, NoMenuBarOrNoFrontIsAnError) {
  ax.staysBehind = true;
  EXPECT_EQ(written(menu({"File", "New Note"})),
            "error: Jotter would not stay in front: another app took the focus (the person may be "
            "working in it). Nothing was done in Jotter; try again");
  EXPECT_EQ(ax.calls,
            (std::vector<std::string>{"front 7", "sleep 150", "front 7", "activate 7", "sleep 350",
                                      "front 7", "activate 7", "sleep 550"}));

  fakeAx bare;
  bare.nodes = {fakeAx::node("0", "AXWindow")};
  EXPECT_EQ(written(desktopMenu(bare.reader, kJotter, {})),
            "error: Jotter shows no menu bar the Accessibility API can read");
  bare.treeTexts = {R"({"nodes":[{"path":"menu","enabled":"no"}]})"};  // does not decode
  EXPECT_EQ(written(desktopMenu(bare.reader, kJotter, {})),
            "error: Jotter shows no menu bar the Accessibility API can read");
}

}  // namespace
}  // namespace pallix
