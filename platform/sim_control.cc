// The person's and the tests' side of the desktop: its state as JSON and the
// control channel's requests. Requests are handled on the channel's threads;
// what touches the program's windows runs on the main thread.
#include <fmt/format.h>
#include <re2/re2.h>

#include <map>
#include <optional>

#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

// A Rect becomes the four-number array [x, y, w, h].
json::Value rectJson(const Rect& r) { return json::Value::array({r.x, r.y, r.w, r.h}); }
json::Value pointJson(const Point& p) { return json::Value::array({p.x, p.y}); }

json::Value optText(const std::optional<std::string>& t) {
  // An absent text becomes a default json::Value rather than an empty string.
  return t ? json::Value(*t) : json::Value();
}

json::Value texts(const std::vector<std::string>& list) {
  json::Value out = json::Value::array();
  for (const std::string& t : list) out.push(t);
  return out;
}

const char* appearanceWord(Appearance a) {
  switch (a) {
    case Appearance::light:
      return "light";
    case Appearance::dark:
      return "dark";
    case Appearance::system:
      return "system";
  }
  // Reached only for a value outside the named cases.
  return "system";
}

const char* eventName(EventType t) {
  switch (t) {
    case EventType::leftMouseDown:
      return "leftMouseDown";
    case EventType::leftMouseUp:
      return "leftMouseUp";
    case EventType::rightMouseDown:
      return "rightMouseDown";
    case EventType::rightMouseUp:
      return "rightMouseUp";
    case EventType::mouseMoved:
      return "mouseMoved";
    case EventType::leftMouseDragged:
      return "leftMouseDragged";
    case EventType::keyDown:
      return "keyDown";
    case EventType::keyUp:
      return "keyUp";
    case EventType::scrollWheel:
      return "scrollWheel";
  }
  // An event type outside the named cases gets an empty name.
  return "";
}

// What a view window shows: the labels and titles of its visible views, and
// the views with an identifier as its controls.
void describeViews(const View* v, json::Value& shown, json::Value& controls) {
  // Walks the tree depth-first, parents before subviews. A hidden view hides its whole subtree.
  // Every non-empty title goes into shown in tree order. A view with an identifier is listed as a
  // control even when its title is empty.
  if (!v || v->hidden()) return;
  std::string title = v->title();
  if (!title.empty()) shown.push(title);
  if (!v->identifier.empty()) {
    json::Value one = json::Value::ordered();
    one.set("id", v->identifier).set("title", title).set("frame", rectJson(v->frameOnScreen()));
    one.set("enabled", v->enabled);
    controls.push(std::move(one));
  }
  for (const auto& s : v->subviews()) describeViews(s.get(), shown, controls);
}

json::Value viewWindowJson(int number, const Window& w, double primaryHeight) {
  json::Value out = json::Value::ordered();
  out.set("id", number).set("kind", w.kind()).set("visible", w.visible());
  // The frame passes through flip with the primary screen's height before it is reported.
  out.set("frame", rectJson(flip(w.frame(), primaryHeight)));
  out.set("level", w.level()).set("ignores_mouse", w.ignoresMouseEvents);
  out.set("capturable", w.capturable).set("alpha", w.alpha()).set("key", w.isKey());
  const View* content = w.contentView();
  // Without a content view the label is empty text, and both lists stay empty.
  out.set("label", content ? content->accessibility.label : "");
  json::Value shown = json::Value::array(), controls = json::Value::array();
  describeViews(content, shown, controls);
  out.set("texts", std::move(shown)).set("controls", std::move(controls));
  return out;
}

// A key the person presses by name: its key down (the up is the same).
std::optional<Event> personKey(const std::string& name) {
  // Only these four names are known, matched exactly. The caller reuses the event for the key up
  // by changing its type.
  static const std::map<std::string, std::pair<int, std::u16string>, std::less<>> keys{
      {"return", {kKeyReturn, u"\r"}},
      {"escape", {kKeyEscape, u"\x1b"}},
      {"tab", {kKeyTab, u"\t"}},
      {"space", {kKeySpace, u" "}}};
  auto it = keys.find(name);
  if (it == keys.end()) return std::nullopt;
  Event e;
  e.type = EventType::keyDown;
  e.key_code = it->second.first;
  e.text = it->second.second;
  return e;
}

json::Value failure(const std::string& sentence) {
  json::Value out = json::Value::ordered();
  // Replies are ordered objects, so "ok" always comes first in failures and in success().
  out.set("ok", false).set("error", sentence);
  return out;
}

json::Value success() {
  json::Value out = json::Value::ordered();
  out.set("ok", true);
  return out;
}

std::string textOf(const json::Value& request, std::string_view key) {
  const json::Value* v = request.findExact(key);
  // A missing key or a non-text value gives empty text. Requests with missing fields go on with ""
  // and fail later with a message naming the empty value.
  return v && v->isString() ? v->asString() : std::string();
}

