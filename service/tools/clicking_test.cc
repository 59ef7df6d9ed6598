#include "service/tools/clicking.h"

#include <gtest/gtest.h>

#include "service/tools/scroll.h"
#include "service/tools/testing/screenshot_lines.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

using namespace std::chrono_literals;
using testing::lineAt;
using testing::pngHeader;
using lines = std::vector<screenWord>;
using steps = std::vector<std::string>;

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// One app whose window [200, 100, 800, 600] is pictured at 1600 x 1200
// pixels (a pixel is half a point), a screen that reads `screens` one after
// the other (the last one stays), a fake clock that the pauses move on, and
// the input and checks written down in order. The app comes to the front at
// once, and that takes no time.
struct pointerDesk : testing::scriptedScreen {
  std::vector<std::vector<screenWord>> screens{{}};
  size_t readings = 0;
  FakeClock clock;
  steps done;
  bool stopAfterReading = false;  // Stop is pressed at the first reading
  bool stopped = false;
  int ownFrom = -1;  // own windows under every point from the nth question on
  int ownAsked = 0;
  bool fronting = false;  // between a reveal and the look at the app list

  std::string ocr(const std::string&) override {
    const std::vector<screenWord>& now = screens[std::min(readings, screens.size() - 1)];
    ++readings;
    if (stopAfterReading) stopped = true;
    return json::write(linesValue(now));
  }
  void reveal(int64_t) override { fronting = true; }
  std::vector<desktopApp> apps() override {
    fronting = false;
    return scriptedScreen::apps();
  }
  bool ownWindowAt(double, double) override { return ownFrom >= 0 && ownAsked++ >= ownFrom; }
  void click(double x, double y, bool right, int64_t count) override {
    done.push_back("click " + num(x) + "," + num(y) + (right ? " right " : " left ") +
                   std::to_string(count));
  }
  void drag(double x1, double y1, double x2, double y2, int64_t hold) override {
    done.push_back("drag " + num(x1) + "," + num(y1) + " to " + num(x2) + "," + num(y2) + " hold " +
                   std::to_string(hold));
  }
  void hover(double x, double y) override { done.push_back("hover " + num(x) + "," + num(y)); }
  void scroll(double x, double y, int64_t dx, int64_t dy) override {
    done.push_back("scroll " + num(x) + "," + num(y) + " by " + std::to_string(dx) + "," +
                   std::to_string(dy));
  }
  void pause(std::chrono::milliseconds d) override {
    if (fronting) return;
    done.push_back("sleep " + std::to_string(d.count()));
    clock.advance(d);
  }
};

struct pointerTest : ::testing::Test {
  TempState state;
  pointerDesk desk;
  std::vector<lines>& screens = desk.screens;
  size_t& readings = desk.readings;
  steps& done = desk.done;
  bool& stopAfterReading = desk.stopAfterReading;
  bool& stopped = desk.stopped;
  int& ownFrom = desk.ownFrom;
  toolKit kit{desk, desk.clock, [this](Clock::SteadyTime) { return stopped; }};
  desktopApp app{"Jotter", "org.example.jotter", 4101, true, ""};
  caller who{"a test", "", "key-1"};

  pointerTest() {
    desk.windowList = R"([{"id":7,"frame":[200,100,800,600]}])";
    desk.picture = pngHeader(1600, 1200);
  }
  std::string call(Result<json::Value> (*tool)(toolKit&, const caller&, const desktopApp&,
                                               const desktopArgs&),
                   const desktopArgs& args) {
    auto r = tool(kit, who, app, args);
    return r.ok() ? json::write(*r) : "error: " + r.error().message();
  }
};

TEST_F(pointerTest, ClickAtAScreenPoint) {
  desktopArgs a;
  a.X = 300;
  a.Y = 200;
  a.Click = "   ";  // blanks only: ignored
  EXPECT_EQ(call(desktopClick, a),
            R"({"app":"Jotter","changed":false,"clicked":[300,200],"settled":true})");
  EXPECT_EQ(done, (steps{"click 300,200 left 1", "sleep 350"}));
  EXPECT_EQ(readings, 3u) << "before, and two that agree";
}

