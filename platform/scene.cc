/*
 * Reads a JSON scene into a Scene: its screens, its apps with windows, element trees, menus and
 * scripted replies, plus permissions, display settings and a person's answers. Each reader checks
 * one kind of value and is given `where`, the dotted path of that value (such as
 * "apps[0].windows[1].number"). It throws a Fault at the first mismatch, and parseScene turns that
 * into an Error. References are checked only after reading. Per app, effect targets are checked
 * against the ids and window numbers gathered in AppIds. Across the scene, "activate" bundles are
 * checked via SceneRefs, and pids and window numbers must not repeat.
 */
#include "platform/scene.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/json.h"

namespace pallix::platform {

namespace {

using json::Value;

// The scene reader stops at its first fault; the fault leaves this unit as an
// Error only.
struct Fault {
  // The whole message, its place already in front.
  std::string sentence;
};

// Prefixes the place: "apps[0].pid" and "a process id is above 0" become "apps[0].pid: a process
// id is above 0". With an empty place, for top-level faults, only the message remains.
[[noreturn]] void fail(const std::string& where, const std::string& what) {
  throw Fault{where.empty() ? what : where + ": " + what};
}

// Joins a member name to a place: at("apps[0]", "pid") is "apps[0].pid", and at("", "screens") is
// "screens".
std::string at(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : fmt::format("{}.{}", where, key);
}

// at("screens", 1) is "screens[1]". Unlike the key form, an empty place is not special-cased.
std::string at(const std::string& where, size_t index) {
  return fmt::format("{}[{}]", where, index);
}

// Fails on members other than `known`: a misspelt member would otherwise
// silently leave the scene different from what its author meant.
void onlyMembers(const Value& v, const std::string& where,
                 std::initializer_list<std::string_view> known) {
  // Also checks that the value is an object, so callers need no check of their own.
  if (!v.isObject())
    fail(where, fmt::format("wanted an object, found {}", json::describe(v.kind())));
  for (const json::Member& m : v.members()) {
    bool ok = false;
    for (std::string_view k : known) ok = ok || m.key == k;
    if (!ok) fail(at(where, m.key), "is not a member this scene format knows");
  }
}

// A member set to null counts as absent, so "key": null keeps the default.
const Value* member(const Value& obj, std::string_view key) {
  const Value* v = obj.findExact(key);
  return v && !v->isNull() ? v : nullptr;
}

std::string text(const Value& v, const std::string& where) {
  if (!v.isString()) fail(where, fmt::format("wanted a text, found {}", json::describe(v.kind())));
  return v.asString();
}

double number(const Value& v, const std::string& where) {
  // Infinite or NaN values are refused along with non-numbers.
  if (!v.isNumber() || !std::isfinite(v.asDouble()))
    fail(where, fmt::format("wanted a number, found {}", json::describe(v.kind())));
  return v.asDouble();
}

int integer(const Value& v, const std::string& where) {
  // Fails whenever asInt gives nothing, and also for values outside the 32-bit range such as
  // 3000000000, so the cast below cannot overflow.
  std::optional<int64_t> i = v.isNumber() ? v.asInt() : std::nullopt;
  if (!i || *i < INT32_MIN || *i > INT32_MAX) fail(where, "wanted a whole number");
  return static_cast<int>(*i);
}

bool boolean(const Value& v, const std::string& where) {
  if (!v.isBool())
    fail(where, fmt::format("wanted true or false, found {}", json::describe(v.kind())));
  return v.asBool();
}

// Absent or null gives nullopt; a member present with another kind than a string fails.
std::optional<std::string> optText(const Value& obj, const std::string& where,
                                   std::string_view key) {
  const Value* v = member(obj, key);
  if (!v) return std::nullopt;
  return text(*v, at(where, key));
}

// Leaves `out` as it was when the member is absent or null.
void setText(const Value& obj, const std::string& where, std::string_view key, std::string& out) {
  if (auto t = optText(obj, where, key)) out = *t;
}

// Exactly four finite numbers. A fault in one names its index, as in "frame[2]". Zero width or
// height is allowed, negative is not.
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

// What one app's reading has seen, to check the references of its effects
// once the whole app is read.
struct AppIds {
  // Element and menu ids share one map, so an id is unique across the whole app, windows and menus
  // alike.
  std::map<std::string, std::string> roles;  // element id → role ("AXMenu" for menus)
  std::set<int> windows;
  // `where` is the effect's own place; the fault for a bad reference appends ".target" or
  // ".window" to it.
  struct Reference {
    std::string where;
    Effect effect;
  };
  std::vector<Reference> references;
};

// Bundles named by "activate" effects, checked once every app is read.
struct SceneRefs {
  // The place of each "app" member, for the fault message, paired with the bundle it names.
  std::vector<std::pair<std::string, std::string>> bundles;  // place, bundle
};

// Absent or null both fail, as in: a window needs its "number".
const Value& required(const Value& obj, const std::string& where, std::string_view key,
                      std::string_view what) {
  const Value* v = member(obj, key);
  if (!v) fail(where, fmt::format("{} needs its \"{}\"", what, key));
  return *v;
}

const Value& array(const Value& v, const std::string& where, std::string_view of) {
  if (!v.isArray()) fail(where, fmt::format("wanted an array of {}", of));
  return v;
}

// Zero is allowed.
double delay(const Value& v, const std::string& where) {
  double d = number(v, where);
  if (d < 0) fail(where, "a delay is not negative");
  return d;
}

// Zero is refused, unlike delay.
double positive(const Value& v, const std::string& where) {
  double d = number(v, where);
  if (d <= 0) fail(where, "wanted a number above 0");
  return d;
}

Point point(const Value& v, const std::string& where) {
  if (!v.isArray() || v.size() != 2) fail(where, "wanted [x, y]");
  return {number(v.items()[0], at(where, 0)), number(v.items()[1], at(where, 1))};
}

Size size(const Value& v, const std::string& where) {
  if (!v.isArray() || v.size() != 2) fail(where, "wanted [width, height]");
  Size s{number(v.items()[0], at(where, 0)), number(v.items()[1], at(where, 1))};
  if (s.w < 0 || s.h < 0) fail(where, "width and height must not be negative");
  return s;
}

// Each value must be a whole number from -25299 to -25200. For example -25204 passes, while -25199
// and -25300 fail.
InjectedErrors injectedErrors(const Value& v, const std::string& where) {
  if (!v.isObject()) fail(where, "wanted an object of names and AXError numbers");
  InjectedErrors out;
  for (const json::Member& m : v.members()) {
    int n = integer(m.value, at(where, m.key));
    if (n > -25200 || n < -25299)
      fail(at(where, m.key), fmt::format("{} is not an AXError number", n));
    out[m.key] = n;
  }
  return out;
}

// The "do" word picks the kind and the members it may have besides "do" and "after". Extra members
// are refused before the required ones are looked for. The caller has already checked that `v` is
// an object. An "activate" effect only records its bundle here; the check waits until every app is
// read.
Effect effect(const Value& v, const std::string& where, SceneRefs& refs) {
  std::string word = text(required(v, where, "do", "an effect"), at(where, "do"));
  Effect e;
  // Only refuses unknown members; presence is checked by `required` below.
  auto needs = [&](std::initializer_list<std::string_view> members) {
    std::vector<std::string_view> known{"do", "after"};
    known.insert(known.end(), members.begin(), members.end());
    for (const json::Member& m : v.members())
      if (std::find(known.begin(), known.end(), m.key) == known.end())
        fail(at(where, m.key), fmt::format("is not a member of a \"{}\" effect", word));
  };
  if (word == "set" || word == "append") {
    needs({"target", "text"});
    e.kind = word == "set" ? Effect::Kind::set : Effect::Kind::append;
    e.target = text(required(v, where, "target", "this effect"), at(where, "target"));
    e.text = text(required(v, where, "text", "this effect"), at(where, "text"));
  } else if (word == "show" || word == "hide") {
    needs({"window"});
    e.kind = word == "show" ? Effect::Kind::show : Effect::Kind::hide;
    e.window = integer(required(v, where, "window", "this effect"), at(where, "window"));
  } else if (word == "focus" || word == "open_menu") {
    needs({"target"});
    e.kind = word == "focus" ? Effect::Kind::focus : Effect::Kind::open_menu;
    e.target = text(required(v, where, "target", "this effect"), at(where, "target"));
  } else if (word == "activate") {
    needs({"app"});
    e.kind = Effect::Kind::activate;
    e.app = text(required(v, where, "app", "this effect"), at(where, "app"));
    refs.bundles.emplace_back(at(where, "app"), e.app);
  } else {
    fail(at(where, "do"),
         fmt::format("\"{}\" is not set, append, show, hide, focus, open_menu or activate", word));
  }
  // Every kind may have "after"; a null one leaves e.after unset.
  if (const Value* a = member(v, "after")) e.after = delay(*a, at(where, "after"));
  return e;
}

// An object whose member names map to arrays of effects. Every effect read is also queued in
// ids.references with its place, so checkReferences can report where a bad target was named.
Effects effects(const Value& v, const std::string& where, AppIds& ids, SceneRefs& refs) {
  if (!v.isObject()) fail(where, "wanted an object of action or attribute names");
  Effects out;
  for (const json::Member& m : v.members()) {
    std::string w = at(where, m.key);
    array(m.value, w, "effects");
    std::vector<Effect>& list = out[m.key];
    for (size_t i = 0; i < m.value.size(); i++) {
      const Value& one = m.value.items()[i];
      if (!one.isObject()) fail(at(w, i), "wanted an effect object");
      list.push_back(effect(one, at(w, i), refs));
    }
  }
  // The effects' own places, kept for the check of their references.
  for (auto& [name, list] : out)
    for (size_t i = 0; i < list.size(); i++)
      ids.references.push_back({at(at(where, name), i), list[i]});
  return out;
}

// An empty id claims nothing, so any number of elements may go without one. A second claim of the
// same id fails.
void claimId(AppIds& ids, const std::string& id, const std::string& role,
             const std::string& where) {
  if (id.empty()) return;
  if (!ids.roles.emplace(id, role).second)
    fail(where, fmt::format("\"{}\" is already the id of another element of this app", id));
}

// Recurses through "children" with the same ids and refs, which keeps ids unique across the whole
// tree of an app.
SceneElement element(const Value& v, const std::string& where, AppIds& ids, SceneRefs& refs) {
  onlyMembers(
      v, where,
      {"id",         "role",   "subrole",   "title",   "description", "help",    "placeholder",
       "identifier", "value",  "enabled",   "focused", "frame",       "actions", "settable",
       "font_size",  "accent", "draggable", "errors",  "on",          "scroll",  "children"});
  SceneElement e;
  setText(v, where, "id", e.id);
  setText(v, where, "role", e.role);
  setText(v, where, "subrole", e.subrole);
  setText(v, where, "title", e.title);
  setText(v, where, "description", e.description);
  setText(v, where, "help", e.help);
  setText(v, where, "placeholder", e.placeholder);
  setText(v, where, "identifier", e.identifier);
  // Must follow reading "role", since the role is what gets recorded for the id.
  claimId(ids, e.id, e.role, at(where, "id"));
  // A text or a number; any other kind fails inside number().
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
  if (const Value* f = member(v, "font_size")) e.font_size = positive(*f, at(where, "font_size"));
  if (const Value* b = member(v, "accent")) e.accent = boolean(*b, at(where, "accent"));
  if (const Value* b = member(v, "draggable")) e.draggable = boolean(*b, at(where, "draggable"));
  if (const Value* x = member(v, "errors")) e.errors = injectedErrors(*x, at(where, "errors"));
  if (const Value* o = member(v, "on")) e.on = effects(*o, at(where, "on"), ids, refs);
  if (const Value* s = member(v, "scroll")) {
    std::string sw = at(where, "scroll");
    onlyMembers(*s, sw, {"content", "offset"});
    e.scroll =
        SceneScroll{size(required(*s, sw, "content", "a scroll area"), at(sw, "content")), {}};
    if (const Value* o = member(*s, "offset")) e.scroll->offset = point(*o, at(sw, "offset"));
    // Checked after the scroll is read, so the order of members in the JSON does not matter.
    if (!e.frame) fail(sw, "a scroll area needs its \"frame\"");
  }
  if (const Value* c = member(v, "children")) {
    std::string cw = at(where, "children");
    array(*c, cw, "elements");
    for (size_t i = 0; i < c->size(); i++)
      e.children.push_back(element(c->items()[i], at(cw, i), ids, refs));
  }
  return e;
}

DrawnText drawnText(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"text", "frame", "font_size"});
  DrawnText d;
  d.text = text(required(v, where, "text", "a drawn text"), at(where, "text"));
  d.frame = rect(required(v, where, "frame", "a drawn text"), at(where, "frame"));
  if (const Value* f = member(v, "font_size")) d.font_size = positive(*f, at(where, "font_size"));
  return d;
}

