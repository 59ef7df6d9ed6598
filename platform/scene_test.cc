#include "platform/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace pallix::platform {
namespace {

TEST(Scene, DefaultLoadsWithNoSettings) {
  unsetenv("OVRIN_PALLIX_SCENE");
  Result<Scene> s = startScene();
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_FALSE(s->screens.empty());
  bool sonel = false;
  for (const App& a : s->apps) sonel = sonel || a.bundle == "com.tolv.sonel";
  EXPECT_TRUE(sonel);
  EXPECT_EQ(s->person.banner_control, "allow");
  EXPECT_EQ(s->person.banner_after, 1.0);
  EXPECT_EQ(s->accessibility, Permission::granted);
}

TEST(Scene, ReadsAppsWindowsTreesAndPerson) {
  Result<Scene> s = parseScene(R"({
    "apps": [{"name": "A", "pid": 7, "active": true, "policy": "accessory",
              "windows": [{"number": 3, "frame": [1, 2, 3, 4], "layer": 8,
                           "tree": {"role": "AXWindow", "value": 5,
                                    "children": [{"role": "AXButton", "enabled": false}]}}]},
             {"pid": 8}],
    "permissions": {"accessibility": "on request", "screen": "missing"},
    "person": {"banner": "never"}, "pasteboard": "clip"})");
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_EQ(s->apps.size(), 2u);
  const App& a = s->apps[0];
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.bundle, std::nullopt);
  EXPECT_EQ(a.policy, Policy::accessory);
  EXPECT_EQ(s->active_pid, 7);
  ASSERT_EQ(a.windows.size(), 1u);
  EXPECT_EQ(a.windows[0].frame, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(a.windows[0].layer, 8);
  EXPECT_EQ(std::get<double>(a.windows[0].root.value), 5.0);
  EXPECT_EQ(a.windows[0].root.children.at(0).enabled, false);
  EXPECT_EQ(s->accessibility, Permission::onRequest);
  EXPECT_EQ(s->screen_recording, Permission::missing);
  EXPECT_EQ(s->person.banner_control, std::nullopt);
  EXPECT_EQ(s->pasteboard, "clip");
}

TEST(Scene, FaultsNameTheirPlace) {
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
      {R"({"apps": [{"pid": 1, "active": true}, {"pid": 2, "active": true}]})",
       "apps[1].active: only one app can be active"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "frame": [1, 2, 3]}]}]})",
       "apps[0].windows[0].frame: wanted [x, y, width, height]"},
      {R"({"apps": [{"pid": 1, "windows": [{"number": 1, "tree": {"children": [{"rol": "x"}]}}]}]})",
       "apps[0].windows[0].tree.children[0].rol: is not a member this scene format knows"},
      {R"({"permissions": {"screen": "yes"}})",
       "permissions.screen: \"yes\" is not granted, missing or on request"},
      {R"({"person": {"banner": {"after": -1}}})", "person.banner.after: a delay is not negative"},
  };
  for (const Case& c : cases) {
    Result<Scene> s = parseScene(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_NE(s.error().message().find(c.fault), std::string::npos)
        << c.text << " gave: " << s.error().message();
  }
}

TEST(Scene, AFileWithAMistakeNamesTheFileAndTheFault) {
  std::string path = ::testing::TempDir() + "/bad-scene.json";
  {
    std::ofstream out(path);
    out << R"({"apps": [{"pid": "four"}]})";
  }
  setenv("OVRIN_PALLIX_SCENE", path.c_str(), 1);
  Result<Scene> s = startScene();
  unsetenv("OVRIN_PALLIX_SCENE");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "scene " + path + ": apps[0].pid: wanted a whole number");
  std::remove(path.c_str());

  Result<Scene> missing = loadScene(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "scene " + path + " could not be read");
}

}  // namespace
}  // namespace pallix::platform