std::optional<double> numberIn(const json::Value& request, std::string_view key) {
  const json::Value* v = request.findExact(key);
  if (!v || !v->isNumber()) return std::nullopt;
  return v->asDouble();
}

std::optional<Point> pointIn(const json::Value& request, std::string_view key) {
  const json::Value* v = request.findExact(key);
  // The value must be exactly two numbers: [10, 20] gives Point{10, 20}, while [10] or [10, "20"]
  // give nothing.
  if (!v || !v->isArray() || v->size() != 2 || !v->items()[0].isNumber() ||
      !v->items()[1].isNumber())
    return std::nullopt;
  return Point{v->items()[0].asDouble(), v->items()[1].asDouble()};
}

json::Value journalJson(const JournalEntry& j) {
  json::Value out = json::Value::ordered();
  const Event& e = j.event;
  // The type is sent both as its number and as its name.
  out.set("seq", j.seq).set("type", static_cast<int>(e.type)).set("name", eventName(e.type));
  out.set("location", pointJson(e.location))
      .set("button", e.button)
      .set("click_state", e.click_state);
  out.set("key_code", e.key_code).set("flags", e.flags);
  char16_t half = 0;
  out.set("text", utf8Text(e.text, half))
      .set("wheel", json::Value::array({e.wheel_vertical, e.wheel_horizontal}));
  out.set("synthesized", e.synthesized).set("dropped", j.dropped);
  // "why" appears only for dropped events.
  if (j.dropped) out.set("why", j.why);
  out.set("reached", j.reached);
  out.set("pid", j.pid).set("window", j.window).set("element", j.element);
  out.set("kind", j.kind).set("view", j.view);
  return out;
}

}  // namespace

// Built in two phases. The model part is read under mu_. The view windows are read afterwards on
// the queue, outside the lock, so the two halves are not one snapshot.
json::Value SimDesktop::state() const {
  json::Value out = json::Value::ordered();
  {
    MutexLock lock(mu_);
    json::Value apps = json::Value::array();
    json::Value focus = json::Value::array();
    for (const auto& a : model_.apps()) {
      json::Value one = json::Value::ordered();
      one.set("name", optText(a->launch.name))
          .set("bundle", optText(a->launch.bundle))
          .set("pid", a->pid);
      one.set("path", optText(a->launch.path)).set("policy", policyWord(a->launch.policy));
      one.set("focused_window", model_.focusedWindow(a->pid)).set("focused_element", a->focused);
      const Node* f = a->node(a->focused);
      one.set("focused_id", f ? f->key : "");
      apps.push(std::move(one));
    }
    out.set("apps", std::move(apps)).set("active", model_.activePid());
    json::Value perms = json::Value::ordered();
    perms.set("accessibility", permissionWord(accessibility_)).set("prompts", prompts_);
    perms.set("screen", permissionWord(screen_)).set("requests", requests_);
    out.set("permissions", std::move(perms)).set("pasteboard", optText(pasteboard_));
    out.set("appearance", appearanceWord(appearance_));
    json::Value stack = json::Value::array();
    for (int n : model_.stack()) {
      const AppWindow* w = model_.window(n);
      // Hidden windows are left out of the stack list.
      if (w->hidden) continue;
      json::Value one = json::Value::ordered();
      one.set("number", n).set("pid", w->pid).set("title", optText(w->title));
      one.set("frame", rectJson(w->frame)).set("minimised", w->minimised).set("layer", w->layer);
      stack.push(std::move(one));
    }
    out.set("stack", std::move(stack)).set("pointer", pointJson(model_.pointer()));
    json::Value menus = json::Value::array();
    // When menuPid names no running app, the menu list stays empty.
    if (const AppModel* a = model_.app(model_.menuPid())) {
      for (int64_t id : model_.openMenus()) {
        const Node* m = a->node(id);
        // A menu's title is the title of the node that holds it, its parent.
        const Node* holder = m ? a->node(m->parent) : nullptr;
        json::Value one = json::Value::ordered();
        one.set("pid", a->pid).set("element", id).set("title", holder ? holder->title : "");
        json::Value items = json::Value::array();
        // A menu node that is gone gives an empty item list.
        for (int64_t c : m ? m->children : std::vector<int64_t>{}) items.push(a->node(c)->title);
        one.set("items", std::move(items));
        menus.push(std::move(one));
      }
    }
    out.set("menus", std::move(menus));
    json::Value said = json::Value::array();
    for (const auto& [text, priority] : announcements_) {
      json::Value one = json::Value::ordered();
      one.set("text", text).set("priority", priority);
      said.push(std::move(one));
    }
    out.set("announcements", std::move(said));
  }
  json::Value windows = json::Value::array();
  queue_.runSync([&] {
    // The first screen's height is the one passed to flip for every window.
    double h = screens_.front().frame.h;
    for (const auto& w : views_) windows.push(viewWindowJson(numberOf(w.get()), *w, h));
  });
  out.set("windows", std::move(windows));
  return out;
}

