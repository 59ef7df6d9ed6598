#include "platform/png_pieces.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

namespace pallix::platform {
namespace {

// A w x h image of noise and flat runs, as screens have both.
Image picture(int w, int h) {
  Image img{w, h, {}};
  unsigned seed = 17;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t v = (y / 8) % 2 ? uint8_t(seed >> 16) : uint8_t(200);
      img.rgba.insert(img.rgba.end(), {v, uint8_t(x), uint8_t(y), uint8_t(255 - v / 4)});
    }
  return img;
}

// The same image as another writer (libpng) writes it.
std::string otherWriters(const Image& img) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = png_uint_32(img.width);
  png.height = png_uint_32(img.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, img.rgba.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, img.rgba.data(), 0, nullptr))
    return {};
  out.resize(size);
  return out;
}

// The offset of the data of the n-th IDAT chunk.
size_t idatData(const std::string& png, int n) {
  for (size_t at = 8; at + 8 <= png.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
    const size_t length = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
    if (png.compare(at + 4, 4, "IDAT") == 0 && n-- == 0) return at + 8;
    at += 12 + length;
  }
  return std::string::npos;
}

TEST(PngPieces, ReadBackWhatTheyWrite) {
  const int heights[] = {1, 127, 256, 1000, 1801};
  for (int h : heights) {
    const Image img = picture(29, h);
    const std::optional<Image> back = readPiecewisePng(piecewisePng(img));
    ASSERT_TRUE(back) << h << " rows";
    EXPECT_EQ(back->width, 29);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->rgba, img.rgba) << h << " rows";
  }
}

TEST(PngPieces, OtherFilesAreLeftToTheOtherReader) {
  for (int h : {5, 300, 1000}) {
    const Image img = picture(41, h);
    const std::string png = otherWriters(img);
    ASSERT_FALSE(png.empty());
    const std::optional<Image> read = readPiecewisePng(png);
    if (read) {
      EXPECT_EQ(read->rgba, img.rgba) << h << " rows";  // never a wrong picture
    }
    auto decoded = decodePng(png);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    EXPECT_EQ(decoded->rgba, img.rgba) << h << " rows";
  }
}

// The length of the chunk whose data starts at `data`.
size_t chunkLength(const std::string& png, size_t data) {
  const auto* p = reinterpret_cast<const unsigned char*>(png.data() + data - 8);
  return size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
}

// png with one byte of an IDAT's data changed (at `at`, from its end when
// negative), and that chunk's own check sum made right when `resum`.
std::string changed(std::string png, int idat, long at, bool resum) {
  const size_t data = idatData(png, idat), length = chunkLength(png, data);
  png[data + size_t(at < 0 ? long(length) + at : at)] ^= 0x55;
  if (resum) {
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + data - 4), uInt(length + 4));
    for (int i = 0; i < 4; ++i) png[data + length + size_t(i)] = char(crc >> (24 - 8 * i));
  }
  return png;
}

TEST(PngPieces, ADamagedFileIsRefused) {
  const std::string good = piecewisePng(picture(33, 600));
  ASSERT_TRUE(readPiecewisePng(good));
  ASSERT_EQ(idatData(good, 4), std::string::npos);  // four pieces
  std::string dropped = good;
  dropped.erase(idatData(good, 1) - 8, idatData(good, 2) - idatData(good, 1));
  struct Case {
    const char* name;
    std::string png;
  } cases[] = {
      {"cut short", good.substr(0, good.size() - 30)},
      {"a byte of the second piece changed", changed(good, 1, 5, false)},
      {"changed, with its chunk's check sum made right", changed(good, 1, 5, true)},
      {"the stream's check sum changed", changed(good, 3, -2, true)},
      {"a piece dropped", dropped},
  };
  for (const Case& c : cases) EXPECT_FALSE(readPiecewisePng(c.png)) << c.name;
}

}  // namespace
}  // namespace pallix::platform