TEST_F(pointerTest, ClickOnWordsChangesTheScreenAndSettles) {
  screens = {{lineAt("Save", 100, 200)}, {lineAt("Save", 100, 200)}, {lineAt("Saved", 100, 200)}};
  desktopArgs a;
  a.Click = "save";
  a.Double = true;
  a.Right = true;
  // The centre of [100, 200, 40, 20] is pixel (120, 210): point (260, 205).
  EXPECT_EQ(call(desktopClick, a),
            R"({"app":"Jotter","changed":true,"clicked":[260,205],"settled":true})");
  EXPECT_EQ(done, (steps{"click 260,205 right 2", "sleep 350"}));
}

TEST_F(pointerTest, ClickThatKeepsChangingIsNotSettled) {
  for (int i = 0; i < 40; ++i) screens.push_back({lineAt("tick " + std::to_string(i), 0, 0)});
  desktopArgs a;
  EXPECT_EQ(call(desktopClick, a),
            R"({"app":"Jotter","changed":true,"clicked":[0,0],"settled":false})");
  EXPECT_EQ(std::count(done.begin(), done.end(), "sleep 350"), 9) << "3 s of 350 ms pauses";
}

TEST_F(pointerTest, ClickRefusals) {
  desktopArgs a;
  a.InShot = true;
  EXPECT_EQ(call(desktopClick, a),
            "error: take desktop_screenshot first: in_screenshot points are on the last one");

  desktopArgs b;
  b.Click = "Export";
  EXPECT_EQ(call(desktopClick, b), "error: \"Export\" is not on screen; it reads: ");

  // The point comes to lie on a banner while the screen is read: refused
  // right before the click.
  ownFrom = 1;
  desktopArgs c;
  c.X = 10;
  c.Y = 20;
  EXPECT_EQ(call(desktopClick, c),
            "error: that point (10, 20) is on Ovrin Pallix's own window: it cannot be clicked by "
            "these tools");
  stopAfterReading = true;
  ownFrom = -1;
  EXPECT_EQ(call(desktopClick, c), "error: stopped by the person");
  for (const auto& s : done) EXPECT_EQ(s.rfind("click", 0), std::string::npos) << s;

  // An app that will not come to the front is not clicked in.
  stopAfterReading = false;
  stopped = false;
  desk.staysBehind = true;
  EXPECT_EQ(call(desktopClick, c).rfind("error: Jotter would not stay in front", 0), 0u);
  for (const auto& s : done) EXPECT_EQ(s.rfind("click", 0), std::string::npos) << s;
  desk.staysBehind = false;
}

TEST_F(pointerTest, WaitForWordsToAppearOrGo) {
  screens = {{},
             {lineAt("Loading", 0, 0)},
             {lineAt("Loading", 0, 0), lineAt("Done", 0, 30)},
             {lineAt("Done", 0, 30)}};
  desktopArgs a;
  a.Text = "done";
  EXPECT_EQ(call(desktopWait, a), R"({"shown":"done"})");
  EXPECT_EQ(readings, 3u);
  EXPECT_EQ(done, (steps{"sleep 400", "sleep 400"}));

  readings = 0;
  desktopArgs b;
  b.Gone = "loading";
  EXPECT_EQ(call(desktopWait, b), R"({"gone":"loading"})") << "not on the first screen";
  readings = 1;
  EXPECT_EQ(call(desktopWait, b), R"({"gone":"loading"})");
  EXPECT_EQ(readings, 4u);

  readings = 1;
  desktopArgs both;
  both.Text = "Done";
  both.Gone = "Loading";
  EXPECT_EQ(call(desktopWait, both), R"({"gone":"Loading","shown":"Done"})");
  EXPECT_EQ(readings, 4u);
}

