// Views and windows of the program: frames, the view tree, hit testing,
// first responder and key routing, alpha animations on the main queue. The
// desktop (OwnWindows) hears of every change that shows.
#include "platform/views.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/desktop.h"
#include "platform/main_queue.h"

namespace pallix::platform {

namespace {

// Windows alive now (main thread), so that an animation step never touches
// one that is gone.
// Never destroyed: the desktop may close windows while the process exits.
std::set<const Window*>& liveWindows() {
  static auto* live = new std::set<const Window*>;
  return *live;
}

uint64_t nextStamp() {
  static uint64_t n = 0;  // main thread only
  // Pre-increment makes the first stamp 1, leaving 0 to mean no fade in alpha_animation_ and never
  // ordered in ordered_at_.
  return ++n;
}

bool offerKeyEquivalent(View* v, const Event& e) {
  if (!v || v->hidden()) return false;
  for (const auto& s : v->subviews())
    if (offerKeyEquivalent(s.get(), e)) return true;
  // Subviews are offered before the view itself, so the deepest view gets the first chance; a
  // hidden view and everything in it are skipped.
  return v->performKeyEquivalent(e);
}

// The view whose nextKeyView is `to` (AppKit's previousKeyView), depth first.
View* keyViewBefore(View* v, const View* to) {
  if (!v) return nullptr;
  // When several views name `to` as their nextKeyView, the first found depth first wins.
  if (v->nextKeyView == to) return v;
  for (const auto& s : v->subviews())
    if (View* found = keyViewBefore(s.get(), to)) return found;
  return nullptr;
}

}  // namespace

// --- View ---

View::View(Rect frame) : frame_(frame) {}

View::~View() {
  // Clears the window's first responder when it is this view, so the window keeps no pointer to a
  // destroyed view.
  if (Window* w = window(); w && w->firstResponder() == this) w->makeFirstResponder(nullptr);
}

void View::setFrame(Rect frame) {
  frame_ = frame;
  setNeedsDisplay();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  setNeedsDisplay();
}

void View::setAlpha(double alpha) {
  // Out-of-range values are clamped, e.g. 1.4 is stored as 1.
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  setNeedsDisplay();
}

void View::setTranslationX(double dx) {
  translation_x_ = dx;
  setNeedsDisplay();
}

void View::addAnimation(const std::string& key, Animation animation) {
  animations_[key] = animation;
  setNeedsDisplay();
}

void View::removeAnimation(const std::string& key) {
  // Marks the window changed only when an animation was actually removed.
  if (animations_.erase(key)) setNeedsDisplay();
}

double View::presented(const std::string& key, double model, Moment at) const {
  // At kAtRest every animation is ignored, even a forever one.
  if (at == kAtRest) return model;
  auto it = animations_.find(key);
  // A finished animation stays in the map, but the model value shows once it stops running.
  if (it == animations_.end() || !it->second.runningAt(at)) return model;
  return it->second.valueAt(at);
}

bool View::animatingAt(Moment at) const {
  // A hidden view's animations, and those of its subtree, do not count.
  if (hidden_) return false;
  for (const auto& [key, a] : animations_)
    if (a.runningAt(at)) return true;
  for (const auto& s : subviews_)
    if (s->animatingAt(at)) return true;
  return false;
}

View* View::addSubview(std::unique_ptr<View> view) {
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  setNeedsDisplay();
  return subviews_.back().get();
}

View* View::addSubviewBelow(std::unique_ptr<View> view, View* sibling) {
  view->superview_ = this;
  // When sibling is null or not a subview, the iterator is end and the view goes on top of all
  // others.
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [&](const auto& s) { return s.get() == sibling; });
  View* added = subviews_.insert(it, std::move(view))->get();
  setNeedsDisplay();
  return added;
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // The window is looked up before the view is destroyed, since afterwards this can no longer walk
  // its superviews.
  Window* w = window();
  auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                         [&](const auto& s) { return s.get() == this; });
  if (it == parent->subviews_.end()) return;
  std::unique_ptr<View> self = std::move(*it);
  parent->subviews_.erase(it);
  self.reset();  // this is destroyed here
  if (w) w->setNeedsDisplay();
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  return v->window_;
}

Rect View::frameInWindow() const {
  Rect r = frame_;
  // Adds every superview's origin: a view at (10, 5) in a subview at (20, 20) of a content view at
  // (0, 0) lands at (30, 25).
  for (const View* p = superview_; p; p = p->superview_) r.x += p->frame_.x, r.y += p->frame_.y;
  return r;
}

Rect View::frameOnScreen() const {
  Rect r = frameInWindow();
  Window* w = window();
  if (w) r.x += w->frame().x, r.y += w->frame().y;
  std::vector<Screen> screens = desktop().screens();
  // Turned into a top-left origin using the first listed screen's height, or 0 when there are
  // none.
  return flip(r, screens.empty() ? 0 : screens.front().frame.h);
}

void View::setNeedsDisplay() {
  if (Window* w = window()) w->setNeedsDisplay();
}

void View::draw(Canvas&) {}

View* View::hitTest(Point p) {
  // The point is moved into this view's own coordinates by subtracting the frame origin;
  // translationX plays no part.
  if (hidden_ || !frame_.contains(p)) return nullptr;
  Point inside{p.x - frame_.x, p.y - frame_.y};
  // The last-added subview draws on top, so it is tested first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
    if (View* hit = (*it)->hitTest(inside)) return hit;
  return this;
}

void View::mouseDown(const Event& e) {
  // Unhandled clicks bubble up to the superview; at the content view they stop.
  if (superview_) superview_->mouseDown(e);
}

void View::mouseUp(const Event& e) {
  if (superview_) superview_->mouseUp(e);
}

