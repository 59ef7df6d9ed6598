// How a QVButton of each kind looks: its size for a title, the rounding of
// its four corners, and its fill and text colours in each state. Pure rules,
// shared by the button view and its tests.
#pragma once

#include <optional>

#include "bridge/colors.h"
#include "platform/geometry.h"

namespace pallix::bridge {

enum class ButtonKind { plain = 0, primary = 1, chevron = 2, stop = 3, menuRow = 4 };

// Corner styles of a primary button: round on the left only, square on both
// sides, round on both sides.
inline constexpr int kCornersLeft = 0;
inline constexpr int kCornersSquare = 1;
inline constexpr int kCornersBoth = 2;

// `fit`: the button's size for a title of this width in its font.
platform::Size buttonFit(ButtonKind kind, double titleWidth);

// `shape`: corner radii in the order bottom-left, bottom-right, top-right,
// top-left.
struct CornerRadii {
  double bl = 0, br = 0, tr = 0, tl = 0;
  bool operator==(const CornerRadii&) const = default;
};
CornerRadii buttonCorners(ButtonKind kind, int corners);

// The sides where the other half of a split button joins this one: a
// chevron's left side, and the square right side of a primary button.
struct Joints {
  bool left = false, right = false;
  bool operator==(const Joints&) const = default;
};
Joints buttonJoints(ButtonKind kind, int corners);

// The appearance and contrast a button is drawn under, and its state.
struct ButtonState {
  bool dark = false;
  bool contrast = false;
  bool hovered = false;
  bool pressed = false;
};

struct ButtonColors {
  std::optional<platform::Color> fill;  // none: nothing behind the title
  platform::Color text;
};
ButtonColors buttonColors(ButtonKind kind, const ButtonState& s);

// The title's font size and weight: 13 points, semibold for a primary
// button, medium for every other kind.
platform::Font buttonFont(ButtonKind kind);

}  // namespace pallix::bridge
