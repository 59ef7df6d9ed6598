// The controls as they draw: rendered in a window of their own and read back
// pixel by pixel.
#include "bridge/drawing.h"

#include <gtest/gtest.h>

#include "bridge/testing/test_loop.h"

namespace {

using namespace pallix;
using namespace pallix::bridge;
using pallix::testing::install;

// The window's pixels with one view as its content, at one pixel per point.
platform::Image render(std::unique_ptr<View> view) {
  platform::Image out;
  platform::mainQueue().runSync([&] {
    platform::Rect f = view->frame();
    platform::Window w("test", {0, 0, f.w, f.h}, 0);
    w.setContentView(std::move(view));
    out = w.render(1);
  });
  return out;
}

Color pixel(const platform::Image& img, int x, int yFromTop) {
  const uint8_t* p = &img.rgba[(yFromTop * img.width + x) * 4];
  return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
}

void expectColour(Color got, unsigned rgb, const std::string& what) {
  Color want = Color::hex(rgb);
  EXPECT_NEAR(got.r, want.r, 2 / 255.0) << what;
  EXPECT_NEAR(got.g, want.g, 2 / 255.0) << what;
  EXPECT_NEAR(got.b, want.b, 2 / 255.0) << what;
  EXPECT_NEAR(got.a, 1, 2 / 255.0) << what;
}

TEST(Drawing, CardOutlineFollowsAppearanceAndContrast) {
  struct Case {
    const char* scene;
    unsigned outline;
  } cases[] = {
      {R"({"display": {"dark": false, "increase_contrast": true}})", 0x596270},
      {R"({"display": {"dark": true, "increase_contrast": true}})", 0x9AA3B2},
      {R"({"display": {"dark": false}})", 0xC6CCD6},
      {R"({"display": {"dark": true}})", 0x4E5766},
  };
  for (const Case& c : cases) {
    install(c.scene);
    platform::Image img = render(std::make_unique<QVCard>(platform::Rect{0, 0, 60, 40}, 14));
    expectColour(pixel(img, 30, 39), c.outline, c.scene);  // the bottom edge's middle
    expectColour(pixel(img, 0, 20), c.outline, c.scene);   // the left edge's middle
  }
}

TEST(Drawing, ButtonsFitTheirTitlesAndShapes) {
  install(R"({})");
  platform::mainQueue().runSync([] {
    auto chevron = QVButton::make(ButtonKind::chevron, "a long title that is never shown", nullptr);
    EXPECT_EQ(chevron->frame().w, 26);
    auto row = QVButton::make(ButtonKind::menuRow, "Once", nullptr);
    EXPECT_EQ(row->frame().h, 24);
    auto allow = QVButton::make(ButtonKind::primary, "Allow once", nullptr);
    EXPECT_EQ(allow->frame().h, 28);
    EXPECT_GT(allow->frame().w, 24 + 40);  // the title's width and 24
  });
  // Square corners fill the corner pixel; round ones leave it clear.
  auto square = QVButton::make(ButtonKind::primary, "Allow", nullptr);
  square->setCorners(kCornersSquare);
  EXPECT_GT(pixel(render(std::move(square)), 0, 0).a, 0.9);
  auto round = QVButton::make(ButtonKind::primary, "Allow", nullptr);
  round->setCorners(kCornersBoth);
  EXPECT_LT(pixel(render(std::move(round)), 0, 0).a, 0.1);
}

TEST(Drawing, TheBarShowsItsFractionOfTheGradient) {
  install(R"({})");
  auto bar = std::make_unique<QVBar>(platform::Rect{0, 0, 100, 4});
  bar->setFraction(1.4);
  EXPECT_EQ(bar->fraction(), 1);
  bar->setFraction(0.5);
  platform::Image half = render(std::move(bar));
  EXPECT_GT(pixel(half, 10, 2).a, 0.9);
  EXPECT_LT(pixel(half, 60, 2).a, 0.1);
  auto empty = std::make_unique<QVBar>(platform::Rect{0, 0, 100, 4});
  empty->setFraction(-0.2);
  EXPECT_EQ(empty->fraction(), 0);
  platform::Image none = render(std::move(empty));
  for (int x = 0; x < 100; x++) EXPECT_LT(pixel(none, x, 2).a, 0.01) << x;
}

TEST(Drawing, TheBarLiesInsideTheCardsOutline) {
  install(R"({"display": {"dark": false}})");
  auto card = std::make_unique<QVCard>(platform::Rect{0, 0, 100, 40}, 14);
  auto bar = std::make_unique<QVBar>(platform::Rect{0, 0, 100, 2.5});
  bar->cornerRadius = 14;
  card->addSubview(std::move(bar));
  platform::Image img = render(std::move(card));
  expectColour(pixel(img, 50, 39), 0xC6CCD6, "the outline along the bottom stays on top");
  const Color mid = qv_orb(0.5);
  const Color got = pixel(img, 50, 38);
  EXPECT_NEAR(got.r, mid.r, 3 / 255.0);
  EXPECT_NEAR(got.g, mid.g, 3 / 255.0);
  EXPECT_NEAR(got.b, mid.b, 3 / 255.0);
  EXPECT_LT(pixel(img, 2, 38).a, 0.1) << "nothing past the corner's curve";
}

}  // namespace