void View::mouseEntered(const Event&) {}
void View::mouseExited(const Event&) {}

bool View::acceptsFirstResponder() const { return false; }

void View::drawFocusRingMask(FocusRingMask&) const {}

void View::keyDown(const Event& e) {
  // Keys bubble up the superviews, and the content view hands them to the window's keyDown.
  if (superview_) {
    superview_->keyDown(e);
  } else if (Window* w = window()) {
    w->keyDown(e);
  }
}

bool View::performKeyEquivalent(const Event&) { return false; }

std::string View::title() const { return accessibility.label; }

// --- Window ---

Window::Window(std::string kind, Rect frame, int level)
    : kind_(std::move(kind)), frame_(frame), level_(level) {
  liveWindows().insert(this);
}

Window::~Window() {
  // Leaving the live set first makes setNeedsDisplay calls during teardown return early, and makes
  // a pending fade end task return without acting.
  liveWindows().erase(this);
  first_responder_ = nullptr;
  content_.reset();
  // Child windows are not owned here; they survive with no parent.
  for (Window* c : children_) c->parent_ = nullptr;
  if (parent_) std::erase(parent_->children_, this);
}

void Window::setFrame(Rect frame) {
  double dx = frame.x - frame_.x, dy = frame.y - frame_.y;
  frame_ = frame;
  for (Window* c : children_) {
    Rect f = c->frame();
    // Children move by the same offset, recursively: a parent moving from x 100 to 130 moves a
    // child at 140 to 170.
    c->setFrame({f.x + dx, f.y + dy, f.w, f.h});
  }
  setNeedsDisplay();
}

void Window::setLevel(int level) {
  level_ = level;
  setNeedsDisplay();
}

void Window::orderFront() {
  visible_ = true;
  // The stamp counter is shared with fade ids and only rises, so a later orderFront always ranks
  // higher.
  ordered_at_ = nextStamp();
  setNeedsDisplay();
  for (Window* c : children_) c->orderFront();
}

void Window::orderOut() {
  visible_ = false;
  // Hiding the key window leaves no key window.
  if (isKey()) ownWindows().setKeyWindow(nullptr);
  setNeedsDisplay();
  for (Window* c : children_) c->orderOut();
}

bool Window::isKey() const { return ownWindows().keyWindow() == this; }

void Window::makeKey() {
  if (canBecomeKey()) ownWindows().setKeyWindow(this);
}

double Window::alpha(Moment at) const {
  // At kAtRest the model alpha is returned, which animateAlpha has already set to the fade's
  // target.
  return fade_ && fade_->runningAt(at) && at != kAtRest ? fade_->valueAt(at) : alpha_;
}

void Window::setAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  fade_.reset();
  // A pending end task now sees a different id, so it neither clears anything nor runs its done.
  alpha_animation_ = 0;
  setNeedsDisplay();
}

void Window::animateAlpha(double to, double seconds, std::function<void()> done) {
  const uint64_t id = nextStamp();
  const Moment now = std::chrono::steady_clock::now();
  Animation a;
  // Starting from the alpha shown now lets an interrupting fade continue from mid-flight instead
  // of jumping.
  a.from = alpha(now);
  a.to = std::clamp(to, 0.0, 1.0);
  a.start = now;
  a.duration = std::max(0.0, seconds);
  alpha_ = a.to;
  fade_ = a;
  alpha_animation_ = id;
  setNeedsDisplay();
  // Only the end is a task: the alpha between is worked out when asked.
  mainQueue().after(a.end() - now, [this, id, done] {
    // Skipped when the window is gone or a later fade or setAlpha replaced this one; done is then
    // never run.
    if (!liveWindows().count(this) || alpha_animation_ != id) return;
    alpha_animation_ = 0;
    fade_.reset();
    setNeedsDisplay();
    if (done) done();
  });
}

bool Window::animatingAt(Moment at) const {
  if (fade_ && fade_->runningAt(at)) return true;
  return content_ && content_->animatingAt(at);
}

void Window::setContentView(std::unique_ptr<View> view) {
  content_ = std::move(view);
  if (content_) content_->window_ = this;
  // New content invalidates the old responder, which may have been destroyed with the old content.
  first_responder_ = nullptr;
  setNeedsDisplay();
}

void Window::makeFirstResponder(View* view) {
  if (first_responder_ == view) return;
  first_responder_ = view;
  setNeedsDisplay();  // the focus ring moves with it
}

void Window::sendKey(const Event& e) {
  // Key equivalents are offered first; only when no view takes one does the first responder see
  // the key.
  if (offerKeyEquivalent(content_.get(), e)) return;
  if (first_responder_) {
    first_responder_->keyDown(e);
  } else {
    keyDown(e);
  }
}

void Window::keyDown(const Event& e) {
  if (e.key_code == kKeyEscape) {
    // The handler is copied before the call, so it may reassign onCancel while it runs.
    if (auto cancel = onCancel) cancel();
  } else if (e.key_code == kKeyTab && first_responder_) {
    // Shift-Tab goes round the loop the other way.
    View* to = e.flags & kFlagShift ? keyViewBefore(content_.get(), first_responder_)
                                    : first_responder_->nextKeyView;
    // With no view to move to, focus stays where it is.
    if (to) makeFirstResponder(to);
  }
}

void Window::addChildWindow(Window* child) {
  if (!child || child->parent_ == this) return;
  child->parent_ = this;
  children_.push_back(child);
  // A child added to a visible parent is shown at once; later orderFront and orderOut calls on the
  // parent also reach it.
  if (visible_) child->orderFront();
}

void Window::setNeedsDisplay() {
  // Windows outside the live set, including one inside its destructor, do not report to the
  // desktop.
  if (!liveWindows().count(this)) return;
  ownWindows().changed(this);
}

}  // namespace pallix::platform
