// The window server: every window on the desktop, front to back across apps
// (the program's own windows among them, owned by this process), and the
// pointer. What CGWindowListCopyWindowInfo and the pointer location answer.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace pallix::platform {

// Options of windowList, with the real numbers.
inline constexpr unsigned kWindowListOnScreenOnly = 1;
inline constexpr unsigned kWindowListExcludeDesktopElements = 16;

struct WindowInfo {
  int number = 0;                   // kCGWindowNumber
  int owner_pid = 0;                // kCGWindowOwnerPID
  std::string owner_name;           // kCGWindowOwnerName
  std::optional<std::string> name;  // kCGWindowName; none when not reported
  Rect bounds;                      // kCGWindowBounds: global points, top-left origin
  int layer = 0;                    // kCGWindowLayer: 0 for normal app windows
  bool onscreen = true;             // kCGWindowIsOnscreen
  double alpha = 1;                 // kCGWindowAlpha
};

class WindowServer {
 public:
  virtual ~WindowServer() = default;
  // Front to back. With kWindowListOnScreenOnly, minimised and hidden windows
  // are left out.
  virtual std::vector<WindowInfo> windowList(unsigned options) const = 0;
  // Where the pointer is, in global points.
  virtual Point pointerLocation() const = 0;
};

WindowServer& windowServer();

}  // namespace pallix::platform
