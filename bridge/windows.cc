// The own-window test and the clipboard.
#include <exception>
#include <string>

#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/records.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"
#include "platform/views.h"

extern "C" {

int qv_own_window_at(double x, double y) {
  try {
    int found = 0;
    pallix::platform::mainQueue().runSync([&] {
      const double primary = pallix::platform::desktop().screens().front().frame.h;
      for (const pallix::platform::Window* w : pallix::platform::ownWindows().all()) {
        // Window frames are in AppKit's coordinates, the point in the screen's.
        if (w->visible() && !w->ignoresMouseEvents &&
            pallix::platform::flip(w->frame(), primary).contains(x, y))
          found = 1;
      }
    });
    return found;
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
    pallix::platform::desktop().setPasteboardText(text ? text : "");
  } catch (const std::exception&) {
  }
}

}  // extern "C"
