// The window server (every window front to back, the pointer) and the
// program's own windows: the view windows it adds, the routing copy of
// them, the key window, announcements and the person's answers to them.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

// The name the window server gives this process's windows.
const std::string& ownName() {
  // The process's command name is read once from the first line of /proc/self/comm; it is empty
  // when that read fails.
  static const std::string name = [] {
    std::ifstream comm("/proc/self/comm");
    std::string n;
    std::getline(comm, n);
    return n;
  }();
  return name;
}

View* findByName(View* v, const std::string& control, bool byTitle) {
  // Depth-first pre-order, returning the first match; a hidden view hides its whole subtree.
  if (!v || v->hidden()) return nullptr;
  if (byTitle ? v->title() == control : v->identifier == control) return v;
  for (const auto& s : v->subviews())
    if (View* found = findByName(s.get(), control, byTitle)) return found;
  return nullptr;
}

void addViews(const View* v, std::set<const void*>& out) {
  // Collects the view and all its descendants, hidden ones included.
  out.insert(v);
  for (const auto& s : v->subviews()) addViews(s.get(), out);
}

// A control by its identifier, else by its title.
View* findControl(View* root, const std::string& control) {
  // An identifier match anywhere in the tree beats a title match, even one found earlier in the
  // walk.
  View* v = findByName(root, control, false);
  return v ? v : findByName(root, control, true);
}

}  // namespace

// --- window server ---

std::vector<OwnEntry> SimDesktop::ownFrontToBack() const {
  std::vector<OwnEntry> out;
  for (const auto& [n, e] : own_) out.push_back(e);
  // Higher level first, then within a level the higher order, meaning the later ordered front.
  // Entries that tie keep the map's order by number.
  std::stable_sort(out.begin(), out.end(), [](const OwnEntry& a, const OwnEntry& b) {
    return a.level != b.level ? a.level > b.level : a.order > b.order;
  });
  return out;
}

