// The colours every window of the program is drawn in: the dynamic colours
// that follow the light or dark appearance and Increase Contrast, the system
// label colours, and the brand palette with its gradient. Pure values; the
// two settings are read from the system where the names say so.
#pragma once

#include <array>
#include <vector>

#include "platform/canvas.h"

namespace pallix::bridge {

using platform::Color;

// The system's Increase Contrast and Reduce Motion settings.
bool qv_contrast();
bool qv_calm();

// The appearance a view's colours are resolved for: dark when
// OVRIN_PALLIX_APPEARANCE forces it, or when the system's appearance is dark
// and nothing forces light.
bool darkAppearance();

// A pair of opaque colours, one per appearance.
struct Dynamic {
  Color light, dark;
  Color resolve(bool isDark) const { return isDark ? dark : light; }
};

// Increase Contrast is read when the colour is made.
Dynamic qv_surface(bool contrast = qv_contrast());
Dynamic qv_outline(bool contrast = qv_contrast());
Dynamic qv_primary(bool contrast = qv_contrast());

// The system's label colours and the two system tints.
Color labelColor(bool isDark);
Color secondaryLabelColor(bool isDark);
Color tertiaryLabelColor(bool isDark);
Color systemRed(bool isDark);
Color systemGreen(bool isDark);

// a moved toward b by f (0 keeps a, 1 gives b), alpha included.
Color blend(Color a, Color b, double f);

// The five brand colours in order.
const std::array<Color, 5>& brandPalette();

// The brand gradient's colour at a position; positions outside 0..1 give the
// end colours.
Color qv_orb(double position);

// qv_orb at 0, 0.25, 0.5, 0.75 and 1.
std::vector<Color> qv_gradient();

// Six colours: palette colour (start + i) mod 5 for i = 0..5, so a conic
// gradient of them closes without a seam.
std::vector<Color> rotatedPalette(int start);

}  // namespace pallix::bridge
