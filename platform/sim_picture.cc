// Pictures of the desktop: the current state copied under the lock (and the
// program's windows recorded on the main thread), made into pixels off the
// main thread; the control channel's "capture" and the snapshots of the
// program's windows.
#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "platform/render.h"
#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

// What an element shows as its text.
std::string shownText(const Node& n) {
  // Titled controls (buttons, menu items, checkboxes, radio and pop-up buttons) show their title
  // when it is set. Otherwise the value's text wins, and an empty field falls back to its
  // placeholder. For example, an AXTextField with an empty value and placeholder "Search" shows
  // "Search", while any other role ends with its title, which may be empty.
  bool titled = n.role == "AXButton" || n.role == "AXMenuItem" || n.role == "AXMenuBarItem" ||
                n.role == "AXCheckBox" || n.role == "AXRadioButton" || n.role == "AXPopUpButton";
  if (titled && !n.title.empty()) return n.title;
  std::string v = valueText(n.value);
  if (!v.empty()) return v;
  if (n.role == "AXTextField" || n.role == "AXTextArea") return n.placeholder;
  return n.title;
}

// Rectangles that only touch or miss give an empty Rect{}. For example, {0,0,10,10} and
// {5,5,10,10} give {5,5,5,5}.
Rect intersection(const Rect& a, const Rect& b) {
  const double x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  const double x2 = std::min(a.maxX(), b.maxX()), y2 = std::min(a.maxY(), b.maxY());
  return x2 > x1 && y2 > y1 ? Rect{x1, y1, x2 - x1, y2 - y1} : Rect{};
}

// The screen that holds the largest part of r, as the window server
// places a window; the primary one when none holds any.
const Screen& screenHolding(const std::vector<Screen>& screens, const Rect& r) {
  // The strict comparison keeps the earlier screen on a tie, and when no screen overlaps, most
  // stays 0 so the first screen is returned; screens must not be empty.
  const Screen* best = &screens.front();
  double most = 0;
  for (const Screen& s : screens) {
    const Rect part = intersection(s.frame, r);
    if (part.w * part.h > most) best = &s, most = part.w * part.h;
  }
  return *best;
}

json::Value failure(const std::string& sentence) {
  // An ordered object, so "ok" comes out before "error".
  json::Value out = json::Value::ordered();
  out.set("ok", false).set("error", sentence);
  return out;
}

}  // namespace

void SimDesktop::pictureItems(const AppModel& a, int64_t id,
                              std::vector<Picture::Item>& out) const {
  const Node* n = a.node(id);
  if (!n) return;
  // The window element itself adds no item (appPicture takes the window's frame from AppWindow),
  // but its children are still walked.
  if (n->role != "AXWindow") {
    std::optional<Rect> frame = model_.frameOf(a, *n);
    Rect shown = model_.clipOf(a, *n);
    if (frame && shown.empty() && !frame->empty()) return;  // scrolled out of view, children too
    if (frame) {
      Picture::Item it;
      it.role = n->role;
      it.text = shownText(*n);
      it.frame = *frame;
      // A clip is carried only when scroll areas cut part of the element off; a fully shown one
      // has none.
      if (shown != *frame) it.clip = shown;
      it.enabled = n->enabled;
      it.focused = a.focused == n->id;
      it.font_size = n->font_size;
      it.accent = n->accent;
      out.push_back(std::move(it));
    }
  }
  // Parents go before their children, a depth-first pre-order of the tree.
  for (int64_t c : n->children) pictureItems(a, c, out);
}

