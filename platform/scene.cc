#include "platform/scene.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "common/json.h"

namespace pallix::platform {

namespace {

using json::Value;

// The scene reader stops at its first fault; the fault leaves this unit as an
// Error only.
struct Fault {
  std::string sentence;
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw Fault{where.empty() ? what : where + ": " + what};
}

std::string at(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

std::string at(const std::string& where, size_t index) {
  return fmt::format("{}[{}]", where, index);
}

// Fails on members other than `known`: a misspelt member would otherwise
// silently leave the scene different from what its author meant.
void onlyMembers(const Value& v, const std::string& where,
                 std::initializer_list<std::string_view> known) {
  if (!v.isObject()) fail(where, fmt::format("wanted an object, found {}", json::describe(v.kind())));
  for (const json::Member& m : v.members()) {
    bool ok = false;
    for (std::string_view k : known) ok = ok || m.key == k;
    if (!ok) fail(at(where, m.key), "is not a member this scene format knows");
  }
}

const Value* member(const Value& obj, std::string_view key) {
  const Value* v = obj.findExact(key);
  return v && !v->isNull() ? v : nullptr;
}

std::string text(const Value& v, const std::string& where) {
  if (!v.isString()) fail(where, fmt::format("wanted a text, found {}", json::describe(v.kind())));
  return v.asString();
}

double number(const Value& v, const std::string& where) {
  if (!v.isNumber() || !std::isfinite(v.asDouble()))
    fail(where, fmt::format("wanted a number, found {}", json::describe(v.kind())));
  return v.asDouble();
}

int integer(const Value& v, const std::string& where) {
  std::optional<int64_t> i = v.isNumber() ? v.asInt() : std::nullopt;
  if (!i || *i < INT32_MIN || *i > INT32_MAX) fail(where, "wanted a whole number");
  return static_cast<int>(*i);
}

bool boolean(const Value& v, const std::string& where) {
  if (!v.isBool()) fail(where, fmt::format("wanted true or false, found {}", json::describe(v.kind())));
  return v.asBool();
}

std::optional<std::string> optText(const Value& obj, const std::string& where, std::string_view key) {
  const Value* v = member(obj, key);
  if (!v) return std::nullopt;
  return text(*v, at(where, key));
}

void setText(const Value& obj, const std::string& where, std::string_view key, std::string& out) {
  if (auto t = optText(obj, where, key)) out = *t;
}

Rect rect(const Value& v, const std::string& where) {
  if (!v.isArray() || v.size() != 4) fail(where, "wanted [x, y, width, height]");
  Rect r{number(v.items()[0], at(where, 0)), number(v.items()[1], at(where, 1)),
         number(v.items()[2], at(where, 2)), number(v.items()[3], at(where, 3))};
  if (r.w < 0 || r.h < 0) fail(where, "width and height must not be negative");
  return r;
}

std::vector<std::string> texts(const Value& v, const std::string& where) {
  if (!v.isArray()) fail(where, "wanted an array of texts");
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); i++) out.push_back(text(v.items()[i], at(where, i)));
  return out;
}

Element element(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"role", "subrole", "title", "description", "help", "placeholder",
                         "identifier", "value", "enabled", "focused", "frame", "actions",
                         "settable", "children"});
  Element e;
  setText(v, where, "role", e.role);
  setText(v, where, "subrole", e.subrole);
  setText(v, where, "title", e.title);
  setText(v, where, "description", e.description);
  setText(v, where, "help", e.help);
  setText(v, where, "placeholder", e.placeholder);
  setText(v, where, "identifier", e.identifier);
  if (const Value* val = member(v, "value")) {
    if (val->isString()) {
      e.value = val->asString();
    } else {
      e.value = number(*val, at(where, "value"));
    }
  }
  if (const Value* b = member(v, "enabled")) e.enabled = boolean(*b, at(where, "enabled"));
  if (const Value* b = member(v, "focused")) e.focused = boolean(*b, at(where, "focused"));
  if (const Value* f = member(v, "frame")) e.frame = rect(*f, at(where, "frame"));
  if (const Value* a = member(v, "actions")) e.actions = texts(*a, at(where, "actions"));
  if (const Value* s = member(v, "settable")) e.settable = texts(*s, at(where, "settable"));
  if (const Value* c = member(v, "children")) {
    std::string cw = at(where, "children");
    if (!c->isArray()) fail(cw, "wanted an array of elements");
    for (size_t i = 0; i < c->size(); i++) e.children.push_back(element(c->items()[i], at(cw, i)));
  }
  return e;
}

