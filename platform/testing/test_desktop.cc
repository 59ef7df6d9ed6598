/*
 * Installs simulated desktops, built from scene text, as the process's desktop for tests.
 * TestDesktop starts the main queue once per process, points OVRIN_PALLIX_STATE at a fresh
 * temporary folder, swaps its SimDesktop in on the main queue and then opens a control channel;
 * its destructor undoes these steps in reverse order. installScene swaps a desktop in without
 * restoring anything and returns a SceneDesktop that forwards to it. With Reads::fail that desktop
 * is a FailingReads, whose app list, pasteboard and trust check throw.
 */
#include "platform/testing/test_desktop.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/testing/bounded_wait.h"
#include "platform/control_channel.h"
#include "platform/main_queue.h"
#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

Scene parsed(std::string_view scene_json) {
  Result<Scene> scene = parseScene(scene_json);
  if (!scene.ok()) throw std::runtime_error(scene.error().message());
  return std::move(scene).value();
}

void startMainQueue() {
  static std::once_flag once;
  std::call_once(once, [] {
    // call_once keeps a second fixture from starting a second runner, and a queue that already
    // runs is left as it is.
    if (mainQueue().running()) return;
    std::promise<void> started;
    std::thread([] { mainQueue().run(); }).detach();
    // The posted task runs only once the detached thread is inside run(), so waiting on its
    // promise through getWithin confirms the queue is live before any fixture uses it.
    mainQueue().post([&] { started.set_value(); });
    getWithin(started.get_future(), "the main queue to run");
  });
}

class FailingReads : public SimDesktop {
 public:
  using SimDesktop::SimDesktop;
  std::vector<App> apps() const override { throw std::runtime_error("gone"); }
  std::optional<std::string> pasteboardText() const override { throw std::runtime_error("gone"); }
  bool accessibilityTrusted(bool) override { throw std::runtime_error("gone"); }
};

}  // namespace

TestDesktop::TestDesktop(std::string_view scene_json) : TestDesktop(parsed(scene_json)) {}

TestDesktop::TestDesktop(Scene scene) {
  startMainQueue();
  std::string pattern = (std::filesystem::temp_directory_path() / "pallix-desk-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern then holds the name of the folder it created.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the desktop");
  dir_ = pattern;
  // Saved so that the destructor can restore it, or unset the variable when there was no earlier
  // value.
  if (const char* old = std::getenv("OVRIN_PALLIX_STATE")) old_state_ = old;
  ::setenv("OVRIN_PALLIX_STATE", dir_.c_str(), 1);
  // Made on the main thread, where the program's windows are drawn too.
  mainQueue().runSync([&] {
    platform::desktop();  // the desktop before, made now if it was not yet
    auto d = std::make_unique<SimDesktop>(std::move(scene));
    desktop_ = d.get();
    // previous_ keeps the replaced desktop for the destructor to put back; desktop_ is only a
    // borrowed pointer to the new one.
    previous_ = replaceDesktop(std::move(d));
  });
  // Served only after the swap, so any request arriving on the channel reaches the new desktop.
  auto channel = desktop_->serveControl(controlSocketPath());
  if (!channel.ok()) throw std::runtime_error(channel.error().message());
  channel_ = std::move(channel).value();
}

TestDesktop::~TestDesktop() {
  // Closed before the swap back, so requests stop arriving before the earlier desktop returns.
  channel_.reset();
  mainQueue().runSync([&] { replaceDesktop(std::move(previous_)); });
  if (old_state_) {
    ::setenv("OVRIN_PALLIX_STATE", old_state_->c_str(), 1);
  } else {
    ::unsetenv("OVRIN_PALLIX_STATE");
  }
  std::error_code ec;
  // The error_code overload is used so a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

void TestDesktop::settle() {
  mainQueue().runSync([] {});
}

bool TestDesktop::waitFor(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Settling before each check lets queued main-thread work land first. done() is tested before
    // the deadline, so even seconds = 0 gives one check.
    settle();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

json::Value TestDesktop::ask(std::string_view request) {
  Result<std::string> reply = askControl(controlSocketPath(), std::string(request));
  // A channel failure and an unreadable reply both fall through to the same {"ok": false, "error":
  // ...} record below.
  Result<json::Value> v = reply.ok() ? json::parse(*reply) : Result<json::Value>(reply.error());
  if (v.ok()) return *v;
  json::Value out = json::Value::ordered();
  out.set("ok", false).set("error", v.error().message());
  return out;
}

json::Value TestDesktop::askValue(const json::Value& request) { return ask(json::write(request)); }

json::Value TestDesktop::state() { return desktop_->state(); }

std::vector<JournalEntry> TestDesktop::journal(uint64_t since) { return desktop_->journal(since); }

json::Value TestDesktop::element(const std::string& bundle, const std::string& id) {
  Result<json::Value> e = desktop_->element(bundle, id);
  if (!e.ok()) throw std::runtime_error(e.error().message());
  return *e;
}

std::string TestDesktop::text(const std::string& bundle, const std::string& id,
                              std::string_view member) {
  json::Value e = element(bundle, id);
  const json::Value* v = e.findExact(member);
  return v && v->isString() ? v->asString() : "";
}

std::optional<Picture> TestDesktop::picture(int window) { return desktop_->picture(window); }

json::Value SceneDesktop::handle(const json::Value& request) { return d_->handle(request); }

json::Value SceneDesktop::state() { return d_->state(); }

std::vector<JournalEntry> SceneDesktop::journal(uint64_t since) { return d_->journal(since); }

SceneDesktop installScene(std::string_view scene_json, Reads reads) {
  Scene scene = parsed(scene_json);
  // Reads::fail picks FailingReads; both kinds are built from the same parsed scene.
  std::unique_ptr<SimDesktop> d = reads == Reads::fail
                                      ? std::make_unique<FailingReads>(std::move(scene))
                                      : std::make_unique<SimDesktop>(std::move(scene));
  SimDesktop* raw = d.get();
  // Swapped on the main thread, the only other thread that uses the desktop.
  mainQueue().runSync([&] { replaceDesktop(std::move(d)); });
  return SceneDesktop(raw);
}

}  // namespace pallix::platform