// "number" is required and must be from 1 to 999999. The number is recorded in ids.windows for
// "show" and "hide" effects, which are checked later, so effects in earlier windows may name later
// ones.
SceneWindow window(const Value& v, const std::string& where, AppIds& ids, SceneRefs& refs) {
  onlyMembers(v, where,
              {"number", "title", "frame", "layer", "minimised", "errors", "children", "drawn"});
  SceneWindow w;
  w.number = integer(required(v, where, "number", "a window"), at(where, "number"));
  // Numbers from 1000000 up are the program's own windows.
  if (w.number <= 0 || w.number >= 1000000)
    fail(at(where, "number"), "a window number is above 0 and below 1000000");
  w.title = optText(v, where, "title");
  if (const Value* f = member(v, "frame")) w.frame = rect(*f, at(where, "frame"));
  if (const Value* l = member(v, "layer")) w.layer = integer(*l, at(where, "layer"));
  if (const Value* m = member(v, "minimised")) w.minimised = boolean(*m, at(where, "minimised"));
  if (const Value* x = member(v, "errors")) w.errors = injectedErrors(*x, at(where, "errors"));
  if (const Value* c = member(v, "children")) {
    std::string cw = at(where, "children");
    array(*c, cw, "elements");
    for (size_t i = 0; i < c->size(); i++)
      w.children.push_back(element(c->items()[i], at(cw, i), ids, refs));
  }
  if (const Value* d = member(v, "drawn")) {
    std::string dw = at(where, "drawn");
    array(*d, dw, "drawn texts");
    for (size_t i = 0; i < d->size(); i++) w.drawn.push_back(drawnText(d->items()[i], at(dw, i)));
  }
  ids.windows.insert(w.number);
  return w;
}

