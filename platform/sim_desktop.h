// The simulated desktop: the Linux implementation of the platform
// interfaces (desktop.h, ax.h, events.h, window_server.h and the own-window
// half of views.h). It starts from a scene and changes as the program and
// the simulated person act on it. Tests act as the person through `handle`
// (reached over the control channel): press a control, click, type a key,
// change a value or a permission, restart an app, read the state and the
// event journal.
//
// Threads: the apps, their elements and windows, the pointer, permissions,
// pasteboard, the journal and the routing copy of the program's windows are
// one piece of state under one mutex (any thread may ask). The program's own
// windows (views and the older records) are touched on the main thread only,
// like real windows; input for them is delivered there.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/mutex.h"
#include "platform/ax.h"
#include "platform/control_channel.h"
#include "platform/desktop.h"
#include "platform/events.h"
#include "platform/journal.h"
#include "platform/main_queue.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/sim_model.h"
#include "platform/snapshot_writer.h"
#include "platform/views.h"
#include "platform/window_server.h"

namespace pallix::platform {

class SimDesktop : public Desktop,
                   public Accessibility,
                   public EventPoster,
                   public WindowServer,
                   public OwnWindows {
 public:
  explicit SimDesktop(Scene scene, MainQueue& queue = mainQueue());
  ~SimDesktop() override;  // on the main thread, or with the main queue running

  // --- Desktop ---
  std::vector<App> apps() const override;
  int activePid() const override;
  bool activate(int pid) override;
  bool accessibilityTrusted(bool prompt) override;
  bool screenCaptureAllowed() const override;
  void requestScreenCapture() override;
  std::optional<std::string> pasteboardText() const override;
  void setPasteboardText(const std::string& text) override;
  std::vector<Screen> screens() const override;
  [[noreturn]] void runEventLoop() override;
  void setAppearance(Appearance a) override;

  // --- Accessibility (sim_ax.cc) ---
  AXError copyAttribute(AXElement e, std::string_view attribute, AXValue& out) override;
  AXError setAttribute(AXElement e, std::string_view attribute, const AXValue& value) override;
  AXError performAction(AXElement e, std::string_view action) override;
  AXError copyActionNames(AXElement e, std::vector<std::string>& out) override;
  void copyAttributes(AXElement e, std::span<const std::string_view> attributes,
                      std::vector<AXAnswer>& out, std::vector<std::string>* actions) override;

  // --- EventPoster (sim_events.cc) ---
  void post(const Event& e) override;
  void postToPid(int pid, const Event& e) override;

  // --- WindowServer (sim_windows.cc) ---
  std::vector<WindowInfo> windowList(unsigned options) const override;
  Point pointerLocation() const override;

  // --- OwnWindows (sim_windows.cc), main thread ---
  Window* add(std::unique_ptr<Window> window) override;
  void close(Window* window) override;
  std::vector<Window*> all() const override;
  void changed(Window* window) override;
  Window* keyWindow() const override;
  void setKeyWindow(Window* window) override;
  void announce(const std::string& text, int priority) override;

  DisplaySettings displaySettings() const;

  // --- the person and the tests ---

  // Input from the person (not synthesised by the program), routed like any.
  // Returns its place in the journal.
  uint64_t personEvent(Event e);
  // Clicks at a point as the person: move, down, up. Returns the journal
  // places of the down and the up.
  std::pair<uint64_t, uint64_t> personClick(Point p);
  // Drags with the left button as the person: move, down, 24 steps to `to`,
  // up there.
  void personDrag(Point from, Point to);
  // Any thread: the person changes the value of the element with this scene
  // id (its "AXValue" effects run).
  Error personSets(const std::string& bundle, const std::string& id, AttrValue value);
  // Main thread: presses the control (by identifier, else by title) of the
  // topmost visible window of this kind: a real click at the view's centre,
  // routed like any other, so it may reach something else. What the click
  // was meant for; reachedBy tells whether it got there.
  struct Press {
    std::string kind, control;
    Point at;
    int window = 0;                      // the window's number
    std::set<const void*> views;         // the control and the views inside it
    std::pair<uint64_t, uint64_t> seqs;  // the down and the up in the journal
  };
  Result<Press> press(const std::string& kind, const std::string& control);
  // Any thread, once the click's deliveries have run: empty when both the
  // down and the up reached the control, else what they reached instead.
  std::string missed(const Press& p) const;
  // Any thread: restarts the first app with this bundle id under a new pid
  // (listed last, like a fresh launch); returns the new pid.
  Result<int> restart(const std::string& bundle);
  // Any thread: "accessibility" or "screen".
  Error setPermission(const std::string& which, Permission p);
  // Any thread: apps, permissions (with how often each was asked for),
  // pasteboard, appearance, the window stack, pointer, focus, open menus,
  // announcements and the program's windows.
  json::Value state() const;
  // Any thread: the element with this scene id of the app with this bundle
  // id, as accessibility reads it.
  Result<json::Value> element(const std::string& bundle, const std::string& id) const;
  // Any thread: the journal's entries after seq (all when 0), oldest first.
  std::vector<JournalEntry> journal(uint64_t since = 0) const;
  // Any thread: what the screen shows now, for the renderer: the primary
  // screen with the active app's menu bar, app windows back to front, open
  // menus and the program's capturable windows (drawn on the main thread);
  // nothing of apps without the screen permission. With a window number,
  // that window alone on its whole frame (none when it is not on screen),
  // at the scale of the screen that holds most of it.
  std::optional<Picture> picture(int window = 0);
  // Any thread: one control-channel request (a JSON object with "do") and
  // its reply {"ok": true, ...} or {"ok": false, "error": sentence}, given
  // once the main thread has handled the events the request made:
  //   state                               the state above
  //   element {bundle, id}                an element by its scene id, as it is now
  //   press {window: kind, control}       the person clicks the control's centre;
  //                                       not ok when the click reached anything else
  //   click {x, y}, hover {x, y}          the person's pointer, top-left points
  //   hover {window, control}             the pointer onto a control of a view window
  //   drag {from: [x, y], to: [x, y]}     the person drags with the left button
  //   key {key: return|escape|tab|space, shift?}
  //                                       the person presses a key (down and up)
  //   activate {bundle}, restart {bundle} → {pid}
  //   set {bundle, id, value}             the person changes a value
  //   script {bundle, script}             → {app, scriptable, consent, result?,
  //                                          error?: {number, message}, delay}
  //   capture {path, window?, rect?}      the main screen (or a window's whole frame,
  //                                       or a rect of top-left points cut to its screen)
  //                                       as a PNG → {path, width, height}
  //   events {since?}                     → {events: [...], last}: the journal
  //   permission {name, state}            accessibility|screen, granted|missing|on request
  json::Value handle(const json::Value& request);
  // Opens the control channel at path, answering with handle.
  Result<std::unique_ptr<ControlChannel>> serveControl(const std::string& path);

  static constexpr size_t kJournalSize = 2000;

 private:
  // Runs on the main queue later unless this desktop is gone by then.
  void later(MainQueue::Clock::duration delay, std::function<void()> task);
  void schedule(Later effects) EXCLUDES(mu_);  // effects with a delay
  // A set or an action on an app (onApp) or one of its elements (onNode),
  // under mu_, after the checks both share: the permission, a live target
  // and the scene's injected errors; then the effects it left for later.
  AXError change(AXElement e, std::string_view name, const std::function<AXError(AppModel&)>& onApp,
                 const std::function<AXError(AppModel&, Node&, Later&)>& onNode) EXCLUDES(mu_);
  bool permitted() const REQUIRES(mu_);  // Accessibility granted

  // sim_ax.cc helpers.
  // The element's app and node (null for the application element), or the
  // code every use of it answers: no permission, no such app, element gone.
  AXError target(AXElement e, AppModel*& a, Node*& n) REQUIRES(mu_);
  // One attribute of a target: the scene's injected error, else its value.
  AXError read(AppModel& a, Node* n, std::string_view attribute, AXValue& out) REQUIRES(mu_);
  AXError readApp(AppModel& a, std::string_view attribute, AXValue& out) REQUIRES(mu_);
  AXError readNode(AppModel& a, Node& n, std::string_view attribute, AXValue& out) REQUIRES(mu_);
  AXError writeNode(AppModel& a, Node& n, std::string_view attribute, const AXValue& value,
                    Later& later) REQUIRES(mu_);

  // sim_events.cc helpers.
  // e.synthesized says whose it is; keys go to pid (0: the key window, else
  // the active app).
  uint64_t route(Event e, int pid = 0) EXCLUDES(mu_);  // its place in the journal
  void routeKey(int pid, const Event& e, JournalEntry& entry, Later& later) REQUIRES(mu_);
  void routePointer(const Event& e, JournalEntry& entry, Later& later) REQUIRES(mu_);
  uint64_t appendToJournal(JournalEntry entry) REQUIRES(mu_);
  void deliverToOwn(int number, Event e, uint64_t seq);  // main thread
  void deliverKeyToOwn(Event e);                         // main thread
  // Main thread: the view an event reached; a press (a button going down or
  // up) on a view that is not enabled is dropped.
  void noteView(uint64_t seq, const View* view, bool press);
  void trackPointer(const Event& e);  // main thread

  // sim_control.cc helpers.
  // Returns once the main thread has handled every event routed before the
  // call (input for the program's windows is delivered there), so that the
  // person's next request meets what this one did: a key after a hover
  // reaches the window the hover made key.
  void settle();
  Error activateBundle(const std::string& bundle);
  json::Value scriptReply(const std::string& bundle, const std::string& script);
  json::Value captureReply(const json::Value& request);

  // sim_picture.cc helpers.
  void pictureItems(const AppModel& a, int64_t id, std::vector<Picture::Item>& out) const
      REQUIRES(mu_);
  Picture appPicture(int only) const REQUIRES(mu_);
  struct OwnDrawing {
    Rect frame;
    Drawing drawing;
    double alpha;
  };
  // Main thread: the capturable windows of the program (or the one), back
  // to front, as they are now.
  std::vector<OwnDrawing> ownDrawings(int only);

  // sim_windows.cc helpers.
  // Main thread: the centre of the control (by identifier, else by title)
  // of the frontmost visible view window of this kind, in top-left points.
  Result<Point> controlCentre(const std::string& kind, const std::string& control);
  std::vector<OwnEntry> ownFrontToBack() const REQUIRES(mu_);
  std::string reachedText(const JournalEntry& j) const REQUIRES(mu_);
  void mirror(OwnEntry entry) EXCLUDES(mu_);
  void forget(int number) EXCLUDES(mu_);
  OwnEntry entryOf(const Window& w, int number) const;
  Window* viewWindow(int number) const;  // main thread: nullptr when closed
  int numberOf(const Window* w) const;   // main thread: 0 when not added
  void personNotices(Window* w);         // main thread
  // Main thread: records the window's drawing again (once per turn of the
  // loop) to learn where it lets the pointer through.
  void reshape(Window* w);
  void writeSnapshot(Window* w);  // main thread

  MainQueue& queue_;
  const Person person_;
  const Display display_;
  const int own_pid_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);  // tasks hold a weak copy

