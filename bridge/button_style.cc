/*
 * Derives a button's look from its kind, and sometimes its corner style or state. buttonCorners
 * and buttonJoints agree on the two halves of a split button: a primary half rounds its left side
 * and a chevron its right.
 */
#include "bridge/button_style.h"

#include <cmath>

namespace pallix::bridge {

using platform::Color;

platform::Size buttonFit(ButtonKind kind, double titleWidth) {
  if (kind == ButtonKind::chevron) return {26, 28};
  // Titles are rounded up first, so a width of 30.2 gives 55 for a plain button and 75 for a menu
  // row.
  double width = std::ceil(titleWidth) + (kind == ButtonKind::menuRow ? 44 : 24);
  return {width, kind == ButtonKind::menuRow ? 24.0 : 28.0};
}

CornerRadii buttonCorners(ButtonKind kind, int corners) {
  double r = kind == ButtonKind::menuRow ? 5 : 7;
  if (kind != ButtonKind::primary && kind != ButtonKind::chevron) return {r, r, r, r};
  bool left = kind == ButtonKind::primary && corners != kCornersSquare;
  bool right = kind == ButtonKind::chevron || corners == kCornersBoth;
  // The left radius fills bl and tl, and the right fills br and tr, so kCornersLeft gives {7, 0,
  // 0, 7}.
  double l = left ? r : 0, rr = right ? r : 0;
  return {l, rr, rr, l};
}

Joints buttonJoints(ButtonKind kind, int corners) {
  return {kind == ButtonKind::chevron, kind == ButtonKind::primary && corners != kCornersBoth};
}

ButtonColors buttonColors(ButtonKind kind, const ButtonState& s) {
  const Color white{1, 1, 1, 1};
  if (kind == ButtonKind::primary || kind == ButtonKind::chevron) {
    Color fill = qv_primary(s.contrast).resolve(s.dark);
    if (s.hovered) fill = blend(fill, white, 0.12);
    // Hover lightens before press darkens, so a hovered, pressed button gets both blends in that
    // order.
    if (s.pressed) fill = blend(fill, Color{0, 0, 0, 1}, 0.18);
    return {fill, white};
  }
  const Color label = labelColor(s.dark);
  ButtonColors out{std::nullopt, kind == ButtonKind::stop ? systemRed(s.dark) : label};
  if (kind == ButtonKind::menuRow && s.hovered) {
    out = {qv_primary(s.contrast).resolve(s.dark), white};
  } else if (s.pressed) {
    out.fill = label.withAlpha(0.14);
  } else if (s.hovered) {
    out.fill = label.withAlpha(0.07);
  }
  if (kind == ButtonKind::plain && !s.hovered && !s.pressed) out.text = secondaryLabelColor(s.dark);
  // This runs last, so under contrast the label colour replaces both a plain button's secondary
  // text and Stop's red.
  if (s.contrast && kind != ButtonKind::menuRow) out.text = label;
  return out;
}

platform::Font buttonFont(ButtonKind kind) {
  return {13, kind == ButtonKind::primary ? platform::Weight::semibold : platform::Weight::medium};
}

}  // namespace pallix::bridge
