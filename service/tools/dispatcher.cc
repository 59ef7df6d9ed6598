/*
 * Implements the dispatcher and the helpers its tools share. desktop finds the tool's row, decodes
 * the argument record and checks its texts, then acts on the row's scope: a permission tool runs
 * at once, a machine tool passes the gate first, and an app's tool goes to appBound, which finds
 * the app, requires Accessibility, passes the gate and, for the app scope, marks the operating
 * state around the handler. answersAtOnce predicts from the row and arguments alone.
 */
#include "service/tools/dispatcher.h"

#include "common/format.h"
#include "service/tools/access.h"
#include "service/tools/toolkit.h"
#include "service/tools/tools.h"
#include "service/version.h"

namespace pallix {

namespace {

// Comma-separated names in list order; an empty list gives an empty string.
std::string namesOf(const std::vector<desktopApp>& apps) {
  std::string names;
  for (const auto& a : apps) {
    if (!names.empty()) names += ", ";
    names += a.name;
  }
  return names;
}

// Marks the operating state again when the call returns, however it returns.
class operatingAgain {
 public:
  // Keeps references only: the app and the text must outlive the guard, as they do in appBound,
  // where both are declared before it.
  operatingAgain(toolGate& gate, const desktopApp& app, const std::string& doing)
      : gate_(gate), app_(app), doing_(doing) {}
  // Runs after the handler's returned value is built, so this mark always follows the handler's
  // work.
  ~operatingAgain() { gate_.operating(app_, doing_); }
  operatingAgain(const operatingAgain&) = delete;
  operatingAgain& operator=(const operatingAgain&) = delete;

 private:
  toolGate& gate_;
  const desktopApp& app_;
  const std::string& doing_;
};

// A call's arguments: none given are all defaults.
Result<desktopArgs> argsOf(std::string_view raw) {
  // Only the empty text is defaulted; "{}" still goes through decodeArgs.
  return raw.empty() ? Result<desktopArgs>(desktopArgs{}) : decodeArgs(raw);
}

}  // namespace

json::Value appValue(const desktopApp& app) {
  // Ordered: its members come out in the order they are set.
  json::Value v = json::Value::ordered();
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
    // An exact name or bundle match returns at once, even after partial matches were collected; a
    // part is looked for only in the name, so a word found only in bundle ids matches nothing.
    if (lowerCase(a.bundle) == wanted || lname == wanted) return a;
    if (lname.find(wanted) != std::string::npos) partly.push_back(&a);
  }
  if (partly.size() == 1) return *partly.front();
  // Both errors list every running app, not just the matches: "note", matching Notes and Keynote,
  // names Mail too.
  if (partly.size() >= 2)
    return Error(quotedText(name) + " matches several apps; name one: " + namesOf(apps));
  return Error("no running app is called " + quotedText(name) + "; running: " + namesOf(apps) +
               " (open it first)");
}

Result<desktopApp> findApp(std::string_view name) { return findApp(name, runningApps()); }

