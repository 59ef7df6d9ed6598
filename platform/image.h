// Bitmaps: decoding and encoding PNG files, cutting and scaling, the stand-in
// for the image source and bitmap context calls the bridge makes. Pure
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace pallix::platform {

// 8-bit RGBA, not premultiplied, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
  bool empty() const { return width <= 0 || height <= 0; }
};

// The first image of a PNG file; an error sentence when the file cannot be
// read or decoded.
Result<Image> loadImage(const std::string& path);
Result<Image> decodePng(std::string_view bytes);

// PNG bytes of the image.
std::string encodePng(const Image& image);

// Writes the PNG of the image to path (mode 0644, replacing a file there).
Error writePng(const Image& image, const std::string& path);

// The pixels of (x, y, w, h) with whole-pixel bounds; an error when the
// rectangle is empty or does not lie inside the image.
Result<Image> crop(const Image& image, int x, int y, int w, int h);

// The image drawn into a w x h bitmap with high-quality interpolation
// (w, h at least 1).
Image scaled(const Image& image, int w, int h);

}  // namespace pallix::platform
