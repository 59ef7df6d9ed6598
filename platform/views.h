// The program's own windows as AppKit shapes them: a window (or panel) at a
// level holds a tree of views; views draw themselves on a canvas, are hit by
// the pointer, hear it enter and leave, take clicks, keys and key
// equivalents, and describe themselves to accessibility. The bridge's
// banner, menu, pills, glow and halo are built from these.
//
// Coordinates are AppKit's: a window's frame is in global points with the
// origin at the bottom left of the primary screen; a view's frame is in its
// superview's coordinates, origin at the bottom left, y up.
//
//   auto w = std::make_unique<Window>(kWindowBanner, Rect{...}, 28);
//   w->setContentView(std::make_unique<View>(Rect{0, 0, 416, 200}));
//   Window* banner = ownWindows().add(std::move(w));
//   banner->orderFront();
//
// Main thread only, like real windows; the desktop routes input to them on
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "platform/timing.h"

namespace pallix::platform {

class Window;

// The shape of a view's focus ring, in the view's own coordinates: what the
// view fills here, the ring lies around the outside of.
class FocusRingMask {
 public:
  void fill(const Path& shape) { shapes_.push_back(shape); }
  const std::vector<Path>& shapes() const { return shapes_; }

 private:
  std::vector<Path> shapes_;
};

// How wide a focus ring is, in points.
inline constexpr double kFocusRingWidth = 3;

// The keys of the animations every view draws by: its alpha and its shift.
inline constexpr char kAnimateAlpha[] = "opacity";
inline constexpr char kAnimateShift[] = "translation.x";

class View {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  Rect bounds() const { return {0, 0, frame_.w, frame_.h}; }
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  // A horizontal shift of the drawn view and everything in it (a layer's
  // translation, used by slide animations); hit testing ignores it.
  double translationX() const { return translation_x_; }
  void setTranslationX(double dx);

  // Animations, as a layer has them: each runs under a key (kAnimateAlpha,
  // kAnimateShift, or one of the view's own) and replaces an earlier one
  // there. While it runs, a picture shows its value at the picture's
  // instant instead of the set (model) value; nothing is stepped.
  void addAnimation(const std::string& key, Animation animation);
  void removeAnimation(const std::string& key);
  // The value a picture of this instant shows for the key: the running
  // animation's, else model (always model at kAtRest).
  double presented(const std::string& key, double model, Moment at) const;
  // Whether this view or one inside it animates at that instant.
  bool animatingAt(Moment at) const;

  // Takes ownership; the view is drawn above its earlier siblings (or just
  // below `sibling` with addSubviewBelow). Returns the added view.
  View* addSubview(std::unique_ptr<View> view);
  View* addSubviewBelow(std::unique_ptr<View> view, View* sibling);
  // Removes and destroys this view (and its subviews).
  void removeFromSuperview();
  const std::vector<std::unique_ptr<View>>& subviews() const { return subviews_; }
  View* superview() const { return superview_; }
  Window* window() const;

  // The view's bounds in its window's content coordinates, and in global
  // top-left-origin screen points.
  Rect frameInWindow() const;
  Rect frameOnScreen() const;

  // Asks the window to draw again (and to write its snapshot).
  void setNeedsDisplay();

  // Draws the view itself in its bounds (subviews are drawn after it by the
  // window). The default draws nothing.
  virtual void draw(Canvas& canvas);

  // The deepest visible view at a point of the superview's coordinates, this
  // view when no subview takes it, nullptr when outside the frame.
  virtual View* hitTest(Point inSuperview);

  // Pointer input; the event's location is in global top-left points.
  virtual void mouseDown(const Event& e);
  virtual void mouseUp(const Event& e);
  // Reported to views that track the pointer (tracksMouse) as it enters and
  // leaves their bounds.
  virtual void mouseEntered(const Event& e);
  virtual void mouseExited(const Event& e);
  bool tracksMouse = false;

  // Keys: a key event goes to the key window's first responder; before that
  // the window offers it to every view as a key equivalent (depth first),
  // stopping at the first that takes it.
  virtual bool acceptsFirstResponder() const;
  virtual void keyDown(const Event& e);
  virtual bool performKeyEquivalent(const Event& e);

  // The focus ring: while its window is key, the window draws one around
  // its first responder, outside the shapes the view fills into the mask,
  // above everything in the window. A view that fills nothing shows none
  // (the default).
  virtual void drawFocusRingMask(FocusRingMask& mask) const;

  // What the view shows as its title (buttons), for finding and reading.
  virtual std::string title() const;

  // Accessibility as the view describes itself.
  struct Accessibility {
    std::string role;  // e.g. "AXButton", "AXGroup", "AXMenu"
    std::string label, value, help;
    bool hidden = false;
  } accessibility;