TEST_F(pointerTest, WaitTimesOutAndStops) {
  struct testCase {
    int64_t seconds;
    std::string text, gone, error;
  };
  screens = {{lineAt("Loading", 0, 0)}};
  const testCase cases[] = {
      {0, "Done", "", "error: \"Done\" did not appear within 20s"},
      {-5, "Done", "", "error: \"Done\" did not appear within 20s"},
      {91, "Done", "", "error: \"Done\" did not appear within 20s"},
      {90, "Done", "", "error: \"Done\" did not appear within 1m30s"},
      {1, "", "Loading", "error: \"Loading\" was still on screen after 1s"},
  };
  for (const auto& c : cases) {
    done.clear();
    desktopArgs a;
    a.Seconds = c.seconds;
    a.Text = c.text;
    a.Gone = c.gone;
    EXPECT_EQ(call(desktopWait, a), c.error);
    const int64_t longest = c.seconds >= 1 && c.seconds <= 90 ? c.seconds : 20;
    EXPECT_EQ(std::count(done.begin(), done.end(), "sleep 400"), (longest * 1000 + 399) / 400)
        << c.seconds;
  }
  stopAfterReading = true;
  desktopArgs a;
  a.Text = "Done";
  EXPECT_EQ(call(desktopWait, a), "error: stopped by the person");
}

TEST_F(pointerTest, WaitWithNeitherSettles) {
  EXPECT_EQ(call(desktopWait, desktopArgs{}), R"({"settled":true,"words":1})");
  screens = {{lineAt("a", 0, 0), lineAt("b", 0, 30)}};
  EXPECT_EQ(call(desktopWait, desktopArgs{}), R"({"settled":true,"words":2})");
}

TEST_F(pointerTest, DragsAndLongPresses) {
  desk.lines = {};
  screens = {
      {lineAt("Photo one", 100, 100), lineAt("Photo two", 100, 300), lineAt("Bin", 600, 500)}};
  desktopArgs a;
  a.FromText = "photo";
  a.ToText = "bin";
  a.Nth = 1;
  a.HoldMs = -4;  // below 1: the bridge's own hold
  // "photo" [100,300,50,20] centres at pixel (125, 310); "bin" [600,500,30,20] at (615, 510).
  EXPECT_EQ(call(desktopDrag, a), R"({"from":[262.5,255],"settled":true,"to":[507.5,355]})");
  EXPECT_NE(std::find(done.begin(), done.end(), "drag 262.5,255 to 507.5,355 hold -4"), done.end());

  // A hold past the bound is refused before anything is looked at or posted.
  for (int64_t hold : {int64_t{10001}, int64_t{15000}, int64_t{1} << 40}) {
    done.clear();
    a.HoldMs = hold;
    EXPECT_EQ(call(desktopDrag, a),
              "error: hold_ms is at most 10000 (ten seconds), not " + std::to_string(hold));
    EXPECT_TRUE(done.empty()) << "the app is not touched";
  }
  a.HoldMs = 10000;
  EXPECT_EQ(call(desktopDrag, a), R"({"from":[262.5,255],"settled":true,"to":[507.5,355]})");

  done.clear();
  desktopArgs press;
  press.From = {400, 300};
  press.To = {1, 2, 3};  // not two numbers: the press stays in place
  press.HoldMs = 800;
  EXPECT_EQ(call(desktopDrag, press), R"({"from":[400,250],"settled":true,"to":[400,250]})");
  EXPECT_EQ(done[0], "drag 400,250 to 400,250 hold 800");

  desktopArgs lost;
  lost.FromText = "nowhere";
  EXPECT_EQ(call(desktopDrag, lost).rfind("error: from: \"nowhere\" is not on screen", 0), 0u);
  desktopArgs lostEnd;
  lostEnd.From = {1, 1};
  lostEnd.ToText = "nowhere";
  EXPECT_EQ(call(desktopDrag, lostEnd).rfind("error: to: \"nowhere\" is not on screen", 0), 0u);
  desktopArgs nothing;
  EXPECT_EQ(
      call(desktopDrag, nothing),
      "error: from: name the point by words on screen, or as [x, y] pixels on the last screenshot");
}