Error inFront(const desktopApp& app, desktopInterface& desk) {
  // Attempt 0 only reveals; attempts 1 and 2 also activate, and the waits grow 150, 350, 550 ms,
  // so at most two activations happen.
  for (int attempt = 0; attempt < 3; ++attempt) {
    desk.reveal(app.pid);
    if (attempt >= 1) desk.activate(app.pid);
    desk.pause(std::chrono::milliseconds(150 + 200 * attempt));
    for (const auto& a : desk.apps()) {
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

Error offPallix(double x, double y, desktopInterface& desk) {
  if (!desk.ownWindowAt(x, y)) return {};
  char point[96];
  // %.0f rounds each coordinate: (10.4, 20.6) prints as (10, 21).
  std::snprintf(point, sizeof point, "(%.0f, %.0f)", x, y);
  return Error(std::string("that point ") + point + " is on " + kDisplayName +
               "'s own window: it cannot be clicked by these tools");
}

namespace {

// "(a, b, ...)", each number as short as it reads exactly enough.
std::string numbersText(const std::vector<double>& numbers) {
  std::string out = "(";
  for (size_t i = 0; i < numbers.size(); ++i) {
    char one[32];
    // %.10g drops trailing zeros: 1440 prints as 1440 and 0.5 as 0.5.
    std::snprintf(one, sizeof one, "%.10g", numbers[i]);
    out += (i ? ", " : "") + std::string(one);
  }
  return out + ")";
}

}  // namespace

Error onScreen(double x, double y, desktopInterface& desk) {
  const std::vector<deskScreen> screens = desk.screens();
  // A desktop that lists no screen cannot say where the pointer may go.
  if (screens.empty()) return {};
  std::string listed;
  for (const deskScreen& s : screens) {
    // Each screen is half-open: a point at x == s.x + s.w lies past its right edge, on the next
    // screen or none.
    if (s.x <= x && x < s.x + s.w && s.y <= y && y < s.y + s.h) return {};
    listed += (listed.empty() ? "" : " and ") + numbersText({s.x, s.y, s.w, s.h});
  }
  return Error("that point " + numbersText({x, y}) + " lies on no screen; the screens are " +
               listed + " (x, y, width, height in points)");
}

// Looks in the catalogue, not in a dispatcher's own rows.
bool knownTool(std::string_view tool) { return findTool(tool) != nullptr; }

Result<json::Value> desktopApps(toolKit& kit) {
  json::Value list = json::Value::array();
  for (const auto& a : kit.desk.apps()) list.push(appValue(a));
  json::Value v = json::Value::map();
  // Reads both permissions with false, never the prompting form appBound uses.
  v.set("accessibility", kit.desk.trusted(false))
      .set("apps", std::move(list))
      .set("screen_recording", kit.desk.screenRecordingGranted(false));
  return v;
}

Result<json::Value> desktopClipboard(toolKit& kit, const desktopArgs& args) {
  if (args.Set) {
    // A failed set returns its error unchanged; success answers {"set": true}.
    if (Error err = kit.typer.clipSetByCaller(*args.Set)) return err;
    json::Value v = json::Value::map();
    v.set("set", true);
    return v;
  }
  // The bridge's Clipboard result, passed on undecoded.
  auto clip = json::Value::raw(kit.desk.clipGet());
  if (!clip.ok()) return Error("the clipboard could not be read: " + clip.error().message());
  return clip;
}

dispatcher::dispatcher(toolGate& gate, toolKit& kit, std::span<const Tool> rows)
    : gate_(gate), kit_(kit), rows_(rows) {}

const Tool* dispatcher::rowOf(std::string_view tool) const {
  const Tool* row = nullptr;
  // No break: with duplicate names the last matching row is used.
  for (const Tool& t : rows_)
    if (t.Name == tool) row = &t;
  return row;
}

bool dispatcher::answersAtOnce(const caller& who, const std::string& tool,
                               std::string_view raw) const {
  const Tool* row = rowOf(tool);
  if (!row) return true;  // refused
  // An app's tools wait for it to come to the front, and for its turn.
  if (row->Scope == toolScope::app || row->Scope == toolScope::appQuiet) return false;
  auto args = argsOf(raw);
  if (!args.ok()) return true;  // refused
  // The person is asked only about a call that is not free and carries no
  // run grant (the grant alone decides one that does); an acting call may
  // wait its turn at the desktop.
  const int cls = row->Class(*args);
  // Worked cases: desktop_apps with no grant is neither free nor acting and lacks a grant, so
  // false; with a grant, true; a clipboard set is acting, so false even under a grant.
  return cls == kFree || (cls != kActing && !who.grant.empty());
}

Result<json::Value> dispatcher::desktop(const caller& who, const std::string& tool,
                                        std::string_view raw) const {
  const Tool* row = rowOf(tool);
  if (!row) return Error("no such tool: " + tool);
  auto decoded = argsOf(raw);
  if (!decoded.ok())
    return Error("the arguments for " + tool +
                 " are not what it takes: " + decoded.error().message());
  const desktopArgs args = std::move(decoded).value();
  // Checked before any scope, so its refusal stops permission tools too, before the gate or any
  // handler.
  if (Error err = wholeTexts(args, raw)) return err;
  switch (row->Scope) {
    case toolScope::permission:
      return row->Run(kit_, {who, nullptr, args});
    case toolScope::machine:
      if (Error refused = gate_.permit(who, tool, nullptr, args)) return refused;
      return row->Run(kit_, {who, nullptr, args});
    case toolScope::app:
    case toolScope::appQuiet:
      break;
  }
  return appBound(who, *row, args);
}

Result<json::Value> dispatcher::appBound(const caller& who, const Tool& row,
                                         const desktopArgs& args) const {
  // The app is looked up before Accessibility is checked, so an unknown name fails without
  // prompting.
  auto app = findApp(args.App, kit_.desk.apps());
  if (!app.ok()) return app.error();
  if (!kit_.desk.trusted(true)) return Error(missing("accessibility"));
  const std::string tool(row.Name);
  if (Error refused = gate_.permit(who, tool, &*app, args)) return refused;

  // The quiet scope runs right after the gate, with no operating mark.
  if (row.Scope == toolScope::appQuiet) return row.Run(kit_, {who, &*app, args});
  // Marked before the handler; the guard marks it again after, so each app-scope call records it
  // twice.
  gate_.operating(*app, args.Doing);
  operatingAgain again(gate_, *app, args.Doing);
  return row.Run(kit_, {who, &*app, args});
}

}  // namespace pallix
