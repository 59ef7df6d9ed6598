// The tree, menu and dictionary tools run through the dispatcher against the
// simulated desktop: the real bridge reads and acts on the scene's elements,
// the stand-in PlistBuddy and plutil read its bundles, and the scene's state
// shows what an action did.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/testing/test_state.h"
#include "platform/testing/test_desktop.h"
#include "service/testing/fake_desk.h"
#include "service/tools/dictionary.h"
#include "service/tools/dispatcher.h"
#include "service/tools/menus.h"
#include "service/tools/toolkit.h"
#include "service/tools/tree.h"

namespace pallix {
namespace {

namespace fs = std::filesystem;

// Bundle id of Jotter in the scene; value() reads Jotter's elements through the test desktop by
// this id.
constexpr char kJotter[] = "org.pallix.test.jotter";

// Parent folders are created first because the bundle files sit several levels deep inside a fresh
// temporary folder.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Wraps the key/value pairs in body inside a plist with a single top-level dict, so the caller
// supplies only keys and values.
std::string plist(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body +
         "</dict></plist>";
}

// A button with an injected error on its press.
std::string refusing(int code) {
  // The id and title use the negated code, so refusing(-25200) gives id "r25200", title "Refuse
  // 25200" and an AXPress error of -25200, which the refusal test expects to read back as "AX
  // error -25200".
  return R"({"id": "r)" + std::to_string(-code) + R"(", "role": "AXButton", "title": "Refuse )" +
         std::to_string(-code) + R"(", "actions": ["AXPress"], "errors": {"AXPress": )" +
         std::to_string(code) + "}}";
}

// Jotter with two windows and a menu bar; Pageview asleep until woken; Blank
// with no window; Tunes, Olden and Plain for the dictionaries (bundles in a
// temporary folder).
std::string sceneText(const std::string& bundles) {
  // Jotter's first window holds five controls at paths 0.0 to 0.4 (name, status, save, saveas,
  // group), and the group holds the five refusing buttons at 0.4.0 to 0.4.4. The File menu has an
  // empty-titled item, a disabled Print… and an Export submenu. Tunes and Olden point into the
  // bundles folder, Plain has no path, and "active" names Jotter's pid.
  return R"({"apps": [
    {"name": "Jotter", "bundle": "org.pallix.test.jotter", "pid": 601, "windows": [
      {"number": 1, "title": "Note", "frame": [0, 30, 600, 400], "children": [
        {"id": "name", "role": "AXTextField", "value": "Groceries", "frame": [10, 60, 300, 24],
         "settable": ["AXValue", "AXFocused"]},
        {"id": "status", "role": "AXStaticText", "value": "Draft", "frame": [10, 100, 200, 20]},
        {"id": "save", "role": "AXButton", "title": "Save", "frame": [10, 130, 80, 24], "actions": ["AXPress"],
         "on": {"AXPress": [{"do": "set", "target": "status", "text": "Saved"}]}},
        {"id": "saveas", "role": "AXButton", "title": "Save As", "frame": [100, 130, 80, 24], "actions": ["AXPress"]},
        {"id": "group", "role": "AXGroup", "children": [)" +
         refusing(-25200) + "," + refusing(-25201) + "," + refusing(-25204) + "," +
         refusing(-25205) + "," + refusing(-25212) + R"(]}]},
      {"number": 2, "title": "Other", "frame": [620, 30, 300, 200]}],
     "menus": [
       {"title": "File", "items": [
         {"title": "New Note", "on": {"AXPress": [{"do": "set", "target": "name", "text": "Untitled"}]}},
         {"title": "New Folder"},
         {"title": ""},
         {"title": "Print…", "enabled": false},
         {"title": "Export", "items": [
           {"title": "As Text…", "on": {"AXPress": [{"do": "set", "target": "status", "text": "Exported"}]}},
           {"title": "As PDF"}]}]},
       {"title": "Edit", "items": [{"title": "Copy"}]}]},
    {"name": "Pageview", "bundle": "org.pallix.test.pageview", "pid": 602, "asleep": true, "windows": [
      {"number": 3, "title": "Welcome", "frame": [0, 500, 300, 200], "children": [
        {"role": "AXStaticText", "value": "Welcome back", "frame": [10, 520, 200, 20]}]}]},
    {"name": "Blank", "bundle": "org.pallix.test.blank", "pid": 603},
    {"name": "Tunes", "bundle": "org.pallix.test.tunes", "pid": 604, "path": ")" +
         bundles + R"(/Tunes.app"},
    {"name": "Olden", "bundle": "org.pallix.test.olden", "pid": 605, "path": ")" +
         bundles + R"(/Olden.app"},
    {"name": "Plain", "bundle": "org.pallix.test.plain", "pid": 606}],
   "active": 601})";
}

// The bundles are written once for the whole suite, while each test gets a fresh desktop and
// dispatcher, so an action in one test cannot change what another reads.
struct Reading : ::testing::Test {
  // Tunes names an sdef through OSAScriptingDefinition in its Info.plist. Olden has only a
  // scriptTerminology plist. Plain gets no files, which is what makes it the unscriptable case.
  static void SetUpTestSuite() {
    bundles = std::make_unique<TempDir>();
    const fs::path root = bundles->path();
    writeFile(root / "Tunes.app/Contents/Info.plist",
              plist("<key>OSAScriptingDefinition</key><string>Tunes.sdef</string>"));
    // One suite with one command and one class sits beside an include of the standard definitions;
    // the dictionary test expects "play <track>: play a track", "track: name <text> (read only)"
    // and a note on the standard suite.
    writeFile(
        root / "Tunes.app/Contents/Resources/Tunes.sdef",
        R"(<?xml version="1.0"?><!DOCTYPE dictionary SYSTEM "file://localhost/System/Library/DTDs/sdef.dtd">)"
        R"(<dictionary xmlns:xi="http://www.w3.org/2003/XInclude">)"
        R"(<xi:include href="file:///System/Library/ScriptingDefinitions/CocoaStandard.sdef"/>)"
        R"(<suite name="Tunes"><command name="play" description="play a track"><direct-parameter type="track"/></command>)"
        R"(<class name="track"><property name="name" type="text" access="r"/></class></suite></dictionary>)");
    writeFile(root / "Olden.app/Contents/Info.plist",
              plist("<key>CFBundleName</key><string>Olden</string>"));
    // Classes are keyed by short codes ("d", "t") with a Name under each; the test expects this to
    // come back as "document: title".
    writeFile(
        root / "Olden.app/Contents/Resources/Olden.scriptTerminology",
        plist("<key>Classes</key><dict><key>d</key><dict><key>Name</key><string>document</string>"
              "<key>Attributes</key><dict><key>t</key><dict><key>Name</key><string>title</string></"
              "dict>"
              "</dict></dict></dict>"));
  }
  // Releases the shared folder once every test in the suite has run.
  static void TearDownTestSuite() { bundles.reset(); }

