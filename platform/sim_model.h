// The simulated desktop's state as plain data with its transitions: apps
// and their elements (each with a numeric identity and a parent), the app
// windows and their stack, menus, focus, scroll offsets, the pointer and a
// drag in progress. No locks and no threads here: SimDesktop holds one
// DesktopModel under its mutex and calls these under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ax.h"
#include "platform/canvas.h"
#include "platform/desktop.h"
#include "platform/scene.h"
#include "platform/timing.h"

namespace pallix::platform {

// The height of an app window's title bar (a left drag there moves it).
inline constexpr double kTitleBarHeight = 28;
// Window levels of the menu bar and of open menus, above normal windows.
inline constexpr int kMenuBarLevel = 24;
inline constexpr int kPopUpMenuLevel = 101;

struct Node {
  int64_t id = 0;
  int64_t parent = 0;  // 0: the application element
  int window = 0;      // the window it lies in; 0 for the menu bar and its menus
  std::string key;     // the scene's id
  std::string role, subrole, title, description, help, placeholder, identifier;
  AttrValue value;
  bool enabled = true;
  std::optional<Rect> frame;  // before scroll offsets
  std::vector<std::string> actions, settable;
  double font_size = 13;
  bool accent = false;
  bool draggable = false;
  InjectedErrors errors;
  Effects on;
  std::optional<SceneScroll> scroll;
  std::string key_equivalent;  // menu items
  std::vector<int64_t> children;

  bool lists(const std::vector<std::string>& names, std::string_view name) const;
  bool takesText() const;  // a field that is typed into
};

struct AppWindow {
  int number = 0;
  int pid = 0;
  std::optional<std::string> title;
  Rect frame;
  int layer = 0;
  bool minimised = false;
  bool hidden = false;  // closed by an effect: gone from the screen and from accessibility
  int64_t element = 0;
  InjectedErrors errors;
  std::vector<DrawnText> drawn;
  bool onScreen() const { return !minimised && !hidden; }
};

struct AppModel {
  SceneApp launch;  // what a restart starts from
  int pid = 0;
  bool woken = false;
  std::unordered_map<int64_t, Node> nodes;           // by id; ids run from 1 to next_id - 1
  std::map<std::string, int64_t, std::less<>> keys;  // scene id → element
  int64_t menu_bar = 0;
  int64_t focused = 0;  // the focused element, 0 for none
  int64_t next_id = 1;
  bool scrolls = false;            // some element is a scroll area (frames then shift by offsets)
  char16_t pending_surrogate = 0;  // the first half of a character typed in two key events

  Node* node(int64_t id);
  const Node* node(int64_t id) const;
  Node* keyed(std::string_view key);
};

// An effect that happens later, for the caller to schedule.
struct LaterEffect {
  int pid = 0;
  Effect effect;
};
using Later = std::vector<LaterEffect>;

// What lies under a point, front first.
struct Hit {
  enum class Kind { nothing, own, menu, menuBar, app } kind = Kind::nothing;
  int own = 0;          // the own window's number
  int pid = 0;          // app, menu, menu bar
  int window = 0;       // app window number
  int64_t element = 0;  // deepest element with a frame (menu item, bar item)
  bool title_bar = false;
};

// Where a window of the program draws: the alpha of its last drawing, one
// sample a point. A window that is not opaque lets the pointer through
// wherever it draws nothing, as the window server does. The drawing is
// recorded when the window changes (cheaply, on the main thread) and made
// into pixels the first time a pointer event needs it, on that event's
// thread. Any thread.
class DrawnArea {
 public:
  explicit DrawnArea(Drawing drawing) : drawing_(std::move(drawing)) {}
  // Whether anything is drawn at a point of the window (top-left points).
  bool covers(Point inWindow) const;

 private:
  const Drawing drawing_;
  mutable std::once_flag made_;
  mutable int width_ = 0, height_ = 0;  // points; set once, under made_
  mutable std::vector<uint8_t> alpha_;  // rows from the top; set once, under made_
};

// One of the program's own windows as the model routes to it; kept up to
// date by the desktop from the main thread.
struct OwnEntry {
  int number = 0;
  std::string kind;
  Rect frame;  // global top-left points
  int level = 0;
  bool visible = false;
  bool ignores_mouse = false;
  bool capturable = false;
  double alpha = 1;               // where a fade in flight ends
  std::optional<Animation> fade;  // the fade in flight when last seen
  double alphaAt(Moment at) const;
  uint64_t order = 0;            // the later ordered front, the higher within its level
  uint64_t stamp = 0;            // the view window's orderedAt when last seen
  const void* window = nullptr;  // the Window (identity only)
  bool opaque = false;
  // What it drew last; none before its first drawing (the whole frame
  // takes the pointer until then).
  std::shared_ptr<const DrawnArea> drawn;
  // Whether a pointer event at p (global top-left points) stops here.
  bool takesPointer(Point p) const;
};

struct DragState {
  int window = 0;  // a window dragged by its title bar
  int pid = 0;
  int64_t element = 0;  // or a draggable element
  Point last;           // where the pointer was
  Point grab;           // a window's: the pointer's place in it when the drag began
};

class DesktopModel {
 public:
  DesktopModel(const Scene& scene, int own_pid);