Picture SimDesktop::appPicture(int only) const {
  const Screen& primary = screens_.front();
  Picture p;
  p.screen = primary.frame;
  p.scale = primary.scale;
  p.primary = primary.frame;
  // Without granted screen permission, the picture holds only the primary screen's geometry: no
  // app windows, menus or menu bar.
  p.app_content = screen_ == Permission::granted;
  if (!p.app_content) return p;
  // Menu bar titles come from the active app, and only for a whole-screen picture (only == 0).
  if (const AppModel* a = model_.app(model_.activePid()); a && !only) {
    const Node* bar = a->node(a->menu_bar);
    // Index 0 of the menu bar's children is left out of the titles.
    for (size_t i = 1; bar && i < bar->children.size(); i++)
      p.menu_bar.push_back(a->node(bar->children[i])->title);
  }
  // Reversing the front-to-back stack and then stable-sorting by layer keeps stack order within a
  // layer. For example, stack [5,3] on one layer gives [3,5], and a window on a higher layer moves
  // to the end.
  std::vector<int> order(model_.stack().rbegin(), model_.stack().rend());  // back to front
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) REQUIRES(mu_) {
    return model_.window(x)->layer < model_.window(y)->layer;
  });
  for (int number : order) {
    const AppWindow* w = model_.window(number);
    const AppModel* a = model_.app(w->pid);
    // Windows of a gone app, minimised or hidden windows, and every other window when one is asked
    // for are skipped.
    if (!a || !w->onScreen() || (only && number != only)) continue;
    Picture::Window pw;
    pw.number = number;
    pw.frame = w->frame;
    pw.title = w->title.value_or("");
    pictureItems(*a, w->element, pw.items);
    // Text the app drew itself follows the element items as static text.
    for (const DrawnText& d : w->drawn) {
      Picture::Item it;
      it.role = "AXStaticText";
      it.text = d.text;
      it.frame = d.frame;
      it.font_size = d.font_size;
      pw.items.push_back(std::move(it));
    }
    p.windows.push_back(std::move(pw));
  }
  // Open menus appear only in whole-screen pictures, root first as openMenus() lists them; menus
  // without a frame are skipped.
  const AppModel* menus = only ? nullptr : model_.app(model_.menuPid());
  for (int64_t id : menus ? model_.openMenus() : std::vector<int64_t>{}) {
    const Node* m = menus->node(id);
    if (!m || !m->frame) continue;
    Picture::Menu pm;
    pm.frame = *m->frame;
    for (int64_t c : m->children) {
      const Node* item = menus->node(c);
      Picture::Item it;
      it.role = "AXMenuItem";
      it.text = item->title;
      it.frame = item->frame.value_or(Rect{});
      it.enabled = item->enabled;
      pm.items.push_back(std::move(it));
    }
    p.menus.push_back(std::move(pm));
  }
  return p;
}

std::vector<SimDesktop::OwnDrawing> SimDesktop::ownDrawings(int only) {
  std::vector<OwnEntry> order;
  {
    MutexLock lock(mu_);
    // The order is copied under mu_ and the lock is released before record(), which runs on the
    // main thread (picture calls this through runSync).
    order = ownFrontToBack();
  }
  // One moment serves every window, so each drawing and its alpha agree.
  const auto at = MainQueue::Clock::now();
  std::vector<OwnDrawing> out;
  // Walking the front-to-back order in reverse yields back to front, and only visible, capturable
  // windows are kept.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (!it->visible || !it->capturable || (only && it->number != only)) continue;
    Window* w = viewWindow(it->number);
    if (!w) continue;
    out.push_back({it->frame, w->record(at), w->alpha(at)});
  }
  return out;
}

std::optional<Picture> SimDesktop::picture(int window) {
  Picture p;
  if (window) {
    std::optional<Rect> frame;
    // windowList takes mu_ itself, so the window's frame is looked up before the lock below is
    // taken. Only on-screen windows count, so an off-screen number gives nullopt.
    for (const WindowInfo& w : windowList(kWindowListOnScreenOnly))
      if (w.number == window) frame = w.bounds;
    if (!frame) return std::nullopt;
    p.screen = *frame;
    p.scale = screenHolding(screens_, *frame).scale;
    p.backdrop = false;
  }
  {
    MutexLock lock(mu_);
    Picture content = appPicture(window);
    // appPicture fills in the primary screen; a single-window picture replaces that with the
    // window's frame, the scale of the screen holding most of it, and no backdrop.
    if (window) content.screen = p.screen, content.scale = p.scale, content.backdrop = false;
    p = std::move(content);
  }
  // The windows' drawing is recorded on the main thread and made into
  // pixels here, off it.
  std::vector<OwnDrawing> own;
  // runSync waits for the main thread to record; the pixels are made after it, here at p.scale.
  queue_.runSync([&] { own = ownDrawings(window); });
  for (const OwnDrawing& o : own) p.own.push_back({o.frame, o.drawing.render(p.scale), o.alpha});
  return p;
}