  // The desk must exist before the dispatcher is built, since the dispatcher and bridge act on the
  // scene it sets up.
  void SetUp() override {
    desk = std::make_unique<platform::TestDesktop>(sceneText(bundles->path()));
    d = std::make_unique<dispatcher>(everyCallAllowed, kit);
  }

  // The answer written, or "error: " and its sentence.
  std::string call(const std::string& tool, const std::string& args) {
    // Both outcomes come back as one string, so a test can compare an answer or a refusal with a
    // single EXPECT_EQ.
    auto r = d->desktop({}, tool, args);
    if (!r.ok()) return "error: " + r.error().message();
    // HTML escaping is off so expected strings can hold characters such as "›" and "…" as written.
    json::WriteOptions plain;
    plain.escapeHtml = false;
    return json::write(*r, plain);
  }
  // On failure this records the error with the tool and its arguments, then returns an empty value
  // so the test goes on. Writing and parsing again yields a plain json::Value that findExact can
  // walk.
  json::Value answer(const std::string& tool, const std::string& args) {
    auto r = d->desktop({}, tool, args);
    EXPECT_TRUE(r.ok()) << tool << " " << args << ": " << r.error().message();
    if (!r.ok()) return {};
    auto v = json::parse(json::write(*r));
    return v.ok() ? *v : json::Value();
  }
  // Keeps the nodes' order, which the tree test relies on when it compares prefixes and whole
  // lists; it expects "nodes" to be present.
  static std::vector<std::string> paths(const json::Value& tree) {
    std::vector<std::string> out;
    for (const auto& n : tree.findExact("nodes")->items())
      out.push_back(n.findExact("path")->asString());
    return out;
  }
  // Reads the element's current value from the scene itself, showing what an action really did
  // rather than what the tool reported.
  std::string value(const std::string& id) { return desk->text(kJotter, id, "value"); }

