// The tool dispatcher: where every tool call enters the desktop side of the
// resident app. It checks the name against the catalogue, decodes the one
// argument record, answers the permission tools, finds the app, requires
// Accessibility, passes the call through consent, marks the operating state
// and runs the tool. Also the app lookup, `inFront` and `offPallix`, which
// the tools share.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/desktop_app.h"
#include "service/server.h"

namespace pallix {

// The bridge's app list decoded; an undecodable list is empty.
std::vector<desktopApp> runningApps();
std::vector<desktopApp> appsOf(std::string_view bridgeJson);

// An app as the service answers it, members in the record's order ("name",
// "bundle", "pid", "front", "path"), "path" left out when empty.
json::Value appValue(const desktopApp& app);

// The app named `name` (its name or bundle id, any letter case, or a unique
// part of its name) among `apps`, in their order.
Result<desktopApp> findApp(std::string_view name, const std::vector<desktopApp>& apps);
Result<desktopApp> findApp(std::string_view name);

// What bringing an app to the front needs of the desktop; replaceable for
// tests.
struct frontOps {
  std::function<void(int64_t pid)> reveal;
  std::function<void(int64_t pid)> activate;
  std::function<std::vector<desktopApp>()> apps;
  std::function<void(std::chrono::milliseconds)> sleep;
};
frontOps nativeFront();

// Brings the app to the front: up to three attempts, 150, 350 and 550 ms.
Error inFront(const desktopApp& app, const frontOps& ops);
Error inFront(const desktopApp& app);

// Refuses a screen point that lies on the program's own windows.
Error offPallix(double x, double y);
Error offPallix(double x, double y, const std::function<bool(double, double)>& ownWindowAt);

bool knownTool(std::string_view tool);

// A tool bound to an app, as the dispatch table holds it.
using appTool =
    std::function<Result<json::Value>(const caller&, const desktopApp&, const desktopArgs&)>;

// What the dispatcher asks of consent, the overlay and the permission checks.
struct desktopHooks {
  // Empty error: allowed. `app` is null for calls bound to no app.
  std::function<Error(const caller&, const std::string& tool, const desktopApp* app,
                      const desktopArgs&)>
      permit;
  std::function<void(const desktopApp&, const std::string& doing)> operating;
  std::function<json::Value(const std::string& key, bool open)> accessOf;
  std::function<std::string(const std::string& key)> missing;
  // Sets the clipboard for the caller ("set" of desktop_clipboard).
  std::function<Error(const std::string& text)> clipSet;
  std::function<bool(bool prompt)> trusted;
  std::function<bool(bool request)> screenOk;
  std::function<std::string()> clipGet;
  std::function<std::vector<desktopApp>()> apps;
};

class dispatcher {
 public:
  explicit dispatcher(desktopHooks hooks);

  // The tool named `tool` now runs through `run`; tools not registered
  // answer that they are not available yet.
  void add(const std::string& tool, appTool run);

  Result<json::Value> desktop(const caller& who, const std::string& tool,
                              std::string_view args) const;

 private:
  Result<json::Value> appBound(const caller& who, const std::string& tool,
                               const desktopArgs& args) const;

  desktopHooks hooks_;
  std::map<std::string, appTool, std::less<>> table_;
};

}  // namespace pallix
