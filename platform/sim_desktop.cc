/*
 * The simulated desktop's core: it is built from a scene, runs delayed tasks on the main queue,
 * and answers the desktop, permission, pasteboard and appearance calls by reading or changing the
 * state under mu_. A delayed scene effect goes from schedule into later, which queues a guarded
 * task and notes its timer id. Applying an effect may leave further delayed effects, which are
 * scheduled in turn. The destructor cancels the noted timers, then drops life_ on the main thread,
 * so a task already queued finds its weak copy expired.
 */
#include "platform/sim_desktop.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pallix::platform {

// own_pid_ and model_ are declared before the members that read them, so the model is built with
// this process's pid and screens_ copies the built model's screens.
SimDesktop::SimDesktop(Scene scene, MainQueue& queue)
    : queue_(queue),
      person_(scene.person),
      display_(scene.display),
      own_pid_(static_cast<int>(::getpid())),
      model_(scene, own_pid_),
      accessibility_(scene.accessibility),
      screen_(scene.screen_recording),
      pasteboard_(std::move(scene.pasteboard)),
      screens_(model_.screens()) {}

SimDesktop::~SimDesktop() {
  std::set<MainQueue::TimerId> timers;
  {
    MutexLock lock(mu_);
    // The ids are taken out under the lock and cancelled only after it is released.
    timers.swap(timers_);
  }
  for (MainQueue::TimerId t : timers) queue_.cancel(t);
  // On the main thread no task of ours is running; later ones find life_ gone.
  queue_.runSync([this] {
    life_.reset();
    views_.clear();
  });
}

void SimDesktop::later(MainQueue::Clock::duration delay, std::function<void()> task) {
  std::weak_ptr<int> alive = life_;
  // Shared because the task is made before queue_.after returns its id; it is filled in below.
  auto id = std::make_shared<MainQueue::TimerId>(0);
  auto guarded = [this, alive, id, task = std::move(task)] {
    if (alive.expired()) return;
    {
      MutexLock lock(mu_);
      // timers_ keeps only the timers still pending, so the destructor cancels no finished ones.
      timers_.erase(*id);
    }
    task();
  };
  MutexLock lock(mu_);  // the timer cannot run before its id is noted
  *id = queue_.after(delay, std::move(guarded));
  timers_.insert(*id);
}

void SimDesktop::schedule(Later effects) {
  for (LaterEffect& l : effects) {
    // Each effect is captured by copy, since the effects vector is gone when the timer fires.
    later(seconds(l.effect.after), [this, l] {
      Later more;
      {
        MutexLock lock(mu_);
        model_.apply(l.pid, l.effect, more);
      }
      // Called outside the lock because later takes mu_ itself.
      schedule(std::move(more));
    });
  }
}

bool SimDesktop::permitted() const { return accessibility_ == Permission::granted; }

// --- apps, permissions, pasteboard, screens ---

std::vector<App> SimDesktop::apps() const {
  MutexLock lock(mu_);
  std::vector<App> out;
  for (const auto& a : model_.apps())
    out.push_back({a->launch.name, a->launch.bundle, a->launch.path, a->pid, a->launch.policy});
  return out;
}

int SimDesktop::activePid() const {
  MutexLock lock(mu_);
  return model_.activePid();
}

bool SimDesktop::activate(int pid) {
  MutexLock lock(mu_);
  return model_.activate(pid);
}

bool SimDesktop::accessibilityTrusted(bool prompt) {
  MutexLock lock(mu_);
  if (accessibility_ == Permission::granted) return true;
  if (prompt) {
    prompts_++;
    // The person grants it in the prompt; this call still sees it missing.
    if (accessibility_ == Permission::onRequest) accessibility_ = Permission::granted;
  }
  return false;
}

bool SimDesktop::screenCaptureAllowed() const {
  MutexLock lock(mu_);
  return screen_ == Permission::granted;
}

void SimDesktop::requestScreenCapture() {
  MutexLock lock(mu_);
  requests_++;
  if (screen_ == Permission::onRequest) screen_ = Permission::granted;
}

std::optional<std::string> SimDesktop::pasteboardText() const {
  MutexLock lock(mu_);
  return pasteboard_;
}

void SimDesktop::setPasteboardText(const std::string& text) {
  MutexLock lock(mu_);
  pasteboard_ = text;
}

std::vector<Screen> SimDesktop::screens() const { return screens_; }

Result<std::unique_ptr<ControlChannel>> SimDesktop::serveControl(const std::string& path) {
  return ControlChannel::open(path, [this](const std::string& line) {
    Result<json::Value> request = json::parse(line);
    // A line that is not JSON gets the reply {"ok": false, "error": message} without reaching
    // handle.
    if (!request.ok()) {
      json::Value out = json::Value::ordered();
      out.set("ok", false).set("error", request.error().message());
      return json::write(out);
    }
    return json::write(handle(*request));
  });
}

void SimDesktop::runEventLoop() {
  auto channel = serveControl(controlSocketPath());
  if (!channel.ok()) {
    std::fprintf(stderr, "the desktop's control channel is closed: %s\n",
                 channel.error().message().c_str());
  }
  queue_.run();
  std::exit(0);
}

void SimDesktop::setAppearance(Appearance a) {
  MutexLock lock(mu_);
  appearance_ = a;
}

DisplaySettings SimDesktop::displaySettings() const {
  MutexLock lock(mu_);
  DisplaySettings d{display_.dark, display_.increase_contrast, display_.reduce_motion};
  // Dark is set only by the scene while the appearance is system; a dark or light appearance
  // overrides the scene's value, whatever it is.
  if (appearance_ != Appearance::system) d.dark = appearance_ == Appearance::dark;
  return d;
}

// --- the person ---

Result<int> SimDesktop::restart(const std::string& bundle) {
  MutexLock lock(mu_);
  return model_.restart(bundle);
}

Error SimDesktop::setPermission(const std::string& which, Permission p) {
  MutexLock lock(mu_);
  if (which == "accessibility") {
    accessibility_ = p;
  } else if (which == "screen") {
    screen_ = p;
  } else {
    // Any other name changes neither permission; an empty Error means the change was made.
    return Error(fmt::format("\"{}\" is not accessibility or screen", which));
  }
  return Error();
}

}  // namespace pallix::platform
