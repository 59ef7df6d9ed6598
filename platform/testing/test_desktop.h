// Simulated desktops for tests, made from scene text and installed as the
// process's desktop (so desktop(), accessibility(), events(), windowServer()
// and ownWindows() all answer from them).
//
// TestDesktop, for the life of the fixture:
//
//   TestDesktop desk(R"({"apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
//     "windows": [{"number": 1, "frame": [0, 30, 400, 300], "children": [
//       {"id": "ok", "role": "AXButton", "frame": [10, 60, 80, 24], "actions": ["AXPress"],
//        "on": {"AXPress": [{"do": "set", "target": "ok", "text": "done"}]}}]}]}],
//     "active": 501})");
//   platform::events().post(...);                   // as the program would
//   desk.settle();                                  // the main thread caught up
//   EXPECT_EQ(desk.element("x.jotter", "ok")["value"], "done");
//   EXPECT_TRUE(desk.journal().back().event.synthesized);
//   desk.ask(R"({"do": "press", "window": "banner", "control": "allow"})");  // as the person
//
// What it sets up:
// - The process's main queue runs on a thread of its own, started once per
//   process and left running (unless a test binary already runs it). That
//   thread is "the main thread": touch views and own windows through
//   mainQueue().runSync. Do not mix with a binary that runs the queue on its
//   first thread itself.
// - The desktop's control channel listens in a temporary state folder, and
//   OVRIN_PALLIX_STATE names that folder, so stand-in programs the test
//   starts (screencapture, osascript) reach this desktop.
// - On destruction the channel closes, the desktop before it is put back,
//   OVRIN_PALLIX_STATE is restored and the folder removed.
//
// One TestDesktop at a time per process.
//
// installScene, for binaries that run the main queue themselves: the desktop
// stays until the next one is installed, and the SceneDesktop it answers
// reaches it in the meantime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/desktop.h"
#include "platform/journal.h"
#include "platform/render.h"
#include "platform/scene.h"

namespace pallix::platform {

class ControlChannel;
class SimDesktop;  // the platform's own tests see it whole (sim_desktop.h)

class TestDesktop {
 public:
  // Throws std::runtime_error with the scene's fault when it does not read.
  explicit TestDesktop(std::string_view scene_json);
  explicit TestDesktop(Scene scene);
  ~TestDesktop();

  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  SimDesktop& desktop() { return *desktop_; }
  SimDesktop* operator->() { return desktop_; }
  const std::string& stateDir() const { return dir_; }

  // Waits until the main thread has run everything queued before the call
  // (input for the program's windows is delivered there).
  void settle();

  // Settles, then polls until done() holds or the time is up; answers
  // done() at the end. For effects with "after" and the person's answers.
  bool waitFor(const std::function<bool()>& done, double seconds = 5);

  // One request over the control channel, as a stand-in program sends it;
  // the reply (a failure to reach the channel reads {"ok": false, ...}).
  json::Value ask(std::string_view request);
  json::Value askValue(const json::Value& request);

  // The desktop's state, as the "state" request answers it.
  json::Value state();

  // The journal's entries after seq, oldest first.
  std::vector<JournalEntry> journal(uint64_t since = 0);

  // The element with this scene id as it is now (members as the "element"
  // request answers: pid, element, id, role, title, value, enabled, focused,
  // frame, offset, valid, actions, settable); throws when there is none.
  json::Value element(const std::string& bundle, const std::string& id);

  // A member of an element as text ("" when absent or not a text).
  std::string text(const std::string& bundle, const std::string& id, std::string_view member);

  // What the screen shows now (window 0) or one app window, as the renderer
  // takes it; nullopt when there is no such window.
  std::optional<Picture> picture(int window = 0);

 private:
  std::string dir_;
  std::optional<std::string> old_state_;
  SimDesktop* desktop_ = nullptr;
  std::unique_ptr<Desktop> previous_;
  std::unique_ptr<ControlChannel> channel_;
};

// A simulated desktop installed by installScene. Any thread.
class SceneDesktop {
 public:
  explicit SceneDesktop(SimDesktop* d) : d_(d) {}
  // One control request (press, click, key, set, state, events, ...),
  // answered in process as the control channel would answer it.
  json::Value handle(const json::Value& request);
  json::Value state();
  std::vector<JournalEntry> journal(uint64_t since = 0);

 private:
  SimDesktop* d_;
};

// What an installed desktop does beyond its scene.
enum class Reads {
  work,
  // The app list, the pasteboard and the trust check throw, as a desktop
  // that went away would.
  fail,
};

// Installs a simulated desktop made from scene text as the process's desktop,
// on the main queue (which the caller runs on a thread of its own). Throws
// std::runtime_error with the scene's fault when it does not read.
SceneDesktop installScene(std::string_view scene_json, Reads reads = Reads::work);

}  // namespace pallix::platform
