// Input: events posted by the program or made by the person, routed as a
// Mac would (pointer events to whatever lies under the point, keys to the
// key window or an app's focused element), and the journal of them all.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

bool isPointer(EventType t) { return t != EventType::keyDown && t != EventType::keyUp; }

// Whether a screen holds the point: its far edges belong to the next
// screen over, or to none.
bool holds(const Screen& s, Point p) {
  return s.frame.x <= p.x && p.x < s.frame.maxX() && s.frame.y <= p.y && p.y < s.frame.maxY();
}

// The pointer stays on the displays: a point that no screen holds is taken
// to the nearest point one holds, its last whole point on a far edge, as the
// window server takes a posted event.
Point onScreens(const std::vector<Screen>& screens, Point p) {
  for (const Screen& s : screens)
    if (holds(s, p)) return p;
  Point nearest = p;
  double best = INFINITY;
  for (const Screen& s : screens) {
    const Rect& f = s.frame;
    const Point q{std::clamp(p.x, f.x, std::max(f.x, f.maxX() - 1)),
                  std::clamp(p.y, f.y, std::max(f.y, f.maxY() - 1))};
    const double d = std::hypot(q.x - p.x, q.y - p.y);
    if (d < best) best = d, nearest = q;
  }
  return nearest;
}

bool containsView(View* root, const View* v) {
  if (!root) return false;
  if (root == v) return true;
  for (const auto& s : root->subviews())
    if (containsView(s.get(), v)) return true;
  return false;
}

}  // namespace

void SimDesktop::post(const Event& e) {
  Event copy = e;
  copy.synthesized = true;
  route(std::move(copy));
}

void SimDesktop::postToPid(int pid, const Event& e) {
  Event copy = e;
  copy.synthesized = true;
  route(std::move(copy), pid);
}

uint64_t SimDesktop::personEvent(Event e) {
  e.synthesized = false;
  return route(std::move(e));
}

std::pair<uint64_t, uint64_t> SimDesktop::personClick(Point p) {
  std::pair<uint64_t, uint64_t> seqs;
  for (EventType t : {EventType::mouseMoved, EventType::leftMouseDown, EventType::leftMouseUp}) {
    Event e;
    e.type = t;
    e.location = p;
    e.click_state = t == EventType::mouseMoved ? 0 : 1;
    uint64_t seq = personEvent(e);
    if (t == EventType::leftMouseDown) seqs.first = seq;
    if (t == EventType::leftMouseUp) seqs.second = seq;
  }
  return seqs;
}

void SimDesktop::personDrag(Point from, Point to) {
  constexpr int kSteps = 24;
  auto send = [this](EventType t, Point p) {
    Event e;
    e.type = t;
    e.location = p;
    e.click_state = t == EventType::mouseMoved ? 0 : 1;
    personEvent(e);
  };
  send(EventType::mouseMoved, from);
  send(EventType::leftMouseDown, from);
  for (int k = 1; k <= kSteps; k++)
    send(EventType::leftMouseDragged,
         {from.x + (to.x - from.x) * k / kSteps, from.y + (to.y - from.y) * k / kSteps});
  send(EventType::leftMouseUp, to);
}

uint64_t SimDesktop::appendToJournal(JournalEntry entry) {
  entry.seq = next_seq_++;
  journal_.push_back(std::move(entry));
  while (journal_.size() > kJournalSize) journal_.pop_front();
  return journal_.back().seq;
}

std::vector<JournalEntry> SimDesktop::journal(uint64_t since) const {
  MutexLock lock(mu_);
  std::vector<JournalEntry> out;
  for (const JournalEntry& j : journal_)
    if (j.seq > since) out.push_back(j);
  return out;
}

void SimDesktop::noteView(uint64_t seq, const View* view, bool press) {
  MutexLock lock(mu_);
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
    if (it->seq == seq) {
      it->view = view->identifier;
      it->view_id = view;
      if (press && !view->enabled) {
        it->dropped = true;
        it->why = "the control was not enabled";
      }
      return;
    }
  }
}

