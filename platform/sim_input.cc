// Input as the model takes it: what lies under a point, scrolling, drags,
// and keys for an app's focused element.
#include <algorithm>
#include <cmath>

#include "common/utf8.h"
#include "platform/sim_model.h"

namespace pallix::platform {

namespace {

struct Candidate {
  int level;
  Rect frame;
  Hit hit;
};

// Drops the last character (not the last byte) of a UTF-8 text.
void dropLastCharacter(std::string& s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    s.pop_back();
    if ((c & 0xC0) != 0x80) return;
  }
}

}  // namespace

std::string utf8Text(const std::u16string& text, char16_t& pending) {
  std::string out;
  for (char16_t u : text) {
    if (u >= 0xD800 && u <= 0xDBFF) {
      pending = u;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      if (pending) utf8::append(out, 0x10000 + ((pending - 0xD800) << 10) + (u - 0xDC00));
      pending = 0;
      continue;
    }
    pending = 0;
    utf8::append(out, u);
  }
  return out;
}

bool DrawnArea::covers(Point inWindow) const {
  std::call_once(made_, [this] {
    Image drawn = drawing_.render(1);
    width_ = drawn.width;
    height_ = drawn.height;
    alpha_.reserve(drawn.rgba.size() / 4);
    for (size_t i = 3; i < drawn.rgba.size(); i += 4) alpha_.push_back(drawn.rgba[i]);
  });
  if (width_ <= 0 || height_ <= 0) return false;
  // Edges are inclusive, as a window's frame is.
  const int x = std::clamp(static_cast<int>(std::floor(inWindow.x)), 0, width_ - 1);
  const int y = std::clamp(static_cast<int>(std::floor(inWindow.y)), 0, height_ - 1);
  return alpha_[static_cast<size_t>(y) * width_ + x] > 0;
}

double OwnEntry::alphaAt(Moment at) const {
  return fade && fade->runningAt(at) ? fade->valueAt(at) : alpha;
}

bool OwnEntry::takesPointer(Point p) const {
  if (!visible || ignores_mouse || !frame.contains(p)) return false;
  if (alphaAt(std::chrono::steady_clock::now()) <= 0) return false;
  return opaque || !drawn || drawn->covers({p.x - frame.x, p.y - frame.y});
}

Hit DesktopModel::hitAt(Point p, const std::vector<OwnEntry>& own) const {
  std::vector<Candidate> all;
  for (const OwnEntry& o : own) {
    if (!o.takesPointer(p)) continue;
    Hit h;
    h.kind = Hit::Kind::own;
    h.own = o.number;
    all.push_back({o.level, o.frame, h});
  }
  if (const AppModel* a = app(menu_pid_)) {
    for (auto it = open_menus_.rbegin(); it != open_menus_.rend(); ++it) {
      const Node* menu = a->node(*it);
      if (!menu || !menu->frame) continue;
      Hit h;
      h.kind = Hit::Kind::menu;
      h.pid = a->pid;
      int64_t item = deepestAt(*a, *it, p);
      h.element = item ? item : *it;
      all.push_back({kPopUpMenuLevel, *menu->frame, h});
    }
  }
  {
    Hit h;
    h.kind = Hit::Kind::menuBar;
    h.pid = active_pid_;
    if (const AppModel* a = app(active_pid_)) h.element = deepestAt(*a, a->menu_bar, p);
    all.push_back({kMenuBarLevel, menuBarFrame(), h});
  }
  for (int n : stack_) {
    const AppWindow& w = windows_.at(n);
    const AppModel* a = app(w.pid);
    if (!w.onScreen() || !a) continue;
    Hit h;
    h.kind = Hit::Kind::app;
    h.pid = w.pid;
    h.window = n;
    h.element = deepestAt(*a, w.element, p);
    h.title_bar = h.element == 0 && p.y < w.frame.y + kTitleBarHeight;
    if (h.element == 0) h.element = w.element;
    all.push_back({w.layer, w.frame, h});
  }
  // Front to back: higher levels first; within a level the order given.
  std::stable_sort(all.begin(), all.end(),
                   [](const Candidate& a, const Candidate& b) { return a.level > b.level; });
  for (const Candidate& c : all)
    if (c.frame.contains(p)) return c.hit;
  return {};
}