TEST_F(pointerTest, HoverWaitsThenReads) {
  screens = {{lineAt("Help", 100, 100)},
             {lineAt("Help", 100, 100), lineAt("Opens the manual", 100, 130)}};
  desktopArgs a;
  a.Click = "help";
  auto r = call(desktopHover, a);
  EXPECT_EQ(r.rfind(R"({"at":[260,155],"text":[{"text":"Help")", 0), 0u) << r;
  EXPECT_NE(r.find("Opens the manual"), std::string::npos) << r;
  EXPECT_EQ(done, (steps{"hover 260,155", "sleep 900"}));
}

// A point on no screen is refused before the app is brought forward or
// anything is posted, whichever tool and however it was named: screen
// points, or pixels of the last screenshot once converted.
TEST_F(pointerTest, PointsOnNoScreenAreRefusedAndNothingIsPosted) {
  desk.screenList = {{0, 0, 1440, 900, 2}, {-1280, -200, 1280, 800, 1}};
  ASSERT_TRUE(kit.shots.look(who, app, false).ok());  // pixels are half points from (200, 100)
  const std::string screensAre =
      " lies on no screen; the screens are (0, 0, 1440, 900) and (-1280, -200, 1280, 800) (x, "
      "y, width, height in points)";
  using tool =
      Result<json::Value> (*)(toolKit&, const caller&, const desktopApp&, const desktopArgs&);
  struct testCase {
    const char* what;
    tool run;
    desktopArgs args;
    std::string refusal;  // empty: carried out
  };
  const auto at = [](double x, double y, bool inShot = false) {
    desktopArgs a;
    a.X = x;
    a.Y = y;
    a.InShot = inShot;
    return a;
  };
  const auto fromTo = [](std::vector<double> from, std::vector<double> to) {
    desktopArgs a;
    a.From = std::move(from);
    a.To = std::move(to);
    return a;
  };
  const testCase cases[] = {
      {"far away", desktopClick, at(1e300, 1e300), "that point (1e+300, 1e+300)" + screensAre},
      {"the right edge", desktopClick, at(1440, 10), "that point (1440, 10)" + screensAre},
      {"below the second screen", desktopClick, at(-5, 650), "that point (-5, 650)" + screensAre},
      {"a pixel far off", desktopClick, at(100000, 10, true),
       "that point (50200, 105)" + screensAre},
      {"to far off", desktopDrag, fromTo({10, 10}, {1e300, -1e300}),
       "to: that point (5e+299, -5e+299)" + screensAre},
      {"from far off", desktopDrag, fromTo({-1e7, 10}, {10, 10}),
       "from: that point (-4999800, 105)" + screensAre},
      {"hover", desktopHover, fromTo({10, -1e6}, {}), "that point (205, -499900)" + screensAre},
      {"scroll", desktopScroll, fromTo({1e9, 1e9}, {}),
       "that point (500000200, 500000100)" + screensAre},
      {"the second screen", desktopClick, at(-1280, -200), ""},
      {"the last point of the first", desktopClick, at(1439.5, 899.5), ""},
      {"a drag across both", desktopDrag, fromTo({10, 10}, {-2000, 10}), ""},
  };
  for (const testCase& c : cases) {
    done.clear();
    const std::string answer = call(c.run, c.args);
    if (c.refusal.empty()) {
      EXPECT_EQ(answer.rfind("error", 0), std::string::npos) << c.what << ": " << answer;
      EXPECT_FALSE(done.empty()) << c.what;
    } else {
      EXPECT_EQ(answer, "error: " + c.refusal) << c.what;
      EXPECT_TRUE(done.empty()) << c.what << ": nothing posted";
    }
  }
}