uint64_t SimDesktop::route(Event e, int pid) {
  bool pointer = isPointer(e.type);
  if (pointer) e.location = onScreens(screens_, e.location);
  JournalEntry entry;
  entry.event = e;
  Later later;
  uint64_t seq = 0;
  bool to_own = false;
  bool track = false;
  {
    MutexLock lock(mu_);
    if (e.synthesized && !permitted()) {
      entry.dropped = true;
      entry.why = "the Accessibility permission is missing";
      entry.reached = "lost";
    } else if (pointer) {
      routePointer(e, entry, later);
      to_own = entry.reached == "own";
      track = e.type == EventType::mouseMoved && !own_.empty();
    } else if (pid == own_pid_ || (pid == 0 && own_key_ != 0)) {
      auto it = own_.find(own_key_);
      to_own = it != own_.end() && it->second.visible;
      entry.reached = to_own ? "own" : "lost";
      entry.dropped = !to_own;
      if (!to_own) entry.why = "no window of the program is key";
      if (to_own) entry.window = own_key_, entry.kind = it->second.kind;
    } else {
      routeKey(pid ? pid : model_.activePid(), e, entry, later);
    }
    seq = appendToJournal(entry);
  }
  schedule(std::move(later));
  if (!to_own && !track) return seq;
  std::weak_ptr<int> alive = life_;
  int number = entry.window;
  queue_.post([this, alive, e, seq, number, to_own, pointer] {
    if (alive.expired()) return;
    if (pointer && e.type == EventType::mouseMoved) trackPointer(e);
    if (!to_own) return;
    if (pointer) {
      deliverToOwn(number, e, seq);
    } else {
      deliverKeyToOwn(e);
    }
  });
  return seq;
}

void SimDesktop::routePointer(const Event& e, JournalEntry& entry, Later& later) {
  Point p = e.location;
  model_.setPointer(p);
  Hit h = model_.hitAt(p, ownFrontToBack());
  entry.pid = h.pid;
  entry.window = h.kind == Hit::Kind::own ? h.own : h.window;
  entry.element = h.element;
  switch (h.kind) {
    case Hit::Kind::own:
      entry.reached = "own", entry.kind = own_.at(h.own).kind;
      break;
    case Hit::Kind::menu:
      entry.reached = "menu";
      break;
    case Hit::Kind::menuBar:
      entry.reached = "menu bar";
      break;
    case Hit::Kind::app:
      entry.reached = "app";
      break;
    case Hit::Kind::nothing:
      entry.reached = "desktop";
      break;
  }
  bool down = e.type == EventType::leftMouseDown || e.type == EventType::rightMouseDown;
  if (down && !model_.openMenus().empty() && h.kind != Hit::Kind::menu &&
      h.kind != Hit::Kind::menuBar && h.kind != Hit::Kind::own) {
    // A click outside the open menus only closes them.
    model_.closeMenus();
    entry.reached = "closed menus";
    return;
  }
  AppModel* a = model_.app(h.pid);
  Node* n = a ? a->node(h.element) : nullptr;
  switch (e.type) {
    case EventType::leftMouseDown:
      down_ = h;
      model_.drag() = {};
      if (h.kind == Hit::Kind::menuBar && n && n->role == "AXMenuBarItem") {
        bool open = !model_.openMenus().empty() && !n->children.empty() &&
                    model_.openMenus().front() == n->children.front();
        if (open) {
          model_.closeMenus();
        } else {
          model_.perform(*a, *n, "AXPress", later);
        }
      } else if (h.kind == Hit::Kind::app && a) {
        model_.activate(h.pid);
        model_.raise(h.window);
        if (const AppWindow* w = h.title_bar ? model_.window(h.window) : nullptr) {
          model_.drag() = {h.window, h.pid, 0, p, {p.x - w->frame.x, p.y - w->frame.y}};
        } else if (n && n->draggable) {
          model_.drag() = {0, h.pid, n->id, p, {}};
        }
        if (n && n->enabled && (n->takesText() || n->lists(n->settable, "AXFocused")))
          model_.focus(*a, n->id, later);
      }
      break;
    case EventType::leftMouseUp: {
      model_.drag() = {};
      bool same = down_.kind == h.kind && down_.pid == h.pid && down_.element == h.element;
      down_ = {};
      if (!same || !n || !n->enabled) break;
      if (h.kind == Hit::Kind::menu && n->role == "AXMenuItem") {
        model_.perform(*a, *n, "AXPress", later);
      } else if (h.kind == Hit::Kind::app &&
                 (n->lists(n->actions, "AXPress") || n->on.count("AXPress"))) {
        model_.perform(*a, *n, "AXPress", later);
      }
      break;
    }
    case EventType::rightMouseDown:
      if (h.kind == Hit::Kind::app && a) {
        model_.activate(h.pid);
        model_.raise(h.window);
        if (n && n->lists(n->actions, "AXShowMenu")) model_.perform(*a, *n, "AXShowMenu", later);
      }
      break;
    case EventType::mouseMoved:
      // Resting on an item that holds a submenu opens it.
      if (h.kind == Hit::Kind::menu && n && n->role == "AXMenuItem" && n->enabled &&
          !n->children.empty())
        model_.openMenu(h.pid, n->children.front());
      break;
    case EventType::leftMouseDragged: {
      DragState& d = model_.drag();
      if (d.window || d.element) model_.dragTo(d, p);
      break;
    }
    case EventType::scrollWheel:
      model_.scroll(h, e.wheel_horizontal, e.wheel_vertical);
      break;
    default:
      break;
  }
}

