#include "platform/text_engines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/render.h"

namespace pallix::platform {
namespace {

Image lineOfText(const std::string& text) {
  Picture p;
  p.screen = {0, 0, 360, 60};
  p.scale = 2;
  Picture::Window w{{0, 0, 360, 60}, "", {}};
  Picture::Item line;
  line.role = "AXStaticText";
  line.text = text;
  line.frame = {20, 25, 320, 20};
  w.items.push_back(line);
  p.windows.push_back(w);
  return render(p);
}

struct Reading {
  std::string text;
  int confidence = 0;
};

Reading readWith(Engine& e, const Image& image) {
  e.api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  e.api.SetImage(image.rgba.data(), image.width, image.height, 4, image.width * 4);
  std::unique_ptr<char[]> text(e.api.GetUTF8Text());
  Reading r{text ? text.get() : "", e.api.MeanTextConf()};
  e.api.Clear();
  return r;
}

// The first engine of a model loads its word lists; one started while the
// library holds them reads its model file without them and takes them from
// the library's cache: both read alike, word for word and as surely.
TEST(TextEngines, AnEngineStartedBesideAnotherReadsAlike) {
  const Image image = lineOfText("Quarterly invoices were reconciled yesterday");
  auto first = engine(Model::kEnglish);
  ASSERT_TRUE(first);
  auto second = engine(Model::kEnglish);  // the first still lent: a new one
  ASSERT_TRUE(second);
  ASSERT_NE(&*first, &*second);
  const Reading a = readWith(*first, image), b = readWith(*second, image);
  EXPECT_NE(a.text.find("reconciled"), std::string::npos) << a.text;
  EXPECT_EQ(a.text, b.text);
  EXPECT_EQ(a.confidence, b.confidence);
}

}  // namespace
}  // namespace pallix::platform