Window window(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"number", "title", "frame", "layer", "minimised", "tree"});
  Window w;
  const Value* n = member(v, "number");
  if (!n) fail(where, "a window needs its \"number\"");
  w.number = integer(*n, at(where, "number"));
  w.title = optText(v, where, "title");
  if (const Value* f = member(v, "frame")) w.frame = rect(*f, at(where, "frame"));
  if (const Value* l = member(v, "layer")) w.layer = integer(*l, at(where, "layer"));
  if (const Value* m = member(v, "minimised")) w.minimised = boolean(*m, at(where, "minimised"));
  if (const Value* t = member(v, "tree")) {
    w.root = element(*t, at(where, "tree"));
  } else {
    w.root.role = "AXWindow";
    w.root.title = w.title.value_or("");
    w.root.frame = w.frame;
  }
  return w;
}

Policy policy(const Value& v, const std::string& where) {
  std::string word = text(v, where);
  for (Policy p : {Policy::regular, Policy::accessory, Policy::prohibited})
    if (word == policyWord(p)) return p;
  fail(where, fmt::format("\"{}\" is not regular, accessory or prohibited", word));
}

App app(const Value& v, const std::string& where, bool& active) {
  onlyMembers(v, where, {"name", "bundle", "pid", "path", "policy", "active", "windows", "menu_bar"});
  App a;
  a.name = optText(v, where, "name");
  a.bundle = optText(v, where, "bundle");
  a.path = optText(v, where, "path");
  const Value* pid = member(v, "pid");
  if (!pid) fail(where, "an app needs its \"pid\"");
  a.pid = integer(*pid, at(where, "pid"));
  if (a.pid <= 0) fail(at(where, "pid"), "a process id is above 0");
  if (const Value* p = member(v, "policy")) a.policy = policy(*p, at(where, "policy"));
  if (const Value* b = member(v, "active")) active = boolean(*b, at(where, "active"));
  if (const Value* ws = member(v, "windows")) {
    std::string ww = at(where, "windows");
    if (!ws->isArray()) fail(ww, "wanted an array of windows");
    for (size_t i = 0; i < ws->size(); i++) a.windows.push_back(window(ws->items()[i], at(ww, i)));
  }
  if (const Value* m = member(v, "menu_bar")) a.menu_bar = element(*m, at(where, "menu_bar"));
  return a;
}

Permission permission(const Value& v, const std::string& where) {
  std::string word = text(v, where);
  if (auto p = permissionNamed(word)) return *p;
  fail(where, fmt::format("\"{}\" is not granted, missing or on request", word));
}

Person person(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"banner"});
  Person p;
  const Value* b = member(v, "banner");
  if (!b) return p;
  std::string bw = at(where, "banner");
  if (b->isString() && b->asString() == "never") {
    p.banner_control.reset();
    return p;
  }
  onlyMembers(*b, bw, {"press", "after"});
  if (auto c = optText(*b, bw, "press")) p.banner_control = *c;
  if (const Value* a = member(*b, "after")) p.banner_after = number(*a, at(bw, "after"));
  if (p.banner_after < 0) fail(at(bw, "after"), "a delay is not negative");
  return p;
}

Scene scene(const Value& v) {
  onlyMembers(v, "", {"screens", "apps", "pasteboard", "permissions", "person"});
  Scene s;
  if (const Value* scr = member(v, "screens")) {
    if (!scr->isArray()) fail("screens", "wanted an array of screens");
    for (size_t i = 0; i < scr->size(); i++) {
      std::string w = at("screens", i);
      const Value& one = scr->items()[i];
      onlyMembers(one, w, {"frame", "visible"});
      const Value* f = member(one, "frame");
      if (!f) fail(w, "a screen needs its \"frame\"");
      Screen screen{rect(*f, at(w, "frame")), {}};
      const Value* vis = member(one, "visible");
      screen.visible = vis ? rect(*vis, at(w, "visible")) : screen.frame;
      s.screens.push_back(screen);
    }
  }
  if (s.screens.empty()) s.screens.push_back({{0, 0, 1440, 900}, {0, 25, 1440, 875}});
  std::set<int> pids;
  if (const Value* apps = member(v, "apps")) {
    if (!apps->isArray()) fail("apps", "wanted an array of apps");
    for (size_t i = 0; i < apps->size(); i++) {
      bool active = false;
      std::string w = at("apps", i);
      s.apps.push_back(app(apps->items()[i], w, active));
      if (!pids.insert(s.apps.back().pid).second)
        fail(at(w, "pid"), fmt::format("pid {} is already taken", s.apps.back().pid));
      if (active && s.active_pid != 0) fail(at(w, "active"), "only one app can be active");
      if (active) s.active_pid = s.apps.back().pid;
    }
  }
  s.pasteboard = optText(v, "", "pasteboard");
  if (const Value* p = member(v, "permissions")) {
    onlyMembers(*p, "permissions", {"accessibility", "screen"});
    if (const Value* a = member(*p, "accessibility"))
      s.accessibility = permission(*a, "permissions.accessibility");
    if (const Value* r = member(*p, "screen")) s.screen_recording = permission(*r, "permissions.screen");
  }
  if (const Value* p = member(v, "person")) s.person = person(*p, "person");
  return s;
}

