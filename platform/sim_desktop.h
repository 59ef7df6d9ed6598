// The simulated desktop: the Linux implementation of Desktop. It starts from
// a scene and changes as the program and the simulated person act on it.
// Tests act as the person through `handle` (reached over the control
// channel): press a control of the program's windows, restart an app,
// change a permission, read the state.
//
// State of the apps, permissions and pasteboard is guarded by one mutex (any
// thread may ask); the program's own windows are touched on the main thread
// only, like real windows.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "platform/control_channel.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"
#include "platform/scene.h"

namespace pallix::platform {

class SimDesktop : public Desktop {
 public:
  explicit SimDesktop(Scene scene, MainQueue& queue = mainQueue());

  std::vector<App> apps() const override;
  int activePid() const override;
  bool activate(int pid) override;
  bool accessibilityTrusted(bool prompt) override;
  bool screenCaptureAllowed() const override;
  void requestScreenCapture() override;
  std::optional<std::string> pasteboardText() const override;
  void setPasteboardText(const std::string& text) override;
  std::vector<Screen> screens() const override;
  [[noreturn]] void runEventLoop() override;
  void setAppearance(Appearance a) override;
  int addWindow(OwnWindow w) override;
  OwnWindow* window(int id) override;
  std::vector<int> windowIds() const override;
  void windowChanged(int id) override;
  void closeWindow(int id) override;

  // --- the person and the tests ---

  // Main thread: presses the control (by id, else by title) of the topmost
  // visible window of this kind.
  Error press(const std::string& kind, const std::string& control);
  // Any thread: restarts the first app with this bundle id under a new pid
  // (listed last, like a fresh launch); returns the new pid.
  Result<int> restart(const std::string& bundle);
  // Any thread: "accessibility" or "screen".
  Error setPermission(const std::string& which, Permission p);
  // Main thread: apps, permissions (with how often each was asked for),
  // pasteboard, appearance and the program's windows.
  json::Value state() const;
  // Main thread: one control-channel request (a JSON object with "do") and
  // its reply {"ok": true, ...} or {"ok": false, "error": sentence}.
  json::Value handle(const json::Value& request);

 private:
  void personNotices(int id);  // schedules the person's answer to a new banner

  MainQueue& queue_;
  const std::vector<Screen> screens_;
  const Person person_;

  mutable std::mutex mu_;
  std::vector<App> apps_;          // guarded by mu_
  int active_pid_;                 // guarded by mu_
  int next_pid_;                   // guarded by mu_
  Permission accessibility_;       // guarded by mu_
  Permission screen_;              // guarded by mu_
  int prompts_ = 0;                // accessibility prompts shown; guarded by mu_
  int requests_ = 0;               // screen recording requests; guarded by mu_
  std::optional<std::string> pasteboard_;  // guarded by mu_

  // Main thread only.
  Appearance appearance_ = Appearance::system;
  std::map<int, OwnWindow> windows_;
  std::set<int> noticed_;  // banners the person has already planned to answer
  int next_window_ = 1;
};

}  // namespace pallix::platform