// Recurses through "items". The id is claimed only after the items are read, so children claim
// theirs first and the parent's role is known.
SceneMenu menu(const Value& v, const std::string& where, AppIds& ids, SceneRefs& refs) {
  onlyMembers(v, where, {"title", "id", "key", "enabled", "on", "items"});
  SceneMenu m;
  m.title = text(required(v, where, "title", "a menu or menu item"), at(where, "title"));
  setText(v, where, "id", m.id);
  setText(v, where, "key", m.key);
  if (const Value* b = member(v, "enabled")) m.enabled = boolean(*b, at(where, "enabled"));
  if (const Value* o = member(v, "on")) m.on = effects(*o, at(where, "on"), ids, refs);
  if (const Value* items = member(v, "items")) {
    std::string iw = at(where, "items");
    array(*items, iw, "menu items");
    // Even an empty "items" array makes this a menu, claimed as "AXMenu" below.
    m.items.emplace();
    for (size_t i = 0; i < items->size(); i++)
      m.items->push_back(menu(items->items()[i], at(iw, i), ids, refs));
  }
  // The id of an item with items names its menu, which "open_menu" opens.
  claimId(ids, m.id, m.items ? "AXMenu" : "AXMenuItem", at(where, "id"));
  return m;
}

// The consent word must be one that consentWord gives. Each rule needs a "match" pattern that RE2
// compiles; RE2::Quiet keeps a bad pattern from being logged. A rule may have a "result", an
// "error", or neither.
SceneScript script(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"consent", "rules"});
  SceneScript s;
  if (const Value* c = member(v, "consent")) {
    std::string word = text(*c, at(where, "consent"));
    bool known = false;
    for (Consent one : {Consent::granted, Consent::denied, Consent::ask})
      if (word == consentWord(one)) s.consent = one, known = true;
    if (!known)
      fail(at(where, "consent"), fmt::format("\"{}\" is not granted, denied or ask", word));
  }
  if (const Value* rs = member(v, "rules")) {
    std::string rw = at(where, "rules");
    array(*rs, rw, "rules");
    for (size_t i = 0; i < rs->size(); i++) {
      std::string w = at(rw, i);
      const Value& r = rs->items()[i];
      onlyMembers(r, w, {"match", "result", "error", "delay"});
      ScriptRule rule;
      rule.match = text(required(r, w, "match", "a rule"), at(w, "match"));
      if (!RE2(rule.match, RE2::Quiet).ok()) fail(at(w, "match"), "is not a valid pattern");
      rule.result = optText(r, w, "result");
      if (const Value* e = member(r, "error")) {
        std::string ew = at(w, "error");
        onlyMembers(*e, ew, {"number", "message"});
        rule.error = ScriptRule::Failure{
            integer(required(*e, ew, "number", "a script error"), at(ew, "number")),
            text(required(*e, ew, "message", "a script error"), at(ew, "message"))};
      }
      // A rule with neither is accepted.
      if (rule.result && rule.error) fail(w, "a rule has a \"result\" or an \"error\", not both");
      if (const Value* d = member(r, "delay")) rule.delay = delay(*d, at(w, "delay"));
      s.rules.push_back(std::move(rule));
    }
  }
  return s;
}

