#include "platform/text_recognition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/testing/bounded_wait.h"
#include "platform/render.h"

namespace pallix::platform {
namespace {

Picture::Item item(std::string role, std::string text, Rect frame) {
  Picture::Item it;
  it.role = std::move(role);
  it.text = std::move(text);
  it.frame = frame;
  return it;
}

// One small window: a few words, a line with two spaces, a default button
// (white on blue) and a plain one.
Picture smallScene() {
  Picture p;
  p.screen = {0, 0, 360, 200};
  p.scale = 2;
  Picture::Window w{{10, 30, 340, 160}, "Groceries", {}};
  w.items.push_back(item("AXStaticText", "Milk and bread", {30, 70, 200, 20}));
  w.items.push_back(item("AXStaticText", "Total  42", {30, 100, 200, 20}));
  w.items.push_back(item("AXCell", "7", {260, 70, 60, 24}));  // a lone character
  Picture::Item save = item("AXButton", "Save", {240, 145, 90, 28});
  save.accent = true;
  w.items.push_back(save);
  w.items.push_back(item("AXButton", "Cancel", {140, 145, 90, 28}));
  p.windows.push_back(w);
  return p;
}

// The frame (global top-left points) as a normalised bottom-left box.
Rect normalised(const Rect& frame, const Rect& screen) {
  return {frame.x / screen.w, 1 - frame.maxY() / screen.h, frame.w / screen.w, frame.h / screen.h};
}

bool inside(const Rect& inner, const Rect& outer, double slack) {
  return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
         inner.maxX() <= outer.maxX() + slack && inner.maxY() <= outer.maxY() + slack;
}

const TextObservation* find(const std::vector<TextObservation>& all, const std::string& text) {
  for (const TextObservation& o : all)
    if (o.candidates[0].text == text) return &o;
  return nullptr;
}

TEST(TextRecognition, ReadsARenderedWindowWithItsBoxes) {
  const Picture scene = smallScene();
  auto read = recognizeText(render(scene), 3);
  ASSERT_TRUE(read.ok()) << read.error().message();
  std::string all;
  for (const TextObservation& o : *read) all += "[" + o.candidates[0].text + "] ";

  struct Want {
    std::string text;
    Rect frame;
  } wants[] = {
      {"Groceries", {10, 30, 340, 28}},  {"Milk and bread", {30, 70, 200, 20}},
      {"Total  42", {30, 100, 200, 20}},                                // both spaces kept
      {"7", {260, 70, 60, 24}},          {"Save", {240, 145, 90, 28}},  // white on blue
      {"Cancel", {140, 145, 90, 28}},
  };
  for (const Want& want : wants) {
    const TextObservation* o = find(*read, want.text);
    ASSERT_TRUE(o) << want.text << " not in " << all;
    EXPECT_TRUE(inside(o->box, normalised(want.frame, scene.screen), 0.01)) << want.text;
    EXPECT_LE(o->candidates.size(), 3u);
    for (const RecognizedText& c : o->candidates) {
      EXPECT_GE(c.confidence, 0);
      EXPECT_LE(c.confidence, 1);
    }
    EXPECT_GT(o->candidates[0].confidence, 0.5) << want.text;
  }

  const RecognizedText& milk = find(*read, "Milk and bread")->candidates[0];
  auto bread = milk.boxFor(9, 14);
  ASSERT_TRUE(bread);
  const Rect line = find(*read, "Milk and bread")->box;
  EXPECT_TRUE(inside(*bread, line, 1e-9));
  EXPECT_GT(bread->x, line.x + line.w / 2);  // the last word lies in the right half
  EXPECT_FALSE(milk.boxFor(4, 5));           // a space
}

// The words read from the image, in reading order.
std::vector<std::string> words(const std::vector<TextObservation>& all) {
  std::vector<std::string> out;
  for (const TextObservation& o : all) {
    std::string text = o.candidates[0].text;
    for (size_t at = 0; at != std::string::npos;) {
      const size_t end = text.find(' ', at);
      if (end != at) out.push_back(text.substr(at, end == std::string::npos ? end : end - at));
      at = end == std::string::npos ? end : end + 1;
    }
  }
  return out;
}

TEST(TextRecognition, ReadsADefaultButtonBesideAPlainOneWithoutStrayMarks) {
  // A window's button row and nothing else, as a screenshot of one window's
  // corner gives it: the blue fill's rounded rim once read as a quote mark.
  Picture p;
  p.screen = {0, 0, 220, 48};
  p.scale = 2;
  Picture::Window w{{0, -40, 220, 88}, "", {}};
  w.items.push_back(item("AXButton", "Clear", {20, 10, 80, 28}));
  Picture::Item save = item("AXButton", "Save", {116, 10, 80, 28});
  save.accent = true;
  w.items.push_back(save);
  p.windows.push_back(w);
  auto read = recognizeText(render(p), 1);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(words(*read), std::vector<std::string>({"Clear", "Save"}));
}

// A window of label and value rows at a text size, on a screen of its size.
Picture valuesWindow(const std::vector<std::string>& values, double font_size, double scale) {
  Picture p;
  p.screen = {0, 0, 300, 40 + 30.0 * double(values.size())};
  p.scale = scale;
  p.backdrop = false;
  Picture::Window w{p.screen, "Values", {}};
  for (size_t i = 0; i < values.size(); ++i) {
    const double y = 36 + 30.0 * double(i);
    Picture::Item label = item("AXStaticText", "Row " + std::to_string(i + 1), {16, y, 100, 22});
    Picture::Item value = item("AXStaticText", values[i], {150, y, 130, 22});
    label.font_size = value.font_size = font_size;
    w.items.push_back(label);
    w.items.push_back(value);
  }
  p.windows.push_back(w);
  return p;
}

TEST(TextRecognition, NumbersAreReadExactlyAtTheSizesAppsUseAtEitherScale) {
  const std::vector<std::string> values = {"7.5",   "3.2",   "1.5",       "0.5",
                                           "12.5",  "2.75",  "-42.10",    "1,234.56",
                                           "+3.5%", "-1.25", "$1,050.00", "12 kg"};
  for (double scale : {2.0, 1.0})
    for (double size : {11.0, 13.0}) {
      auto read = recognizeText(render(valuesWindow(values, size, scale)), 1);
      ASSERT_TRUE(read.ok()) << read.error().message();
      const std::vector<std::string> all = words(*read);
      std::string seen;
      for (const std::string& w : all) seen += w + " ";
      for (const std::string& value : values)
        for (const std::string& w : words({TextObservation{{}, {RecognizedText{value, 1, {}}}}}))
          EXPECT_NE(std::find(all.begin(), all.end(), w), all.end())
              << w << " at " << size << " points, scale " << scale << ": " << seen;
    }
}

// A window of one line of text per row at a text size.
Picture linesWindow(const std::vector<std::string>& lines, double font_size, double scale) {
  const double row = 2 * font_size;
  Picture p;
  p.screen = {0, 0, 20 * font_size, 40 + row * double(lines.size())};
  p.scale = scale;
  p.backdrop = false;
  Picture::Window w{p.screen, "Atlas", {}};
  for (size_t i = 0; i < lines.size(); ++i) {
    Picture::Item line = item("AXStaticText", lines[i],
                              {16, 36 + row * double(i), p.screen.w - 32, 1.6 * font_size});
    line.font_size = font_size;
    w.items.push_back(line);
  }
  p.windows.push_back(w);
  return p;
}

// Letters of the languages written in the Latin script, a vulgar fraction,
// numbers with an exponent and a capital I inside a word, as drawn: the
// accents are not dropped ("Zurich"), nor the fraction ("%"), and a one or
// a capital I is no small l.
TEST(TextRecognition, LatinLettersFractionsAndExponentsAreReadAsDrawnAtEitherScale) {
  const std::vector<std::string> kLatin = {"Zürich naïve façade",     "crème brûlée über",
                                           "Straße smørrebrød œuvre", "Dvořák Łódź España",
                                           "Ångström São Kraków",     "1e-3 6.02e23"};
  const struct {
    double scale, size;
    std::vector<std::string> lines;
  } cases[] = {
      {2, 13, kLatin},
      {1, 13, kLatin},
      {2, 36, {"Kraków ½ 1e-3"}},
      {2, 13, {"½ ¾ ⅓"}},
      {1, 11, {"½ ⅜ ⅝ ⅞ ⅕", "⅓ ⅔ ¼ ⅛", "1½ cups ¾ inch"}},
      {1, 13, {"½ ⅜ ⅝ ⅞ ⅕", "⅓ ⅔ ¼ ⅛", "1½ cups ¾ inch"}},
  };
  for (const auto& c : cases) {
    auto read = recognizeText(render(linesWindow(c.lines, c.size, c.scale)), 1);
    ASSERT_TRUE(read.ok()) << read.error().message();
    std::vector<std::string> seen;
    for (const TextObservation& o : *read) seen.push_back(o.candidates[0].text);
    for (const std::string& line : c.lines)
      EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end())
          << line << " at " << c.size << " points, scale " << c.scale
          << "; read: " << ::testing::PrintToString(seen);
  }
}

// A capital I and a small l are one bar each, told apart by height: the I
// of a word in lower case is no l, and the l, the i and the I beside
// capitals stay what they are.
TEST(TextRecognition, ACapitalIAmidSmallLettersIsReadByItsHeightAtEitherScale) {
  const std::vector<std::string> lines = {"camelCaseIdentifier", "parseInt UIView",
                                          "getItemId IOError", "Müller Lexikon Illinois"};
  for (double scale : {2.0, 1.0})
    for (double size : {11.0, 13.0}) {
      auto read = recognizeText(render(linesWindow(lines, size, scale)), 1);
      ASSERT_TRUE(read.ok()) << read.error().message();
      std::vector<std::string> seen;
      for (const TextObservation& o : *read) seen.push_back(o.candidates[0].text);
      for (const std::string& line : lines)
        EXPECT_NE(std::find(seen.begin(), seen.end(), line), seen.end())
            << line << " at " << size << " points, scale " << scale
            << "; read: " << ::testing::PrintToString(seen);
    }
}

// Lines with no letter of known height to measure a bar against (no H, no
// b, no x), or none but bars: the bars' own heights part the capitals from
// the ascenders, and a bar read right stays as it is.
TEST(TextRecognition, BarsAreToldApartInAnyLine) {
  const std::vector<std::string> lines = {"", "Il 1l I1 lI", "isIllegal allIDs", "Ill lIl"};
  for (double scale : {2.0, 1.0})
    for (double size : {11.0, 17.0, 24.0, 48.0}) {
      auto read = recognizeText(render(linesWindow(lines, size, scale)), 1);
      ASSERT_TRUE(read.ok()) << read.error().message();
      std::vector<std::string> seen;
      for (const TextObservation& o : *read) seen.push_back(o.candidates[0].text);
      for (const std::string& line : lines)
        EXPECT_TRUE(line.empty() || std::find(seen.begin(), seen.end(), line) != seen.end())
            << line << " at " << size << " points, scale " << scale
            << "; read: " << ::testing::PrintToString(seen);
    }
}

// Figures drawn too small for their ink to settle them (9 points at one
// pixel per point: six pixels tall) are read as drawn or said to be unsure,
// never surely as another number; and no such line is lost.
TEST(TextRecognition, FiguresTooSmallToSettleAreNeverSurelyAnotherNumber) {
  const std::vector<std::string> lines = {"Mix 1¼ 2⅓ ⅞ 3/4", "-0.001 +42 1,234.50",
                                          "07:45 2024-03-15 12.5%"};
  auto read = recognizeText(render(linesWindow(lines, 9, 1)), 1);
  ASSERT_TRUE(read.ok()) << read.error().message();
  int with_figures = 0;
  for (const TextObservation& o : *read) {
    const RecognizedText& t = o.candidates[0];
    if (t.text.find_first_of("0123456789") == std::string::npos) continue;
    ++with_figures;
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), t.text) != lines.end() || t.confidence < 0.5)
        << t.text << " read with confidence " << t.confidence;
  }
  EXPECT_GE(with_figures, int(lines.size()));
}

