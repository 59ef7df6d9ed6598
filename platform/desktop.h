// The desktop as the bridge sees it: running apps, the two permissions, the
// pasteboard, screens and the program's own windows. The bridge is written
// against this interface only; on Linux it is implemented by the simulated
// desktop (sim_desktop.h), which a macOS build would replace by the system.
//
// Threads: the app, permission and pasteboard calls may come from any thread.
// The own-window calls are main-thread only, like the windows they stand for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/geometry.h"

namespace pallix::platform {

struct Screen {
  Rect frame;
  Rect visible;      // without the menu bar and the Dock
  double scale = 2;  // pixels per point
};

enum class Policy { regular, accessory, prohibited };
enum class Permission { missing, granted, onRequest };  // onRequest: granted once asked

// An attribute's value as an app reports it: none, text or a number.
using AttrValue = std::variant<std::monostate, std::string, double>;

// A running app as the workspace lists it; a missing text is nullopt. Its
// windows and elements are reached through accessibility (ax.h) and the
// window server (window_server.h).
struct App {
  std::optional<std::string> name, bundle, path;
  int pid = 0;
  Policy policy = Policy::regular;
};

enum class Appearance { system, light, dark };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // --- apps (any thread) ---
  virtual std::vector<App> apps() const = 0;  // workspace order, every policy
  virtual int activePid() const = 0;          // 0 when none
  virtual bool activate(int pid) = 0;         // false when no such app takes it

  // --- permissions (any thread) ---
  virtual bool accessibilityTrusted(bool prompt) = 0;
  virtual bool screenCaptureAllowed() const = 0;
  virtual void requestScreenCapture() = 0;

  // --- pasteboard (any thread) ---
  virtual std::optional<std::string> pasteboardText() const = 0;
  virtual void setPasteboardText(const std::string& text) = 0;

  // --- screens (any thread) ---
  virtual std::vector<Screen> screens() const = 0;  // the primary first

  // Main thread only: runs the application's event loop for the life of the
  // process (the simulated desktop also opens its control channel first).
  [[noreturn]] virtual void runEventLoop() = 0;

  // --- the appearance of the program's windows (main thread only; the
  // windows themselves are views.h's) ---
  virtual void setAppearance(Appearance a) = 0;
};

// The process's desktop, made on first use (the simulated one on Linux: from
// the scene named by OVRIN_PALLIX_SCENE, else the built-in scene). A scene that
// cannot be loaded ends the process with a message naming file and fault.
Desktop& desktop();

}  // namespace pallix::platform