  // Static so that the one temporary folder outlives the per-test fixtures.
  static inline std::unique_ptr<TempDir> bundles;
  std::unique_ptr<platform::TestDesktop> desk;
  // The bridge with its pauses written down instead of waited.
  struct quickBridge : bridgeDesk {
    std::vector<int> pauses;
    void pause(std::chrono::milliseconds d) override {
      pauses.push_back(static_cast<int>(d.count()));
    }
  } bridge;
  // An alias for the recorded pauses. It is declared after bridge, so member order makes the
  // reference valid.
  std::vector<int>& sleeps = bridge.pauses;
  // The kit is built on the recording bridge, the real clock and a predicate that returns false
  // for every time it is given. It follows bridge in member order because it is built from it.
  toolKit kit{bridge, realClock(), [](Clock::SteadyTime) { return false; }};
  openGate everyCallAllowed;
  std::unique_ptr<dispatcher> d;
};

TEST_F(Reading, TreesWithAndWithoutWindowsAndTheirLimits) {
  auto all = answer("desktop_tree", R"({"app": "Jotter"})");
  EXPECT_EQ(all.findExact("windows")->asInt(), 2);
  auto p = paths(all);
  // The whole-app tree starts with window 0 and its first children before listing window 1 and the
  // menu bar.
  EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 3),
            (std::vector<std::string>{"0", "0.0", "0.1"}));
  EXPECT_NE(std::find(p.begin(), p.end(), "1"), p.end());
  EXPECT_NE(std::find(p.begin(), p.end(), "menu.2.0.4.0.0"), p.end());  // File › Export › As Text…
  // Node 3 is the Save button after 0, 0.0 and 0.1. The written keys come out in alphabetical
  // order, and fields the element lacks are absent.
  EXPECT_EQ(
      json::write(all.findExact("nodes")->items()[3]),
      R"({"actions":["AXPress"],"frame":[10,130,80,24],"path":"0.2","role":"AXButton","title":"Save"})");

  auto one = paths(answer("desktop_tree", R"({"app": "Jotter", "window": 0})"));
  // 11 is the window, its five controls and the five buttons in the group; asking for one window
  // leaves out the menu bar.
  EXPECT_EQ(one.size(), 11u);  // the window, five controls, five in the group; no menu bar
  EXPECT_EQ(paths(answer("desktop_tree", R"({"app": "Jotter", "window": 0, "depth": 1})")).size(),
            6u);
  // A depth of 0 gives the same tree as the full one, which is only eleven nodes deep here.
  EXPECT_EQ(paths(answer("desktop_tree", R"({"app": "Jotter", "window": 0, "depth": 0})")),
            one);  // 25 levels
  EXPECT_EQ(paths(answer("desktop_tree", R"({"app": "Jotter", "window": 0, "limit": 2})")),
            (std::vector<std::string>{"0", "0.0"}));
  // A limit of 2001 cuts nothing, since the window has only eleven nodes.
  EXPECT_EQ(paths(answer("desktop_tree", R"({"app": "Jotter", "window": 0, "limit": 2001})")), one);
  // Windows are numbered 0 and 1, so window 2 gives no nodes, yet the answer still reports the
  // count.
  EXPECT_EQ(call("desktop_tree", R"({"app": "Jotter", "window": 2})"),
            R"({"nodes":[],"windows":2})");
  // Numbers beyond 32 bits keep their side of the count: never wrapped.
  for (const char* past : {"2147483648", "4294967296", "9223372036854775807"})
    EXPECT_EQ(call("desktop_tree", std::string(R"({"app": "Jotter", "window": )") + past + "}"),
              R"({"nodes":[],"windows":2})")
        << past;
  // A negative number beyond 32 bits stays negative and gives the same whole-app tree as asking
  // with no window.
  EXPECT_EQ(paths(answer("desktop_tree", R"({"app": "Jotter", "window": -4294967296})")), p);

  auto blank = answer("desktop_tree", R"({"app": "Blank"})");
  EXPECT_EQ(blank.findExact("windows")->asInt(), 0);
  // With no windows, every node of Blank comes from its menu bar.
  for (const auto& path : paths(blank)) EXPECT_EQ(path.rfind("menu", 0), 0u) << path;
  EXPECT_EQ(call("desktop_tree", R"({"app": "Blank", "window": 0})"),
            R"({"nodes":[],"windows":0})");
}

