// The screen-edge glow, the operating pill, the access pill and the pointer
// halo as records on the desktop. Main thread only; the interface functions
// copy their texts and queue.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "bridge/settings.h"
#include "platform/main_queue.h"

namespace pallix::bridge {

namespace {

using platform::desktop;
using platform::mainQueue;
using platform::Rect;

struct Overlays {
  bool glow_made = false;
  bool glow_on = false;
  std::vector<int> glow;  // one window per screen present at the first call
  int operating = 0;      // the operating pill's window, 0 until first shown
  int access = 0;         // the access pill's window, 0 until first shown
  int halo = 0;           // the current halo's window, 0 when none
  uint64_t halo_generation = 0;
};

Overlays overlays;  // main thread only

constexpr double kCharWidth = 7;  // mean advance of the pills' 12-point text
constexpr double kStopWidth = 48;

Rect mainVisible() { return desktop().screens().front().visible; }

void setVisible(int window, bool visible) {
  if (platform::OwnWindow* w = desktop().window(window)) {
    w->visible = visible;
    desktop().windowChanged(window);
  }
}

void frameShow(bool on) {
  if (!overlays.glow_made) {
    overlays.glow_made = true;
    for (const platform::Screen& s : desktop().screens()) {
      platform::OwnWindow w = ownWindow("glow", s.frame, 26);
      w.ignores_mouse = true;
      overlays.glow.push_back(desktop().addWindow(std::move(w)));
    }
  }
  if (on == overlays.glow_on) return;
  overlays.glow_on = on;
  for (int id : overlays.glow) setVisible(id, on);
}

// Shows a pill with text (hides it for ""); makes it on first need.
void pill(int& window, const char* kind, const std::string& text, Rect frame,
          void (*stop)()) {
  if (text.empty()) {
    if (window) setVisible(window, false);
    return;
  }
  platform::OwnWindow* w = window ? desktop().window(window) : nullptr;
  if (!w) {
    platform::OwnWindow made = ownWindow(kind, frame, 27);
    made.controls.push_back({"stop", "Stop", [stop] { stop(); }});
    window = desktop().addWindow(std::move(made));
    w = desktop().window(window);
  }
  w->frame = frame;
  w->texts = {text};
  w->label = text;
  w->visible = true;
  desktop().windowChanged(window);
}

void operatingPill(const std::string& text) {
  Rect vis = mainVisible();
  pill(overlays.operating, "operating pill", text, {vis.x + (vis.w - 380) / 2, vis.y + 10, 380, 36},
       goPallixStop);
}

void accessPill(const std::string& text) {
  Rect vis = mainVisible();
  double label = std::min(static_cast<double>(text.size()) * kCharWidth + 2, 360.0);
  double width = label + 33 + 8 + kStopWidth + 4;
  pill(overlays.access, "access pill", text, {vis.x + vis.w - 12 - width, vis.y + 8, width, 32},
       goPillStop);
}

void clearHalo() {
  overlays.halo_generation++;  // an earlier halo's timer no longer acts
  if (overlays.halo) desktop().closeWindow(overlays.halo);
  overlays.halo = 0;
}

void point(Rect r, const std::string& label, int seconds) {
  clearHalo();
  platform::OwnWindow w = ownWindow("halo", {r.x - 8, r.y - 8, r.w + 16, r.h + 16}, 27);
  w.ignores_mouse = true;
  if (!label.empty()) w.texts = {label};
  w.visible = true;
  overlays.halo = desktop().addWindow(std::move(w));
  uint64_t generation = overlays.halo_generation;
  mainQueue().after(std::chrono::seconds(std::max(seconds, 1)), [generation] {
    if (overlays.halo_generation == generation) clearHalo();
  });
}

}  // namespace

std::optional<Rect> accessPillFrame() {
  const platform::OwnWindow* w = overlays.access ? desktop().window(overlays.access) : nullptr;
  if (!w || !w->visible) return std::nullopt;
  return w->frame;
}

void onMain(std::function<void()> work) noexcept {
  try {
    mainQueue().post(std::move(work));
  } catch (...) {
  }
}

platform::OwnWindow ownWindow(const char* kind, Rect frame, int level) {
  platform::OwnWindow w;
  w.kind = kind;
  w.frame = frame;
  w.level = level;
  w.capturable = qv_sharing() == Sharing::readOnly;
  return w;
}

}  // namespace pallix::bridge

extern "C" {

void qv_frame_show(int on) {
  pallix::bridge::onMain([on] { pallix::bridge::frameShow(on != 0); });
}

void qv_overlay_pill(const char* text) {
  try {
    pallix::bridge::onMain([t = std::string(text ? text : "")] { pallix::bridge::operatingPill(t); });
  } catch (...) {
  }
}

void qv_pill_set(const char* text) {
  try {
    pallix::bridge::onMain([t = std::string(text ? text : "")] { pallix::bridge::accessPill(t); });
  } catch (...) {
  }
}

void qv_point(double x, double y, double w, double h, const char* label, int seconds) {
  try {
    pallix::bridge::onMain([r = pallix::platform::Rect{x, y, w, h},
                            l = std::string(label ? label : ""), seconds] {
      pallix::bridge::point(r, l, seconds);
    });
  } catch (...) {
  }
}

void qv_point_clear(void) {
  pallix::bridge::onMain([] { pallix::bridge::clearHalo(); });
}

}  // extern "C"
