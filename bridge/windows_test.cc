// Windows, the own-window test, the clipboard and reveal on a simulated
// desktop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "common/json.h"
#include "platform/main_queue.h"
#include "platform/testing/test_desktop.h"
#include "platform/views.h"

namespace pallix {
namespace {

using platform::TestDesktop;

std::string take(char* answer) {
  std::string out(answer);
  std::free(answer);
  return out;
}

constexpr char kScene[] = R"({
  "screens": [{"frame": [0, 0, 1000, 800], "visible": [0, 25, 1000, 775], "scale": 2},
              {"frame": [1000, 0, 800, 600], "visible": [1000, 0, 800, 600], "scale": 2}],
  "apps": [
    {"name": "Jotter", "bundle": "x.jotter", "pid": 501, "windows": [
      {"number": 11, "title": "Front", "frame": [100, 100, 400, 300]},
      {"number": 12, "frame": [150, 150, 300, 200]},
      {"number": 13, "title": "Palette", "frame": [0, 0, 100, 100], "layer": 3},
      {"number": 14, "title": "Mini", "frame": [0, 30, 200, 200], "minimised": true}]},
    {"name": "Other", "bundle": "x.other", "pid": 502, "windows": [
      {"number": 21, "title": "O/ther", "frame": [0, 30, 50, 50]}]},
    {"name": "Empty", "bundle": "x.empty", "pid": 503}],
  "active": 502,
  "pasteboard": "before"})";

// A window's entry in the desktop's state.
const json::Value* windowIn(const json::Value& state, int number) {
  for (const json::Value& w : state.findExact("stack")->items())
    if (w.findExact("number")->asInt() == number) return &w;
  return nullptr;
}

TEST(WindowList, OnScreenWindowsOfTheNormalLayerOnly) {
  TestDesktop desk(kScene);
  EXPECT_EQ(
      take(qv_window_list(501)),
      R"([{"frame":[100,100,400,300],"id":11,"title":"Front"},{"frame":[150,150,300,200],"id":12,"title":""}])");
  EXPECT_EQ(take(qv_window_list(502)), R"([{"frame":[0,30,50,50],"id":21,"title":"O\/ther"}])");
  EXPECT_EQ(take(qv_window_list(503)), "[]");
  EXPECT_EQ(take(qv_window_list(9999)), "[]");
}

// Frames in screen points and each screen's own scale, the primary first
// even where it is not the leftmost.
TEST(Screens, FramesInScreenPointsAndScalesThePrimaryFirst) {
  TestDesktop desk(R"({
    "screens": [{"frame": [0, 0, 1000, 800], "visible": [0, 25, 1000, 775], "scale": 2},
                {"frame": [1000, -200, 800, 600], "visible": [1000, -200, 800, 600], "scale": 1}],
    "apps": []})");
  EXPECT_EQ(take(qv_screens()),
            R"([{"frame":[0,0,1000,800],"scale":2},{"frame":[1000,-200,800,600],"scale":1}])");
}

TEST(Reveal, UnminimisesRaisesTheFirstAndActivates) {
  TestDesktop desk(kScene);
  EXPECT_EQ(qv_reveal(501), 1);
  json::Value state = desk.state();
  EXPECT_EQ(state.findExact("active")->asInt(), 501);
  const json::Value* mini = windowIn(state, 14);
  ASSERT_NE(mini, nullptr);
  EXPECT_FALSE(mini->findExact("minimised")->asBool());
  // The first of the app's windows is now in front of the other app's.
  std::string listed = take(qv_window_list(501));
  EXPECT_NE(listed.find(R"("id":14)"), std::string::npos) << listed;

  // No windows: nothing raised, still made frontmost and activated.
  EXPECT_EQ(qv_reveal(503), 0);
  EXPECT_EQ(desk.state().findExact("active")->asInt(), 503);
  EXPECT_EQ(qv_reveal(9999), 0);
}

TEST(OwnWindowAt, VisibleWindowsThatTakeTheMouseWithInclusiveEdges) {
  TestDesktop desk(kScene);
  // Frames are bottom-left; the first screen is 800 high, so the pill covers
  // x 300..500, y 60..100 in top-left points.
  std::vector<platform::Window*> made;
  platform::mainQueue().runSync([&] {
    auto add = [&](const char* kind, platform::Rect frame, bool ignores, bool show) {
      auto w = std::make_unique<platform::Window>(kind, frame, 25);
      w->ignoresMouseEvents = ignores;
      platform::Window* added = platform::ownWindows().add(std::move(w));
      if (show) added->orderFront();
      made.push_back(added);
    };
    add(bridge::kWindowOperatingPill, {300, 700, 200, 40}, false, true);
    add(bridge::kWindowGlow, {0, 0, 1000, 800}, true, true);         // ignores the mouse
    add(bridge::kWindowBanner, {600, 400, 100, 100}, false, false);  // not shown
    add(bridge::kWindowMenu, {1100, 500, 100, 100}, false, true);    // on the second screen
  });
  struct {
    double x, y;
    int want;
  } cases[] = {
      {300, 60, 1},     // top-left corner
      {500, 100, 1},    // bottom-right corner
      {300, 100, 1},    // left edge, bottom
      {299.9, 80, 0},   // just left of it: only the glow is there
      {400, 100.1, 0},  // just below
      {650, 350, 0},    // the banner is not shown
      {1150, 250, 1},   // flipped by the first screen's height, not the second's
      {1150, 50, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_own_window_at(c.x, c.y), c.want) << c.x << "," << c.y;
  platform::mainQueue().runSync([&] {
    for (platform::Window* w : made) platform::ownWindows().close(w);
  });
  EXPECT_EQ(qv_own_window_at(300, 60), 0);
}

TEST(Clipboard, PlainTextAndABadTextLeavesItAlone) {
  TestDesktop desk(kScene);
  EXPECT_EQ(take(qv_clip_get()), R"({"text":"before"})");
  qv_clip_set("a/b \"c\"");
  EXPECT_EQ(take(qv_clip_get()), R"({"text":"a\/b \"c\""})");
  qv_clip_set("broken \xff text");  // not UTF-8: the clipboard keeps what it had
  EXPECT_EQ(take(qv_clip_get()), R"({"text":"a\/b \"c\""})");
  qv_clip_set("");
  EXPECT_EQ(take(qv_clip_get()), R"({"text":""})");
}

}  // namespace
}  // namespace pallix