  // --- apps ---
  AppModel* app(int pid);
  const AppModel* app(int pid) const;
  AppModel* appWithBundle(std::string_view bundle);
  const std::vector<std::unique_ptr<AppModel>>& apps() const { return apps_; }
  bool activate(int pid);  // raises its windows too
  Result<int> restart(std::string_view bundle);
  int activePid() const { return active_pid_; }

  // --- windows ---
  AppWindow* window(int number);
  const AppWindow* window(int number) const;
  const std::vector<int>& stack() const { return stack_; }  // front to back
  std::vector<int> windowsOf(int pid) const;                // not hidden, front to back
  int focusedWindow(int pid) const;                         // 0 for none
  void raise(int number);
  // Moves the window with its contents; as the window server does for a
  // titled window, one whose title bar would leave the screens is kept on
  // the nearest (keepTitleBarOnScreen).
  void moveWindow(int number, double dx, double dy);

  // --- elements ---
  // The element's frame with the offsets of the scroll areas around it, and
  // the part of it those areas show (empty when scrolled out of view).
  std::optional<Rect> frameOf(const AppModel& a, const Node& n) const;
  Rect clipOf(const AppModel& a, const Node& n) const;
  // Gone: no such app or element, or its window was hidden.
  bool valid(const AppModel& a, const Node& n) const;
  // Children as accessibility lists them (none while asleep).
  std::vector<int64_t> childrenOf(const AppModel& a, const Node& n) const;

  // --- actions and effects ---
  // Performs an action the element lists (or a menu's own); false when the
  // action does nothing here.
  AXError perform(AppModel& a, Node& n, std::string_view action, Later& later);
  void setValue(AppModel& a, Node& n, AttrValue value, Later& later);
  void focus(AppModel& a, int64_t element, Later& later);
  void runEffects(AppModel& a, const Effects& on, std::string_view name, Later& later);
  void apply(int pid, const Effect& e, Later& later);

  // --- menus ---
  const std::vector<int64_t>& openMenus() const { return open_menus_; }  // AXMenu ids, root first
  int menuPid() const { return menu_pid_; }
  void openMenu(int pid, int64_t menu);
  void closeMenus();

  // --- pointer and routing ---
  Point pointer() const { return pointer_; }
  void setPointer(Point p) { pointer_ = p; }
  // own: the program's windows, front first.
  Hit hitAt(Point p, const std::vector<OwnEntry>& own) const;
  int64_t deepestAt(const AppModel& a, int64_t from, Point p) const;
  // Scrolls the innermost scroll area of the window under p; false when none.
  bool scroll(const Hit& h, double dx, double dy);
  DragState& drag() { return drag_; }
  // The drag follows the pointer to p: a window is placed where the
  // pointer holds it by the same point it was taken by (then kept on the
  // screens), an element moves as far as the pointer did.
  void dragTo(DragState& d, Point p);

  // --- keys ---
  void typeText(AppModel& a, const std::string& text, Later& later);
  void deleteBack(AppModel& a, Later& later);
  void returnKey(AppModel& a, Later& later);
  void tabKey(AppModel& a, bool backwards);  // Shift-Tab goes backwards
  bool escapeKey();                          // closes open menus; false when none were open
  bool keyEquivalent(AppModel& a, const std::string& key, Later& later);

  Rect menuBarFrame() const;
  const std::vector<Screen>& screens() const { return screens_; }

 private:
  std::unique_ptr<AppModel> build(const SceneApp& launch, int pid);
  int64_t addElement(AppModel& a, const SceneElement& e, int64_t parent, int window);
  void addMenuBar(AppModel& a);
  int64_t addMenuItem(AppModel& a, const SceneMenu& m, int64_t parent, Rect frame);
  int64_t addMenu(AppModel& a, const std::vector<SceneMenu>& items, int64_t parent, Point at);
  void removeWindows(int pid);
  void shiftTree(AppModel& a, int64_t id, double dx, double dy);
  void shiftWindow(AppModel* a, AppWindow& w, double dx, double dy);
  // A window's title bar is kept on the visible area of a screen (scenes
  // and moves alike): at least its height's worth of its width (all of a
  // narrower bar) within the area, its top no higher than the area's top
  // and no lower than a title bar's height above its bottom. A window
  // that is not so is moved the least distance that makes it so on some
  // screen: it can lie on any screen, and what is drawn of its title bar
  // is what a click reaches.
  void keepTitleBarOnScreen(AppModel* a, AppWindow& w);
  // Where a title bar may lie on the screen with this index: its visible
  // area, below the menu bar on the main screen.
  Rect titleBarArea(size_t screen) const;
  Node* scrollAreaAt(AppModel& a, int64_t from, Point p);
  int64_t defaultButton(const AppModel& a, int window) const;

  std::vector<Screen> screens_;
  int own_pid_;
  std::vector<std::unique_ptr<AppModel>> apps_;  // workspace order
  std::map<int, AppWindow> windows_;             // app windows by number
  std::vector<int> stack_;                       // app windows, front to back
  int active_pid_ = 0;
  int next_pid_ = 1;
  Point pointer_;
  std::vector<int64_t> open_menus_;
  int menu_pid_ = 0;
  DragState drag_;
};

// Reads a value as text the way a field shows it.
std::string valueText(const AttrValue& v);

// UTF-16 text as UTF-8. A character sent as two surrogate halves in two
// events is put together from the first half kept in `pending`; a lone half
// is dropped.
std::string utf8Text(const std::u16string& text, char16_t& pending);

}  // namespace pallix::platform
