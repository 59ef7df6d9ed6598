// The own-window test and the clipboard.
#include <exception>
#include <string>

#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/records.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"

extern "C" {

int qv_own_window_at(double x, double y) {
  try {
    int found = 0;
    pallix::platform::mainQueue().runSync([&] {
      auto& d = pallix::platform::desktop();
      for (int id : d.windowIds()) {
        const pallix::platform::OwnWindow* w = d.window(id);
        if (w && w->visible && !w->ignores_mouse && w->frame.contains(x, y)) found = 1;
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
