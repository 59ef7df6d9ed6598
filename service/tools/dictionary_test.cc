/*
 * Tests readResource, which reads a named file under a bundle's Contents/Resources within a byte
 * cap, and desktopDictionary, which answers an app's terms from its sdef, else from an older
 * terminology file converted by plutil, else from its menus. The dictionary fixture builds a
 * bundle in a temporary folder, a fake accessibility tree holding one menu, and a program runner
 * that records each command line and answers PlistBuddy and plutil with strings each test sets.
 * The last test runs the platform's own programs instead.
 */
#include "service/tools/dictionary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_state.h"
#include "service/tools/testing/fake_reader.h"

namespace pallix {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first so nested names such as sub/Inner.sdef can be written; binary
// mode keeps the text byte for byte.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ReadResource, StaysInsideTheBundlesResourcesAndReadsOnlyRegularFilesUpToTheCap) {
  TempDir tmp;
  const fs::path top(tmp.path());
  const fs::path bundle = top / "Tunes.app";
  const fs::path res = bundle / "Contents/Resources";
  writeFile(res / "Tunes.sdef", "<dictionary/>");
  writeFile(res / "sub/Inner.sdef", "inner");
  writeFile(bundle / "Contents/Info.plist", "plist");
  writeFile(top / "outside.sdef", "secret");
  // An absolute link from inside Resources to a file beside the bundle: its name lies inside, its
  // target does not.
  fs::create_symlink(top / "outside.sdef", res / "Out.sdef");
  fs::create_symlink("Tunes.sdef", res / "Alias.sdef");
  // Points at Contents, so up/Info.plist leaves Resources while up/Resources/Tunes.sdef comes back
  // into it.
  fs::create_symlink("..", res / "up");
  fs::create_directories(res / "Folder.sdef");
  // Asserted so the pipe case really meets a FIFO; opening one for reading would block until a
  // writer appears.
  ASSERT_EQ(::mkfifo((res / "Pipe.sdef").c_str(), 0600), 0);
  // 101 bytes, one past the cap of 100 the table passes, so the table expects a refusal while the
  // call with 101 below reads it.
  writeFile(res / "Big.sdef", std::string(101, 'x'));
  // A bundle reached through a link, and one whose Resources folder is a
  // link out of it.
  fs::create_symlink(bundle, top / "Linked.app");
  // Moved.app's Resources is a link to this folder and is refused, though Linked.app, a link to
  // the whole bundle, reads.
  writeFile(top / "elsewhere/Tunes.sdef", "elsewhere");
  fs::create_directories(top / "Moved.app/Contents");
  fs::create_symlink(top / "elsewhere", top / "Moved.app/Contents/Resources");

  struct testCase {
    fs::path bundle;
    std::string name;
    const char* content;  // nullptr: refused
  } cases[] = {
      {bundle, "Tunes.sdef", "<dictionary/>"},
      {bundle, "sub/Inner.sdef", "inner"},
      {bundle, "Alias.sdef", "<dictionary/>"},  // a link that stays inside
      {top / "Linked.app", "Tunes.sdef", "<dictionary/>"},
      {top / "Moved.app", "Tunes.sdef", nullptr},
      {bundle, "sub/../Tunes.sdef", "<dictionary/>"},  // ".." that stays inside
      {bundle, "sub/../../Resources/sub/Inner.sdef", "inner"},
      {bundle, "sub/../../Info.plist", nullptr},
      {bundle, "../Info.plist", nullptr},
      {bundle, "..", nullptr},
      {bundle, "Out.sdef", nullptr},       // a link that leads out
      {bundle, "up/Info.plist", nullptr},  // a folder link that leads out
      {bundle, "up/Resources/Tunes.sdef",
       "<dictionary/>"},  // what is read decides: this lies inside
      {bundle, "Folder.sdef", nullptr},
      {bundle, "Pipe.sdef", nullptr},  // never opened for a read that would wait
      {bundle, "Big.sdef", nullptr},
      {bundle, "Missing.sdef", nullptr},
      {bundle, "", nullptr},
      {bundle, (res / "Tunes.sdef").string(), nullptr},  // an absolute name
      {top / "Missing.app", "Tunes.sdef", nullptr},
  };
  // Every case reads with a cap of 100; a refused case prints the bundle too, since several cases
  // share the name Tunes.sdef.
  for (const auto& c : cases) {
    auto got = readResource(c.bundle.string(), c.name, 100);
    if (c.content) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.content) << c.name;
    } else {
      EXPECT_FALSE(got.ok()) << c.bundle << " " << c.name;
    }
  }
  EXPECT_TRUE(readResource(bundle.string(), "Big.sdef", 101).ok());
  // Passing the cap gives the distinct resourceTooLarge error, while a missing file gives some
  // other error, so a caller can tell the two apart.
  EXPECT_TRUE(readResource(bundle.string(), "Big.sdef", 100).error().is(resourceTooLarge()));
  EXPECT_FALSE(readResource(bundle.string(), "Missing.sdef", 100).error().is(resourceTooLarge()));
}