  std::string identifier;  // a stable name, e.g. "allow", "deny", "stop", "10m"
  // A control that is not enabled takes no clicks and no keys (NSControl's
  // enabled); the desktop's journal says so of a click that reached it.
  bool enabled = true;
  View* nextKeyView = nullptr;  // the keyboard loop

 private:
  friend class Window;
  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1;
  double translation_x_ = 0;
  std::map<std::string, Animation> animations_;
  View* superview_ = nullptr;
  Window* window_ = nullptr;  // set on the content view; others ask their superview
  std::vector<std::unique_ptr<View>> subviews_;
};

class Window {
 public:
  Window(std::string kind, Rect frame, int level);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& kind() const { return kind_; }
  Rect frame() const { return frame_; }  // bottom-left origin
  void setFrame(Rect frame);
  int level() const { return level_; }
  void setLevel(int level);

  bool visible() const { return visible_; }
  // orderFrontRegardless: shows the window above the others of its level
  // without making it key.
  void orderFront();
  void orderOut();
  bool isKey() const;
  // Makes this the key window (keys go to it) when it can become key.
  void makeKey();
  virtual bool canBecomeKey() const { return true; }

  // The alpha shown at that instant (a fade in flight is worked out then).
  double alpha(Moment at = std::chrono::steady_clock::now()) const;
  void setAlpha(double alpha);
  // Fades the alpha to `to` over seconds, linearly, as a function of time
  // (Reduce Motion does not stop fades); done runs on the main queue when
  // it ends unless another fade or setAlpha came meanwhile.
  void animateAlpha(double to, double seconds, std::function<void()> done = nullptr);
  // The fade in flight, if any.
  const std::optional<Animation>& fade() const { return fade_; }
  // Whether the window fades or a view in it animates at that instant.
  bool animatingAt(Moment at) const;

  bool ignoresMouseEvents = false;
  bool capturable = false;  // sharing type: read-only for screen capture when true
  bool opaque = false;
  bool hasShadow = false;

  View* contentView() const { return content_.get(); }
  void setContentView(std::unique_ptr<View> view);
  View* firstResponder() const { return first_responder_; }
  void makeFirstResponder(View* view);

  // cancelOperation: Escape that no view took as a key equivalent.
  std::function<void()> onCancel;

  // A key event for this window as the key window takes it: offered to
  // every view as a key equivalent (depth first), then to the first
  // responder, whose keyDown passes what it does not take to its superview
  // and at the top to the window's keyDown.
  void sendKey(const Event& e);
  // A key no view took: Escape runs onCancel, Tab moves the first responder
  // to its nextKeyView, Shift-Tab back to the view whose nextKeyView it is.
  virtual void keyDown(const Event& e);

  // Rises each time the window is ordered front: the later, the higher
  // within its level.
  uint64_t orderedAt() const { return ordered_at_; }

  // A child window moves and orders with its parent.
  void addChildWindow(Window* child);
  Window* parentWindow() const { return parent_; }

  // Tells the desktop the window changed (drawn again, snapshot written).
  void setNeedsDisplay();

  // Draws the whole window (content view and subviews, alphas, shifts and
  // animations as they are at the instant) at scale pixels per point; or
  // records that drawing to be turned into pixels on another thread.
  Image render(double scale, Moment at = std::chrono::steady_clock::now()) const;
  Drawing record(Moment at = std::chrono::steady_clock::now()) const;

 private:
  std::string kind_;
  Rect frame_;
  int level_;
  bool visible_ = false;
  double alpha_ = 1;  // where the fade in flight ends
  std::optional<Animation> fade_;
  uint64_t alpha_animation_ = 0;
  uint64_t ordered_at_ = 0;
  std::unique_ptr<View> content_;
  View* first_responder_ = nullptr;
  Window* parent_ = nullptr;
  std::vector<Window*> children_;
};

// The program's windows, kept by the desktop for the life of the process
// unless closed (the Parts' windows are kept when ordered out).
class OwnWindows {
 public:
  virtual ~OwnWindows() = default;
  virtual Window* add(std::unique_ptr<Window> window) = 0;
  virtual void close(Window* window) = 0;        // ordered out and destroyed
  virtual std::vector<Window*> all() const = 0;  // in the order they were added
  virtual void changed(Window* window) = 0;      // shown, hidden, moved or redrawn
  virtual Window* keyWindow() const = 0;
  virtual void setKeyWindow(Window* window) = 0;  // nullptr: none
  // A spoken announcement (VoiceOver) with its priority.
  virtual void announce(const std::string& text, int priority) = 0;
};

OwnWindows& ownWindows();

// The system's display settings the program's drawing follows.
struct DisplaySettings {
  bool dark = false;  // the effective appearance
  bool increase_contrast = false;
  bool reduce_motion = false;
};
DisplaySettings displaySettings();

// The system's keyboard-focus colour, which focus rings are drawn in.
Color keyboardFocusIndicatorColor(bool isDark, bool contrast);

}  // namespace pallix::platform