// Running text: lines of 13 points whose letters reach close to the lines
// above and below, as in a note or a mail.
TEST(TextRecognition, LinesOfRunningTextAreReadWholeHoweverCloseTheyStand) {
  const std::vector<std::string> lines = {"The quarterly report is due on Friday at noon.",
                                          "Please send the figures for March and April.",
                                          "Totals: 1,250.75 EUR spent, 3,980.10 EUR left.",
                                          "Call Anna on 0171 555 0192 before then.",
                                          "Meeting notes follow in the shared folder.",
                                          "Thanks, and have a good week!"};
  for (double scale : {1.0, 2.0})
    for (double pitch : {16.0, 17.0, 20.0}) {
      Picture p;
      p.screen = {0, 0, 600, 200};
      p.scale = scale;
      Picture::Window w{{0, 0, 600, 200}, "Notes", {}};
      for (size_t i = 0; i < lines.size(); ++i)
        w.items.push_back(item("AXStaticText", lines[i], {20, 40 + double(i) * pitch, 560, pitch}));
      p.windows.push_back(w);
      auto read = recognizeText(render(p), 1);
      ASSERT_TRUE(read.ok()) << read.error().message();
      std::string seen;
      for (const TextObservation& o : *read) seen += o.candidates[0].text + " | ";
      for (const std::string& line : lines)
        EXPECT_TRUE(
            std::any_of(read->begin(), read->end(),
                        [&](const TextObservation& o) { return o.candidates[0].text == line; }))
            << line << " at scale " << scale << ", lines " << pitch << " points apart: " << seen;
    }
}