// A bundle in a temporary folder and a program runner that answers what the
// test says and records the calls.
struct dictionary : ::testing::Test {
  // The app's path lies in the fixture's temporary folder, which exists before SetUp runs; the
  // nodes form a menu bar with one menu, Tunes, holding Quit Tunes, which is what the menu
  // fallback answers.
  void SetUp() override {
    app = {"Tunes", "org.example.tunes", 7, true, (fs::path(tmp.path()) / "Tunes.app").string()};
    ax.nodes = {fakeAx::node("menu", "AXMenuBar"), fakeAx::node("menu.1", "AXMenuBarItem", "Tunes"),
                fakeAx::node("menu.1.0", "AXMenu"),
                fakeAx::node("menu.1.0.0", "AXMenuItem", "Quit Tunes")};
  }
  fs::path resources() const { return fs::path(app.path) / "Contents/Resources"; }
  // Each call is joined with single spaces and recorded before it is answered; PlistBuddy and
  // plutil get the strings the test set, and any other program answers nullopt, as a failed run.
  programRunner runner() {
    return [this](const std::vector<std::string>& argv) -> std::optional<std::string> {
      std::string call;
      for (const auto& a : argv) call += (call.empty() ? "" : " ") + a;
      calls.push_back(call);
      if (argv[0] == "/usr/libexec/PlistBuddy") return plistAnswer;
      if (argv[0] == "plutil") return plutilAnswer;
      return std::nullopt;
    };
  }
  // Runs desktopDictionary with only Name set and returns the answer as JSON text without its next
  // hint, so comparisons do not depend on that wording.
  std::string ask(const std::string& name = "") {
    desktopArgs a;
    a.Name = name;
    auto r = desktopDictionary(ax.reader, runner(), app, a);
    EXPECT_TRUE(r.ok());
    json::Value v = *r;
    v.erase("next");
    json::WriteOptions plain;
    plain.escapeHtml = false;
    return json::write(v, plain);
  }

  TempDir tmp;
  fakeAx ax;
  desktopApp app;
  std::optional<std::string> plistAnswer, plutilAnswer;
  std::vector<std::string> calls;
};

TEST_F(dictionary, AScriptableAppAnswersItsSdefNarrowedByName) {
  writeFile(
      resources() / "Tunes.sdef",
      R"(<dictionary><suite><command name="play"/><command name="pause"/></suite></dictionary>)");
  // The answer carries spaces and a newline that must be trimmed to find Tunes.sdef; likewise "
  // PLAY " matches the command play in any letter case, and pause is left out.
  plistAnswer = "  Tunes.sdef\n";
  EXPECT_EQ(ask(" PLAY "), R"({"app":"Tunes","classes":[],"commands":["play"],"scriptable":true})");
  EXPECT_EQ(calls,
            std::vector<std::string>{"/usr/libexec/PlistBuddy -c Print :OSAScriptingDefinition " +
                                     app.path + "/Contents/Info.plist"});
}

// Past the bound the sdef is not read, and the answer says so: the app can
// be scripted, even when an older terminology file lies beside it; its
// commands and classes are there, empty, as in every sdef answer.
TEST_F(dictionary, AnSdefPastTheBoundIsAnsweredAsSuch) {
  // One byte past kResourceMost; the terminology file and plutil answer set beside it must not
  // change the answer, whose classes and commands stay empty.
  writeFile(resources() / "Tunes.sdef", std::string(kResourceMost + 1, ' '));
  writeFile(resources() / "A.scriptTerminology", "a");
  plutilAnswer = R"({"Classes":{"x":{"Name":"window"}}})";
  plistAnswer = "Tunes.sdef";
  auto r = desktopDictionary(ax.reader, runner(), app, desktopArgs{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      json::write(*r),
      R"({"app":"Tunes","classes":[],"commands":[],"next":"Tunes's scripting dictionary (Tunes.sdef) is larger than )"
      R"(the 8 MiB this tool reads, so its terms are not listed; Tunes can be scripted: )"
      R"(write desktop_script in its own terms.","scriptable":true})");
  // An sdef within the bound, written over the large one, is then read, so the bound is checked on
  // each call.
  writeFile(resources() / "Tunes.sdef", "<dictionary/>");
  EXPECT_EQ(ask(), R"({"app":"Tunes","classes":[],"commands":[],"scriptable":true})");
}

