/*
 * Places the overlays and splits the access pill's text, all as pure arithmetic on rectangles. The
 * pill functions work in AppKit coordinates taken from a visible frame. haloLayout alone takes a
 * top-left rectangle, flips it with the primary screen's height, and then places a label capsule
 * within the screen that holds the halo's centre.
 */
#include "bridge/overlay_layout.h"

#include <algorithm>

namespace pallix::bridge {

// For example, visible {0, 70, 1440, 805} gives x = (1440 − 380) / 2 = 530 and y = 875 − 46 = 829.
Rect operatingPillFrame(Rect v) { return {v.x + (v.w - 380) / 2, v.maxY() - 10 - 36, 380, 36}; }

PillText splitPillText(const std::string& text) {
  static const std::string kSeparator = " · ";
  // rfind makes the last separator win, so "cli · Jotter · 9m 59s" splits as "cli · Jotter" and "
  // · 9m 59s".
  size_t at = text.rfind(kSeparator);
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at)};
}

AccessPillLayout accessPillLayout(double textWidth, Size stop) {
  const double label = std::min(textWidth + 2, 360.0);
  AccessPillLayout out;
  // The width is the label, a 33-point left inset, an 8-point gap, the Stop button and a 4-point
  // right inset: text width 100 gives 102 + 33 + 8 + 46 + 4 = 193.
  out.width = label + 33 + 8 + stop.w + 4;
  // The label is one line of 12-point text, 16 points high, centred in 32.
  out.label = {33, 8, label, 16};
  // The Stop button sits 4 points in from the right and is centred vertically: 193 − 4 − 46 = 143,
  // and (32 − 24) / 2 = 4.
  out.stop = {out.width - 4 - stop.w, (32 - stop.h) / 2, stop.w, stop.h};
  return out;
}

Rect accessPillFrame(Rect v, double width) {
  return {v.maxX() - 12 - width, v.maxY() - 8 - 32, width, 32};
}

Rect unite(Rect a, Rect b) {
  double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

HaloLayout haloLayout(Rect t, const std::vector<HaloScreen>& screens,
                      std::optional<double> labelWidth) {
  const double primaryHeight = screens.empty() ? 0 : screens.front().frame.h;
  HaloLayout out;
  // This flips the top-left rectangle to AppKit and pads it by 8: {100, 100, 200, 50} on a
  // 900-high primary gives y = 900 − 150 − 8 = 742.
  out.padded = {t.x - 8, primaryHeight - (t.y + t.h) - 8, t.w + 16, t.h + 16};
  out.window = out.padded;
  if (!labelWidth) return out;

  Rect visible = screens.empty() ? out.padded : screens.front().visible;
  const platform::Point centre = out.padded.centre();
  // The screens are searched from the last one back, so a later screen containing the centre wins;
  // with no match the primary's visible frame stays.
  for (auto it = screens.rbegin(); it != screens.rend(); ++it) {
    if (it->frame.contains(centre)) {
      visible = it->visible;
      break;
    }
  }
  const Rect u{visible.x + 8, visible.y + 8, visible.w - 16, visible.h - 16};

  Rect capsule{centre.x - (*labelWidth + 22) / 2, 0, *labelWidth + 22, 26};
  // The right clamp runs second, so it wins when the capsule is wider than the usable area.
  if (capsule.x < u.x) capsule.x = u.x;
  if (capsule.maxX() > u.maxX()) capsule.x = u.maxX() - capsule.w;
  // The capsule goes 8 points below the padded rectangle first, for example 742 − 8 − 26 = 708,
  // and moves above it only when that would leave the usable area.
  capsule.y = out.padded.y - 8 - capsule.h;
  if (capsule.y < u.y) capsule.y = out.padded.maxY() + 8;
  out.capsule = capsule;
  out.window = unite(out.padded, capsule);
  return out;
}

}  // namespace pallix::bridge
