// PNG files: written in pieces by hand on zlib (fast) and read back the same
// way, other files read through libpng's simplified interface; cutting by
// copying rows; scaling through Cairo's good filter (a
// box filter when shrinking, bilinear when growing).
#include "platform/image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/fd.h"
#include "platform/cairo_image.h"
#include "platform/png_pieces.h"

namespace pallix::platform {

// Makes an ARGB32 Cairo surface whose size is raised to at least 1 by 1, so a zero or negative
// size still gives a one-pixel surface; Cairo starts its pixels at all zero.
Surface newSurface(int w, int h) {
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(w, 1), std::max(h, 1)));
}

// Copies the image into a new surface, turning straight RGBA into Cairo's premultiplied ARGB32
// words; flush before writing the data and mark_dirty after are the order Cairo asks for when its
// memory is touched directly.
Surface surfaceOf(const Image& image) {
  Surface s = newSurface(image.width, image.height);
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < image.height; ++y) {
    // Input rows are packed at width * 4 bytes, while output rows step by Cairo's stride, which
    // may be wider.
    const uint8_t* in = image.rgba.data() + size_t(y) * image.width * 4;
    auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < image.width; ++x, in += 4) {
      const uint32_t a = in[3];
      // Premultiplied with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      const uint32_t r = (in[0] * a + 127) / 255, g = (in[1] * a + 127) / 255,
                     b = (in[2] * a + 127) / 255;
      // Alpha in the top byte, then red, green and blue, stored as one native-endian word, which
      // is how Cairo lays out ARGB32.
      out[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// Reads a Cairo surface back into straight RGBA, undoing the premultiplication that surfaceOf and
// Cairo's drawing apply.
Image imageOf(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  Image image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  image.rgba.resize(size_t(image.width) * image.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint8_t* out = image.rgba.data();
  for (int y = 0; y < image.height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < image.width; ++x, out += 4) {
      // Undoing rounds but cannot recover every value: 100 at alpha 128 becomes (25500 + 64) / 128
      // = 199, where 200 went in.
      const uint32_t p = in[x], a = p >> 24;
      if (a == 255) {  // most pixels: nothing to undo
        out[0] = uint8_t(p >> 16), out[1] = uint8_t(p >> 8), out[2] = uint8_t(p), out[3] = 255;
        continue;
      }
      // Premultiplied colour under zero alpha is zero, and this case also keeps the division below
      // from dividing by zero.
      if (a == 0) {
        std::memset(out, 0, 4);
        continue;
      }
      // Undo the premultiplication, rounding to the nearest value.
      out[0] = uint8_t((((p >> 16) & 0xFF) * 255 + a / 2) / a);
      out[1] = uint8_t((((p >> 8) & 0xFF) * 255 + a / 2) / a);
      out[2] = uint8_t(((p & 0xFF) * 255 + a / 2) / a);
      out[3] = uint8_t(a);
    }
  }
  return image;
}

// Tries the piecewise reader first; only when it gives nothing does libpng read the bytes, as
// 8-bit RGBA so that PNG_IMAGE_SIZE is width * height * 4.
Result<Image> decodePng(std::string_view bytes) {
  // The desktop's own screenshots read fast, the rest through libpng.
  if (std::optional<Image> own = readPiecewisePng(bytes)) return std::move(*own);
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return Error(std::string("the image could not be decoded: ") + png.message);
  png.format = PNG_FORMAT_RGBA;
  Image image;
  image.width = int(png.width);
  image.height = int(png.height);
  image.rgba.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 asks for packed rows; the message is copied out before png_image_free is
  // called.
  if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return Error("the image could not be decoded: " + message);
  }
  return image;
}

// Reads the whole file into memory, then decodes it, so an empty file fails in decodePng rather
// than here.
Result<Image> loadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("the image file " + path + " could not be opened");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad() || bytes.bad()) return Error("the image file " + path + " could not be read");
  return decodePng(bytes.view());
}

// Written by hand around zlib rather than through libpng's simple interface,
// which compresses at zlib's default level: a whole screen took half a second
// there.
std::string encodePng(const Image& image) {
  // An image with no width or height gives no bytes, which writePng turns into an error.
  return image.empty() ? std::string() : piecewisePng(image);
}

// Returns an Error that tests false on success; each failure removes the temporary file, and
// O_TRUNC overwrites a leftover one.
Error writePng(const Image& image, const std::string& path) {
  std::string bytes = encodePng(image);
  if (bytes.empty()) return Error("the image could not be encoded as PNG");
  // Written beside the target and renamed over it, so a reader never sees
  // half a file.
  std::string temp = path + ".part";
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return Error("the image file " + path + " could not be created");
  ::fchmod(fd.get(), 0644);
  if (writeAll(fd.get(), bytes)) {
    ::unlink(temp.c_str());
    return Error("the image file " + path + " could not be written");
  }
  // The descriptor is closed before the file takes the target's name.
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return Error("the image file " + path + " could not be written");
  }
  return {};
}

// The bounds are tested as x > width - w rather than x + w > width: with width 10 and w 3, x 8 is
// refused because 8 > 7.
Result<Image> crop(const Image& image, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return Error("the rectangle to cut is empty");
  if (x < 0 || y < 0 || x > image.width - w || y > image.height - h)
    return Error("the rectangle to cut does not lie inside the image");
  Image out;
  out.width = w;
  out.height = h;
  out.rgba.resize(size_t(w) * h * 4);
  for (int row = 0; row < h; ++row)
    std::memcpy(out.rgba.data() + size_t(row) * w * 4,
                image.rgba.data() + (size_t(y + row) * image.width + x) * 4, size_t(w) * 4);
  return out;
}

// An empty source yields a w by h image of all-zero pixels, since the new surface starts cleared.
Image scaled(const Image& image, int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  Surface target = newSurface(w, h);
  if (image.empty()) return imageOf(target.get());
  Surface source = surfaceOf(image);
  Context cr(cairo_create(target.get()));
  // Maps the source onto the target: a 4-pixel side drawn into 12 pixels gets a factor of 3.
  cairo_scale(cr.get(), double(w) / image.width, double(h) / image.height);
  cairo_set_source_surface(cr.get(), source.get(), 0, 0);
  cairo_pattern_t* pattern = cairo_get_source(cr.get());
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);  // no faded edges
  // SOURCE replaces the target's pixels instead of blending with them.
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  return imageOf(target.get());
}

}  // namespace pallix::platform
