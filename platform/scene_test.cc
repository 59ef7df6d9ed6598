/*
 * Tests reading scenes from several sources: the default scene through startScene, every scene
 * member through parseScene, one fault per bad input, a bad or missing file, and the example scene
 * file shipped with the sources. The OVRIN_PALLIX_SCENE environment variable is the state these
 * tests share. One test unsets it, and another sets it and then unsets it again before any
 * assertion can return early, so each test sees the default unless it sets the variable itself.
 * Faults are checked by substring, so each case pins only the place and the key words of its
 * message.
 */
#include "platform/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace pallix::platform {
namespace {

// With the variable unset, startScene falls back to the built-in scene. The person checks confirm
// that the built-in person matches the documented answer: allow on a banner after one second.
TEST(Scene, DefaultLoadsWithNoSettingsAndShowsEachKindOnce) {
  // Clears any value left in the environment by the shell or by another test, which would
  // otherwise swap in a file scene.
  unsetenv("OVRIN_PALLIX_SCENE");
  Result<Scene> s = startScene();
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_FALSE(s->screens.empty());
  EXPECT_EQ(s->person.window, "banner");
  EXPECT_EQ(s->person.control, "allow");
  EXPECT_EQ(s->person.after, 1.0);
  EXPECT_EQ(s->accessibility, Permission::granted);
  // Each flag is set if any app has the feature, so the built-in scene only needs one app with
  // each.
  bool sonel = false, asleep = false, scroll = false;
  const SceneApp* scriptable = nullptr;
  for (const SceneApp& a : s->apps) {
    sonel = sonel || a.bundle == "com.tolv.sonel";
    asleep = asleep || a.asleep;
    // If several apps had scripts, the last one would be kept; in the built-in scene only Jotter
    // has a script.
    if (a.script) scriptable = &a;
    // Only direct children of windows are searched, so a scroll area nested inside another element
    // would not count; Atlas's scroll area is a direct child.
    for (const SceneWindow& w : a.windows)
      for (const SceneElement& e : w.children) scroll = scroll || e.scroll.has_value();
  }
  EXPECT_TRUE(sonel && asleep && scroll);
  // The scriptable app's bundle is on disk, with the dictionary its
  // Info.plist names.
  ASSERT_TRUE(scriptable && scriptable->path);
  namespace fs = std::filesystem;
  // The path has already been joined to PALLIX_SCENES_DIR by defaultScene, so this checks the
  // bundle in the scenes folder.
  EXPECT_TRUE(fs::exists(fs::path(*scriptable->path) / "Contents/Info.plist")) << *scriptable->path;
  EXPECT_TRUE(fs::exists(fs::path(*scriptable->path) / "Contents/Resources/Jotter.sdef"));
}

// Every effect below names something the reader must find. "b" is the button's own id, 3 is its
// own window, "m" is the menu's id, and "x.b" is the second app's bundle. The second app, with
// only a pid and a bundle, is also the one "active" names.
TEST(Scene, ReadsEveryMember) {
  Result<Scene> s = parseScene(R"({
    "screens": [{"frame": [0, 0, 800, 600], "scale": 1}],
    "apps": [{"name": "A", "pid": 7, "policy": "accessory", "asleep": true, "path": "b/A.app",
              "errors": {"AXWindows": -25204},
              "windows": [{"number": 3, "frame": [1, 2, 3, 4], "layer": 8, "errors": {"AXRaise": -25200},
                           "drawn": [{"text": "hi", "frame": [1, 1, 5, 5], "font_size": 20}],
                           "children": [{"id": "b", "role": "AXButton", "enabled": false, "value": 5,
                                         "accent": true, "draggable": true,
                                         "on": {"AXPress": [{"do": "append", "target": "b", "text": "!", "after": 0.5},
                                                            {"do": "hide", "window": 3},
                                                            {"do": "open_menu", "target": "m"},
                                                            {"do": "activate", "app": "x.b"}]}},
                                        {"role": "AXScrollArea", "frame": [0, 0, 10, 10],
                                         "scroll": {"content": [10, 100], "offset": [0, 5]}}]}],
              "menus": [{"title": "File", "id": "m", "items": [{"title": "Go", "key": "g", "enabled": false}]}],
              "script": {"consent": "denied", "rules": [{"match": "a+", "error": {"number": -1, "message": "no"}, "delay": 2}]}},
             {"pid": 8, "bundle": "x.b"}],
    "active": 8, "accessibility": "on request", "screen_recording": "missing",
    "display": {"dark": true, "reduce_motion": true},
    "person": {"banner": null}, "pasteboard": "clip"})",
                               "/scenes");
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->apps.size(), 2u);
  const SceneApp& a = s->apps[0];
  EXPECT_EQ(s->screens[0].scale, 1);
  // "b/A.app" is relative, so it is joined to the folder given as "/scenes".
  EXPECT_EQ(a.path, "/scenes/b/A.app");
  // An absent bundle stays nullopt rather than becoming an empty text.
  EXPECT_EQ(a.bundle, std::nullopt);
  EXPECT_EQ(a.policy, Policy::accessory);
  EXPECT_TRUE(a.asleep);
  EXPECT_EQ(a.errors.at("AXWindows"), -25204);
  EXPECT_EQ(s->active_pid, 8);
  ASSERT_EQ(a.windows.size(), 1u);
  const SceneWindow& w = a.windows[0];
  EXPECT_EQ(w.frame, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(w.layer, 8);
  EXPECT_EQ(w.errors.at("AXRaise"), -25200);
  EXPECT_EQ(w.drawn.at(0).font_size, 20);
  const SceneElement& b = w.children.at(0);
  // The JSON number 5 is held as a double in the AttrValue variant.
  EXPECT_EQ(std::get<double>(b.value), 5.0);
  EXPECT_FALSE(b.enabled);
  EXPECT_TRUE(b.accent && b.draggable);
  const std::vector<Effect>& press = b.on.at("AXPress");
  ASSERT_EQ(press.size(), 4u);
  EXPECT_EQ(press[0].kind, Effect::Kind::append);
  EXPECT_EQ(press[0].after, 0.5);
  EXPECT_EQ(press[1].window, 3);
  EXPECT_EQ(press[3].app, "x.b");
  // The scroll area has no id, which is allowed, and is reached by its position among the window's
  // children.
  EXPECT_EQ(w.children.at(1).scroll->content.h, 100);
  EXPECT_EQ(w.children.at(1).scroll->offset.y, 5);
  EXPECT_FALSE(a.menus.at(0).items->at(0).enabled);
  EXPECT_EQ(a.script->consent, Consent::denied);
  EXPECT_EQ(a.script->rules.at(0).error->number, -1);
  EXPECT_EQ(a.script->rules.at(0).delay, 2);
  // The word "on request" maps to Permission::onRequest, and "missing" maps to
  // Permission::missing.
  EXPECT_EQ(s->accessibility, Permission::onRequest);
  EXPECT_EQ(s->screen_recording, Permission::missing);
  EXPECT_TRUE(s->display.dark && s->display.reduce_motion && !s->display.increase_contrast);
  // A null banner keeps the window kind but clears the control, so the person never presses
  // anything.
  EXPECT_EQ(s->person.window, "banner");
  EXPECT_EQ(s->person.control, std::nullopt);
  EXPECT_EQ(s->pasteboard, "clip");
}

