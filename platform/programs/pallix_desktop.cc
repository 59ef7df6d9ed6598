// pallix-desktop: acts as the person on the running simulated desktop (the
// resident app's), through its control channel in the state folder.
//
//   pallix-desktop state                    what the desktop shows now
//   pallix-desktop press banner allow       a click on a control of a window
//   pallix-desktop press pill stop
//   pallix-desktop key return|escape|tab|shift-tab|space
//   pallix-desktop click X Y | hover X Y
//   pallix-desktop drag X1 Y1 X2 Y2         a left drag, e.g. a window by its title bar
//   pallix-desktop capture out.png          the screen as a PNG
//   pallix-desktop events [SINCE]           the input journal
//   pallix-desktop '{"do": ...}'            any other request, as JSON
//
// The reply is printed as JSON; the exit status is 0 when it says ok.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/control_channel.h"

namespace {

using pallix::json::Value;

int usage() {
  std::fprintf(
      stderr,
      "usage: pallix-desktop state\n"
      "       pallix-desktop press WINDOW CONTROL   (e.g. press banner allow, press pill stop)\n"
      "       pallix-desktop key return|escape|tab|shift-tab|space\n"
      "       pallix-desktop click X Y | hover X Y\n"
      "       pallix-desktop drag X1 Y1 X2 Y2\n"
      "       pallix-desktop activate BUNDLE | restart BUNDLE\n"
      "       pallix-desktop capture FILE.png\n"
      "       pallix-desktop events [SINCE]\n"
      "       pallix-desktop '{\"do\": ...}'\n");
  return 2;
}

std::optional<double> number(const std::string& s) {
  try {
    size_t used = 0;
    double d = std::stod(s, &used);
    if (used == s.size()) return d;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// The request the words ask for; nullopt when they make none.
std::optional<Value> request(const std::vector<std::string>& a) {
  Value r = Value::ordered();
  if (a.empty()) return std::nullopt;
  const std::string& what = a[0];
  if (a.size() == 1 && !what.empty() && what[0] == '{') {
    auto parsed = pallix::json::parse(what);
    if (!parsed.ok() || !parsed->isObject()) return std::nullopt;
    return *parsed;
  }
  r.set("do", what);
  if (what == "state" && a.size() == 1) return r;
  if (what == "press" && a.size() == 3) {
    r.set("window", a[1]).set("control", a[2]);
    return r;
  }
  if (what == "key" && a.size() == 2) {
    if (a[1] == "shift-tab") {
      r.set("key", "tab").set("shift", true);
    } else {
      r.set("key", a[1]);
    }
    return r;
  }
  if ((what == "activate" || what == "restart") && a.size() == 2) {
    r.set("bundle", a[1]);
    return r;
  }
  if ((what == "click" || what == "hover") && a.size() == 3) {
    auto x = number(a[1]), y = number(a[2]);
    if (!x || !y) return std::nullopt;
    r.set("x", *x).set("y", *y);
    return r;
  }
  if (what == "drag" && a.size() == 5) {
    auto x1 = number(a[1]), y1 = number(a[2]), x2 = number(a[3]), y2 = number(a[4]);
    if (!x1 || !y1 || !x2 || !y2) return std::nullopt;
    r.set("from", Value::array({*x1, *y1})).set("to", Value::array({*x2, *y2}));
    return r;
  }
  if (what == "capture" && a.size() == 2) {
    std::error_code ec;
    std::string path = std::filesystem::absolute(a[1], ec).string();
    r.set("path", path.empty() ? a[1] : path);
    return r;
  }
  if (what == "events" && a.size() <= 2) {
    if (a.size() == 2) {
      auto since = number(a[1]);
      if (!since) return std::nullopt;
      r.set("since", *since);
    }
    return r;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<Value> r = request(args);
  if (!r) return usage();
  std::string path = pallix::platform::controlSocketPath();
  auto reply = pallix::platform::askControl(path, pallix::json::write(*r));
  if (!reply.ok()) {
    std::fprintf(stderr, "pallix-desktop: %s (is the program running? `make run` starts it)\n",
                 reply.error().message().c_str());
    return 1;
  }
  auto answer = pallix::json::parse(*reply);
  if (!answer.ok()) {
    std::fprintf(stderr, "pallix-desktop: the desktop answered something unreadable\n");
    return 1;
  }
  std::printf("%s\n", pallix::json::write(*answer, {.indent = 2}).c_str());
  const Value* ok = answer->isObject() ? answer->findExact("ok") : nullptr;
  return ok && ok->isBool() && ok->asBool() ? 0 : 1;
}
