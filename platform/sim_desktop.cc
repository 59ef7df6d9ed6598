#include "platform/sim_desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace pallix::platform {

namespace {

json::Value rectJson(const Rect& r) { return json::Value::array({r.x, r.y, r.w, r.h}); }

json::Value optText(const std::optional<std::string>& t) {
  return t ? json::Value(*t) : json::Value();
}

const char* appearanceWord(Appearance a) {
  switch (a) {
    case Appearance::light: return "light";
    case Appearance::dark: return "dark";
    case Appearance::system: return "system";
  }
  return "system";
}

json::Value windowJson(int id, const OwnWindow& w) {
  json::Value out = json::Value::record();
  out.set("id", id).set("kind", w.kind).set("visible", w.visible).set("frame", rectJson(w.frame));
  out.set("level", w.level).set("ignores_mouse", w.ignores_mouse).set("capturable", w.capturable);
  out.set("label", w.label);
  json::Value texts = json::Value::array();
  for (const std::string& t : w.texts) texts.push(t);
  out.set("texts", std::move(texts));
  json::Value controls = json::Value::array();
  for (const Control& c : w.controls) {
    json::Value one = json::Value::record();
    one.set("id", c.id).set("title", c.title);
    controls.push(std::move(one));
  }
  out.set("controls", std::move(controls));
  return out;
}

json::Value failure(const std::string& sentence) {
  json::Value out = json::Value::record();
  out.set("ok", false).set("error", sentence);
  return out;
}

json::Value success() {
  json::Value out = json::Value::record();
  out.set("ok", true);
  return out;
}

std::string textOf(const json::Value& request, std::string_view key) {
  const json::Value* v = request.findExact(key);
  return v && v->isString() ? v->asString() : std::string();
}

}  // namespace

SimDesktop::SimDesktop(Scene scene, MainQueue& queue)
    : queue_(queue),
      screens_(std::move(scene.screens)),
      person_(std::move(scene.person)),
      apps_(std::move(scene.apps)),
      active_pid_(scene.active_pid),
      accessibility_(scene.accessibility),
      screen_(scene.screen_recording),
      pasteboard_(std::move(scene.pasteboard)) {
  int top = 0;
  for (const App& a : apps_) top = std::max(top, a.pid);
  next_pid_ = top + 1;
}

std::vector<App> SimDesktop::apps() const {
  std::lock_guard<std::mutex> lock(mu_);
  return apps_;
}

int SimDesktop::activePid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return active_pid_;
}

bool SimDesktop::activate(int pid) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const App& a : apps_) {
    // A background process has no user interface to bring forward.
    if (a.pid == pid && a.policy != Policy::prohibited) {
      active_pid_ = pid;
      return true;
    }
  }
  return false;
}

bool SimDesktop::accessibilityTrusted(bool prompt) {
  std::lock_guard<std::mutex> lock(mu_);
  if (accessibility_ == Permission::granted) return true;
  if (prompt) {
    prompts_++;
    // The person grants it in the prompt; this call still sees it missing.
    if (accessibility_ == Permission::onRequest) accessibility_ = Permission::granted;
  }
  return false;
}

bool SimDesktop::screenCaptureAllowed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return screen_ == Permission::granted;
}

void SimDesktop::requestScreenCapture() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_++;
  if (screen_ == Permission::onRequest) screen_ = Permission::granted;
}

std::optional<std::string> SimDesktop::pasteboardText() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pasteboard_;
}

void SimDesktop::setPasteboardText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  pasteboard_ = text;
}

std::vector<Screen> SimDesktop::screens() const { return screens_; }

void SimDesktop::runEventLoop() {
  std::string path = controlSocketPath();
  auto channel = ControlChannel::open(path, [this](const std::string& line) {
    Result<json::Value> request = json::parse(line);
    if (!request.ok()) return json::write(failure(request.error().message()));
    json::Value reply;
    queue_.runSync([&] { reply = handle(*request); });
    return json::write(reply);
  });
  if (!channel.ok()) {
    std::fprintf(stderr, "the desktop's control channel is closed: %s\n",
                 channel.error().message().c_str());
  }
  queue_.run();
  std::exit(0);
}

void SimDesktop::setAppearance(Appearance a) { appearance_ = a; }

int SimDesktop::addWindow(OwnWindow w) {
  int id = next_window_++;
  windows_.emplace(id, std::move(w));
  windowChanged(id);
  return id;
}

