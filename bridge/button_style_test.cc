/*
 * Checks the button rules against hand-worked numbers: sizes from title widths, corner radii per
 * kind and style, and fill and text colours across dark, contrast, hover and press. Each failing
 * case prints its kind so the failure names it.
 */
#include "bridge/button_style.h"

#include <gtest/gtest.h>

namespace {

using namespace pallix::bridge;
using pallix::platform::Size;

TEST(ButtonStyle, FitByKind) {
  struct Case {
    ButtonKind kind;
    double title;
    Size want;
  } cases[] = {
      {ButtonKind::chevron, 0, {26, 28}},    {ButtonKind::chevron, 300, {26, 28}},
      {ButtonKind::menuRow, 30.2, {75, 24}}, {ButtonKind::plain, 30.2, {55, 28}},
      {ButtonKind::primary, 80, {104, 28}},  {ButtonKind::stop, 27.5, {52, 28}},
  };
  // Stop with a 27.5 title is rounded to 28, plus 24 padding, giving 52; a chevron stays 26 by 28
  // whatever its title.
  for (const Case& c : cases)
    EXPECT_EQ(buttonFit(c.kind, c.title), c.want) << static_cast<int>(c.kind) << " " << c.title;
}

TEST(ButtonStyle, CornersBySideAndStyle) {
  struct Case {
    ButtonKind kind;
    int corners;
    CornerRadii want;  // bl, br, tr, tl
  } cases[] = {
      {ButtonKind::plain, 0, {7, 7, 7, 7}},
      {ButtonKind::stop, 1, {7, 7, 7, 7}},
      {ButtonKind::menuRow, 0, {5, 5, 5, 5}},
      {ButtonKind::primary, kCornersLeft, {7, 0, 0, 7}},
      {ButtonKind::primary, kCornersSquare, {0, 0, 0, 0}},
      {ButtonKind::primary, kCornersBoth, {7, 7, 7, 7}},
      {ButtonKind::chevron, kCornersLeft, {0, 7, 7, 0}},
      {ButtonKind::chevron, kCornersBoth, {0, 7, 7, 0}},
  };
  // The two chevron cases show that a chevron ignores the corner style; only a primary button
  // reads it.
  for (const Case& c : cases)
    EXPECT_EQ(buttonCorners(c.kind, c.corners), c.want)
        << static_cast<int>(c.kind) << " " << c.corners;
}

TEST(ButtonStyle, ColoursByKindStateAndContrast) {
  const Color white{1, 1, 1, 1};
  const Color accent = qv_primary(false).resolve(false);

  ButtonColors primary = buttonColors(ButtonKind::primary, {});
  EXPECT_EQ(primary.fill, accent);
  EXPECT_EQ(primary.text, white);
  // The fields run dark, contrast, hovered, pressed, so this is a light chevron that is both
  // hovered and pressed.
  ButtonColors hoveredPressed = buttonColors(ButtonKind::chevron, {false, false, true, true});
  // The expected fill nests the blends in the code's order: white first, then black.
  EXPECT_EQ(hoveredPressed.fill, blend(blend(accent, white, 0.12), Color{0, 0, 0, 1}, 0.18));

  // A plain button at rest is secondary; hovered it takes the label colour.
  ButtonColors plain = buttonColors(ButtonKind::plain, {});
  EXPECT_FALSE(plain.fill);
  EXPECT_EQ(plain.text, secondaryLabelColor(false));
  // Dark and hovered: the fill is the dark label colour at 7 percent, and the text turns from
  // secondary to label.
  ButtonColors plainHover = buttonColors(ButtonKind::plain, {true, false, true, false});
  EXPECT_EQ(plainHover.fill, labelColor(true).withAlpha(0.07));
  EXPECT_EQ(plainHover.text, labelColor(true));
  EXPECT_EQ(buttonColors(ButtonKind::plain, {false, false, false, true}).fill,
            labelColor(false).withAlpha(0.14));

  // Increase Contrast: the label colour even at rest, and for Stop too.
  EXPECT_EQ(buttonColors(ButtonKind::plain, {false, true, false, false}).text, labelColor(false));
  EXPECT_EQ(buttonColors(ButtonKind::stop, {true, false, false, false}).text, systemRed(true));
  // The same dark Stop with contrast on: red gives way to the label colour.
  EXPECT_EQ(buttonColors(ButtonKind::stop, {true, true, false, false}).text, labelColor(true));

  // A hovered menu row is filled with the accent and keeps white text.
  ButtonColors row = buttonColors(ButtonKind::menuRow, {false, true, true, false});
  // The accent follows the contrast flag with the light appearance, rather than being a fixed
  // colour.
  EXPECT_EQ(row.fill, qv_primary(true).resolve(false));
  EXPECT_EQ(row.text, white);
  // Without hover a menu row has no fill and label text; contrast does not change its text.
  EXPECT_EQ(buttonColors(ButtonKind::menuRow, {false, true, false, false}).text, labelColor(false));
}

}  // namespace
