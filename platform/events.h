// Synthesised input, the way Quartz Event Services takes it: pointer events
// posted at the HID tap go to whatever lies under the point (the program's
// own windows included); key events posted to a process go to that app's
// focused element whether or not it is frontmost.
//
//   Event down{EventType::leftMouseDown, {x, y}};
//   down.click_state = 1;
//   events().post(down);
//
// Every event posted here is marked as synthesised by this program; the
// person's own input (the simulated person, the control channel) is not, so
// the program's windows can tell the two apart. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/geometry.h"

namespace pallix::platform {

// Quartz event type numbers.
enum class EventType : int {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  keyDown = 10,
  keyUp = 11,
  scrollWheel = 22,
};

// Modifier flags of a key event.
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

// Virtual key codes the desktop gives a meaning to (any other key with text
// types its text).
inline constexpr int kKeyReturn = 36;
inline constexpr int kKeyTab = 48;
inline constexpr int kKeySpace = 49;
inline constexpr int kKeyDelete = 51;
inline constexpr int kKeyEscape = 53;
inline constexpr int kKeyV = 9;

struct Event {
  EventType type = EventType::mouseMoved;
  Point location;            // pointer events: global points, top-left origin
  int button = 0;            // 0 left, 1 right
  int click_state = 0;       // mouse event field 1: which click of a run
  int key_code = 0;          // key events: virtual key code (low 16 bits)
  uint64_t flags = 0;        // key events: kFlag* or'ed
  std::u16string text;       // key events: the Unicode text it types
  int wheel_vertical = 0;    // scroll: pixels; positive moves content down (scrolls up)
  int wheel_horizontal = 0;  // scroll: pixels; positive moves content right
  bool synthesized = false;  // set by the desktop: posted by this program
};

class EventPoster {
 public:
  virtual ~EventPoster() = default;
  // CGEventPost at the HID tap: moves the pointer and routes the event.
  virtual void post(const Event& e) = 0;
  // CGEventPostToPid: a key event for the app with this pid; lost when no
  // such app runs.
  virtual void postToPid(int pid, const Event& e) = 0;
};

// The process's event poster (the simulated desktop on Linux). Without the
// Accessibility permission posted events are lost, as on a Mac.
EventPoster& events();

}  // namespace pallix::platform
