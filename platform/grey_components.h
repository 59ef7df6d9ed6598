// The grey image text recognition reads, and its connected areas: every
// 4-connected area of dark pixels and of light ones, with its bounds, its
// size and the label of each pixel. Preparing the image (turning dark fills
// light), finding lone marks and cutting the image into bands all look at
// these areas. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace pallix::platform {

// 8-bit grey, rows top to bottom.
struct GreyImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Pixels below this are dark.
constexpr int kDarkBelow = 128;

struct Component {
  bool dark = false;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // bounds, inclusive
  long area = 0;
  int width() const { return x2 - x1 + 1; }
  int height() const { return y2 - y1 + 1; }
  bool operator==(const Component&) const = default;
};

struct Components {
  std::vector<int> label;      // per pixel, an index into all
  std::vector<Component> all;  // in the order of their first pixel, row by row
};

// The 4-connected areas of one class (dark or light) of the image.
Components components(const GreyImage& g);

}  // namespace pallix::platform