TEST(TextRecognition, AValueEnlargedThreeTimesKeepsItsPoint) {
  // As an exact reading enlarges the band from a value's left edge to the
  // window's right one; at one pixel per point the band starts right at the
  // value's first digit.
  const std::vector<std::string> values = {"7.5", "2.75", "1.5", "-1.25"};
  for (int scale : {2, 1}) {
    const Image image = render(valuesWindow(values, 13, scale));
    for (size_t row = 0; row < values.size(); ++row) {
      auto band = crop(image, 150 * scale, (36 + 30 * int(row)) * scale, 150 * scale, 22 * scale);
      ASSERT_TRUE(band.ok());
      auto read = recognizeText(scaled(*band, band->width * 3, band->height * 3), 3);
      ASSERT_TRUE(read.ok());
      ASSERT_FALSE(read->empty()) << values[row] << " at scale " << scale;
      EXPECT_EQ(read->front().candidates[0].text, values[row]) << "scale " << scale;
    }
  }
}

TEST(TextRecognition, TheGreyTextOfDisabledButtonsIsRead) {
  // A window's lower corner: a disabled button beside a default one, and a
  // lone disabled button; their hairline outlines are no text.
  for (double scale : {2.0, 1.0}) {
    Picture p;
    p.screen = {0, 0, 420, 60};
    p.scale = scale;
    p.backdrop = false;
    Picture::Window w{{0, -40, 420, 100}, "", {}};
    Picture::Item revert = item("AXButton", "Revert", {20, 16, 90, 26});
    Picture::Item apply = item("AXButton", "Apply", {126, 16, 90, 26});
    Picture::Item add = item("AXButton", "Add", {300, 16, 80, 28});
    revert.enabled = add.enabled = false;
    apply.accent = true;
    for (Picture::Item* it : {&revert, &apply, &add}) w.items.push_back(*it);
    p.windows.push_back(w);
    auto read = recognizeText(render(p), 1);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(words(*read), (std::vector<std::string>{"Revert", "Apply", "Add"}))
        << "scale " << scale;
  }
}