OwnWindow* SimDesktop::window(int id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<int> SimDesktop::windowIds() const {
  std::vector<int> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  return ids;
}

void SimDesktop::windowChanged(int id) {
  const OwnWindow* w = window(id);
  if (w && w->kind == "banner" && w->visible) personNotices(id);
}

void SimDesktop::closeWindow(int id) {
  windows_.erase(id);
  noticed_.erase(id);
}

void SimDesktop::personNotices(int id) {
  if (!person_.banner_control || !noticed_.insert(id).second) return;
  auto delay = std::chrono::duration_cast<MainQueue::Clock::duration>(
      std::chrono::duration<double>(person_.banner_after));
  queue_.after(delay, [this, id, control = *person_.banner_control] {
    OwnWindow* w = window(id);
    if (!w || !w->visible) return;  // answered or withdrawn meanwhile
    for (const Control& c : w->controls) {
      if (c.id == control) {
        auto pressIt = c.press;  // the press may change or close the window
        if (pressIt) pressIt();
        return;
      }
    }
  });
}

Error SimDesktop::press(const std::string& kind, const std::string& control) {
  // The topmost window of the kind is the one made last.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    const OwnWindow& w = it->second;
    if (w.kind != kind || !w.visible) continue;
    const Control* found = nullptr;
    for (const Control& c : w.controls)
      if (c.id == control) found = &c;
    for (const Control& c : w.controls)
      if (!found && c.title == control) found = &c;
    if (!found) return Error(fmt::format("the {} has no control \"{}\"", kind, control));
    auto pressIt = found->press;
    if (pressIt) pressIt();
    return Error();
  }
  return Error(fmt::format("no {} is on screen", kind));
}

Result<int> SimDesktop::restart(const std::string& bundle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(apps_.begin(), apps_.end(),
                         [&](const App& a) { return a.bundle && *a.bundle == bundle; });
  if (it == apps_.end()) return Error(fmt::format("no app with bundle {} is running", bundle));
  App again = *it;
  bool was_active = active_pid_ == it->pid;
  apps_.erase(it);
  again.pid = next_pid_++;
  apps_.push_back(again);
  if (was_active) active_pid_ = again.pid;
  return again.pid;
}

Error SimDesktop::setPermission(const std::string& which, Permission p) {
  std::lock_guard<std::mutex> lock(mu_);
  if (which == "accessibility") {
    accessibility_ = p;
  } else if (which == "screen") {
    screen_ = p;
  } else {
    return Error(fmt::format("\"{}\" is not accessibility or screen", which));
  }
  return Error();
}

json::Value SimDesktop::state() const {
  json::Value out = json::Value::record();
  {
    std::lock_guard<std::mutex> lock(mu_);
    json::Value apps = json::Value::array();
    for (const App& a : apps_) {
      json::Value one = json::Value::record();
      one.set("name", optText(a.name)).set("bundle", optText(a.bundle)).set("pid", a.pid);
      one.set("path", optText(a.path)).set("policy", policyWord(a.policy));
      apps.push(std::move(one));
    }
    out.set("apps", std::move(apps)).set("active", active_pid_);
    json::Value perms = json::Value::record();
    perms.set("accessibility", permissionWord(accessibility_)).set("prompts", prompts_);
    perms.set("screen", permissionWord(screen_)).set("requests", requests_);
    out.set("permissions", std::move(perms)).set("pasteboard", optText(pasteboard_));
  }
  out.set("appearance", appearanceWord(appearance_));
  json::Value windows = json::Value::array();
  for (const auto& [id, w] : windows_) windows.push(windowJson(id, w));
  out.set("windows", std::move(windows));
  return out;
}

json::Value SimDesktop::handle(const json::Value& request) {
  std::string what = textOf(request, "do");
  if (what == "state") {
    json::Value out = state();
    out.set("ok", true);
    return out;
  }
  if (what == "press") {
    Error e = press(textOf(request, "window"), textOf(request, "control"));
    return e ? failure(e.message()) : success();
  }
  if (what == "restart") {
    Result<int> pid = restart(textOf(request, "bundle"));
    if (!pid.ok()) return failure(pid.error().message());
    json::Value out = success();
    out.set("pid", *pid);
    return out;
  }
  if (what == "permission") {
    std::optional<Permission> p = permissionNamed(textOf(request, "state"));
    if (!p) return failure("\"state\" is not granted, missing or on request");
    Error e = setPermission(textOf(request, "name"), *p);
    return e ? failure(e.message()) : success();
  }
  return failure(fmt::format("\"{}\" is not state, press, restart or permission", what));
}

}  // namespace pallix::platform
