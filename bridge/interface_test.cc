// The qv_ interface over a simulated desktop, with the process's main queue
// running on a thread of this test binary (its "main thread").
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/qv.h"
#include "bridge/settings.h"
#include "bridge/testing/test_loop.h"
#include "common/json.h"
#include "platform/main_queue.h"

namespace {

using namespace pallix;
using namespace pallix::testing;

std::string take(char* answer) {
  std::string out(answer);
  std::free(answer);  // the caller owns every JSON answer
  return out;
}

// Waits for the main queue to run everything queued so far.
void drain() {
  platform::mainQueue().runSync([] {});
}

TEST(Apps, RegularAppsOnlyWithAllFiveMembers) {
  install(R"({"apps": [
    {"name": "A", "bundle": "x.a", "pid": 10, "path": "/A.app"},
    {"pid": 11},
    {"name": "Acc", "pid": 12, "policy": "accessory"},
    {"name": "Bg", "pid": 13, "policy": "prohibited"}], "active": 10})");
  Result<json::Value> apps = json::parse(take(qv_apps()));
  ASSERT_TRUE(apps.ok());
  EXPECT_EQ(json::write(*apps),
            R"([{"bundle":"x.a","front":true,"name":"A","path":"/A.app","pid":10},)"
            R"({"bundle":"","front":false,"name":"","path":"","pid":11}])");
}

TEST(Apps, ActivateMovesTheFront) {
  install(
      R"({"apps": [{"pid": 10}, {"pid": 11}, {"pid": 12, "policy": "prohibited"}], "active": 10})");
  EXPECT_EQ(qv_activate(11), 1);
  EXPECT_EQ(qv_activate(99), 0);
  EXPECT_EQ(qv_activate(12), 0);
  EXPECT_NE(take(qv_apps()).find(R"("front":true,"name":"","path":"","pid":11)"),
            std::string::npos);
}

TEST(Sonel, NoneSeveralAndRestarted) {
  install(R"({"apps": [{"pid": 10}]})");
  EXPECT_EQ(qv_sonel_pid(), 0);
  platform::SceneDesktop d = install(R"({"apps": [
    {"pid": 10}, {"pid": 21, "bundle": "com.tolv.sonel"}, {"pid": 20, "bundle": "com.tolv.sonel"}]})");
  EXPECT_EQ(qv_sonel_pid(), 21);  // the first the workspace lists
  json::Value again =
      d.handle(json::parse(R"({"do": "restart", "bundle": "com.tolv.sonel"})").value());
  ASSERT_TRUE(again.findExact("ok")->asBool()) << json::write(again);
  EXPECT_NE(again.findExact("pid")->asInt(), 21);
  EXPECT_EQ(qv_sonel_pid(), 20);  // the restarted one is listed last
}

TEST(Permissions, PromptAndRequestRules) {
  struct Case {
    const char* state;
    int first, second;  // answers of two calls that ask
    int prompts;        // prompts shown by the two asking calls
  } cases[] = {{"granted", 1, 1, 0}, {"missing", 0, 0, 2}, {"on request", 0, 1, 1}};
  for (const Case& c : cases) {
    std::string scene = std::string(R"({"accessibility": ")") + c.state +
                        R"(", "screen_recording": ")" + c.state + R"("})";
    platform::SceneDesktop d = install(scene.c_str());
    EXPECT_EQ(qv_trusted(0), c.first) << c.state;  // prompt 0 never prompts nor grants
    EXPECT_EQ(qv_trusted(0), c.first) << c.state;
    EXPECT_EQ(qv_trusted(1), c.first) << c.state;
    EXPECT_EQ(qv_trusted(1), c.second) << c.state;
    EXPECT_EQ(qv_screen_ok(0), c.first) << c.state;
    EXPECT_EQ(qv_screen_ok(1), c.first) << c.state;  // a request shows only later
    EXPECT_EQ(qv_screen_ok(0), c.second) << c.state;
    json::Value state;
    platform::mainQueue().runSync([&] { state = d.state(); });
    const json::Value& perms = *state.findExact("permissions");
    EXPECT_EQ(perms.findExact("prompts")->asInt(), c.prompts) << c.state;
    EXPECT_EQ(perms.findExact("requests")->asInt(), c.first ? 0 : 1) << c.state;
  }
}

