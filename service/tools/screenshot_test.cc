#include "service/tools/screenshot.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/base64.h"
#include "common/testing/test_state.h"
#include "service/paths.h"
#include "service/tools/testing/screenshot_lines.h"

namespace pallix {
namespace {

using testing::lineAt;
using testing::pngHeader;
using testing::scriptedScreen;

TEST(FindWord, WholeLinesComeBeforePhrasesInsideLines) {
  // Whichever order the two lines have, nth 0 is the whole line.
  for (bool phraseFirst : {false, true}) {
    std::vector<screenWord> lines{lineAt("Save   As", 10, 10), lineAt("Save As PDF", 10, 100)};
    if (phraseFirst) std::swap(lines[0], lines[1]);
    auto whole = findWord(lines, "save as", 0);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(*whole, (box{10, 10, 90, 20}));
    auto inside = findWord(lines, "  SAVE as ", 1);
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(*inside, (box{10, 100, 70, 20}));  // "Save" at 10 to the end of "As" at 80
  }
}

TEST(FindWord, Phrases) {
  struct {
    std::string line;
    std::vector<std::string> wanted;
    std::vector<box> places;
  } cases[] = {
      {"ok cancel ok", {"ok"}, {{10, 0, 20, 20}, {110, 0, 20, 20}}},
      {"a a a", {"a", "a"}, {{10, 0, 30, 20}, {30, 0, 30, 20}}},  // overlapping places
      {"Open File", {"open", "file"}, {{10, 0, 90, 20}}},
      {"Open", {"open", "file"}, {}},  // more words wanted than the line has
      {"Open File", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(phraseIn(lineAt(c.line, 10, 0), c.wanted), c.places) << c.line;

  // The box runs from the first word's left to the last word's right, at the
  // first word's top, as tall as the taller of the two.
  screenWord line{"big small",
                  {0, 0, 100, 30},
                  0,
                  {{"big", {5, 10, 30, 30}, 0, {}}, {"small", {40, 12, 50, 16}, 0, {}}}};
  EXPECT_EQ(phraseIn(line, {"big", "small"}), (std::vector<box>{{5, 10, 85, 30}}));
}

TEST(FindWord, Failures) {
  std::vector<screenWord> many;
  for (int i = 0; i < 45; ++i) many.push_back(lineAt("line " + std::to_string(i), 0, i * 30.0));
  std::string first30;
  for (int i = 0; i < 30; ++i) first30 += (i ? " | line " : "line ") + std::to_string(i);

  struct {
    std::vector<screenWord> lines;
    std::string wanted;
    int64_t nth;
    std::string error;
  } cases[] = {
      {many, "Export", 0, "\"Export\" is not on screen; it reads: " + first30},
      {{}, "Export", 0, "\"Export\" is not on screen; it reads: "},
      // An empty wanted text matches nothing, not even an empty line.
      {{lineAt("", 0, 0), lineAt("Export", 0, 30)},
       "  ",
       0,
       "\"  \" is not on screen; it reads:  | Export"},
      {{lineAt("Export", 0, 0), lineAt("Export now", 0, 30)},
       "export",
       2,
       "\"export\" is on screen 2 times; nth must be 0 to 1"},
      {{lineAt("Export", 0, 0)},
       "export",
       -1,
       "\"export\" is on screen 1 times; nth must be 0 to 0"},
  };
  for (const auto& c : cases) {
    auto r = findWord(c.lines, c.wanted, c.nth);
    ASSERT_FALSE(r.ok()) << c.wanted;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(FindWord, ALineWithoutAFullBoxIsNoWholeLineMatch) {
  std::vector<screenWord> lines{{"Done", {1, 2, 3}, 0, {}}, lineAt("Done", 0, 50)};
  // Both lines read "Done" whole, so neither is searched as a phrase; only the
  // second has a box to give.
  auto r = findWord(lines, "done", 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (box{0, 50, 40, 20}));
  EXPECT_FALSE(findWord(lines, "done", 1).ok());
}

TEST(Normalised, LowerCaseSingleBlanks) {
  EXPECT_EQ(normalised("  Save\t\u00a0 AS\n "), "save as");
  EXPECT_EQ(normalised("ÉCOLE"), "école");
  EXPECT_EQ(normalised(""), "");
}

TEST(PngSize, HeaderIsCheckedBeforeTheSizeIsUsed) {
  auto ok = pngSize(pngHeader(1600, 1200));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, 1600);
  EXPECT_EQ(ok->second, 1200);

  std::string notPng = pngHeader(10, 10);
  notPng[1] = 'J';
  std::string otherChunk = pngHeader(10, 10);
  otherChunk.replace(12, 4, "IDAT");
  for (const std::string& bad : {std::string(), pngHeader(10, 10).substr(0, 23), notPng, otherChunk,
                                 pngHeader(0, 10), pngHeader(10, 0), pngHeader(0x80000000u, 10)}) {
    auto r = pngSize(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "the screenshot came back empty: Screen Recording may still be off for Ovrin Pallix");
  }
}

TEST(LargestWindow, MoreThan80PointsEachWayAndTheFirstOfEqualAreas) {
  auto windows = windowsOf(R"([{"id":1,"frame":[0,0,80,500],"title":"narrow"},
    {"id":2,"frame":[0,0,300,200]},{"id":3,"frame":[9,9,200,300]},{"id":4,"frame":[0,0,1]},
    {"id":5,"frame":[0,0,81,81]}])");
  ASSERT_EQ(windows.size(), 5u);
  const shotWindow* w = largestWindow(windows);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->id, 2);
  EXPECT_EQ(largestWindow(windowsOf(R"([{"id":1,"frame":[0,0,80,80]}])")), nullptr);
  EXPECT_EQ(largestWindow(windowsOf("not json")), nullptr);
}

TEST(Geometry, PixelsToScreenPoints) {
  shotGeometry whole{0, 0, 1440, 900, 2880, 1800};
  screenPoint p = toScreen(whole, 100, 50);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 25);
  shotGeometry window{200, 100, 800, 600, 1600, 1200};
  p = toScreen(window, 400, 300);
  EXPECT_EQ(p.x, 400);
  EXPECT_EQ(p.y, 250);
  EXPECT_EQ(toScreen(whole, box{964, 464, 72, 72}), (box{482, 232, 36, 36}));
  // No picture yet: the box is taken as points.
  EXPECT_EQ(toScreen(shotGeometry{}, box{1, 2, 3, 4}), (box{1, 2, 3, 4}));
}

TEST(Lines, DecodedAndWrittenBack) {
  auto lines = linesOf(
      R"([{"text":"Total 42","box":[1,2,3,4],"confidence":0.88,"words":[{"text":"Total","box":[1,2,1,4]}]},
          {"box":[5,6,7,8],"text":"","confidence":0}, 7])");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Words.size(), 1u);
  EXPECT_EQ(
      json::write(linesValue(lines)),
      R"([{"text":"Total 42","box":[1,2,3,4],"confidence":0.88,"words":[{"text":"Total","box":[1,2,1,4]}]},)"
      R"({"text":"","box":[5,6,7,8]}])");
  EXPECT_TRUE(linesOf("[").empty());
}

// The screenshot tool on a scripted desktop.
using screenshotTest = testing::screenTest;

TEST_F(screenshotTest, WholeScreen) {
  desk.lines = {lineAt("Total 42", 100, 50)};
  desktopArgs args;
  args.Screen = true;
  auto a = reader.desktopShot(who, app, args);
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_EQ(desk.captures.size(), 1u);
  const auto& argv = desk.captures[0];
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "-x");
  EXPECT_EQ(argv[1], "-o");
  const std::string path = argv[2];
  EXPECT_EQ(path.rfind(statePath("pallix") + "/desktop-", 0), 0u) << path;
  struct stat st {};
  ASSERT_EQ(::stat(statePath("pallix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  json::Value v = std::move(a).value();
  EXPECT_EQ(v.findExact("path")->asString(), path);
  EXPECT_EQ(*base64Decode(v.findExact("data")->asString()), desk.picture);
  v.erase("data");
  v.erase("path");
  EXPECT_EQ(
      json::write(v),
      R"({"app":"Jotter","mime_type":"image/png","next":"The words on screen are in `text`, each with its box in this image's pixels. To click one, call desktop_click with click_text; for anything else, in_screenshot: true and its pixel x,y.",)"
      R"("pixels":[2880,1800],"screen_area":[0,0,1440,900],"text":[{"text":"Total 42","box":[100,50,80,20],"confidence":0.9,)"
      R"("words":[{"text":"Total","box":[100,50,50,20]},{"text":"42","box":[160,50,20,20]}]}]})");
  shotGeometry g = reader.geometryOf("key-1");
  EXPECT_EQ(g.W, 1440);
  EXPECT_EQ(g.PxH, 1800);
  EXPECT_EQ(reader.geometryOf("someone else").PxW, 0);
}

// A whole-screen picture covers the primary screen at that screen's own
// scale, so its pixels turn into the points they show on any screen.
TEST_F(screenshotTest, WholeScreenAtTheScreensScale) {
  struct {
    double scale;
    uint32_t w, h;
    box area;
    screenPoint pixel100x50;
  } cases[] = {
      {2, 2880, 1800, {0, 0, 1440, 900}, {50, 25}},
      {1, 1440, 900, {0, 0, 1440, 900}, {100, 50}},
      {3, 3000, 1500, {0, 0, 1000, 500}, {100.0 / 3, 50.0 / 3}},
      {0, 2880, 1800, {0, 0, 1440, 900}, {50, 25}},  // no scale given: two pixels a point
  };
  for (const auto& c : cases) {
    scriptedScreen d;
    d.screenList = {{0, 0, 1440, 900, c.scale}};
    d.picture = pngHeader(c.w, c.h);
    shotReader r(d);
    desktopArgs whole;
    whole.Screen = true;
    auto a = r.desktopShot(who, app, whole);
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(json::write(*a->findExact("screen_area")),
              json::write(json::Value::array({c.area[0], c.area[1], c.area[2], c.area[3]})))
        << c.scale;
    auto p = r.pointOf(who, app, "", 0, {100, 50}, true);
    ASSERT_TRUE(p.ok());
    EXPECT_DOUBLE_EQ(p->x, c.pixel100x50.x) << c.scale;
    EXPECT_DOUBLE_EQ(p->y, c.pixel100x50.y) << c.scale;
  }
  // A window picture keeps the window's frame whatever the screen's scale.
  scriptedScreen d;
  d.screenList = {{0, 0, 1440, 900, 1}};
  d.windowList = R"([{"id":9,"frame":[200,100,800,600]}])";
  d.picture = pngHeader(1600, 1200);
  shotReader r(d);
  ASSERT_TRUE(r.look(who, app, false).ok());
  EXPECT_EQ(r.shotToScreen(who, {400, 300, 0, 0}), (box{400, 250, 0, 0}));
}

TEST_F(screenshotTest, LargestWindowAndItsGeometry) {
  desk.windowList =
      R"([{"id":7,"frame":[0,0,60,60],"title":"tiny"},{"id":9,"frame":[200,100,800,600],"title":"Main"}])";
  desk.picture = pngHeader(1600, 1200);
  auto shot = reader.look(who, app, false);
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  const auto& argv = desk.captures[0];
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.end() - 1),
            (std::vector<std::string>{"-x", "-o", "-l", "9"}));
  EXPECT_EQ(reader.shotToScreen(who, {400, 300, 0, 0}), (box{400, 250, 0, 0}));
  EXPECT_TRUE(shot->lines.empty());
}

TEST_F(screenshotTest, AtMost400Lines) {
  for (int i = 0; i < 450; ++i) desk.lines.push_back(lineAt(fmt::format("l{}", i), 0, i));
  auto shot = reader.look(who, app, true);
  ASSERT_TRUE(shot.ok());
  ASSERT_EQ(shot->lines.size(), 400u);
  EXPECT_EQ(shot->lines.back().Text, "l399");
}

TEST_F(screenshotTest, FailuresLeaveTheGeometryAsItWas) {
  struct {
    std::function<void(scriptedScreen&)> set;
    std::string error;
  } cases[] = {
      {[](scriptedScreen& d) { d.allowed = false; },
       "macOS has not given Ovrin Pallix Screen Recording permission."},
      {[](scriptedScreen& d) { d.staysBehind = true; }, "Jotter would not stay in front"},
      {[](scriptedScreen& d) { d.windowList = R"([{"id":1,"frame":[0,0,80,900]}])"; },
       "Jotter shows no window on this screen to photograph: open its window (or pass "
       "whole_screen)"},
      {[](scriptedScreen& d) { d.picture = "short"; }, "the screenshot came back empty"},
      {[](scriptedScreen& d) { d.picture = pngHeader(0, 0); }, "the screenshot came back empty"},
  };
  for (const auto& c : cases) {
    scriptedScreen d;
    d.windowList = R"([{"id":3,"frame":[10,10,400,300]}])";
    shotReader r(d);
    ASSERT_TRUE(r.look(who, app, true).ok());  // 2880 x 1800
    c.set(d);
    auto shot = r.look(who, app, false);
    ASSERT_FALSE(shot.ok()) << c.error;
    EXPECT_EQ(shot.error().message().rfind(c.error, 0), 0u) << shot.error().message();
    shotGeometry g = r.geometryOf(who.key);
    EXPECT_EQ(g.PxW, 2880);
    EXPECT_EQ(g.X, 0);
  }
}

TEST_F(screenshotTest, CaptureFailureSaysWhatTheProgramSaid) {
  desk.captureAnswer = RunResult{"  could not create image from display\n", "", 1, 0, false, false};
  shotReader r(desk);
  auto shot = r.look(who, app, true);
  ASSERT_FALSE(shot.ok());
  EXPECT_EQ(shot.error().message(),
            "the screenshot failed: exit status 1 could not create image from display");
  EXPECT_EQ(r.geometryOf(who.key).PxW, 0);

  desk.captureAnswer = Error("no such file or directory");
  auto missing = shotReader(desk).look(who, app, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "the screenshot failed: no such file or directory ");
}

TEST_F(screenshotTest, PointOf) {
  desk.lines = {lineAt("Open File", 100, 50)};
  // Words: the centre of their box on a fresh whole-screen picture.
  auto p = reader.pointOf(who, app, "file", 0, {}, true);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->x, 85);  // pixel 170 of 2880 at 2 pixels per point
  EXPECT_EQ(p->y, 30);

  caller fresh{"a test", "", "key-2"};
  auto first = reader.pointOf(fresh, app, "", 0, {10, 10}, true);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "take desktop_screenshot first");
  auto three = reader.pointOf(who, app, "", 0, {1, 2, 3}, true);
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().message(),
            "name the point by words on screen, or as [x, y] pixels on the last screenshot");
  auto pixel = reader.pointOf(who, app, "", 0, {100, 50}, true);
  ASSERT_TRUE(pixel.ok());
  EXPECT_EQ(pixel->x, 50);
  EXPECT_EQ(pixel->y, 25);
}

TEST_F(screenshotTest, ScreenTextIsEmptyWhenLookingFails) {
  desk.lines = {lineAt("one", 0, 0), lineAt("two", 0, 30)};
  EXPECT_EQ(reader.screenText(who, app, true), "one\ntwo");
  desk.allowed = false;
  EXPECT_EQ(reader.screenText(who, app, true), "");
}

}  // namespace
}  // namespace pallix
