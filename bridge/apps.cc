// The application, its event loop, the two permissions, the app list,
// activation and the host assistant app.
#include <malloc.h>

#include <exception>

#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/settings.h"
#include "common/json.h"
#include "platform/desktop.h"
#include "platform/text_recognition.h"

namespace {

using pallix::platform::desktop;

constexpr char kSonelBundle[] = "com.tolv.sonel";

pallix::json::Value desktopApp(const pallix::platform::App& a, int active) {
  pallix::json::Value out = pallix::json::Value::map();
  out.set("name", a.name.value_or("")).set("bundle", a.bundle.value_or(""));
  out.set("pid", a.pid).set("front", a.pid == active).set("path", a.path.value_or(""));
  return out;
}

}  // namespace

extern "C" {

void qv_app_run(void) {
  // The program is an accessory: no Dock icon, no menu bar, windows allowed.
  desktop().setAppearance(pallix::bridge::forcedAppearance());
  // The app's threads (one per call) share at most four of the allocator's
  // arenas: each arena keeps what its threads freed, and with one for each
  // of 16 calls at once the app's peak was some 25 MB higher.
  mallopt(M_ARENA_MAX, 4);
  // The screen is read with models loaded while the app is still idle.
  pallix::platform::prepareTextRecognition();
  desktop().runEventLoop();
}

int qv_trusted(int prompt) {
  try {
    return desktop().accessibilityTrusted(prompt != 0) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int qv_screen_ok(int request) {
  try {
    if (desktop().screenCaptureAllowed()) return 1;
    if (request != 0) desktop().requestScreenCapture();  // shows to a later call only
  } catch (const std::exception&) {
  }
  return 0;
}

char* qv_apps(void) {
  try {
    int active = desktop().activePid();
    pallix::json::Value list = pallix::json::Value::array();
    for (const pallix::platform::App& a : desktop().apps())
      if (a.policy == pallix::platform::Policy::regular) list.push(desktopApp(a, active));
    return pallix::bridge::qv_json(list);
  } catch (const std::exception&) {
    return pallix::bridge::qvAnswer("null");
  }
}

int qv_activate(int pid) {
  try {
    return desktop().activate(pid) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

int qv_sonel_pid(void) {
  try {
    for (const pallix::platform::App& a : desktop().apps())
      if (a.bundle && *a.bundle == kSonelBundle) return a.pid;
  } catch (const std::exception&) {
  }
  return 0;
}

}  // extern "C"