json::Value SimDesktop::captureReply(const json::Value& request) {
  const json::Value* path = request.findExact("path");
  if (!path || !path->isString() || path->asString().empty())
    return failure("a capture needs its \"path\"");
  const json::Value* window = request.findExact("window");
  const json::Value* rect = request.findExact("rect");
  int number = 0;
  // The window number must be a number from 1 to INT32_MAX; "rect" is read only when no window is
  // given.
  if (window) {
    std::optional<int64_t> n = window->isNumber() ? window->asInt() : std::nullopt;
    if (!n || *n <= 0 || *n > INT32_MAX) return failure("\"window\" is a window number");
    number = static_cast<int>(*n);
  }
  std::optional<Rect> area;  // a part of one screen
  if (!number && rect) {
    if (!rect->isArray() || rect->size() != 4) return failure("\"rect\" is [x, y, width, height]");
    const auto& v = rect->items();
    for (const json::Value& one : v)
      if (!one.isNumber()) return failure("\"rect\" is [x, y, width, height]");
    // The wanted rect is clipped to the screen holding most of it. For example, [-100,0,300,200]
    // on a screen at {0,0,1440,900} gives {0,0,200,200}.
    const Rect wanted{v[0].asDouble(), v[1].asDouble(), v[2].asDouble(), v[3].asDouble()};
    const Screen& on = screenHolding(screens_, wanted);
    area = intersection(wanted, on.frame);
    if (area->empty()) return failure("the area to capture lies outside the screen");
  }
  std::optional<Picture> p = picture(number);
  // picture(0) always returns a value, so this failure comes only from a window number.
  if (!p) return failure(fmt::format("no window {} is on screen", number));
  if (area) {
    // The area replaces the screen after the picture is built, taking the scale of the screen
    // under it.
    p->screen = *area;
    p->scale = screenHolding(screens_, *area).scale;
  }
  const Image image = render(*p);  // on this thread, off the main one
  if (Error e = writePng(image, path->asString())) return failure(e.message());
  json::Value out = json::Value::ordered();
  out.set("ok", true)
      .set("path", path->asString())
      .set("width", image.width)
      .set("height", image.height);
  return out;
}

void SimDesktop::writeSnapshot(Window* w) {
  const char* dir = std::getenv("OVRIN_PALLIX_SNAPSHOTS");
  // Nothing happens when the folder variable is unset or empty, or the window is hidden.
  if (!dir || !*dir || !w->visible()) return;
  SnapshotTimes& t = snapshot_times_[w];
  if (t.queued) return;  // changes until then show in that one
  t.queued = true;
  // No more often than the eye needs: one per change, at most a few a
  // second; a window that animates is taken again at that pace.
  const auto now = MainQueue::Clock::now();
  // The wait is what remains of kSnapshotGap since the last snapshot, clamped at zero, so a window
  // left alone longer than the gap is taken on the next turn.
  const auto wait = std::max(t.last + kSnapshotGap - now, MainQueue::Clock::duration::zero());
  later(wait, [this, w, folder = std::string(dir)] {
    auto it = snapshot_times_.find(w);
    // close() erases the window's times, which is how a closed window is seen here.
    if (it == snapshot_times_.end()) return;  // closed meanwhile
    it->second.queued = false;
    int number = numberOf(w);
    if (!number || !w->visible()) return;
    const auto at = MainQueue::Clock::now();
    it->second.last = at;
    // The writer is made on the first write, with the folder read when that write was scheduled.
    if (!snapshot_writer_) snapshot_writer_ = std::make_unique<SnapshotWriter>(folder);
    double scale = screens_.front().scale;
    snapshot_writer_->write(number, w->kind(), w->record(at), scale);
    // While the window animates, it schedules itself again, giving one snapshot per gap until the
    // animation ends.
    if (w->animatingAt(at)) writeSnapshot(w);
  });
}

}  // namespace pallix::platform
