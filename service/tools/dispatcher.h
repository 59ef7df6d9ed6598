// The tool dispatcher: where every tool call enters the desktop side of the
// resident app. It finds the tool's catalogue row, decodes the one argument
// record and, as the row's scope says, answers at once, or finds the app,
// requires Accessibility, passes the call through the gate (consent, the
// operating state) and runs the row's handler on the kit. Also the app
// lookup, `inFront`, `offPallix` and `onScreen`, which the tools share.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/caller.h"
#include "service/desk.h"
#include "service/desktop_app.h"
#include "service/tool_gate.h"
#include "service/tools/tools.h"

namespace pallix {

// An app as the service answers it, members in this order ("name",
// "bundle", "pid", "front", "path"), "path" left out when empty.
json::Value appValue(const desktopApp& app);

// The app named `name` (its name or bundle id, any letter case, or a unique
// part of its name) among `apps`, in their order.
Result<desktopApp> findApp(std::string_view name, const std::vector<desktopApp>& apps);
Result<desktopApp> findApp(std::string_view name);

// Brings the app to the front: up to three attempts, 150, 350 and 550 ms.
Error inFront(const desktopApp& app, desktopInterface& desk);

// Refuses a screen point that lies on the program's own windows.
Error offPallix(double x, double y, desktopInterface& desk);

// Refuses a screen point that lies on none of the screens, naming where they
// are: the pointer cannot go there, so nothing done there would be what the
// caller meant.
Error onScreen(double x, double y, desktopInterface& desk);

bool knownTool(std::string_view tool);

// The two tools the dispatcher answers itself, bound to no app: the app
// list with both permissions, and the clipboard read or (with "set") set for
// the caller.
Result<json::Value> desktopApps(toolKit& kit);
Result<json::Value> desktopClipboard(toolKit& kit, const desktopArgs& args);

// Admits each call as its catalogue row says and runs the row's handler on
// the kit. The rows are the catalogue's unless a test gives its own.
class dispatcher {
 public:
  dispatcher(toolGate& gate, toolKit& kit, std::span<const Tool> rows = tools());

  Result<json::Value> desktop(const caller& who, const std::string& tool,
                              std::string_view args) const;
  // Whether `desktop` answers this call without waiting on the person, on
  // another call or on an app: a tool bound to no app, free or carrying a
  // run grant and not acting, or a call refused as it stands.
  bool answersAtOnce(const caller& who, const std::string& tool, std::string_view args) const;

 private:
  const Tool* rowOf(std::string_view tool) const;
  Result<json::Value> appBound(const caller& who, const Tool& row, const desktopArgs& args) const;

  toolGate& gate_;
  toolKit& kit_;
  std::span<const Tool> rows_;
};

}  // namespace pallix