// fail never returns, so no value is needed after the loop.
Policy policy(const Value& v, const std::string& where) {
  std::string word = text(v, where);
  for (Policy p : {Policy::regular, Policy::accessory, Policy::prohibited})
    if (word == policyWord(p)) return p;
  fail(where, fmt::format("\"{}\" is not regular, accessory or prohibited", word));
}

// Absolute paths, empty paths and an empty folder pass unchanged. Otherwise the path joins the
// folder and is normalised: folder "/scenes" and path "../bin/tool" give "/bin/tool".
std::string resolved(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.empty() || path[0] == '/') return path;
  return (std::filesystem::path(folder) / path).lexically_normal().string();
}

// Effects name elements and windows of their own app; a wrong name would
// otherwise only show as an effect that silently does nothing.
void checkReferences(const AppIds& ids) {
  for (const AppIds::Reference& r : ids.references) {
    const Effect& e = r.effect;
    switch (e.kind) {
      case Effect::Kind::set:
      case Effect::Kind::append:
      case Effect::Kind::focus:
        if (!ids.roles.count(e.target))
          fail(at(r.where, "target"),
               fmt::format("no element of this app has the id \"{}\"", e.target));
        break;
      case Effect::Kind::open_menu: {
        auto it = ids.roles.find(e.target);
        if (it == ids.roles.end() || it->second != "AXMenu")
          fail(at(r.where, "target"),
               fmt::format("no menu of this app has the id \"{}\"", e.target));
        break;
      }
      case Effect::Kind::show:
      case Effect::Kind::hide:
        if (!ids.windows.count(e.window))
          fail(at(r.where, "window"), fmt::format("this app has no window {}", e.window));
        break;
      case Effect::Kind::activate:
        break;
    }
  }
}

