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

const uint8_t* pixel(const Image& img, double scale, double x, double y) {
  return &img.rgba[(size_t(y * scale) * img.width + size_t(x * scale)) * 4];
}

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
  EXPECT_GT(brightness(pixel(img, 2, 300, 10)), 230);   // the light menu bar
  EXPECT_LT(brightness(pixel(img, 2, 20, 200)), 160);   // wallpaper
  EXPECT_GT(brightness(pixel(img, 2, 100, 230)), 230);  // the window's body
  EXPECT_EQ(brightness(pixel(img, 2, 150, 132)), 255);  // the empty text field

  p.app_content = false;  // no screen permission: no windows
  Image bare = render(p);
  EXPECT_LT(brightness(pixel(bare, 2, 100, 230)), 160);
}

TEST(Render, OwnWindowsAreCompositedAtTheirAlpha) {
  Picture p = scene();
  Image red{20, 20, {}};
  for (int i = 0; i < 400; ++i) red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
  p.own.push_back({{360, 250, 10, 10}, red, 1});
  p.own.push_back({{380, 250, 10, 10}, red, 0.5});
  Image img = render(p);
  const uint8_t* full = pixel(img, 2, 365, 255);
  EXPECT_EQ(full[0], 255);
  EXPECT_EQ(full[1], 0);
  const uint8_t* half = pixel(img, 2, 385, 255);
  const Image plain = render(scene());
  const uint8_t* under = pixel(plain, 2, 385, 255);
  EXPECT_NEAR(half[0], (255 + under[0]) / 2, 3);
  EXPECT_NEAR(half[2], under[2] / 2, 3);
}

}  // namespace
}  // namespace pallix::platform
