// A simulated desktop for tests, made from scene text and installed as the
// process's desktop (so desktop(), accessibility(), events(),
// windowServer() and ownWindows() all answer from it) for the life of the
// fixture:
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
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/testing/bounded_wait.h"
#include "platform/control_channel.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"
#include "platform/scene.h"
#include "platform/sim_desktop.h"

namespace pallix::platform {

class TestDesktop {
 public:
  // Throws std::runtime_error with the scene's fault when it does not read.
  explicit TestDesktop(std::string_view scene_json) : TestDesktop(parsed(scene_json)) {}

  explicit TestDesktop(Scene scene) {
    startMainQueue();
    std::string pattern = (std::filesystem::temp_directory_path() / "pallix-desk-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the desktop");
    dir_ = pattern;
    if (const char* old = std::getenv("OVRIN_PALLIX_STATE")) old_state_ = old;
    ::setenv("OVRIN_PALLIX_STATE", dir_.c_str(), 1);
    // Made on the main thread, where the program's windows are drawn too.
    mainQueue().runSync([&] {
      platform::desktop();  // the desktop before, made now if it was not yet
      auto d = std::make_unique<SimDesktop>(std::move(scene));
      desktop_ = d.get();
      previous_ = replaceDesktop(std::move(d));
    });
    auto channel = desktop_->serveControl(controlSocketPath());
    if (!channel.ok()) throw std::runtime_error(channel.error().message());
    channel_ = std::move(channel).value();
  }

  ~TestDesktop() {
    channel_.reset();
    mainQueue().runSync([&] { replaceDesktop(std::move(previous_)); });
    if (old_state_) {
      ::setenv("OVRIN_PALLIX_STATE", old_state_->c_str(), 1);
    } else {
      ::unsetenv("OVRIN_PALLIX_STATE");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  SimDesktop& desktop() { return *desktop_; }
  SimDesktop* operator->() { return desktop_; }
  const std::string& stateDir() const { return dir_; }

  // Waits until the main thread has run everything queued before the call
  // (input for the program's windows is delivered there).
  void settle() { mainQueue().runSync([] {}); }

  // Settles, then polls until done() holds or the time is up; answers
  // done() at the end. For effects with "after" and the person's answers.
  bool waitFor(const std::function<bool()>& done, double seconds = 5) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // One request over the control channel, as a stand-in program sends it;
  // the reply (a failure to reach the channel reads {"ok": false, ...}).
  json::Value ask(std::string_view request) {
    Result<std::string> reply = askControl(controlSocketPath(), std::string(request));
    Result<json::Value> v = reply.ok() ? json::parse(*reply) : Result<json::Value>(reply.error());
    if (v.ok()) return *v;
    json::Value out = json::Value::record();
    out.set("ok", false).set("error", v.error().message());
    return out;
  }
  json::Value askValue(const json::Value& request) { return ask(json::write(request)); }

  // The journal's entries after seq, oldest first.
  std::vector<JournalEntry> journal(uint64_t since = 0) { return desktop_->journal(since); }

  // The element with this scene id as it is now (members as the "element"
  // request answers: pid, element, id, role, title, value, enabled, focused,
  // frame, offset, valid, actions, settable); throws when there is none.
  json::Value element(const std::string& bundle, const std::string& id) {
    Result<json::Value> e = desktop_->element(bundle, id);
    if (!e.ok()) throw std::runtime_error(e.error().message());
    return *e;
  }

  // A member of an element as text ("" when absent or not a text).
  std::string text(const std::string& bundle, const std::string& id, std::string_view member) {
    json::Value e = element(bundle, id);
    const json::Value* v = e.findExact(member);
    return v && v->isString() ? v->asString() : "";
  }

 private:
  static Scene parsed(std::string_view scene_json) {
    Result<Scene> scene = parseScene(scene_json);
    if (!scene.ok()) throw std::runtime_error(scene.error().message());
    return std::move(scene).value();
  }

  static void startMainQueue() {
    static std::once_flag once;
    std::call_once(once, [] {
      if (mainQueue().running()) return;
      std::promise<void> started;
      std::thread([] { mainQueue().run(); }).detach();
      mainQueue().post([&] { started.set_value(); });
      getWithin(started.get_future(), "the main queue to run");
    });
  }

  std::string dir_;
  std::optional<std::string> old_state_;
  SimDesktop* desktop_ = nullptr;
  std::unique_ptr<Desktop> previous_;
  std::unique_ptr<ControlChannel> channel_;
};

}  // namespace pallix::platform