TEST_F(dictionary, AnUnreadableSdefFallsToTheOlderTerminologyThenToTheMenus) {
  // B is written before A, yet A is the file converted, so the choice does not follow the order of
  // creation.
  writeFile(resources() / "B.scriptTerminology", "b");
  writeFile(resources() / "A.scriptTerminology", "a");
  // The JSON lists window before app while the expected terms put app first; a class without
  // attributes gives "app: " with its trailing space.
  plutilAnswer =
      R"({"Classes":{"x":{"Name":"window","Attributes":{"a":{"Name":"title"}}},"y":{"Name":"app"}}})";
  struct testCase {
    const char* name;
    std::optional<std::string> plist;
    std::string sdef;  // written as Tunes.sdef when not empty
  } cases[] = {
      {"no scripting definition named", std::nullopt, ""},
      {"a name that leads out", "../../../etc/passwd", ""},
      {"a missing file", "Gone.sdef", ""},
      {"not XML", "Tunes.sdef", "<dictionary>"},
      {"an undeclared entity", "Tunes.sdef",
       "<dictionary><suite><command name=\"&nosuch;\"/></suite></dictionary>"},
      {"invalid UTF-8", "Tunes.sdef",
       "<dictionary><suite><command name=\"\xFF\"/></suite></dictionary>"},
  };
  for (const auto& c : cases) {
    // Files persist across cases: Tunes.sdef, once written, stays for the later ones, each of
    // which writes its own over it.
    calls.clear();
    plistAnswer = c.plist;
    if (!c.sdef.empty()) writeFile(resources() / "Tunes.sdef", c.sdef);
    // The name given narrows an sdef answer but not these terms, which come out whole.
    EXPECT_EQ(ask("ignored"),
              R"({"app":"Tunes","scriptable":true,"terms":["app: ","window: title"]})")
        << c.name;
    // The path handed to plutil is compared in its canonical form, links in the temporary folder
    // resolved.
    EXPECT_EQ(calls.back(), "plutil -convert json -o - " +
                                fs::canonical(resources() / "A.scriptTerminology").string());
  }

  // With no terminology either, the answer falls to the menus and scriptable becomes false.
  plutilAnswer = std::nullopt;  // plutil failed
  EXPECT_EQ(
      ask(),
      R"({"app":"Tunes","menus":{"app":"Tunes","menus":{"Tunes":["Quit Tunes"]},)"
      R"("next":"Choose one with menu: [\"Menu\", \"Item\"] (and a submenu's item after it).",)"
      R"("order":["Tunes"]},"scriptable":false})");
}

TEST_F(dictionary, ATerminologyFileOutsideTheResourcesIsNeverRead) {
  writeFile(fs::path(tmp.path()) / "outside.scriptTerminology", "x");
  fs::create_directories(resources());
  fs::create_symlink(fs::path(tmp.path()) / "outside.scriptTerminology",
                     resources() / "A.scriptTerminology");
  plutilAnswer = R"({"Classes":{"x":{"Name":"window"}}})";
  EXPECT_EQ(
      ask(),
      R"({"app":"Tunes","menus":{"app":"Tunes","menus":{"Tunes":["Quit Tunes"]},)"
      R"("next":"Choose one with menu: [\"Menu\", \"Item\"] (and a submenu's item after it).",)"
      R"("order":["Tunes"]},"scriptable":false})");
  // plutil is never run, not merely run and ignored.
  for (const std::string& call : calls) EXPECT_EQ(call.find("plutil"), std::string::npos) << call;
}

TEST_F(dictionary, AnAppWithoutABundleOrMenuBarIsNotScriptableWithNullMenus) {
  // An empty path means no bundle to read, so no program runs; a tree with only a window has no
  // menu bar, which gives menus null.
  app.path = "";
  ax.nodes = {fakeAx::node("0", "AXWindow")};
  desktopArgs none;
  auto r = desktopDictionary(ax.reader, runner(), app, none);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(
      json::write(*r),
      R"({"app":"Tunes","menus":null,"next":"Tunes cannot be scripted. Work it through its menus )"
      R"((desktop_menu), its controls (desktop_find, desktop_act) or its screen (desktop_screenshot, )"
      R"(desktop_click).","scriptable":false})");
}

// The platform's own PlistBuddy and plutil (the stand-ins of this build).
TEST_F(dictionary, ReadsTheBundleThroughThePlatformPrograms) {
  auto plist = [](const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body +
           "</dict></plist>";
  };
  writeFile(fs::path(app.path) / "Contents/Info.plist",
            plist("<key>OSAScriptingDefinition</key><string>Tunes.sdef</string>"));
  writeFile(
      resources() / "Tunes.sdef",
      R"(<dictionary><suite><class name="track"><property name="name" type="text"/></class></suite></dictionary>)");
  desktopArgs none;
  auto r = desktopDictionary(ax.reader, nativePrograms(), app, none);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::write(*r->findExact("classes")), R"(["track: name \u003ctext\u003e"])");

  // Info.plist no longer names an sdef, so the answer comes from Tunes.scriptTerminology, an XML
  // property list converted by plutil.
  writeFile(fs::path(app.path) / "Contents/Info.plist",
            plist("<key>CFBundleName</key><string>Tunes</string>"));
  writeFile(resources() / "Tunes.scriptTerminology",
            plist("<key>Classes</key><dict><key>w</key><dict><key>Name</key><string>window</string>"
                  "<key>Attributes</key><dict><key>t</key><dict><key>Name</key><string>title</"
                  "string></dict></dict>"
                  "</dict></dict>"));
  r = desktopDictionary(ax.reader, nativePrograms(), app, none);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::write(*r->findExact("terms")), R"(["window: title"])");
}

}  // namespace
}  // namespace pallix