TEST(ScrollBy, DirectionsAndAmounts) {
  struct testCase {
    const char* direction;
    int64_t amount, dx, dy;
  };
  const testCase cases[] = {
      {"", 0, 0, 600},        {" Up ", 0, 0, -600},       {"down", -5, 0, 600},
      {"left", 250, -250, 0}, {"RIGHT", 20000, 20000, 0},
  };
  for (const auto& c : cases) {
    auto s = scrollBy(c.direction, c.amount);
    ASSERT_TRUE(s.ok()) << c.direction;
    EXPECT_EQ(s->dx, c.dx) << c.direction;
    EXPECT_EQ(s->dy, c.dy) << c.direction;
  }
  EXPECT_EQ(scrollBy(" sideways", 0).error().message(),
            "direction is up, down, left or right, not \" sideways\"");
  EXPECT_EQ(scrollBy("down", 20001).error().message(), "amount is at most 20000 pixels, not 20001");
  EXPECT_EQ(scrollBy("up", int64_t{1} << 33).error().message(),
            "amount is at most 20000 pixels, not 8589934592");
}

TEST_F(pointerTest, ScrollOnceAtTheMiddleOrAPoint) {
  desktopArgs a;
  a.Amount = 250;
  a.Direction = "left";
  EXPECT_EQ(call(desktopScroll, a), R"({"at":[600,400],"scrolled":[-250,0],"text":[]})");
  EXPECT_EQ(done, (steps{"scroll 600,400 by -250,0", "sleep 350"}));
  done.clear();
  desktopArgs b;
  b.From = {400, 300};
  EXPECT_EQ(call(desktopScroll, b).rfind(R"({"at":[400,250],"scrolled":[0,600])", 0), 0u);

  desktopArgs bad;
  bad.Direction = "sideways";
  done.clear();
  EXPECT_EQ(call(desktopScroll, bad),
            "error: direction is up, down, left or right, not \"sideways\"");
  EXPECT_TRUE(done.empty()) << "the app is not touched";

  desktopArgs far;
  far.Amount = 25000;
  EXPECT_EQ(call(desktopScroll, far), "error: amount is at most 20000 pixels, not 25000");
  EXPECT_TRUE(done.empty()) << "the app is not touched";
}

TEST_F(pointerTest, ScrollUntilWordsShow) {
  screens = {{}, {}, {}, {}, {lineAt("Row 40", 10, 500)}};  // the first shows where the middle is
  desktopArgs a;
  a.Until = "row 40";
  EXPECT_EQ(call(desktopScroll, a), R"({"at":[10,500,60,20],"shown":"row 40","turns":3})");
  EXPECT_EQ(std::count(done.begin(), done.end(), "scroll 600,400 by 0,600"), 3);

  readings = 4;
  EXPECT_EQ(call(desktopScroll, a), R"({"at":[10,500,60,20],"shown":"row 40","turns":0})");
}

TEST_F(pointerTest, ScrollUntilGivesUpAfterTwentyAndStops) {
  desktopArgs a;
  a.Until = "Row 99";
  a.Direction = "UP";
  EXPECT_EQ(call(desktopScroll, a),
            "error: \"Row 99\" did not come into view after 20 scrolls up; it may be in another "
            "pane, or the other way");
  EXPECT_EQ(std::count(done.begin(), done.end(), "scroll 600,400 by 0,-600"), 20);
  EXPECT_EQ(readings, 22u) << "the middle, then 21 readings";

  done.clear();
  a.Direction = "";
  stopAfterReading = true;
  EXPECT_EQ(call(desktopScroll, a), "error: stopped by the person");
  EXPECT_EQ(std::count(done.begin(), done.end(), "scroll 600,400 by 0,600"), 0);

  // A pill comes up under the point during the search: no scroll lands on it.
  stopAfterReading = false;
  stopped = false;
  ownFrom = 3;
  done.clear();
  EXPECT_EQ(call(desktopScroll, a),
            "error: that point (600, 400) is on Ovrin Pallix's own window: it cannot be clicked by "
            "these tools");
  EXPECT_EQ(std::count(done.begin(), done.end(), "scroll 600,400 by 0,600"), 2);
}

}  // namespace
}  // namespace pallix