TEST_F(Reading, FindAndActByRoleNameAndNth) {
  // Role "button" matches AXButton, and "SAVE" matches without regard to case and as part of a
  // title, so both Save and Save As are found.
  EXPECT_EQ(
      call("desktop_find", R"({"app": "Jotter", "role": "button", "name": "SAVE"})"),
      R"({"app":"Jotter","count":2,"matches":[{"path":"0.2","role":"AXButton","title":"Save","frame":[10,130,80,24]},)"
      R"({"path":"0.3","role":"AXButton","title":"Save As","frame":[100,130,80,24]}]})");
  // With two matches and no nth, act refuses, lists the matches and presses nothing.
  auto several = answer("desktop_act", R"({"app": "Jotter", "name": "save"})");
  EXPECT_EQ(several.findExact("ok")->asBool(), false);
  EXPECT_EQ(several.findExact("matches")->size(), 2u);
  EXPECT_EQ(value("status"), "Draft");  // nothing pressed
  EXPECT_EQ(call("desktop_act", R"({"app": "Jotter", "name": "save", "nth": 2})"),
            "error: 2 controls match; nth must be 0 to 1");
  // nth is checked against the 0 to count-1 range, so both 2 and -1 give the same error.
  EXPECT_EQ(call("desktop_act", R"({"app": "Jotter", "name": "save", "nth": -1})"),
            "error: 2 controls match; nth must be 0 to 1");
  EXPECT_EQ(
      call("desktop_act", R"({"app": "Jotter", "role": "slider"})"),
      R"(error: nothing in Jotter matches role "slider" name "": read it with desktop_find or desktop_tree)");

  // With the role given as well, the test expects Save itself to be pressed although Save As also
  // contains "save".
  auto pressed = answer("desktop_act", R"({"app": "Jotter", "role": "button", "name": "save"})");
  EXPECT_EQ(pressed.findExact("ok")->asBool(), true);
  EXPECT_EQ(pressed.findExact("element")->findExact("title")->asString(), "Save");
  EXPECT_EQ(value("status"), "Saved");
}

TEST_F(Reading, ActionWordsAndEveryRefusal) {
  auto set = answer("desktop_act",
                    R"({"app": "Jotter", "path": "0.0", "action": "set", "value": "Milk"})");
  // Setting a value also reports the field as focused.
  EXPECT_EQ(
      json::write(set),
      R"({"element":{"focused":true,"frame":[10,60,300,24],"path":"0.0","role":"AXTextField","value":"Milk"},"ok":true})");
  EXPECT_EQ(value("name"), "Milk");
  EXPECT_EQ(answer("desktop_act", R"({"app": "Jotter", "path": "0.0", "action": "focus"})")
                .findExact("ok")
                ->asBool(),
            true);

  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"app": "Jotter", "path": "0.4.0"})", "the app refused press (AX error -25200)"},
      {R"({"app": "Jotter", "path": "0.4.1"})", "the app refused press (AX error -25201)"},
      {R"({"app": "Jotter", "path": "0.4.2"})", "the app refused press (AX error -25204)"},
      {R"({"app": "Jotter", "path": "0.4.3"})", "the app refused press (AX error -25205)"},
      {R"({"app": "Jotter", "path": "0.4.4"})", "the app refused press (AX error -25212)"},
      {R"({"app": "Jotter", "path": "0.2", "action": "AXIncrement"})",
       "the app refused AXIncrement (AX error -25206)"},
      {R"({"app": "Jotter", "path": "0.1", "action": "set", "value": "x"})",
       "the app refused set (AX error -25205)"},
      {R"({"app": "Jotter", "path": "0.9"})", "nothing is at 0.9 any more: read the tree again"},
      {R"({"app": "Jotter", "path": "5"})", "nothing is at 5 any more: read the tree again"},
  };
  for (const auto& c : cases) {
    auto r = answer("desktop_act", c.args);
    EXPECT_EQ(r.findExact("ok")->asBool(), false) << c.args;
    EXPECT_EQ(r.findExact("error")->asString(), c.error) << c.args;
    // An element is returned only when something was at the path.
    EXPECT_EQ(r.findExact("element") != nullptr, std::string(c.error).rfind("nothing", 0) != 0)
        << c.args;
  }
  // None of the refused actions changed the scene.
  EXPECT_EQ(value("status"), "Draft");

  EXPECT_EQ(call("desktop_act", R"({"app": "Pageview", "action": "raise"})"),
            R"({"app":"Pageview","front":true})");
  // Index 1 is Pageview, the second app in the scene, now in front.
  EXPECT_EQ(runningApps()[1].front, true);
}