  mutable Mutex mu_;
  DesktopModel model_ GUARDED_BY(mu_);
  Permission accessibility_ GUARDED_BY(mu_);
  Permission screen_ GUARDED_BY(mu_);
  int prompts_ GUARDED_BY(mu_) = 0;   // accessibility prompts shown
  int requests_ GUARDED_BY(mu_) = 0;  // screen recording requests
  std::optional<std::string> pasteboard_ GUARDED_BY(mu_);
  Appearance appearance_ GUARDED_BY(mu_) = Appearance::system;
  std::map<int, OwnEntry> own_ GUARDED_BY(mu_);  // the program's windows by number
  uint64_t own_order_ GUARDED_BY(mu_) = 0;
  std::deque<JournalEntry> journal_ GUARDED_BY(mu_);
  uint64_t next_seq_ GUARDED_BY(mu_) = 1;
  std::vector<std::pair<std::string, int>> announcements_ GUARDED_BY(mu_);
  std::set<MainQueue::TimerId> timers_ GUARDED_BY(mu_);
  int next_own_ GUARDED_BY(mu_) = 1000000;  // own window numbers
  int own_key_ GUARDED_BY(mu_) = 0;         // the key own window's number
  Hit down_ GUARDED_BY(mu_);                // where the left button went down
  // The model's screens, which never change: any thread reads them without mu_.
  const std::vector<Screen> screens_;

  // Main thread only.
  std::vector<std::unique_ptr<Window>> views_;  // view windows, in the order added
  std::map<const Window*, int> view_numbers_;
  std::set<const Window*> noticed_views_;
  Window* key_window_ = nullptr;
  int mouse_down_window_ = 0;  // the own window a button went down in
  View* mouse_down_view_ = nullptr;
  std::set<View*> hovered_;
  struct SnapshotTimes {
    MainQueue::Clock::time_point last{};  // the last one taken
    bool queued = false;                  // the next one is due
  };
  static constexpr auto kSnapshotGap = std::chrono::milliseconds(250);
  std::map<const Window*, SnapshotTimes> snapshot_times_;
  std::unique_ptr<SnapshotWriter> snapshot_writer_;
  std::set<Window*> shape_pending_;
};

// Replaces the process's desktop and hands back the one before (nullptr
// when none was made yet): the seam the platform's test support installs
// its desktops through. Not safe while other threads use the desktop.
std::unique_ptr<Desktop> replaceDesktop(std::unique_ptr<Desktop> d);

}  // namespace pallix::platform