void SimDesktop::routeKey(int pid, const Event& e, JournalEntry& entry, Later& later) {
  AppModel* a = model_.app(pid);
  if (!a) {
    entry.reached = "lost";
    entry.dropped = true;
    entry.why = fmt::format("no app has pid {}", pid);
    return;
  }
  entry.reached = "app";
  entry.pid = pid;
  entry.element = a->focused;
  if (const Node* f = a->node(a->focused)) entry.window = f->window;
  if (e.type != EventType::keyDown) return;
  std::string text = utf8Text(e.text, a->pending_surrogate);
  if (e.flags & kFlagCommand) {
    bool v = e.key_code == kKeyV || text == "v" || text == "V";
    bool c = text == "c" || text == "C" || e.key_code == 8;
    if (model_.keyEquivalent(*a, text, later)) return;
    if (v && pasteboard_) model_.typeText(*a, *pasteboard_, later);
    if (c) {
      if (const Node* f = a->node(a->focused); f && f->takesText())
        pasteboard_ = valueText(f->value);
    }
    return;
  }
  switch (e.key_code) {
    case kKeyReturn:
      model_.returnKey(*a, later);
      return;
    case kKeyTab:
      model_.tabKey(*a, e.flags & kFlagShift);
      return;
    case kKeySpace:
      // A focused control that is not a field is pressed; a field takes
      // the space as text.
      if (Node* f = a->node(a->focused);
          f && !f->takesText() && f->enabled &&
          (f->lists(f->actions, "AXPress") || f->on.count("AXPress"))) {
        model_.perform(*a, *f, "AXPress", later);
        return;
      }
      break;
    case kKeyDelete:
      model_.deleteBack(*a, later);
      return;
    case kKeyEscape:
      if (!model_.escapeKey()) {
        if (Node* f = a->node(a->focused)) model_.runEffects(*a, f->on, "AXCancel", later);
      }
      return;
    default:
      break;
  }
  if (!text.empty()) model_.typeText(*a, text, later);
}

// --- the program's own windows (main thread) ---

void SimDesktop::deliverToOwn(int number, Event e, uint64_t seq) {
  Window* w = viewWindow(number);
  if (!w || !w->contentView()) return;  // a record, or closed meanwhile
  View* target = nullptr;
  if (e.type == EventType::leftMouseUp && containsView(w->contentView(), mouse_down_view_)) {
    target = mouse_down_view_;
  } else {
    double h = screens().front().frame.h;
    Rect f = w->frame();
    Point inWindow{e.location.x - f.x, (h - e.location.y) - f.y};
    target = w->contentView()->hitTest(inWindow);
  }
  if (e.type == EventType::leftMouseDown) {
    mouse_down_window_ = number;
    mouse_down_view_ = target;
  }
  if (!target) return;
  noteView(seq, target, e.type != EventType::mouseMoved);
  switch (e.type) {
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
      target->mouseDown(e);
      break;
    case EventType::leftMouseUp:
    case EventType::rightMouseUp:
      mouse_down_view_ = nullptr;
      target->mouseUp(e);
      break;
    default:
      break;
  }
}

void SimDesktop::deliverKeyToOwn(Event e) {
  if (key_window_ && e.type == EventType::keyDown) key_window_->sendKey(e);
}

void SimDesktop::trackPointer(const Event& e) {
  double h = screens().front().frame.h;
  // The views under the pointer in the frontmost own window that takes it.
  std::set<View*> under;
  std::vector<OwnEntry> order;
  {
    MutexLock lock(mu_);
    order = ownFrontToBack();
  }
  for (const OwnEntry& o : order) {
    if (!o.takesPointer(e.location)) continue;
    Window* w = viewWindow(o.number);
    if (!w || !w->contentView()) break;
    Rect f = w->frame();
    Point p{e.location.x - f.x, (h - e.location.y) - f.y};
    for (View* v = w->contentView()->hitTest(p); v; v = v->superview())
      if (v->tracksMouse) under.insert(v);
    break;
  }
  std::vector<View*> left;
  for (View* v : hovered_)
    if (!under.count(v)) left.push_back(v);
  std::set<View*> before = hovered_;
  hovered_ = under;
  for (View* v : left) {
    bool alive = false;
    for (const auto& w : views_) alive = alive || containsView(w->contentView(), v);
    if (alive) v->mouseExited(e);
  }
  for (View* v : under)
    if (!before.count(v)) v->mouseEntered(e);
}

}  // namespace pallix::platform
