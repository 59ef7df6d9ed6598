/*
 * Tests for the renderer that read single pixels back from its images. One test checks the image
 * size and sample colours of a small scene. Another checks how the program's own layers blend at
 * full and half alpha. A third checks that drawing in strips gives the same bytes as drawing on
 * one canvas. The helpers build items and read pixels by global point coordinates.
 */
#include "platform/render.h"

#include <gtest/gtest.h>

namespace pallix::platform {
namespace {

Picture::Item item(std::string role, std::string text, Rect frame) {
  Picture::Item it;
  it.role = std::move(role);
  it.text = std::move(text);
  it.frame = frame;
  return it;
}

// Turns points into a pixel's first byte: rows of img.width pixels, four bytes each. For example,
// (300, 10) at scale 2 is row 20, column 600, so byte (20 × 800 + 600) × 4.
const uint8_t* pixel(const Image& img, double scale, double x, double y) {
  return &img.rgba[(size_t(y * scale) * img.width + size_t(x * scale)) * 4];
}

// The mean of red, green and blue, ignoring alpha: 0 is black and 255 is white.
int brightness(const uint8_t* p) { return (p[0] + p[1] + p[2]) / 3; }

Picture scene() {
  Picture p;
  p.screen = {0, 0, 400, 300};
  p.scale = 2;
  p.menu_bar = {"Jotter", "File"};
  p.windows.push_back({{50, 60, 300, 200}, "Notes", {item("AXTextField", "", {70, 120, 200, 24})}});
  return p;
}

TEST(Render, DrawsTheScreenAtItsScale) {
  Picture p = scene();
  Image img = render(p);
  EXPECT_EQ(img.width, 800);
  EXPECT_EQ(img.height, 600);
  // Point y 10 lies inside the 24-point menu bar along the top, since frames are top-left points.
  EXPECT_GT(brightness(pixel(img, 2, 300, 10)), 230);   // the light menu bar
  EXPECT_LT(brightness(pixel(img, 2, 20, 200)), 160);   // wallpaper
  EXPECT_GT(brightness(pixel(img, 2, 100, 230)), 230);  // the window's body
  // (150, 132) falls inside the field's frame {70, 120, 200, 24}, and with no text only the white
  // fill shows there.
  EXPECT_EQ(brightness(pixel(img, 2, 150, 132)), 255);  // the empty text field

  p.app_content = false;  // no screen permission: no windows
  Image bare = render(p);
  EXPECT_LT(brightness(pixel(bare, 2, 100, 230)), 160);
}

TEST(Render, OwnWindowsAreCompositedAtTheirAlpha) {
  Picture p = scene();
  Image red{20, 20, {}};
  // 400 pixels of four bytes fill the 20 × 20 image.
  for (int i = 0; i < 400; ++i) red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
  // 10 × 10 points at scale 2 is 20 × 20 pixels, so the image covers the layer exactly.
  p.own.push_back({{360, 250, 10, 10}, red, 1});
  p.own.push_back({{380, 250, 10, 10}, red, 0.5});
  Image img = render(p);
  const uint8_t* full = pixel(img, 2, 365, 255);
  EXPECT_EQ(full[0], 255);
  EXPECT_EQ(full[1], 0);
  const uint8_t* half = pixel(img, 2, 385, 255);
  const Image plain = render(scene());
  const uint8_t* under = pixel(plain, 2, 385, 255);
  // At alpha 0.5 each channel lands about halfway between the layer's colour and the plain scene
  // beneath. Red moves toward 255, and blue, which the layer lacks, halves.
  EXPECT_NEAR(half[0], (255 + under[0]) / 2, 3);
  EXPECT_NEAR(half[2], under[2] / 2, 3);
}

TEST(Render, StripsDrawnAtOnceMakeTheSamePixels) {
  // Items of every kind, some across the edges of the strips, a menu and an
  // own window over them.
  Picture p = scene();
  Picture::Window& w = p.windows[0];
  w.frame = {20, 40, 360, 250};
  // At 600 pixels high, three strips split at pixel rows 200 and 400, that is at 100 and 200
  // points. This button spans y 92–120, so it crosses the first split.
  Picture::Item save = item("AXButton", "Save", {260, 92, 90, 28});  // across 100 points
  save.accent = true;
  w.items.push_back(save);
  w.items.push_back(item("AXButton", "Cancel", {160, 92, 90, 28}));
  w.items.push_back(
      item("AXTextArea", "Two lines of text that wrap inside their box", {40, 180, 150, 40}));
  w.items.push_back(item("AXCheckBox", "Remember me", {40, 140, 150, 20}));
  w.items.push_back(item("AXHeading", "Heading", {210, 140, 150, 22}));
  w.items.push_back(item("AXLink", "A link", {210, 196, 150, 20}));  // across 200 points
  Picture::Item cell = item("AXCell", "Selected", {40, 230, 150, 24});
  cell.focused = true;
  w.items.push_back(cell);
  p.menus.push_back({{200, 24, 150, 90},
                     {item("AXMenuItem", "Open", {}), item("AXMenuItem", "", {}),
                      item("AXMenuItem", "Close", {})}});
  Image red{20, 20, {}};
  for (int i = 0; i < 400; ++i) red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
  p.own.push_back({{300, 190, 40, 30}, red, 0.5});
  p.menus[0].items[0].focused = true;
  const Image whole = render(p, 1);
  // Seven does not divide 600, so the strips get uneven heights (600·k/7 rounded down), which
  // tests the whole-pixel offsets.
  for (int strips : {2, 3, 7}) {
    const Image striped = render(p, strips);
    ASSERT_EQ(striped.width, whole.width);
    ASSERT_EQ(striped.height, whole.height);
    EXPECT_TRUE(striped.rgba == whole.rgba) << strips << " strips";
  }
}

}  // namespace
}  // namespace pallix::platform
