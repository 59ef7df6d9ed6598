#include "bridge/ocr.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/qv.h"
#include "common/json.h"
#include "common/testing/test_state.h"
#include "platform/image.h"
#include "platform/render.h"

namespace pallix::bridge {
namespace {

using platform::RecognizedText;
using platform::Rect;
using platform::TextObservation;

// A candidate whose every non-blank character has a box 0.01 wide in a row at
// the given normalised height.
RecognizedText candidate(const std::string& text, double confidence, double y = 0.5) {
  RecognizedText c;
  c.text = text;
  c.confidence = confidence;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ')
      c.char_boxes.push_back(std::nullopt);
    else
      c.char_boxes.push_back(Rect{0.1 + 0.01 * static_cast<double>(i), y, 0.01, 0.05});
  }
  return c;
}

std::string written(const json::Value& v) { return json::write(v, json::WriteOptions::bridge()); }

TEST(OcrLines, WordsBoxesAndConfidence) {
  std::vector<TextObservation> seen{
      {Rect{0.1, 0.5, 0.2, 0.05}, {candidate("Save  As", 0.876)}},
      {Rect{0, 0, 1, 1}, {candidate("", 0.9)}},  // an empty best text is left out
      {Rect{0, 0, 1, 1}, {}},                    // no candidate: left out
      {Rect{0.0, 0.9, 0.5, 0.1}, {candidate("x", 1.0, 0.9)}},
  };
  // 1000 x 1000 pixels: y 0.9 with height 0.1 is the top edge.
  EXPECT_EQ(
      written(ocrLines(seen, 1000, 1000)),
      R"([{"box":[100,450,200,50],"confidence":0.88,"text":"Save  As","words":[{"box":[100,450,40,50],"text":"Save"},)"
      R"({"box":[160,450,20,50],"text":"As"}]},)"
      R"({"box":[0,0,500,100],"confidence":1,"text":"x","words":[{"box":[100,50,10,50],"text":"x"}]}])");
  EXPECT_EQ(written(ocrLines({}, 10, 10)), "[]");
}

TEST(OcrLines, AWordWithoutABoxIsLeftOut) {
  RecognizedText c = candidate("a b", 0.5);
  c.char_boxes[2] = std::nullopt;  // "b" has no box
  EXPECT_EQ(
      written(ocrLines({{Rect{0, 0, 1, 1}, {c}}}, 100, 100)),
      R"([{"box":[0,0,100,100],"confidence":0.5,"text":"a b","words":[{"box":[10,45,1,5],"text":"a"}]}])");
}

TEST(RegionLines, BoxesMappedBackIntoTheWholeImage) {
  std::vector<TextObservation> seen{
      {Rect{0, 0, 1, 1},
       {candidate("1O5", 0.95), candidate("105", 0.9), candidate("lO5", 0.5),
        candidate("I05", 0.1)}},
      {Rect{0, 0, 1, 1}, {candidate("", 0.4)}},  // listed: it has a candidate
      {Rect{0, 0, 1, 1}, {}},
  };
  EXPECT_EQ(
      written(regionLines(seen, Rect{100, 200, 50, 20})),
      R"([{"alternatives":["1O5","105","lO5"],"box":[100,200,50,20],"confidence":0.95,"text":"1O5"},)"
      R"({"alternatives":[""],"box":[100,200,50,20],"confidence":0.4,"text":""}])");
}

TEST(CutOf, RegionsAreClippedOrRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double x, y, w, h, scale;
    std::optional<std::array<int, 6>> cut;  // x, y, w, h, scaled w, scaled h
  } cases[] = {
      {100, 200, 50, 20, 3, std::array<int, 6>{100, 200, 50, 20, 150, 60}},
      {10.5, 0.2, 5, 5, 3, std::array<int, 6>{10, 0, 6, 6, 18, 18}},   // whole pixels
      {-10, -5, 50, 50, 1, std::array<int, 6>{0, 0, 40, 45, 40, 45}},  // clipped top left
      {900, 500, 500, 500, 2, std::array<int, 6>{900, 500, 100, 100, 200, 200}},  // and right
      {0, 0, 1e300, 1e300, 3, std::array<int, 6>{0, 0, 1000, 600, 3000, 1800}},
      {1000, 0, 10, 10, 3, std::nullopt},  // right of the image
      {0, -20, 10, 20, 3, std::nullopt},   // above it
      {0, 0, 0, 10, 3, std::nullopt},
      {0, 0, 10, 10, 0.01, std::nullopt},  // below one pixel once scaled
      {0, 0, 10, 10, 0, std::nullopt},
      {nan, 0, 10, 10, 3, std::nullopt},
      {0, 0, inf, 10, 3, std::nullopt},
      {0, 0, 10, 10, inf, std::nullopt},
      {0, 0, 1000, 600, 1e6, std::nullopt},  // an absurd bitmap
  };
  for (const auto& c : cases) {
    auto cut = cutOf(c.x, c.y, c.w, c.h, c.scale, 1000, 600);
    ASSERT_EQ(cut.has_value(), c.cut.has_value()) << c.x << " " << c.y << " " << c.scale;
    if (!cut) continue;
    EXPECT_EQ((std::array<int, 6>{cut->x, cut->y, cut->w, cut->h, cut->scaledW, cut->scaledH}),
              *c.cut);
  }
}