TEST(Settings, OnlyTheExactWordsCount) {
  struct Case {
    const char* appearance;
    platform::Appearance want;
  } appearances[] = {{"dark", platform::Appearance::dark},
                     {"light", platform::Appearance::light},
                     {"Dark", platform::Appearance::system},
                     {"dark ", platform::Appearance::system},
                     {"", platform::Appearance::system}};
  for (const Case& c : appearances) {
    setenv("OVRIN_PALLIX_APPEARANCE", c.appearance, 1);
    EXPECT_EQ(bridge::forcedAppearance(), c.want) << c.appearance;
  }
  unsetenv("OVRIN_PALLIX_APPEARANCE");
  EXPECT_EQ(bridge::forcedAppearance(), platform::Appearance::system);

  const std::pair<const char*, bridge::Sharing> capturable[] = {{"1", bridge::Sharing::readOnly},
                                                                {"true", bridge::Sharing::none},
                                                                {"01", bridge::Sharing::none},
                                                                {"", bridge::Sharing::none}};
  for (const auto& [word, want] : capturable) {
    setenv("OVRIN_PALLIX_CAPTURABLE", word, 1);
    EXPECT_EQ(bridge::qv_sharing(), want) << word;
  }
  unsetenv("OVRIN_PALLIX_CAPTURABLE");
}

TEST(Clipboard, RoundTripAndEmpty) {
  install(R"({})");
  EXPECT_EQ(take(qv_clip_get()), R"({"text":""})");
  qv_clip_set("a/b");
  EXPECT_EQ(take(qv_clip_get()), R"({"text":"a\/b"})");
  qv_clip_set("");
  EXPECT_EQ(take(qv_clip_get()), R"({"text":""})");
}

TEST(Pending, FixedNothingAnswersAreOwnedJson) {
  install(R"({})");
  EXPECT_EQ(take(qv_tree(1, -1, 3, 10)), R"({"nodes":[],"windows":0})");
  EXPECT_EQ(take(qv_act(1, "0.1", "press", "")),
            R"({"error":"nothing is at 0.1 any more: read the tree again","ok":false})");
  EXPECT_EQ(take(qv_window_list(1)), "[]");
  EXPECT_EQ(take(qv_ocr("/nonexistent.png")), "[]");
  EXPECT_EQ(take(qv_ocr_region("/nonexistent.png", 0, 0, 1, 1, 3)), "[]");
}

// A desktop whose reads fail: the interface still answers with owned
// "null" JSON and 0, and nothing escapes into the caller.
TEST(Failures, GiveNullJsonAndZero) {
  platform::installScene(R"({"apps": [{"pid": 5}]})", platform::Reads::fail);
  EXPECT_EQ(take(qv_apps()), "null");
  EXPECT_EQ(take(qv_clip_get()), "null");
  EXPECT_EQ(qv_sonel_pid(), 0);
  EXPECT_EQ(qv_trusted(1), 0);
}

TEST(Queued, WorkRunsInCallOrderAndCopiesItsTexts) {
  platform::SceneDesktop d = install(R"({"person": {"banner": null}})");
  {
    std::string text = "first";
    qv_overlay_pill(text.c_str());
    text = "second";  // the bridge copied the first text already
    qv_overlay_pill(text.c_str());
    text.assign(100, 'x');
  }
  qv_overlay_pill("");
  qv_overlay_pill("third");
  drain();
  json::Value state;
  platform::mainQueue().runSync([&] { state = d.state(); });
  std::string windows = json::write(*state.findExact("windows"));
  EXPECT_NE(windows.find(R"("kind":"pill","visible":true)"), std::string::npos) << windows;
  EXPECT_NE(windows.find(R"("third")"), std::string::npos) << windows;
  EXPECT_EQ(windows.find(R"("second")"), std::string::npos) << windows;
}

TEST(OwnWindowAt, FromTheMainThreadAndFromOthers) {
  install(R"({"screens": [{"frame": [0, 0, 1000, 800], "visible": [0, 20, 1000, 780]}]})");
  qv_overlay_pill("working");  // 380 x 36 centred, 10 below the visible top
  qv_frame_show(1);            // the glow ignores the mouse
  drain();
  struct Case {
    double x, y;
    int want;
  } cases[] = {{310, 30, 1}, {690, 66, 1}, {309.9, 40, 0}, {500, 66.1, 0}, {5, 5, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(qv_own_window_at(c.x, c.y), c.want) << c.x << "," << c.y;
    int on_main = -1;
    platform::mainQueue().runSync([&] { on_main = qv_own_window_at(c.x, c.y); });
    EXPECT_EQ(on_main, c.want) << c.x << "," << c.y;
  }
  qv_overlay_pill("");
  qv_frame_show(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // faded out
  EXPECT_EQ(qv_own_window_at(310, 30), 0);
}

}  // namespace

// The service's side of the callbacks, as these tests see them.
extern "C" {
void goPallixStop(void) {
  pallix::testing::noteThread();
  std::lock_guard<std::mutex> lock(pallix::testing::calls.mu);
  pallix::testing::calls.pallix_stops++;
}
void goPillStop(void) {
  pallix::testing::noteThread();
  std::lock_guard<std::mutex> lock(pallix::testing::calls.mu);
  pallix::testing::calls.pill_stops++;
}
void goBannerAnswer(int ident, const char* word) {
  pallix::testing::noteThread();
  std::lock_guard<std::mutex> lock(pallix::testing::calls.mu);
  pallix::testing::calls.answers.emplace_back(ident, word);
  pallix::testing::calls.cv.notify_all();
}
}