// Pageview is asleep, so the first read pauses 900 ms and reads again. Once woken, it is read
// without any further pause.
TEST_F(Reading, AnAppThatMustBeWokenIsReadAgainOnce) {
  auto first = answer("desktop_tree", R"({"app": "Pageview", "window": 0})");
  EXPECT_EQ(paths(first), (std::vector<std::string>{"0", "0.0"}));
  EXPECT_EQ(sleeps, std::vector<int>{900});
  answer("desktop_find", R"({"app": "Pageview", "name": "welcome"})");
  EXPECT_EQ(sleeps, std::vector<int>{900});  // woken once: no second pause
}

TEST_F(Reading, MenusByTitles) {
  auto listing = answer("desktop_menu", R"({"app": "Jotter"})");
  // The application menu comes first, titled after the app.
  EXPECT_EQ(json::write(*listing.findExact("order")), R"(["Jotter","File","Edit"])");
  // The empty-titled item is left out, while the disabled Print… is still listed.
  EXPECT_EQ(json::write(*listing.findExact("menus")->findExact("File")),
            R"(["New Note","New Folder","Print…","Export"])");

  // "fi" matches File as a prefix, and "note" matches New Note as part of its title.
  EXPECT_EQ(call("desktop_menu", R"({"app": "Jotter", "menu": ["fi", "note"]})"),
            R"({"app":"Jotter","chose":"New Note"})");  // a prefix, then a part
  EXPECT_EQ(value("name"), "Untitled");
  // An ambiguous part names every candidate and acts on none.
  EXPECT_EQ(call("desktop_menu", R"({"app": "Jotter", "menu": ["File", "New"]})"),
            R"(error: in File: "New" matches New Note, New Folder: name one)");
  EXPECT_EQ(call("desktop_menu", R"({"app": "Jotter", "menu": ["File", "Print"]})"),
            "error: File › Print is greyed out in Jotter right now");
  EXPECT_EQ(call("desktop_menu", R"({"app": "Jotter", "menu": ["File", "Export"]})"),
            "error: File › Export opens a submenu: add one of As Text…, As PDF");
  EXPECT_EQ(call("desktop_menu", R"({"app": "Jotter", "menu": ["Apple"]})"),
            R"(error: Jotter has no menu "Apple": no item "Apple"; there are: Jotter, File, Edit)");
  // None of the refused menu picks changed the scene.
  EXPECT_EQ(value("status"), "Draft");
  // Three dots match the ellipsis in "As Text…".
  EXPECT_EQ(call("desktop_menu", R"({"app": "Jotter", "menu": ["File", "export", "as text..."]})"),
            R"({"app":"Jotter","chose":"As Text…"})");
  EXPECT_EQ(value("status"), "Exported");
}

// Tunes shows the sdef form, Olden the older terminology form, and Plain has no dictionary, so it
// answers with its menus instead.
TEST_F(Reading, DictionariesScriptableOlderAndNone) {
  EXPECT_EQ(
      call("desktop_dictionary", R"({"app": "Tunes"})"),
      R"x({"app":"Tunes","classes":["track: name <text> (read only)"],"commands":["play <track>: play a track"],)x"
      R"x("next":"Write a desktop_script for Tunes in these terms, e.g. `return name of current track`; it runs inside `tell application \"Tunes\"`. Narrow this list with name.",)x"
      R"("scriptable":true,"standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents"})");
  EXPECT_EQ(
      call("desktop_dictionary", R"({"app": "Olden", "name": "nothing"})"),
      R"x({"app":"Olden","next":"An older dictionary: the standard commands (get, set, make, count, delete, save, close) work on these classes.",)x"
      R"("scriptable":true,"terms":["document: title"]})");
  auto plain = answer("desktop_dictionary", R"({"app": "Plain"})");
  EXPECT_EQ(plain.findExact("scriptable")->asBool(), false);
  EXPECT_EQ(json::write(*plain.findExact("menus")->findExact("order")), R"(["Plain"])");
}

}  // namespace
}  // namespace pallix