// A fresh AppIds per app keeps ids and references to one app. "pid" is required and above 0.
// References are checked only after all windows and menus are read, so an effect may name an
// element that comes later.
SceneApp app(const Value& v, const std::string& where, const std::string& folder, SceneRefs& refs) {
  onlyMembers(v, where,
              {"name", "bundle", "pid", "path", "policy", "asleep", "errors", "windows", "menus",
               "script"});
  SceneApp a;
  AppIds ids;
  a.name = optText(v, where, "name");
  a.bundle = optText(v, where, "bundle");
  a.path = optText(v, where, "path");
  // App paths are resolved against the scene file's folder, so a scene may name app paths relative
  // to itself.
  if (a.path) a.path = resolved(*a.path, folder);
  a.pid = integer(required(v, where, "pid", "an app"), at(where, "pid"));
  if (a.pid <= 0) fail(at(where, "pid"), "a process id is above 0");
  if (const Value* p = member(v, "policy")) a.policy = policy(*p, at(where, "policy"));
  if (const Value* b = member(v, "asleep")) a.asleep = boolean(*b, at(where, "asleep"));
  if (const Value* x = member(v, "errors")) a.errors = injectedErrors(*x, at(where, "errors"));
  if (const Value* ws = member(v, "windows")) {
    std::string ww = at(where, "windows");
    array(*ws, ww, "windows");
    for (size_t i = 0; i < ws->size(); i++)
      a.windows.push_back(window(ws->items()[i], at(ww, i), ids, refs));
  }
  if (const Value* ms = member(v, "menus")) {
    std::string mw = at(where, "menus");
    array(*ms, mw, "menus");
    for (size_t i = 0; i < ms->size(); i++) {
      a.menus.push_back(menu(ms->items()[i], at(mw, i), ids, refs));
      // Only after the menu and its id are read, so this does not change the role claimed for that
      // id.
      if (!a.menus.back().items) a.menus.back().items.emplace();  // a bar menu always has one
    }
  }
  if (const Value* s = member(v, "script")) a.script = script(*s, at(where, "script"));
  checkReferences(ids);
  return a;
}