std::vector<WindowInfo> SimDesktop::windowList(unsigned options) const {
  bool onscreenOnly = options & kWindowListOnScreenOnly;
  MutexLock lock(mu_);
  std::vector<std::pair<int, WindowInfo>> all;  // level, window
  // Own windows are added before app windows, and the stable sort by level descending then puts
  // own windows ahead of app windows on the same level.
  for (const OwnEntry& o : ownFrontToBack()) {
    if (onscreenOnly && !o.visible) continue;
    WindowInfo w;
    w.number = o.number;
    w.owner_pid = own_pid_;
    w.owner_name = ownName();
    w.bounds = o.frame;
    w.layer = o.level;
    w.onscreen = o.visible;
    // Only own windows get an alpha, computed from the fade in flight at the current time.
    w.alpha = o.alphaAt(std::chrono::steady_clock::now());
    all.push_back({o.level, w});
  }
  for (int n : model_.stack()) {
    const AppWindow* aw = model_.window(n);
    const AppModel* a = model_.app(aw->pid);
    // Hidden app windows are never listed; minimised ones are listed only without the on-screen
    // option.
    if (aw->hidden || (onscreenOnly && !aw->onScreen())) continue;
    WindowInfo w;
    w.number = n;
    w.owner_pid = aw->pid;
    w.owner_name = a && a->launch.name ? *a->launch.name : "";
    w.name = aw->title;
    w.bounds = aw->frame;
    w.layer = aw->layer;
    w.onscreen = aw->onScreen();
    all.push_back({aw->layer, w});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<WindowInfo> out;
  for (auto& [level, w] : all) out.push_back(std::move(w));
  return out;
}

Point SimDesktop::pointerLocation() const {
  MutexLock lock(mu_);
  return model_.pointer();
}

// --- the routing copy of the program's windows ---

void SimDesktop::mirror(OwnEntry entry) {
  MutexLock lock(mu_);
  auto it = own_.find(entry.number);
  bool fresh = it == own_.end();
  // A window rises when it is ordered front.
  bool rises = fresh || it->second.stamp != entry.stamp;
  // own_order_ only grows, so the window most recently ordered front ranks highest within its
  // level.
  entry.order = rises ? ++own_order_ : it->second.order;
  // entryOf carries no drawing, so the previous one is kept.
  if (!fresh) entry.drawn = it->second.drawn;  // until it is drawn again
  own_[entry.number] = entry;
}

void SimDesktop::reshape(Window* w) {
  // Only visible, pointer-taking, non-opaque windows need a drawn area. A failed insert means a
  // record is already posted, so only one is posted per turn of the main loop.
  if (!w->visible() || w->ignoresMouseEvents || w->opaque || !shape_pending_.insert(w).second)
    return;
  // Changes made in one turn of the main loop are recorded once.
  std::weak_ptr<int> alive = life_;
  queue_.post([this, alive, w] {
    if (alive.expired()) return;
    shape_pending_.erase(w);
    int number = numberOf(w);
    if (!number || !w->visible()) return;
    // Recording happens at rest and outside mu_; only storing the result takes the lock.
    auto area = std::make_shared<const DrawnArea>(w->record(kAtRest));
    MutexLock lock(mu_);
    if (auto it = own_.find(number); it != own_.end()) it->second.drawn = std::move(area);
  });
}

void SimDesktop::forget(int number) {
  MutexLock lock(mu_);
  own_.erase(number);
  if (own_key_ == number) own_key_ = 0;
}

OwnEntry SimDesktop::entryOf(const Window& w, int number) const {
  OwnEntry e;
  e.number = number;
  e.kind = w.kind();
  // The frame is flipped against the primary screen's height into the top-left points that
  // OwnEntry uses.
  e.frame = flip(w.frame(), screens_.front().frame.h);
  e.level = w.level();
  e.visible = w.visible();
  e.ignores_mouse = w.ignoresMouseEvents;
  e.capturable = w.capturable;
  e.alpha = w.alpha(kAtRest);
  e.fade = w.fade();
  e.stamp = w.orderedAt();
  e.window = &w;
  e.opaque = w.opaque;
  return e;
}

// --- OwnWindows (main thread) ---

Window* SimDesktop::add(std::unique_ptr<Window> window) {
  Window* w = window.get();
  int number;
  {
    // next_own_ is read and advanced under mu_, the lock that also guards own_.
    MutexLock lock(mu_);
    number = next_own_++;
  }
  views_.push_back(std::move(window));
  view_numbers_[w] = number;
  // changed() mirrors the new window into own_ under its number.
  changed(w);
  return w;
}

void SimDesktop::close(Window* window) {
  int number = numberOf(window);
  if (!number) return;
  // The key window is cleared while the window still has its number, so setKeyWindow can still
  // call changed() on it.
  if (key_window_ == window) setKeyWindow(nullptr);
  forget(number);
  view_numbers_.erase(window);
  noticed_views_.erase(window);
  snapshot_times_.erase(window);
  shape_pending_.erase(window);
  // The hover and mouse-down state are cleared whichever window they belong to.
  hovered_.clear();
  mouse_down_view_ = nullptr;
  auto it =
      std::find_if(views_.begin(), views_.end(), [&](const auto& w) { return w.get() == window; });
  if (it == views_.end()) return;
  std::unique_ptr<Window> gone = std::move(*it);
  views_.erase(it);
  // The window is destroyed only after every table has dropped it.
  gone.reset();
}

std::vector<Window*> SimDesktop::all() const {
  std::vector<Window*> out;
  for (const auto& w : views_) out.push_back(w.get());
  return out;
}

int SimDesktop::numberOf(const Window* w) const {
  auto it = view_numbers_.find(w);
  return it == view_numbers_.end() ? 0 : it->second;
}

Window* SimDesktop::viewWindow(int number) const {
  // Linear search by number; 0 or an unknown number gives null.
  for (const auto& [w, n] : view_numbers_)
    if (n == number) return const_cast<Window*>(w);
  return nullptr;
}

void SimDesktop::changed(Window* window) {
  int number = numberOf(window);
  if (!number) return;  // not added (yet)
  // Mirroring comes first: reshape's posted task stores its area into the own_ entry this creates.
  mirror(entryOf(*window, number));
  reshape(window);
  if (window->kind() == person_.window && window->visible()) personNotices(window);
  writeSnapshot(window);
}

Window* SimDesktop::keyWindow() const { return key_window_; }

void SimDesktop::setKeyWindow(Window* window) {
  Window* before = key_window_;
  // A window that was never added counts as none.
  key_window_ = window && numberOf(window) ? window : nullptr;
  int number = key_window_ ? numberOf(key_window_) : 0;
  {
    MutexLock lock(mu_);
    own_key_ = number;
  }
  if (before == key_window_) return;
  // Both draw again: the focus ring shows only in the key window.
  if (before) changed(before);
  if (key_window_) changed(key_window_);
}

void SimDesktop::announce(const std::string& text, int priority) {
  MutexLock lock(mu_);
  announcements_.emplace_back(text, priority);
}

// --- the person ---

void SimDesktop::personNotices(Window* w) {
  // A window is noticed only while a control is configured, and only once until it is closed.
  if (!person_.control || !noticed_views_.insert(w).second) return;
  int number = numberOf(w);
  // The number is captured rather than the pointer, so a window closed in the meantime is not
  // found.
  later(seconds(person_.after), [this, number, control = *person_.control] {
    Window* answered = viewWindow(number);
    if (!answered || !answered->visible()) return;  // answered or withdrawn meanwhile
    // Here the control is matched by identifier only, unlike findControl.
    View* v = findByName(answered->contentView(), control, false);
    if (v) personClick(v->frameOnScreen().centre());
  });
}

Result<SimDesktop::Press> SimDesktop::press(const std::string& kind, const std::string& control) {
  std::vector<OwnEntry> order;
  {
    MutexLock lock(mu_);
    order = ownFrontToBack();
  }
  // The frontmost visible window of the kind decides. If it lacks the control, this fails without
  // trying other windows of that kind.
  for (const OwnEntry& o : order) {
    Window* w = o.kind == kind && o.visible ? viewWindow(o.number) : nullptr;
    if (!w) continue;
    View* v = findControl(w->contentView(), control);
    if (!v) return Error(fmt::format("the {} has no control \"{}\"", kind, control));
    Press p{kind, control, v->frameOnScreen().centre(), o.number, {}, {}};
    // The control's subtree is kept so that missed() can tell whether a click landed on any part
    // of it.
    addViews(v, p.views);
    p.seqs = personClick(p.at);
    return p;
  }
  return Error(fmt::format("no {} is on screen", kind));
}

std::string SimDesktop::missed(const Press& p) const {
  MutexLock lock(mu_);
  // Both journal entries of the click are checked in turn; once either has left the journal,
  // nothing is reported.
  for (uint64_t seq : {p.seqs.first, p.seqs.second}) {
    auto it = std::find_if(journal_.begin(), journal_.end(),
                           [&](const JournalEntry& j) { return j.seq == seq; });
    if (it == journal_.end()) return "";  // long gone from the journal: nothing to tell
    // A click counts as there when it reached an own window with that number and a view of the
    // pressed subtree.
    const bool there = it->reached == "own" && it->window == p.window && p.views.count(it->view_id);
    if (there && it->dropped)
      return fmt::format("the click at ({}, {}) reached \"{}\" on the {}, which dropped it: {}",
                         p.at.x, p.at.y, p.control, p.kind, it->why);
    if (there) continue;
    return fmt::format("the click at ({}, {}) meant for \"{}\" on the {} reached {}", p.at.x,
                       p.at.y, p.control, p.kind, reachedText(*it));
  }
  return "";
}

std::string SimDesktop::reachedText(const JournalEntry& j) const {
  if (j.reached == "own") {
    if (j.view.empty()) return "the " + j.kind;
    return fmt::format("\"{}\" on the {}", j.view, j.kind);
  }
  if (j.reached == "app") {
    const AppModel* a = model_.app(j.pid);
    std::string name = a && a->launch.name ? *a->launch.name : fmt::format("pid {}", j.pid);
    return fmt::format("{}'s window {}", name, j.window);
  }
  if (j.reached == "menu") return "an open menu";
  if (j.reached == "menu bar") return "the menu bar";
  if (j.reached == "closed menus") return "the open menus, which it closed";
  if (j.reached == "lost") return "nothing: it was lost";
  // Any reached value not named above reads as the desktop.
  return "the desktop";
}

Result<Point> SimDesktop::controlCentre(const std::string& kind, const std::string& control) {
  std::vector<OwnEntry> order;
  {
    MutexLock lock(mu_);
    order = ownFrontToBack();
  }
  // Same search as press, but nothing is clicked.
  for (const OwnEntry& o : order) {
    Window* w = o.kind == kind && o.visible ? viewWindow(o.number) : nullptr;
    if (!w) continue;
    View* v = findControl(w->contentView(), control);
    if (!v) return Error(fmt::format("the {} has no control \"{}\"", kind, control));
    return v->frameOnScreen().centre();
  }
  return Error(fmt::format("no {} is on screen", kind));
}

}  // namespace pallix::platform