Result<json::Value> SimDesktop::element(const std::string& bundle, const std::string& id) const {
  MutexLock lock(mu_);
  const AppModel* a = nullptr;
  // The loop does not stop at the first match, so if several apps share the bundle, the last one
  // listed is used.
  for (const auto& one : model_.apps())
    if (one->launch.bundle && *one->launch.bundle == bundle) a = one.get();
  if (!a) return Error(fmt::format("no app with bundle {} is running", bundle));
  auto key = a->keys.find(id);
  if (key == a->keys.end()) return Error(fmt::format("{} has no element \"{}\"", bundle, id));
  const Node& n = *a->node(key->second);
  json::Value out = json::Value::ordered();
  out.set("pid", a->pid).set("element", n.id).set("id", n.key).set("role", n.role);
  out.set("subrole", n.subrole).set("title", n.title).set("description", n.description);
  out.set("identifier", n.identifier);
  // Numbers stay numbers in the reply; every other value is sent as the text from valueText.
  if (const double* d = std::get_if<double>(&n.value)) {
    out.set("value", *d);
  } else {
    out.set("value", valueText(n.value));
  }
  out.set("enabled", n.enabled).set("focused", a->focused == n.id);
  std::optional<Rect> f = model_.frameOf(*a, n);
  out.set("frame", f ? rectJson(*f) : json::Value());
  // Only scrolling nodes report an offset.
  if (n.scroll) out.set("offset", pointJson(n.scroll->offset));
  out.set("valid", model_.valid(*a, n)).set("actions", texts(n.actions));
  out.set("settable", texts(n.settable));
  return out;
}

