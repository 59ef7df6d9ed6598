/*
 * Holds the fixed colours the bridge draws with and two ways of mixing them. blend interpolates
 * each channel, and the five-colour brand palette feeds both the qv_orb gradient and
 * rotatedPalette.
 */
#include "bridge/colors.h"

#include <algorithm>

namespace pallix::bridge {

Dynamic qv_surface(bool) { return {Color::hex(0xF5F7F9), Color::hex(0x1D222B)}; }

Dynamic qv_outline(bool contrast) {
  if (contrast) return {Color::hex(0x596270), Color::hex(0x9AA3B2)};
  return {Color::hex(0xC6CCD6), Color::hex(0x4E5766)};
}

Dynamic qv_primary(bool contrast) {
  if (contrast) return {Color::hex(0x0C4A9E), Color::hex(0x1160CE)};
  return {Color::hex(0x1160CE), Color::hex(0x2A72DC)};
}

Color labelColor(bool isDark) { return isDark ? Color{1, 1, 1, 0.85} : Color{0, 0, 0, 0.85}; }
Color secondaryLabelColor(bool isDark) {
  return isDark ? Color{1, 1, 1, 0.55} : Color{0, 0, 0, 0.5};
}
Color tertiaryLabelColor(bool isDark) {
  return isDark ? Color{1, 1, 1, 0.25} : Color{0, 0, 0, 0.26};
}
Color systemRed(bool isDark) { return Color::hex(isDark ? 0xFF453A : 0xFF3B30); }
Color systemGreen(bool isDark) { return Color::hex(isDark ? 0x30D158 : 0x34C759); }

// f is used as given: 0 returns a, 1 returns b, and 0.12 moves each channel, alpha included, 12
// percent of the way.
Color blend(Color a, Color b, double f) {
  auto mix = [f](double x, double y) { return x + (y - x) * f; };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), mix(a.a, b.a)};
}

const std::array<Color, 5>& brandPalette() {
  static const std::array<Color, 5> palette{Color::hex(0x6D77F2), Color::hex(0x7C3AED),
                                            Color::hex(0x06B6D4), Color::hex(0xF59E0B),
                                            Color::hex(0xEC4899)};
  return palette;
}

Color qv_orb(double position) {
  static constexpr double kStops[] = {0, 0.35, 0.65, 0.85, 1};
  const auto& p = brandPalette();
  // Segment 3 covers 0.85 to 1 and anything above. For example, 0.5 passes 0.35 and stops at 0.65
  // as segment 1, and f = 0.15 / 0.3 = 0.5, halfway between palette entries 1 and 2. Values
  // outside 0..1 clamp to the end colours.
  int segment = 3;
  for (int i = 0; i < 3; i++) {
    if (position <= kStops[i + 1]) {
      segment = i;
      break;
    }
  }
  double lo = kStops[segment], hi = kStops[segment + 1];
  double f = std::clamp((position - lo) / (hi - lo), 0.0, 1.0);
  return blend(p[segment], p[segment + 1], f);
}

std::vector<Color> qv_gradient() {
  return {qv_orb(0), qv_orb(0.25), qv_orb(0.5), qv_orb(0.75), qv_orb(1)};
}

std::vector<Color> rotatedPalette(int start) {
  const auto& p = brandPalette();
  std::vector<Color> out;
  // Returns six colours, the last repeating the first; the double modulo keeps negative starts in
  // range, so -1 begins at entry 4.
  for (int i = 0; i <= 5; i++) out.push_back(p[((start + i) % 5 + 5) % 5]);
  return out;
}

}  // namespace pallix::bridge