// Accepts only the words permissionWord gives.
Permission permission(const Value& v, const std::string& where) {
  std::string word = text(v, where);
  if (auto p = permissionNamed(word)) return *p;
  fail(where, fmt::format("\"{}\" is not granted, missing or on request", word));
}

// {KIND: CONTROL or null, "after": seconds}: the one member besides "after"
// names the kind of window the person answers.
Person person(const Value& v, const std::string& where) {
  // Any number of members may appear, but at most one besides "after". With none, p keeps its
  // default window. For example {"alert": "OK", "after": 2}. A null control clears it, and an
  // empty text is refused.
  if (!v.isObject())
    fail(where, fmt::format("wanted an object, found {}", json::describe(v.kind())));
  Person p;
  bool named = false;
  for (const json::Member& m : v.members()) {
    if (m.key == "after") {
      if (!m.value.isNull()) p.after = delay(m.value, at(where, "after"));
      continue;
    }
    if (named) fail(at(where, m.key), "the person answers one kind of window only");
    named = true;
    p.window = m.key;
    if (m.value.isNull()) {
      p.control.reset();
    } else {
      p.control = text(m.value, at(where, m.key));
      if (p.control->empty()) fail(at(where, m.key), "a control is not empty");
    }
  }
  return p;
}

Display display(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"dark", "increase_contrast", "reduce_motion"});
  Display d;
  if (const Value* b = member(v, "dark")) d.dark = boolean(*b, at(where, "dark"));
  if (const Value* b = member(v, "increase_contrast"))
    d.increase_contrast = boolean(*b, at(where, "increase_contrast"));
  if (const Value* b = member(v, "reduce_motion"))
    d.reduce_motion = boolean(*b, at(where, "reduce_motion"));
  return d;
}

// "visible" defaults to the whole frame, and scale must be above 0.
Screen screen(const Value& v, const std::string& where) {
  onlyMembers(v, where, {"frame", "visible", "scale"});
  Screen s;
  s.frame = rect(required(v, where, "frame", "a screen"), at(where, "frame"));
  const Value* vis = member(v, "visible");
  s.visible = vis ? rect(*vis, at(where, "visible")) : s.frame;
  if (const Value* sc = member(v, "scale")) s.scale = positive(*sc, at(where, "scale"));
  return s;
}