// Dispatches on the request's "do" text. Every branch returns an object with "ok"; an unknown or
// missing "do" gets a failure naming the known requests.
json::Value SimDesktop::handle(const json::Value& request) {
  std::string what = textOf(request, "do");
  if (what == "state") {
    json::Value out = state();
    // The state's own fields come first and "ok" is appended last.
    out.set("ok", true);
    return out;
  }
  if (what == "element") {
    Result<json::Value> e = element(textOf(request, "bundle"), textOf(request, "id"));
    if (!e.ok()) return failure(e.error().message());
    json::Value out = success();
    out.set("element", std::move(*e));
    return out;
  }
  if (what == "press") {
    // Placeholder results start as errors with an empty message and are overwritten inside runSync
    // before they are read.
    Result<Press> pressed = Error("");
    // press runs on the main thread. settle then waits for the queue before missed looks at the
    // outcome.
    queue_.runSync([&] { pressed = press(textOf(request, "window"), textOf(request, "control")); });
    if (!pressed.ok()) return failure(pressed.error().message());
    settle();
    std::string miss = missed(*pressed);
    return miss.empty() ? success() : failure(miss);
  }
  if (what == "click" || what == "hover") {
    std::optional<Point> at;
    std::optional<double> x = numberIn(request, "x"), y = numberIn(request, "y");
    // A click needs both numbers. A hover without them falls back to the centre of a named
    // control.
    if (x && y) at = Point{*x, *y};
    if (!at && what == "hover") {
      Result<Point> centre = Error("");
      queue_.runSync(
          [&] { centre = controlCentre(textOf(request, "window"), textOf(request, "control")); });
      if (!centre.ok()) return failure(centre.error().message());
      at = *centre;
    }
    // Only a click gets here without a point, because a hover either found one or has already
    // failed.
    if (!at) return failure(fmt::format("a {} needs \"x\" and \"y\"", what));
    if (what == "click") {
      personClick(*at);
    } else {
      Event move;
      move.type = EventType::mouseMoved;
      move.location = *at;
      personEvent(move);
    }
    settle();
    return success();
  }
  if (what == "drag") {
    std::optional<Point> from = pointIn(request, "from"), to = pointIn(request, "to");
    if (!from || !to) return failure("a drag needs \"from\" and \"to\", each [x, y]");
    personDrag(*from, *to);
    settle();
    return success();
  }
  if (what == "key") {
    std::string key = textOf(request, "key");
    const json::Value* shift = request.findExact("shift");
    // With no "shift" there is no shift. A "shift" that is present but not a bool fails the
    // request.
    if (shift && !shift->isBool()) return failure("\"shift\" is true or false");
    std::optional<Event> down = personKey(key);
    if (!down) return failure(fmt::format("\"{}\" is not return, escape, tab or space", key));
    // The same flags go on both the down and the up.
    if (shift && shift->asBool()) down->flags = kFlagShift;
    for (EventType t : {EventType::keyDown, EventType::keyUp}) {
      down->type = t;
      personEvent(*down);
    }
    settle();
    return success();
  }
  if (what == "activate") {
    Error e = activateBundle(textOf(request, "bundle"));
    return e ? failure(e.message()) : success();
  }
  if (what == "set") {
    const json::Value* v = request.findExact("value");
    if (!v || !(v->isString() || v->isNumber())) return failure("\"value\" is a text or a number");
    AttrValue value = v->isString() ? AttrValue(v->asString()) : AttrValue(v->asDouble());
    Error e = personSets(textOf(request, "bundle"), textOf(request, "id"), std::move(value));
    return e ? failure(e.message()) : success();
  }
  if (what == "script") return scriptReply(textOf(request, "bundle"), textOf(request, "script"));
  if (what == "events") {
    std::optional<double> since = numberIn(request, "since");
    json::Value list = json::Value::array();
    // A missing, zero, negative or non-numeric "since" starts from 0, and fractions are cut down,
    // so 12.7 becomes 12. "last" returns the newest seq sent, or the starting value when nothing
    // is new, so the caller can pass it back.
    uint64_t last = since && *since > 0 ? static_cast<uint64_t>(*since) : 0;
    for (const JournalEntry& j : journal(last)) {
      last = j.seq;
      list.push(journalJson(j));
    }
    json::Value out = success();
    out.set("events", std::move(list)).set("last", last);
    return out;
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
  if (what == "capture") return captureReply(request);
  return failure(fmt::format(
      "\"{}\" is not state, element, press, click, hover, drag, key, activate, set, script, "
      "events, capture, restart or permission",
      what));
}

void SimDesktop::settle() {
  // Blocks until the queue runs an empty task, so the caller waits for the queue to reach this
  // point.
  queue_.runSync([] {});
}

Error SimDesktop::activateBundle(const std::string& bundle) {
  MutexLock lock(mu_);
  AppModel* a = model_.appWithBundle(bundle);
  if (!a) return Error(fmt::format("no app with bundle {} is running", bundle));
  if (!model_.activate(a->pid))
    return Error(fmt::format("{} cannot be brought to the front", bundle));
  // An empty Error means success; the callers test it as a bool.
  return Error();
}

// Like the accessibility setters, the value is written under the lock and the deferred work is
// scheduled after it. Unlike them, there is no settable check and no injected error.
Error SimDesktop::personSets(const std::string& bundle, const std::string& id, AttrValue value) {
  Later later;
  {
    MutexLock lock(mu_);
    AppModel* a = model_.appWithBundle(bundle);
    if (!a) return Error(fmt::format("no app with bundle {} is running", bundle));
    Node* n = a->keyed(id);
    if (!n) return Error(fmt::format("{} has no element \"{}\"", bundle, id));
    model_.setValue(*a, *n, std::move(value), later);
  }
  schedule(std::move(later));
  return Error();
}

// The reply always has "ok" true. A script failure is reported in "error", together with "delay".
// Rules are tried in order and the first pattern found anywhere in the script wins. With no match
// there is no result, no error and a delay of 0.
json::Value SimDesktop::scriptReply(const std::string& bundle, const std::string& script) {
  MutexLock lock(mu_);
  AppModel* a = model_.appWithBundle(bundle);
  if (!a) return failure(fmt::format("no app with bundle {} is running", bundle));
  // An app with no name is called by its bundle in replies and messages.
  std::string name = a->launch.name.value_or(bundle);
  json::Value out = success();
  out.set("app", name).set("scriptable", a->launch.script.has_value());
  const std::optional<SceneScript>& rules = a->launch.script;
  // Without script rules, consent reads as granted.
  bool denied = rules && rules->consent == Consent::denied;
  out.set("consent", denied ? "denied" : "granted");
  auto error = [&](int number, std::string message) {
    json::Value e = json::Value::ordered();
    e.set("number", number).set("message", std::move(message));
    out.set("error", std::move(e));
  };
  double delay = 0;
  if (!rules) {
    // An app without script rules answers this target error.
    error(-1708, fmt::format("{} got an error: Can’t get the script’s target.", name));
  } else if (denied) {
    error(-1743, fmt::format("Not authorized to send Apple events to {}.", name));
  } else {
    for (const ScriptRule& r : rules->rules) {
      // The pattern is compiled each time with logging off; a pattern that fails to compile never
      // matches, so its rule is skipped.
      if (!RE2::PartialMatch(script, RE2(r.match, RE2::Quiet))) continue;
      delay = r.delay;
      if (r.error) error(r.error->number, r.error->message);
      if (r.result) out.set("result", *r.result);
      break;
    }
  }
  out.set("delay", delay);
  return out;
}

}  // namespace pallix::platform
