#include "service/dispatcher.h"

#include <thread>

#include "common/format.h"
#include "service/consent.h"
#include "service/native.h"
#include "service/tools.h"
#include "service/version.h"

namespace pallix {

namespace {

std::string namesOf(const std::vector<desktopApp>& apps) {
  std::string names;
  for (const auto& a : apps) {
    if (!names.empty()) names += ", ";
    names += a.name;
  }
  return names;
}

// `what` (a tool, or one use of it) that this build does not carry.
Result<json::Value> notYet(const std::string& what) {
  return Error(what + " is not available in this build of " + kDisplayName + " yet");
}

// Marks the operating state again when the call returns, however it returns.
class operatingAgain {
 public:
  operatingAgain(const desktopHooks& hooks, const desktopApp& app, const std::string& doing)
      : hooks_(hooks), app_(app), doing_(doing) {}
  ~operatingAgain() { hooks_.operating(app_, doing_); }
  operatingAgain(const operatingAgain&) = delete;
  operatingAgain& operator=(const operatingAgain&) = delete;

 private:
  const desktopHooks& hooks_;
  const desktopApp& app_;
  const std::string& doing_;
};

}  // namespace

std::vector<desktopApp> appsOf(std::string_view bridgeJson) {
  auto list = json::parse(bridgeJson);
  if (!list.ok() || !list->isArray()) return {};
  std::vector<desktopApp> apps;
  for (const auto& item : list->items()) {
    desktopApp a;
    json::Fields f(item, bridgeJson);
    f.text("name", a.name).text("bundle", a.bundle).integer("pid", a.pid).boolean("front", a.front)
        .text("path", a.path);
    if (f.error()) return {};
    apps.push_back(std::move(a));
  }
  return apps;
}

std::vector<desktopApp> runningApps() { return appsOf(nApps()); }

json::Value appValue(const desktopApp& app) {
  // A record: its members come out in their declared order.
  json::Value v = json::Value::record();
  v.set("name", app.name).set("bundle", app.bundle).set("pid", app.pid).set("front", app.front);
  if (!app.path.empty()) v.set("path", app.path);
  return v;
}

Result<desktopApp> findApp(std::string_view name, const std::vector<desktopApp>& apps) {
  std::string wanted = lowerCase(trimSpace(std::string(name)));
  if (wanted.empty()) return Error("name the app: its name or bundle id, from desktop_apps");
  std::vector<const desktopApp*> partly;
  for (const auto& a : apps) {
    std::string lname = lowerCase(a.name);
    if (lowerCase(a.bundle) == wanted || lname == wanted) return a;
    if (lname.find(wanted) != std::string::npos) partly.push_back(&a);
  }
  if (partly.size() == 1) return *partly.front();
  if (partly.size() >= 2)
    return Error(quotedText(name) + " matches several apps; name one: " + namesOf(apps));
  return Error("no running app is called " + quotedText(name) + "; running: " + namesOf(apps) +
               " (open it first)");
}

Result<desktopApp> findApp(std::string_view name) { return findApp(name, runningApps()); }

frontOps nativeFront() {
  return {[](int64_t pid) { nReveal(pid); }, [](int64_t pid) { nActivate(pid); },
          [] { return runningApps(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

Error inFront(const desktopApp& app, const frontOps& ops) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ops.reveal(app.pid);
    if (attempt >= 1) ops.activate(app.pid);
    ops.sleep(std::chrono::milliseconds(150 + 200 * attempt));
    for (const auto& a : ops.apps()) {
      if (a.pid != app.pid) continue;
      if (a.front) return {};
      break;  // only the first entry with the process id counts
    }
  }
  return Error(app.name +
               " would not stay in front: another app took the focus (the person may be "
               "working in it). Nothing was done in " +
               app.name + "; try again");
}

Error inFront(const desktopApp& app) { return inFront(app, nativeFront()); }

Error offPallix(double x, double y, const std::function<bool(double, double)>& ownWindowAt) {
  if (!ownWindowAt(x, y)) return {};
  char point[96];
  std::snprintf(point, sizeof point, "(%.0f, %.0f)", x, y);
  return Error(std::string("that point ") + point + " is on " + kDisplayName +
               "'s own window: it cannot be clicked by these tools");
}

Error offPallix(double x, double y) { return offPallix(x, y, nOwnWindowAt); }

bool knownTool(std::string_view tool) { return findTool(tool) != nullptr; }

dispatcher::dispatcher(desktopHooks hooks) : hooks_(std::move(hooks)) {}

void dispatcher::add(const std::string& tool, appTool run) { table_[tool] = std::move(run); }

Result<json::Value> dispatcher::desktop(const caller& who, const std::string& tool,
                                        std::string_view raw) const {
  if (!knownTool(tool)) return Error("no such tool: " + tool);
  desktopArgs args;
  if (!raw.empty()) {
    auto decoded = decodeArgs(raw);
    if (!decoded.ok())
      return Error("the arguments for " + tool + " are not what it takes: " +
                   decoded.error().message());
    args = std::move(decoded).value();
  }

  if (tool == "desktop_ax") return hooks_.accessOf("accessibility", args.Open);
  if (tool == "desktop_screen") return hooks_.accessOf("screen_recording", args.Open);

  if (tool == "desktop_apps") {
    if (Error refused = hooks_.permit(who, tool, nullptr, args)) return refused;
    json::Value list = json::Value::array();
    for (const auto& a : hooks_.apps()) list.push(appValue(a));
    json::Value v = json::Value::map();
    v.set("accessibility", hooks_.trusted(false))
        .set("apps", std::move(list))
        .set("screen_recording", hooks_.screenOk(false));
    return v;
  }
  if (tool == "desktop_clipboard") {
    if (Error refused = hooks_.permit(who, tool, nullptr, args)) return refused;
    if (args.Set) {
      if (Error err = hooks_.clipSet(*args.Set)) return err;
      json::Value v = json::Value::map();
      v.set("set", true);
      return v;
    }
    // The bridge's Clipboard result, passed on undecoded.
    auto clip = json::Value::raw(hooks_.clipGet());
    if (!clip.ok()) return Error("the clipboard could not be read: " + clip.error().message());
    return clip;
  }
  return appBound(who, tool, args);
}

Result<json::Value> dispatcher::appBound(const caller& who, const std::string& tool,
                                         const desktopArgs& args) const {
  // A tool this build does not carry says so before the person is asked
  // to allow something that cannot happen.
  auto entry = table_.find(tool);
  if (entry == table_.end()) return notYet(tool);

  auto app = findApp(args.App, hooks_.apps());
  if (!app.ok()) return app.error();
  if (!hooks_.trusted(true)) return Error(hooks_.missing("accessibility"));
  if (Error refused = hooks_.permit(who, tool, &*app, args)) return refused;

  // The halo sets no operating state.
  if (tool == "desktop_point") return entry->second(who, *app, args);
  hooks_.operating(*app, args.Doing);
  operatingAgain again(hooks_, *app, args.Doing);
  return entry->second(who, *app, args);
}

}  // namespace pallix