TEST(QvOcr, AnUnreadableImageGivesAnEmptyList) {
  for (const char* path : {"/nonexistent/picture.png", "/dev/null", ""}) {
    char* lines = qv_ocr(path);
    EXPECT_STREQ(lines, "[]");
    std::free(lines);
    char* region = qv_ocr_region(path, 0, 0, 10, 10, 3);
    EXPECT_STREQ(region, "[]");
    std::free(region);
  }
}

// The answer of a qv_ function, decoded.
json::Value decoded(char* answer) {
  auto v = json::parse(answer);
  std::free(answer);
  return v.ok() ? *v : json::Value();
}

const json::Value* lineReading(const json::Value& lines, const std::string& text) {
  for (const json::Value& l : lines.items())
    if (l.findExact("text")->asString() == text) return &l;
  return nullptr;
}

TEST(QvOcr, ReadsARenderedPictureInItsOwnPixels) {
  platform::Picture p;
  p.screen = {0, 0, 300, 120};
  p.scale = 2;
  platform::Picture::Window w{{0, 0, 300, 120}, "Ledger", {}};
  platform::Picture::Item total;
  total.role = "AXStaticText";
  total.text = "Total  4711";
  total.frame = {40, 60, 160, 20};
  w.items.push_back(total);
  p.windows.push_back(w);
  TempDir dir;
  const std::string path = dir.path() + "/shot.png";
  ASSERT_FALSE(platform::writePng(platform::render(p), path));

  json::Value lines = decoded(qv_ocr(path.c_str()));
  const json::Value* line = lineReading(lines, "Total  4711");
  ASSERT_NE(line, nullptr) << json::write(lines);
  // The line lies where it was drawn, at two pixels per point, from the top.
  const auto& box = line->findExact("box")->items();
  EXPECT_NEAR(box[0].asDouble(), 80, 12);
  EXPECT_NEAR(box[1].asDouble() + box[3].asDouble() / 2, 140, 8);
  ASSERT_EQ(line->findExact("words")->size(), 2u);
  EXPECT_EQ(line->findExact("words")->items()[1].findExact("text")->asString(), "4711");

  json::Value region = decoded(qv_ocr_region(path.c_str(), 60, 110, 360, 60, 3));
  ASSERT_EQ(region.size(), 1u) << json::write(region);
  const json::Value& read = region.items()[0];
  EXPECT_EQ(read.findExact("text")->asString(), "Total  4711");
  EXPECT_EQ(read.findExact("alternatives")->items()[0].asString(), "Total  4711");
  // Back in the whole picture's pixels, inside the region.
  const auto& rbox = read.findExact("box")->items();
  EXPECT_GE(rbox[0].asDouble(), 60);
  EXPECT_GE(rbox[1].asDouble(), 110);
  EXPECT_LE(rbox[1].asDouble() + rbox[3].asDouble(), 170);
  EXPECT_NEAR(rbox[1].asDouble() + rbox[3].asDouble() / 2, 140, 8);
}

}  // namespace
}  // namespace pallix::bridge