TEST(Scene, FaultsNameTheirPlace) {
  // Each case pairs a bad text with a piece of the expected fault message.
  struct Case {
    const char* text;
    const char* fault;
  } cases[] = {
      {"{", ""},  // the reader's own sentence
      {R"({"aps": []})", "aps: is not a member this scene format knows"},
      {R"({"apps": [{"name": "A"}]})", "apps[0]: an app needs its \"pid\""},
      {R"({"apps": [{"pid": 1, "policy": "Regular"}]})",
       "apps[0].policy: \"Regular\" is not regular, accessory or prohibited"},
      {R"({"apps": [{"pid": 1}, {"pid": 1}]})", "apps[1].pid: pid 1 is already taken"},
      {R"({"apps": [{"pid": 1}], "active": 2})", "active: no app of this scene has pid 2"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "frame": [1, 2, 3]}]}]})",
       "apps[0].windows[0].frame: wanted [x, y, width, height]"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1000000}]}]})",
       "apps[0].windows[0].number: a window number is above 0 and below 1000000"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1}]}, {"pid": 2, "windows": [{"number": 1}]}]})",
       "apps[1].windows[0].number: window number 1 is already taken"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"rol": "x"}]}]}]})",
       "apps[0].windows[0].children[0].rol: is not a member this scene format knows"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"id": "a"}, {"id": "a"}]}]}]})",
       "apps[0].windows[0].children[1].id: \"a\" is already the id of another element of this app"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"on": {"AXPress": [{"do": "fly"}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].do: \"fly\" is not set, append, show, hide, "
       "focus, open_menu or activate"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"on": {"AXPress": [{"do": "set", "target": "x", "text": "t"}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].target: no element of this app has the id "
       "\"x\""},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"on": {"AXPress": [{"do": "hide", "window": 9}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].window: this app has no window 9"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"id": "b", "on": {"AXPress": [{"do": "open_menu", "target": "b"}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].target: no menu of this app has the id \"b\""},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"on": {"AXPress": [{"do": "activate", "app": "nope"}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].app: no app of this scene has the bundle "
       "\"nope\""},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"on": {"AXPress": [{"do": "focus", "target": "b", "text": "t"}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].text: is not a member of a \"focus\" effect"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"on": {"AXPress": [{"do": "hide", "window": 1, "after": -1}]}}]}]}]})",
       "apps[0].windows[0].children[0].on.AXPress[0].after: a delay is not negative"},
      {R"({"apps": [{"pid": 1, "errors": {"AXWindows": 5}}]})",
       "apps[0].errors.AXWindows: 5 is not an AXError number"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"scroll": {"content": [1, 2]}}]}]}]})",
       "apps[0].windows[0].children[0].scroll: a scroll area needs its \"frame\""},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"frame": [0, 0, 1, 1], "scroll": {"content": [1]}}]}]}]})",
       "apps[0].windows[0].children[0].scroll.content: wanted [width, height]"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "drawn": [{"text": "x"}]}]}]})",
       "apps[0].windows[0].drawn[0]: a drawn text needs its \"frame\""},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "children": [{"font_size": 0}]}]}]})",
       "apps[0].windows[0].children[0].font_size: wanted a number above 0"},
      {R"({"apps": [{"pid": 1, "menus": [{"title": "F", "items": [{"title": "G", "items": [{"tilte": "H"}]}]}]}]})",
       "apps[0].menus[0].items[0].items[0].tilte: is not a member this scene format knows"},
      {R"({"apps": [{"pid": 1, "menus": [{"items": []}]}]})",
       "apps[0].menus[0]: a menu or menu item needs its \"title\""},
      {R"({"apps": [{"pid": 1, "script": {"consent": "maybe"}}]})",
       "apps[0].script.consent: \"maybe\" is not granted, denied or ask"},
      {R"({"apps": [{"pid": 1, "script": {"rules": [{"match": "("}]}}]})",
       "apps[0].script.rules[0].match: is not a valid pattern"},
      {R"({"apps": [{"pid": 1, "script": {"rules": [{"match": "a", "result": "1", "error": {"number": 1, "message": "m"}}]}}]})",
       "apps[0].script.rules[0]: a rule has a \"result\" or an \"error\", not both"},
      {R"({"screens": [{"frame": [0, 0, 1, 1], "scale": 0}]})",
       "screens[0].scale: wanted a number above 0"},
      {R"({"screens": [{"frame": [-1280, 0, 1280, 800]}, {"frame": [0, 0, 1440, 900]}]})",
       "screens[0].frame: the first screen is the main screen, which lies at the origin: its "
       "frame starts at [0, 0]"},
      {R"({"screens": [{"frame": [0, 0.5, 1440, 900]}]})",
       "screens[0].frame: the first screen is the main screen, which lies at the origin"},
      {R"({"screen_recording": "yes"})",
       "screen_recording: \"yes\" is not granted, missing or on request"},
      {R"({"display": {"dark": "yes"}})", "display.dark: wanted true or false"},
      {R"({"person": {"banner": 1}})", "person.banner: wanted a text"},
      {R"({"person": {"banner": ""}})", "person.banner: a control is not empty"},
      {R"({"person": {"banner": "allow", "pill": "stop"}})",
       "person.pill: the person answers one kind of window only"},
      {R"({"person": {"after": -1}})", "person.after: a delay is not negative"},
  };
  // Every case must fail, and its message must contain the case's fault text. The first case's
  // empty fault text is found in any message, so that case only checks that the text fails to
  // parse.
  for (const Case& c : cases) {
    // No folder is given, so relative paths would stay as written; none of these cases reach path
    // resolution.
    Result<Scene> s = parseScene(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.error().message().find(c.fault), std::string::npos)
        << c.text << " gave: " << s.error().message();
  }
}