// Top-level faults have an empty place, so messages start with the member's own name. Bundles and
// the active pid are checked only after every app is read, so an effect may activate an app that
// comes later. Pids and window numbers must be unique across all apps.
Scene scene(const Value& v, const std::string& folder) {
  onlyMembers(v, "",
              {"screens", "apps", "active", "pasteboard", "accessibility", "screen_recording",
               "display", "person"});
  Scene s;
  SceneRefs refs;
  if (const Value* scr = member(v, "screens")) {
    array(*scr, "screens", "screens");
    for (size_t i = 0; i < scr->size(); i++)
      s.screens.push_back(screen(scr->items()[i], at("screens", i)));
    // Global points start at the main screen's top left corner, and the
    // main screen is the first.
    if (!s.screens.empty() && (s.screens[0].frame.x != 0 || s.screens[0].frame.y != 0))
      fail("screens[0].frame",
           "the first screen is the main screen, which lies at the origin: its frame starts at [0, "
           "0]");
  }
  // Also when "screens" is an empty array: one 1440 × 900 main screen at scale 2 whose visible
  // area starts 25 points down.
  if (s.screens.empty()) s.screens.push_back({{0, 0, 1440, 900}, {0, 25, 1440, 875}, 2});
  std::set<int> pids, windows;
  std::set<std::string> bundles;
  if (const Value* apps = member(v, "apps")) {
    array(*apps, "apps", "apps");
    for (size_t i = 0; i < apps->size(); i++) {
      std::string w = at("apps", i);
      s.apps.push_back(app(apps->items()[i], w, folder, refs));
      const SceneApp& a = s.apps.back();
      if (!pids.insert(a.pid).second)
        fail(at(w, "pid"), fmt::format("pid {} is already taken", a.pid));
      if (a.bundle) bundles.insert(*a.bundle);
      for (size_t k = 0; k < a.windows.size(); k++)
        if (!windows.insert(a.windows[k].number).second)
          fail(at(at(at(w, "windows"), k), "number"),
               fmt::format("window number {} is already taken", a.windows[k].number));
    }
  }
  for (const auto& [where, bundle] : refs.bundles)
    if (!bundles.count(bundle))
      fail(where, fmt::format("no app of this scene has the bundle \"{}\"", bundle));
  if (const Value* a = member(v, "active")) {
    // 0 passes without naming an app.
    s.active_pid = integer(*a, "active");
    if (s.active_pid != 0 && !pids.count(s.active_pid))
      fail("active", fmt::format("no app of this scene has pid {}", s.active_pid));
  }
  s.pasteboard = optText(v, "", "pasteboard");
  if (const Value* p = member(v, "accessibility"))
    s.accessibility = permission(*p, "accessibility");
  if (const Value* p = member(v, "screen_recording"))
    s.screen_recording = permission(*p, "screen_recording");
  if (const Value* d = member(v, "display")) s.display = display(*d, "display");
  if (const Value* p = member(v, "person")) s.person = person(*p, "person");
  return s;
}

}  // namespace

// Exact words only: "missing", "granted" or "on request".
std::optional<Permission> permissionNamed(std::string_view word) {
  for (Permission p : {Permission::missing, Permission::granted, Permission::onRequest})
    if (word == permissionWord(p)) return p;
  return std::nullopt;
}

// The closing return is reached only by a value outside the enumerators.
const char* permissionWord(Permission p) {
  switch (p) {
    case Permission::missing:
      return "missing";
    case Permission::granted:
      return "granted";
    case Permission::onRequest:
      return "on request";
  }
  return "missing";
}

const char* policyWord(Policy p) {
  switch (p) {
    case Policy::regular:
      return "regular";
    case Policy::accessory:
      return "accessory";
    case Policy::prohibited:
      return "prohibited";
  }
  return "regular";
}

const char* consentWord(Consent c) {
  switch (c) {
    case Consent::granted:
      return "granted";
    case Consent::denied:
      return "denied";
    case Consent::ask:
      return "ask";
  }
  return "granted";
}

// A JSON syntax fault returns the parser's message. A scene fault returns its Fault sentence,
// place first. Only Fault is caught here.
Result<Scene> parseScene(std::string_view text, const std::string& folder) {
  Result<Value> v = json::parse(text);
  if (!v.ok()) return Error(v.error().message());
  try {
    return scene(*v, folder);
  } catch (const Fault& f) {
    return Error(f.sentence);
  }
}

// Reads the whole file as bytes. Relative app paths resolve against the absolute folder of the
// file. Any fault is prefixed with "scene PATH: ".
Result<Scene> loadScene(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("scene {} could not be read", path));
  std::ostringstream body;
  body << in.rdbuf();
  std::string folder = std::filesystem::absolute(path).parent_path().string();
  Result<Scene> s = parseScene(body.str(), folder);
  if (!s.ok()) return Error(fmt::format("scene {}: {}", path, s.error().message()));
  return s;
}

// An unset or empty variable gives defaultScene; any other value is a path to load.
Result<Scene> startScene() {
  const char* path = std::getenv("OVRIN_PALLIX_SCENE");
  if (path == nullptr || *path == '\0') return defaultScene();
  return loadScene(path);
}

}  // namespace pallix::platform
