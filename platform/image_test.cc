/*
 * Checks the image functions on a pattern whose bytes hold each pixel's own coordinates, so a
 * pixel moved or lost shows up as a wrong byte. The tests cover PNG bytes read back unchanged, for
 * short images and for tall ones written in pieces, and broken or missing input failing. They also
 * check the written file's mode, the crop rectangles refused and kept, and how scaling keeps flat
 * colours and averages a checker board.
 */
#include "platform/image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace pallix::platform {
namespace {

// A w x h image whose pixel (x, y) is (x, y, x + y, 255 - x).
Image pattern(int w, int h) {
  // The bytes wrap past 255 on large images, and alpha varies with x, so the round trip also shows
  // that straight, not premultiplied, alpha survives.
  Image img{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.rgba.insert(img.rgba.end(), {uint8_t(x), uint8_t(y), uint8_t(x + y), uint8_t(255 - x)});
  return img;
}

TEST(Image, PngRoundTripKeepsEveryByte) {
  Image img = pattern(7, 5);
  std::string png = encodePng(img);
  ASSERT_GT(png.size(), 24u);
  // The PNG signature holds the letters PNG at bytes 1 to 3.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The size sits in the header, big-endian, at bytes 16 and 20.
  EXPECT_EQ(uint8_t(png[19]), 7);
  EXPECT_EQ(uint8_t(png[23]), 5);
  auto back = decodePng(png);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->width, 7);
  EXPECT_EQ(back->height, 5);
  EXPECT_EQ(back->rgba, img.rgba);
}

TEST(Image, TallImagesDeflatedInPiecesReadBackWhole) {
  // Tall images are deflated in pieces of rows at once; the pieces must
  // make one stream whose check sum holds.
  const int heights[] = {127, 128, 256, 1000, 1801};
  for (int h : heights) {
    Image img = pattern(37, h);
    auto back = decodePng(encodePng(img));
    ASSERT_TRUE(back.ok()) << h << " rows: " << back.error().message();
    EXPECT_EQ(back->rgba, img.rgba) << h << " rows";
  }
}

TEST(Image, BadInputIsAnError) {
  EXPECT_FALSE(decodePng("").ok());
  EXPECT_FALSE(decodePng("not a png at all").ok());
  std::string cut = encodePng(pattern(20, 20));
  // Half a valid file must fail to decode, not give part of an image.
  EXPECT_FALSE(decodePng(cut.substr(0, cut.size() / 2)).ok());
  EXPECT_FALSE(loadImage("/nonexistent/picture.png").ok());
}

TEST(Image, WritePngThenLoad) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("pallix-image-" + std::to_string(getpid()) + ".png"))
                               .string();
  Image img = pattern(3, 4);
  ASSERT_FALSE(writePng(img, path)) << path;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // 0644 whatever the process's umask is.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto back = loadImage(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->rgba, img.rgba);
  EXPECT_TRUE(writePng(img, "/nonexistent/folder/x.png"));
}

TEST(Image, CropTakesTheRectangleAndRefusesOthers) {
  Image img = pattern(10, 8);
  auto part = crop(img, 2, 3, 4, 2);
  ASSERT_TRUE(part.ok());
  EXPECT_EQ(part->width, 4);
  EXPECT_EQ(part->height, 2);
  // Pixel (3, 1) of the part is source pixel (5, 4), whose first byte is its x, 5, at index (1 * 4
  // + 3) * 4 = 28.
  EXPECT_EQ(part->rgba[0], 2);  // x of the first pixel
  EXPECT_EQ(part->rgba[1], 3);  // its y
  EXPECT_EQ(part->rgba[(1 * 4 + 3) * 4], 5);

  // In order: zero width, zero height, negative x, negative y, 8 + 3 past a width of 10, 6 + 3
  // past a height of 8, too wide, too tall.
  struct {
    int x, y, w, h;
  } refused[] = {{0, 0, 0, 5}, {0, 0, 5, 0}, {-1, 0, 3, 3}, {0, -1, 3, 3},
                 {8, 0, 3, 3}, {0, 6, 3, 3}, {0, 0, 11, 8}, {0, 0, 10, 9}};
  for (auto r : refused)
    EXPECT_FALSE(crop(img, r.x, r.y, r.w, r.h).ok()) << r.x << r.y << r.w << r.h;
  // A rectangle exactly the size of the image is allowed.
  EXPECT_TRUE(crop(img, 0, 0, 10, 8).ok());
}

TEST(Image, ScaledHasTheAskedSizeAndKeepsColours) {
  Image flat{4, 4, {}};
  for (int i = 0; i < 16; ++i) flat.rgba.insert(flat.rgba.end(), {200, 40, 90, 255});
  // Growing, shrinking, one pixel and unequal factors; colours may move by 2 through
  // premultiplication and filtering, but alpha stays exactly 255.
  for (auto [w, h] : {std::pair{12, 12}, {2, 2}, {1, 1}, {9, 3}}) {
    Image s = scaled(flat, w, h);
    ASSERT_EQ(s.width, w);
    ASSERT_EQ(s.height, h);
    for (size_t i = 0; i < s.rgba.size(); i += 4) {
      EXPECT_NEAR(s.rgba[i], 200, 2);
      EXPECT_NEAR(s.rgba[i + 1], 40, 2);
      EXPECT_EQ(s.rgba[i + 3], 255);
    }
  }
  // Shrinking averages: a black and white checker board becomes grey.
  Image board{4, 4, {}};
  for (int i = 0; i < 16; ++i) {
    // Dark where column plus row is even, so averaging all 16 pixels gives about 127.5.
    uint8_t v = ((i % 4) + (i / 4)) % 2 ? 255 : 0;
    board.rgba.insert(board.rgba.end(), {v, v, v, 255});
  }
  EXPECT_NEAR(scaled(board, 1, 1).rgba[0], 128, 20);
}

}  // namespace
}  // namespace pallix::platform