TEST(TextRecognition, WindowButtonsCheckBoxesAndRadioButtonsAreNoWords) {
  Picture p;
  p.screen = {0, 0, 320, 200};
  p.scale = 2;
  Picture::Window w{p.screen, "General", {}};
  w.items.push_back(item("AXCheckBox", "Show bars", {20, 50, 200, 20}));
  w.items.push_back(item("AXCheckBox", "Vanish", {20, 80, 200, 20}));
  w.items.push_back(item("AXRadioButton", "Light", {20, 110, 200, 20}));
  w.items.push_back(item("AXRadioButton", "Dark", {20, 140, 200, 20}));
  p.windows.push_back(w);
  auto read = recognizeText(render(p), 1);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(words(*read),
            (std::vector<std::string>{"General", "Show", "bars", "Vanish", "Light", "Dark"}));
  // At one pixel per point pale ink is kept (strokes are thin): the
  // window's lights are no letters all the same.
  auto small = recognizeText(
      render(linesWindow({"camelCaseIdentifier", "parseInt UIView", "Lexikon"}, 13, 1)), 1);
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(words(*small), (std::vector<std::string>{"Atlas", "camelCaseIdentifier", "parseInt",
                                                     "UIView", "Lexikon"}));
}

TEST(TextRecognition, NoTextGivesNoObservationsOnAnyThread) {
  Image blank{200, 100, std::vector<uint8_t>(200 * 100 * 4, 255)};
  // Each thread makes its own engine.
  std::vector<std::thread> threads;
  std::vector<int> counts(2, -1);
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      auto r = recognizeText(blank, 1);
      counts[size_t(i)] = r.ok() ? int(r->size()) : -2;
    });
  joinWithin(threads, "the recognising threads");
  EXPECT_EQ(counts, std::vector<int>({0, 0}));
  EXPECT_TRUE(recognizeText(Image{}, 1).ok());
}

}  // namespace
}  // namespace pallix::platform