int64_t DesktopModel::deepestAt(const AppModel& a, int64_t from, Point p) const {
  const Node* n = a.node(from);
  if (!n) return 0;
  for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
    const Node* c = a.node(*it);
    if (!c) continue;
    if (!c->frame) {
      if (int64_t found = deepestAt(a, c->id, p)) return found;
      continue;
    }
    Rect shown = clipOf(a, *c);
    if (shown.empty() || !shown.contains(p)) continue;
    int64_t found = deepestAt(a, c->id, p);
    return found ? found : c->id;
  }
  return 0;
}

Node* DesktopModel::scrollAreaAt(AppModel& a, int64_t from, Point p) {
  for (int64_t id = deepestAt(a, from, p); id; id = a.node(id)->parent) {
    Node* n = a.node(id);
    if (n->scroll) return n;
    if (id == from) break;
  }
  return nullptr;
}

bool DesktopModel::scroll(const Hit& h, double dx, double dy) {
  AppModel* a = h.kind == Hit::Kind::app ? app(h.pid) : nullptr;
  const AppWindow* w = a ? window(h.window) : nullptr;
  Node* area = w ? scrollAreaAt(*a, w->element, pointer_) : nullptr;
  if (!area) return false;
  Rect f = *area->frame;
  SceneScroll& s = *area->scroll;
  // A positive wheel moves the content down, that is back towards its top.
  s.offset.x = std::clamp(s.offset.x - dx, 0.0, std::max(0.0, s.content.w - f.w));
  s.offset.y = std::clamp(s.offset.y - dy, 0.0, std::max(0.0, s.content.h - f.h));
  return true;
}

void DesktopModel::dragTo(DragState& d, Point p) {
  if (const AppWindow* w = d.window ? window(d.window) : nullptr) {
    moveWindow(d.window, p.x - d.grab.x - w->frame.x, p.y - d.grab.y - w->frame.y);
  } else if (AppModel* a = app(d.pid); a && d.element) {
    shiftTree(*a, d.element, p.x - d.last.x, p.y - d.last.y);
  }
  d.last = p;
}

void DesktopModel::typeText(AppModel& a, const std::string& text, Later& later) {
  Node* f = a.node(a.focused);
  if (!f || !f->enabled || !f->takesText() || !valid(a, *f)) return;
  setValue(a, *f, valueText(f->value) + text, later);
}

void DesktopModel::deleteBack(AppModel& a, Later& later) {
  Node* f = a.node(a.focused);
  if (!f || !f->enabled || !f->takesText() || !valid(a, *f)) return;
  std::string v = valueText(f->value);
  if (v.empty()) return;
  dropLastCharacter(v);
  setValue(a, *f, v, later);
}

void DesktopModel::returnKey(AppModel& a, Later& later) {
  Node* f = a.node(a.focused);
  if (f && valid(a, *f)) {
    if (f->role == "AXTextArea" && f->takesText()) {
      typeText(a, "\n", later);
      return;
    }
    if (f->lists(f->actions, "AXConfirm") || f->on.count("AXConfirm")) {
      runEffects(a, f->on, "AXConfirm", later);
      return;
    }
  }
  int window = f && f->window ? f->window : focusedWindow(a.pid);
  if (Node* button = a.node(defaultButton(a, window))) perform(a, *button, "AXPress", later);
}

int64_t DesktopModel::defaultButton(const AppModel& a, int window) const {
  for (int64_t id = 1; id < a.next_id; ++id)  // the first in id order
    if (const Node* n = a.node(id); n && n->window == window && n->accent && n->enabled) return id;
  return 0;
}

void DesktopModel::tabKey(AppModel& a, bool backwards) {
  int window = focusedWindow(a.pid);
  const AppWindow* w = this->window(window);
  if (!w) return;
  std::vector<int64_t> order;  // the window's focusable elements in tree order
  std::vector<int64_t> todo{w->element};
  while (!todo.empty()) {
    const Node* n = a.node(todo.back());
    todo.pop_back();
    if (!n) continue;
    if (n->enabled && (n->takesText() || n->lists(n->settable, "AXFocused")))
      order.push_back(n->id);
    todo.insert(todo.end(), n->children.rbegin(), n->children.rend());
  }
  if (order.empty()) return;
  if (backwards) std::reverse(order.begin(), order.end());
  auto it = std::find(order.begin(), order.end(), a.focused);
  a.focused = it == order.end() || it + 1 == order.end() ? order.front() : *(it + 1);
}

}  // namespace pallix::platform
