#include "platform/sim_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pallix::platform {

bool Node::lists(const std::vector<std::string>& names, std::string_view name) const {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool Node::takesText() const { return lists(settable, "AXValue"); }

Node* AppModel::node(int64_t id) {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

const Node* AppModel::node(int64_t id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

Node* AppModel::keyed(std::string_view key) {
  auto it = keys.find(key);
  return it == keys.end() ? nullptr : node(it->second);
}

std::string valueText(const AttrValue& v) {
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  if (const double* d = std::get_if<double>(&v)) return fmt::format("{}", *d);
  return "";
}

DesktopModel::DesktopModel(const Scene& scene, int own_pid)
    : screens_(scene.screens), own_pid_(own_pid), active_pid_(scene.active_pid) {
  int top = 0;
  for (const SceneApp& a : scene.apps) top = std::max(top, a.pid);
  next_pid_ = top + 1;
  for (const SceneApp& a : scene.apps) apps_.push_back(build(a, a.pid));
  // The active app's windows lie in front; the others follow in workspace order.
  std::stable_partition(stack_.begin(), stack_.end(),
                        [&](int n) { return windows_.at(n).pid == active_pid_; });
}

std::unique_ptr<AppModel> DesktopModel::build(const SceneApp& launch, int pid) {
  auto a = std::make_unique<AppModel>();
  a->launch = launch;
  a->pid = pid;
  for (const SceneWindow& sw : launch.windows) {
    AppWindow w;
    w.number = sw.number;
    w.pid = pid;
    w.title = sw.title;
    w.frame = sw.frame;
    w.layer = sw.layer;
    w.minimised = sw.minimised;
    w.errors = sw.errors;
    w.drawn = sw.drawn;
    Node root;
    root.id = a->next_id++;
    root.window = sw.number;
    root.role = "AXWindow";
    root.subrole = "AXStandardWindow";
    root.actions = {"AXRaise"};
    root.errors = sw.errors;
    w.element = root.id;
    a->nodes.emplace(root.id, root);
    for (const SceneElement& e : sw.children)
      a->node(w.element)->children.push_back(addElement(*a, e, w.element, sw.number));
    keepTitleBarOnScreen(a.get(), w);
    windows_[w.number] = w;
    stack_.push_back(w.number);
  }
  addMenuBar(*a);
  return a;
}

int64_t DesktopModel::addElement(AppModel& a, const SceneElement& e, int64_t parent, int window) {
  Node n;
  n.id = a.next_id++;
  n.parent = parent;
  n.window = window;
  n.key = e.id;
  n.role = e.role, n.subrole = e.subrole, n.title = e.title, n.description = e.description;
  n.help = e.help, n.placeholder = e.placeholder, n.identifier = e.identifier;
  n.value = e.value;
  n.enabled = e.enabled;
  n.frame = e.frame;
  n.actions = e.actions;
  n.settable = e.settable;
  n.font_size = e.font_size;
  n.accent = e.accent;
  n.draggable = e.draggable;
  n.errors = e.errors;
  n.on = e.on;
  n.scroll = e.scroll;
  a.scrolls = a.scrolls || n.scroll;
  int64_t id = n.id;
  a.nodes.emplace(id, std::move(n));
  if (!e.id.empty()) a.keys[e.id] = id;
  if (e.focused) a.focused = id;
  for (const SceneElement& c : e.children) {
    int64_t child = addElement(a, c, id, window);
    a.node(id)->children.push_back(child);
  }
  return id;
}

// --- apps and windows ---

AppModel* DesktopModel::app(int pid) {
  for (auto& a : apps_)
    if (a->pid == pid) return a.get();
  return nullptr;
}

const AppModel* DesktopModel::app(int pid) const {
  for (const auto& a : apps_)
    if (a->pid == pid) return a.get();
  return nullptr;
}

AppModel* DesktopModel::appWithBundle(std::string_view bundle) {
  for (auto& a : apps_)
    if (a->launch.bundle && *a->launch.bundle == bundle) return a.get();
  return nullptr;
}

bool DesktopModel::activate(int pid) {
  const AppModel* a = app(pid);
  // A background process has no user interface to bring forward.
  if (!a || a->launch.policy == Policy::prohibited) return false;
  if (active_pid_ != pid) closeMenus();
  active_pid_ = pid;
  std::stable_partition(stack_.begin(), stack_.end(),
                        [&](int n) { return windows_.at(n).pid == pid; });
  return true;
}

void DesktopModel::removeWindows(int pid) {
  std::erase_if(stack_, [&](int n) { return windows_.at(n).pid == pid; });
  std::erase_if(windows_, [&](const auto& w) { return w.second.pid == pid; });
}

Result<int> DesktopModel::restart(std::string_view bundle) {
  auto it = std::find_if(apps_.begin(), apps_.end(), [&](const auto& a) {
    return a->launch.bundle && *a->launch.bundle == bundle;
  });
  if (it == apps_.end()) return Error(fmt::format("no app with bundle {} is running", bundle));
  SceneApp again = (*it)->launch;
  int old = (*it)->pid;
  if (menu_pid_ == old) closeMenus();
  removeWindows(old);
  apps_.erase(it);
  int pid = next_pid_++;
  apps_.push_back(build(again, pid));  // listed last, like a fresh launch
  if (active_pid_ == old) activate(pid);
  return pid;
}

AppWindow* DesktopModel::window(int number) {
  auto it = windows_.find(number);
  return it == windows_.end() ? nullptr : &it->second;
}

const AppWindow* DesktopModel::window(int number) const {
  auto it = windows_.find(number);
  return it == windows_.end() ? nullptr : &it->second;
}

std::vector<int> DesktopModel::windowsOf(int pid) const {
  std::vector<int> out;
  for (int n : stack_) {
    const AppWindow& w = windows_.at(n);
    if (w.pid == pid && !w.hidden) out.push_back(n);
  }
  return out;
}

int DesktopModel::focusedWindow(int pid) const {
  for (int n : windowsOf(pid))
    if (!windows_.at(n).minimised) return n;
  return 0;
}

void DesktopModel::raise(int number) {
  auto it = std::find(stack_.begin(), stack_.end(), number);
  if (it == stack_.end()) return;
  std::rotate(stack_.begin(), it, it + 1);
}

void DesktopModel::moveWindow(int number, double dx, double dy) {
  AppWindow* w = window(number);
  if (!w) return;
  AppModel* a = app(w->pid);
  shiftWindow(a, *w, dx, dy);
  keepTitleBarOnScreen(a, *w);
}

void DesktopModel::shiftWindow(AppModel* a, AppWindow& w, double dx, double dy) {
  w.frame.x += dx;
  w.frame.y += dy;
  for (DrawnText& d : w.drawn) d.frame.x += dx, d.frame.y += dy;
  if (a) shiftTree(*a, w.element, dx, dy);
}

Rect DesktopModel::titleBarArea(size_t screen) const {
  Rect v = screens_[screen].visible;
  if (screen != 0) return v;
  // The main screen's menu bar is no place for a title bar, whatever the
  // scene gives as its visible frame.
  const double top = std::max(v.y, menuBarFrame().maxY());
  return {v.x, top, v.w, std::max(0.0, v.maxY() - top)};
}

void DesktopModel::keepTitleBarOnScreen(AppModel* a, AppWindow& w) {
  const Rect& f = w.frame;
  // Enough of the title bar to take hold of: its height's worth of width,
  // or all of a narrower one.
  const double grip = std::min(f.w, kTitleBarHeight);
  double best = INFINITY, dx = 0, dy = 0;
  for (size_t i = 0; i < screens_.size(); i++) {
    const Rect area = titleBarArea(i);
    const double x =
        std::clamp(f.x, area.x - f.w + grip, std::max(area.x - f.w + grip, area.maxX() - grip));
    const double y = std::clamp(f.y, area.y, std::max(area.y, area.maxY() - kTitleBarHeight));
    const double d = std::hypot(x - f.x, y - f.y);
    if (d < best) best = d, dx = x - f.x, dy = y - f.y;
  }
  if (dx != 0 || dy != 0) shiftWindow(a, w, dx, dy);
}

void DesktopModel::shiftTree(AppModel& a, int64_t id, double dx, double dy) {
  Node* n = a.node(id);
  if (!n) return;
  if (n->frame) n->frame->x += dx, n->frame->y += dy;
  for (int64_t c : n->children) shiftTree(a, c, dx, dy);
}

// --- elements ---

std::optional<Rect> DesktopModel::frameOf(const AppModel& a, const Node& n) const {
  if (n.role == "AXWindow" && n.window) {
    const AppWindow* w = window(n.window);
    return w ? std::optional<Rect>(w->frame) : std::nullopt;
  }
  if (!n.frame) return std::nullopt;
  Rect r = *n.frame;
  if (!a.scrolls) return r;
  for (const Node* p = a.node(n.parent); p; p = a.node(p->parent)) {
    if (p->scroll) r.x -= p->scroll->offset.x, r.y -= p->scroll->offset.y;
  }
  return r;
}

Rect DesktopModel::clipOf(const AppModel& a, const Node& n) const {
  std::optional<Rect> f = frameOf(a, n);
  if (!f) return {};
  Rect r = *f;
  for (const Node* p = a.node(n.parent); p; p = a.node(p->parent)) {
    if (!p->scroll) continue;
    std::optional<Rect> area = frameOf(a, *p);
    if (!area) continue;
    double x1 = std::max(r.x, area->x), y1 = std::max(r.y, area->y);
    double x2 = std::min(r.maxX(), area->maxX()), y2 = std::min(r.maxY(), area->maxY());
    r = x2 > x1 && y2 > y1 ? Rect{x1, y1, x2 - x1, y2 - y1} : Rect{};
  }
  return r;
}

bool DesktopModel::valid(const AppModel& a, const Node& n) const {
  if (n.window == 0) return true;  // the menu bar and its menus
  const AppWindow* w = window(n.window);
  return w && w->pid == a.pid && !w->hidden;
}

std::vector<int64_t> DesktopModel::childrenOf(const AppModel& a, const Node& n) const {
  if (a.launch.asleep && !a.woken && n.role == "AXWindow") return {};
  return n.children;
}

// --- actions and effects ---

AXError DesktopModel::perform(AppModel& a, Node& n, std::string_view action, Later& later) {
  if (n.role == "AXWindow" && action == "AXRaise") {
    raise(n.window);
    return kAXErrorSuccess;
  }
  if (!n.enabled) return kAXErrorCannotComplete;
  bool menuish = n.role == "AXMenuBarItem" || n.role == "AXMenuItem";
  if (menuish && (action == "AXPress" || action == "AXShowMenu")) {
    int64_t submenu = n.children.empty() ? 0 : n.children.front();
    if (submenu) {
      if (n.role == "AXMenuBarItem") closeMenus();
      openMenu(a.pid, submenu);
      return kAXErrorSuccess;
    }
    closeMenus();
    runEffects(a, n.on, "AXPress", later);
    return kAXErrorSuccess;
  }
  if (menuish && action == "AXCancel") {
    closeMenus();
    return kAXErrorSuccess;
  }
  if (action == "AXShowMenu") {
    for (int64_t c : n.children) {
      const Node* child = a.node(c);
      if (child && child->role == "AXMenu") {
        openMenu(a.pid, c);
        runEffects(a, n.on, action, later);
        return kAXErrorSuccess;
      }
    }
  }
  if ((action == "AXIncrement" || action == "AXDecrement") &&
      std::holds_alternative<double>(n.value)) {
    setValue(a, n, std::get<double>(n.value) + (action == "AXIncrement" ? 1 : -1), later);
  }
  if (action == "AXRaise" && n.window) raise(n.window);
  runEffects(a, n.on, action, later);
  return kAXErrorSuccess;
}

void DesktopModel::setValue(AppModel& a, Node& n, AttrValue value, Later& later) {
  n.value = std::move(value);
  runEffects(a, n.on, "AXValue", later);
}

void DesktopModel::focus(AppModel& a, int64_t element, Later& later) {
  a.focused = element;
  if (Node* n = a.node(element)) {
    if (n->window) raise(n->window);
    runEffects(a, n->on, "AXFocused", later);
  }
}

void DesktopModel::runEffects(AppModel& a, const Effects& on, std::string_view name, Later& later) {
  auto it = on.find(name);
  if (it == on.end()) return;
  std::vector<Effect> list = it->second;  // an effect may change the element that holds them
  int pid = a.pid;
  for (const Effect& e : list) {
    if (e.after > 0) {
      later.push_back({pid, e});
    } else {
      apply(pid, e, later);
    }
  }
}

void DesktopModel::apply(int pid, const Effect& e, Later& later) {
  AppModel* a = app(pid);
  if (!a) return;  // quit or restarted meanwhile
  Node* target = e.target.empty() ? nullptr : a->keyed(e.target);
  switch (e.kind) {
    case Effect::Kind::set:
      if (target) setValue(*a, *target, e.text, later);
      break;
    case Effect::Kind::append:
      if (target) setValue(*a, *target, valueText(target->value) + e.text, later);
      break;
    case Effect::Kind::show:
      if (AppWindow* w = window(e.window); w && w->pid == pid) {
        w->hidden = false;
        w->minimised = false;
        raise(e.window);
      }
      break;
    case Effect::Kind::hide:
      if (AppWindow* w = window(e.window); w && w->pid == pid) {
        w->hidden = true;
        if (const Node* f = a->node(a->focused); f && f->window == e.window) a->focused = 0;
      }
      break;
    case Effect::Kind::focus:
      if (target) focus(*a, target->id, later);
      break;
    case Effect::Kind::open_menu:
      if (target) openMenu(pid, target->id);
      break;
    case Effect::Kind::activate:
      if (AppModel* other = appWithBundle(e.app)) activate(other->pid);
      break;
  }
}

}  // namespace pallix::platform