// The file holds pid as a string, so the fault gains the file prefix "scene <path>: " ahead of its
// place in the text. The file is removed before the missing-file check below.
TEST(Scene, AFileWithAMistakeNamesTheFileAndTheFault) {
  std::string path = ::testing::TempDir() + "/bad-scene.json";
  {
    // The stream closes at the end of this block, so the text is written out before startScene
    // reads the file.
    std::ofstream out(path);
    out << R"({"apps": [{"pid": "four"}]})";
  }
  // The final 1 lets this value replace any value already set.
  setenv("OVRIN_PALLIX_SCENE", path.c_str(), 1);
  Result<Scene> s = startScene();
  // Unsetting happens before the ASSERT below, which would return early on failure and leave the
  // variable set for later tests.
  unsetenv("OVRIN_PALLIX_SCENE");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "scene " + path + ": apps[0].pid: wanted a whole number");
  // Removing the file is what makes loadScene on the same path fail below.
  std::remove(path.c_str());

  // Unlike a parse fault, a file that cannot be read names only the file, with no place in the
  // text.
  Result<Scene> missing = loadScene(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "scene " + path + " could not be read");
}

// PALLIX_SOURCE_DIR points at the source tree, so this reads the shipped example scene itself.
TEST(Scene, TheExampleFileLoadsWithItsBundlePathBesideIt) {
  std::string dir = PALLIX_SOURCE_DIR "/platform/scenes";
  // loadScene joins relative bundle paths to the folder that holds the file, which is what the
  // loop below checks.
  Result<Scene> s = loadScene(dir + "/example.json");
  ASSERT_TRUE(s.ok()) << s.error().message();
  bool resolved = false;
  // The condition holds if any app's path matches, so the check does not depend on where the app
  // sits in the example.
  for (const SceneApp& a : s->apps) resolved = resolved || a.path == dir + "/bundles/Jotter.app";
  EXPECT_TRUE(resolved);
}

}  // namespace
}  // namespace pallix::platform
