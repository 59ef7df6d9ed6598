// Runs the native event loop on this process's main thread (as the resident
// app does), drives the bridge from another thread through the service's
// wrappers, acts as the person over the desktop's control channel, and checks
// that each callback arrives on the main thread and that the service's work
// for it runs on another thread while the main thread goes on.
// Exit status 0 when every check holds; 1 with a sentence on stderr otherwise.
#include "service/native_loop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/json.h"
#include "platform/control_channel.h"
#include "service/native.h"

namespace {

using namespace std::chrono_literals;

bool onMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "native loop: %s\n", why.c_str());
  std::_Exit(1);
}

void check(bool ok, const std::string& why) {
  if (!ok) fail(why);
}

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::string answer;  // guarded by mu
  bool answer_on_main = false;
  std::string stop;  // source of the last Stop task, guarded by mu
  bool stop_off_main = false;
  bool stop_may_end = false;  // the Stop task waits for this, guarded by mu
};
Seen seen;
std::string state_dir;  // removed when the checks pass

template <class Pred>
void waitFor(Pred done, const char* what) {
  std::unique_lock<std::mutex> lock(seen.mu);
  if (!seen.cv.wait_for(lock, 20s, done)) fail(std::string("no ") + what + " within 20 s");
}

pallix::json::Value ask(const std::string& request) {
  auto reply = pallix::platform::askControl(pallix::platform::controlSocketPath(), request);
  check(reply.ok(), reply.ok() ? "" : reply.error().message());
  auto v = pallix::json::parse(*reply);
  check(v.ok() && v->findExact("ok") && v->findExact("ok")->asBool(),
        "the desktop refused " + request + ": " + *reply);
  return std::move(v).value();
}

// The socket appears once the loop runs.
void waitForDesktop() {
  for (int i = 0; i < 200; i++) {
    if (pallix::platform::askControl(pallix::platform::controlSocketPath(), R"({"do":"state"})")
            .ok())
      return;
    std::this_thread::sleep_for(50ms);
  }
  fail("the desktop's control channel never opened");
}

void drive() {
  waitForDesktop();
  check(!onMainThread(), "the driver runs on the main thread");

  // The scene's person allows the banner by itself.
  pallix::nBannerShow(1, "native loop", "Click Save", "", "Jotter", "", false, 60, 0);
  waitFor([] { return !seen.answer.empty(); }, "banner answer");
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    check(seen.answer == "1 once", "the banner answered \"" + seen.answer + "\"");
    check(seen.answer_on_main, "the banner answer came off the main thread");
  }

  // Stop pressed on the operating pill: a task of its own runs Stop.
  pallix::nOverlayPill("Ovrin is operating Jotter");
  check(pallix::nOwnWindowAt(720, 50), "the operating pill is not under the pointer");
  ask(R"({"do":"press","window":"pill","control":"stop"})");
  // The Stop task is still running; the main thread must be free meanwhile.
  check(pallix::nOwnWindowAt(720, 50), "the main thread is held by the Stop task");
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    seen.stop_may_end = true;
    seen.cv.notify_all();
  }
  waitFor([] { return !seen.stop.empty(); }, "Stop task");
  {
    std::lock_guard<std::mutex> lock(seen.mu);
    check(seen.stop == pallix::kOverlayStop, "Stop ran with the source " + seen.stop);
    check(seen.stop_off_main, "Stop ran on the main thread");
  }

  // A text reaches the bridge up to its first NUL.
  pallix::nClipSet(std::string("a/b\0cd", 6));
  check(pallix::nClipGet() == R"({"text":"a\/b"})", "the clipboard holds " + pallix::nClipGet());

  // The loop took the appearance from the environment.
  pallix::json::Value state = ask(R"({"do":"state"})");
  check(state.findExact("appearance")->asString() == "dark", "the appearance is not dark");

  // Sonel restarted by the person gets a new pid.
  int64_t before = pallix::nSonelPID();
  pallix::json::Value restarted = ask(R"({"do":"restart","bundle":"com.tolv.sonel"})");
  check(before != 0 && pallix::nSonelPID() == *restarted.findExact("pid")->asInt() &&
            pallix::nSonelPID() != before,
        "Sonel kept its pid");
  std::error_code ec;
  std::filesystem::remove_all(state_dir, ec);
  std::_Exit(0);
}

}  // namespace

int main() {
  std::string& dir = state_dir;
  dir = (std::filesystem::temp_directory_path() / ("pallix-loop-" + std::to_string(getpid())))
            .string();
  std::filesystem::create_directories(dir);
  setenv("OVRIN_PALLIX_STATE", dir.c_str(), 1);
  std::string scene = dir + "/scene.json";
  std::ofstream(scene)
      << R"({"screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875]}],
    "apps": [{"name": "Jotter", "pid": 501}, {"name": "Sonel", "bundle": "com.tolv.sonel", "pid": 502}],
    "person": {"banner": "allow", "after": 0.7}})";
  setenv("OVRIN_PALLIX_SCENE", scene.c_str(), 1);
  setenv("OVRIN_PALLIX_APPEARANCE", "dark", 1);

  pallix::onBannerAnswer([](int ident, const std::string& word) {
    std::lock_guard<std::mutex> lock(seen.mu);
    seen.answer = std::to_string(ident) + " " + word;
    seen.answer_on_main = onMainThread();
    seen.cv.notify_all();
  });
  pallix::onStop([](const std::string& source) {
    // Stop holds its own task until the driver has used the main thread.
    std::unique_lock<std::mutex> lock(seen.mu);
    if (!seen.cv.wait_for(lock, 20s, [] { return seen.stop_may_end; }))
      fail("the driver never got the main thread while Stop ran");
    seen.stop = source;
    seen.stop_off_main = !onMainThread();
    seen.cv.notify_all();
  });
  std::thread(drive).detach();
  std::thread([] {
    std::this_thread::sleep_for(45s);
    fail("the checks did not finish within 45 s");
  }).detach();
  pallix::nAppRun();  // never returns
}
