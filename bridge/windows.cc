// Windows and the clipboard: an app's on-screen windows, the screens (their
// frames and scales), whether a screen point lies on one of the program's
// own windows, bringing an app and its windows to the front, and the
// pasteboard's plain text.
#include <exception>
#include <string>

#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/records.h"
#include "common/utf8.h"
#include "platform/ax.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"
#include "platform/views.h"
#include "platform/window_server.h"

namespace pallix::bridge {

namespace {

using platform::AXElement;
using platform::AXElements;
using platform::AXValue;

json::Value windowList(int pid) {
  json::Value list = json::Value::array();
  for (const platform::WindowInfo& w : platform::windowServer().windowList(
           platform::kWindowListOnScreenOnly | platform::kWindowListExcludeDesktopElements)) {
    if (w.owner_pid != pid || w.layer != 0) continue;
    list.push(windowEntry(w.number, w.name, w.bounds.x, w.bounds.y, w.bounds.w, w.bounds.h));
  }
  return list;
}

// The desktop keeps the screens' frames with the origin at the top left of
// the primary screen already, as every point crossing the interface is.
json::Value screenList() {
  json::Value list = json::Value::array();
  for (const platform::Screen& s : platform::desktop().screens()) {
    const platform::Rect& f = s.frame;
    json::Value entry = json::Value::map();
    entry.set("frame", json::Value::array({f.x, f.y, f.w, f.h}));
    entry.set("scale", s.scale);
    list.push(std::move(entry));
  }
  return list;
}

// Main thread: a visible window of the program that takes the mouse holds the
// point (top-left screen points), edges included.
bool ownWindowAt(double x, double y) {
  const auto screens = platform::desktop().screens();
  if (screens.empty()) return false;
  const double height = screens.front().frame.h;
  for (const platform::Window* w : platform::ownWindows().all()) {
    if (!w->visible() || w->ignoresMouseEvents) continue;
    const platform::Rect f = w->frame();  // bottom-left origin
    if (f.x <= x && x <= f.maxX() && height - f.maxY() <= y && y <= height - f.y) return true;
  }
  return false;
}

bool readsTrue(const AXValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  if (const double* d = std::get_if<double>(&v)) return *d != 0;
  return false;
}

// Un-minimises the app's windows and raises the first; true when the app
// reported at least one window.
bool raiseWindows(int pid) {
  auto& ax = platform::accessibility();
  AXValue windows;
  if (ax.copyAttribute(platform::applicationElement(pid), "AXWindows", windows) !=
      platform::kAXErrorSuccess)
    return false;
  const AXElements* list = std::get_if<AXElements>(&windows);
  if (!list) return false;
  for (const AXElement& w : *list) {
    AXValue minimised;
    if (ax.copyAttribute(w, "AXMinimized", minimised) == platform::kAXErrorSuccess &&
        readsTrue(minimised))
      ax.setAttribute(w, "AXMinimized", false);
  }
  if (list->empty()) return false;
  ax.performAction(list->front(), "AXRaise");
  return true;
}

// The text when it is valid UTF-8, so that a text that cannot become a
// string never clears the pasteboard.
bool validText(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t n = utf8::decode(p + i, p + text.size(), cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

}  // namespace pallix::bridge

extern "C" {

char* qv_window_list(int pid) {
  try {
    return pallix::bridge::qv_json(pallix::bridge::windowList(pid));
  } catch (const std::exception&) {
    return pallix::bridge::qvAnswer("[]");
  }
}

char* qv_screens(void) {
  try {
    return pallix::bridge::qv_json(pallix::bridge::screenList());
  } catch (const std::exception&) {
    return pallix::bridge::qvAnswer("[]");
  }
}

int qv_own_window_at(double x, double y) {
  try {
    bool found = false;
    pallix::platform::mainQueue().runSync([&] { found = pallix::bridge::ownWindowAt(x, y); });
    return found ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

char* qv_clip_get(void) {
  try {
    return pallix::bridge::qv_json(
        pallix::bridge::clipboardResult(pallix::platform::desktop().pasteboardText()));
  } catch (const std::exception&) {
    return pallix::bridge::qvAnswer("null");
  }
}

void qv_clip_set(const char* text) {
  try {
    std::string plain = text ? text : "";
    if (!pallix::bridge::validText(plain)) return;
    pallix::platform::desktop().setPasteboardText(plain);
  } catch (const std::exception&) {
  }
}

int qv_reveal(int pid) {
  try {
    const bool raised = pallix::bridge::raiseWindows(pid);
    // The app is made frontmost and activated whatever happened before.
    pallix::platform::accessibility().setAttribute(pallix::platform::applicationElement(pid),
                                                   "AXFrontmost", true);
    pallix::platform::desktop().activate(pid);
    return raised ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // extern "C"