// Jotter edits a note, Tally keeps a small table, Sonel is the host assistant
// app; Helper (accessory) and Indexer (background) are running but never
// listed as apps.
constexpr std::string_view kDefaultScene = R"({
  "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875]}],
  "apps": [
    {"name": "Jotter", "bundle": "org.pallix.sim.jotter", "pid": 4101,
     "path": "/Applications/Jotter.app", "active": true,
     "windows": [{"number": 201, "title": "Note", "frame": [120, 90, 640, 480],
       "tree": {"role": "AXWindow", "title": "Note", "frame": [120, 90, 640, 480],
         "actions": ["AXRaise"], "children": [
         {"role": "AXTextArea", "identifier": "note", "value": "Hello from Jotter",
          "frame": [136, 130, 608, 380], "settable": ["AXValue", "AXFocused"]},
         {"role": "AXButton", "title": "Save", "frame": [664, 526, 80, 28],
          "actions": ["AXPress"]}]}}],
     "menu_bar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Jotter", "actions": ["AXPress"]},
       {"role": "AXMenuBarItem", "title": "File", "actions": ["AXPress"]}]}},
    {"name": "Tally", "bundle": "org.pallix.sim.tally", "pid": 4102,
     "path": "/Applications/Tally.app",
     "windows": [{"number": 202, "title": "Sheet", "frame": [800, 120, 520, 360],
       "tree": {"role": "AXWindow", "title": "Sheet", "frame": [800, 120, 520, 360],
         "children": [
         {"role": "AXStaticText", "value": "Total", "frame": [816, 160, 120, 20]},
         {"role": "AXStaticText", "value": 42, "frame": [960, 160, 120, 20]},
         {"role": "AXButton", "title": "Add", "enabled": false, "frame": [816, 420, 80, 28],
          "actions": ["AXPress"]}]}}],
     "menu_bar": {"role": "AXMenuBar", "children": [
       {"role": "AXMenuBarItem", "title": "Tally", "actions": ["AXPress"]}]}},
    {"name": "Sonel", "bundle": "com.tolv.sonel", "pid": 4103,
     "path": "/Applications/Sonel.app",
     "windows": [{"number": 203, "title": "Sonel", "frame": [300, 200, 480, 560]}]},
    {"name": "Helper", "bundle": "org.pallix.sim.helper", "pid": 4104,
     "path": "/Applications/Helper.app", "policy": "accessory"},
    {"name": "Indexer", "pid": 4105, "policy": "prohibited"}
  ],
  "pasteboard": "",
  "permissions": {"accessibility": "granted", "screen": "granted"},
  "person": {"banner": {"press": "allow", "after": 1}}
})";

}  // namespace

std::optional<Permission> permissionNamed(std::string_view word) {
  for (Permission p : {Permission::missing, Permission::granted, Permission::onRequest})
    if (word == permissionWord(p)) return p;
  return std::nullopt;
}

const char* permissionWord(Permission p) {
  switch (p) {
    case Permission::missing: return "missing";
    case Permission::granted: return "granted";
    case Permission::onRequest: return "on request";
  }
  return "missing";
}

const char* policyWord(Policy p) {
  switch (p) {
    case Policy::regular: return "regular";
    case Policy::accessory: return "accessory";
    case Policy::prohibited: return "prohibited";
  }
  return "regular";
}

Result<Scene> parseScene(std::string_view text) {
  Result<Value> v = json::parse(text);
  if (!v.ok()) return Error(v.error().message());
  try {
    return scene(*v);
  } catch (const Fault& f) {
    return Error(f.sentence);
  }
}

Result<Scene> loadScene(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("scene {} could not be read", path));
  std::ostringstream body;
  body << in.rdbuf();
  Result<Scene> s = parseScene(body.str());
  if (!s.ok()) return Error(fmt::format("scene {}: {}", path, s.error().message()));
  return s;
}

Scene defaultScene() {
  Result<Scene> s = parseScene(kDefaultScene);
  if (!s.ok()) std::abort();  // the built-in scene is tested to load
  return std::move(s).value();
}

Result<Scene> startScene() {
  const char* path = std::getenv("OVRIN_PALLIX_SCENE");
  if (path == nullptr || *path == '\0') return defaultScene();
  return loadScene(path);
}

}  // namespace pallix::platform
