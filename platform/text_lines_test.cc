/*
 * Tests for the text-line functions, built from synthetic words, lines and grey images rather than
 * engine output. word and glyphs make words whose glyphs sit side by side, line wraps words, and
 * marks and picture paint images of flat rectangles. texts reads each result back through
 * observations, so most cases compare strings. In one test joinRows runs before splitAtGaps, so a
 * row is first joined and then cut at wide gaps.
 */
#include "platform/text_lines.h"

#include <gtest/gtest.h>

namespace pallix::platform {
namespace {

// A word of one-character glyphs 10 px wide starting at x on a row at y.
Word word(const std::string& text, int x, int y = 100, int h = 20, int spaces = 1) {
  Word w;
  w.spaces_before = spaces;
  // The width is 10 per byte of text, and each byte becomes one glyph, so only single-byte text
  // gives one glyph per character. For example, "ab" at x 0 gives a box of {0, 100, 20, 20}.
  w.box = {x, y, 10 * int(text.size()), h};
  for (size_t i = 0; i < text.size(); ++i)
    w.glyphs.push_back({text.substr(i, 1), {x + 10 * int(i), y, 10, h}, 0.9, {}});
  return w;
}

Line line(std::vector<Word> words, double confidence = 0.9) {
  Line l;
  l.confidence = confidence;
  // The line takes its y and height from the first word only, and then widens to the furthest
  // right edge. For example, "ab" at 0 and "cd" at 26 give x 0 and w 46.
  l.box = words.front().box;
  for (const Word& w : words) {
    const int x2 = std::max(l.box.maxX(), w.box.maxX());
    l.box.w = x2 - l.box.x;
  }
  l.words = std::move(words);
  return l;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  // The image is 1000 by 500 with one candidate per line, so each line yields only its best text.
  for (const auto& o : observations(lines, 1000, 500, 1)) out.push_back(o.candidates[0].text);
  return out;
}

TEST(TextLines, WideGapsSplitAndNearLinesOfARowJoin) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> want;
  } cases[] = {
      {"one space", {line({word("ab", 0), word("cd", 26)})}, {"ab cd"}},
      {"gap of five line heights",
       {line({word("ab", 0), word("cd", 20 + 100), word("ef", 140 + 4)})},
       {"ab", "cd ef"}},
      {"two spaces end the engine's line",
       {line({word("open", 0)}), line({word("item", 40 + 16, 100, 20, 0)})},
       {"open  item"}},
      {"far apart on one row", {line({word("a", 0)}), line({word("b", 300)})}, {"a", "b"}},
      {"different rows", {line({word("a", 0, 100)}), line({word("b", 14, 140)})}, {"a", "b"}},
  };
  // The joining runs before the splitting, so a row is first joined whole and then cut where a gap
  // is wide.
  for (const Case& c : cases) EXPECT_EQ(texts(splitAtGaps(joinRows(c.lines))), c.want) << c.name;
}

TEST(TextLines, BoxesAreNormalisedFromTheBottomLeft) {
  // The words span x 100..120 and 200..220, so the line box runs from 100 to 220 on a row from y
  // 100 to 120.
  auto obs = observations({line({word("ab", 100), word("cd", 200)})}, 1000, 500, 1);
  ASSERT_EQ(obs.size(), 1u);
  const Rect& box = obs[0].box;
  EXPECT_DOUBLE_EQ(box.x, 0.1);
  EXPECT_DOUBLE_EQ(box.w, 0.12);
  // y is measured from the bottom: the line's bottom edge, 120 px from the top of a 500 px image,
  // gives 1 - 120/500 = 0.76.
  EXPECT_DOUBLE_EQ(box.y, 1 - 120.0 / 500);  // the row spans y 100..120 from the top
  EXPECT_DOUBLE_EQ(box.h, 0.04);
  const RecognizedText& t = obs[0].candidates[0];
  ASSERT_EQ(t.text, "ab cd");
  // char_boxes has one entry per byte of the text, and the space at index 2 has none.
  ASSERT_EQ(t.char_boxes.size(), t.text.size());
  EXPECT_FALSE(t.char_boxes[2]);  // the space
  auto cd = t.boxFor(3, 5);
  ASSERT_TRUE(cd);
  // The x is 200/1000 and the width is 20/1000.
  EXPECT_DOUBLE_EQ(cd->x, 0.2);
  EXPECT_DOUBLE_EQ(cd->w, 0.02);
  EXPECT_FALSE(t.boxFor(2, 3));  // white space only
  EXPECT_FALSE(t.boxFor(3, 3));  // empty
  EXPECT_EQ(t.boxFor(0, 5)->w, box.w);
}

TEST(TextLines, CharacterBoxesFollowUtf8) {
  Line l = line({word("ab", 0)});
  l.words[0].glyphs[1].text = "é";                                 // two bytes
  // The box of this glyph lies beyond the word's box, which still ends at 20. U+FB01 takes three
  // bytes, so the text is 1 + 2 + 3 bytes long.
  l.words[0].glyphs.push_back({"ﬁ", {20, 100, 20, 20}, 0.9, {}});  // one symbol, one character
  auto obs = observations({l}, 100, 200, 1);
  const RecognizedText& t = obs[0].candidates[0];
  ASSERT_EQ(t.text, "aéﬁ");
  ASSERT_EQ(t.char_boxes.size(), t.text.size());
  EXPECT_TRUE(t.char_boxes[1]);
  // Only the first byte of a multi-byte character holds a box, so the continuation byte of é has
  // none.
  EXPECT_FALSE(t.char_boxes[2]);  // inside é
  EXPECT_TRUE(t.char_boxes[3]);
  // Bytes 1..3 cover é, whose glyph sits at x 10 in an image 100 wide, giving 0.1.
  EXPECT_DOUBLE_EQ(t.boxFor(1, 3)->x, 0.1);
}

TEST(TextLines, AlternativesReplaceOneSymbolMostLikelyFirst) {
  Line l = line({word("Il", 0)}, 0.8);
  l.words[0].glyphs[0].alternatives = {{"l", 0.3}, {"|", 0.05}};
  l.words[0].glyphs[1].alternatives = {{"I", 0.6}};
  auto obs = observations({l}, 100, 100, 3);
  ASSERT_EQ(obs[0].candidates.size(), 3u);
  EXPECT_EQ(obs[0].candidates[0].text, "Il");
  EXPECT_EQ(obs[0].candidates[1].text, "II");
  EXPECT_EQ(obs[0].candidates[2].text, "ll");
  EXPECT_DOUBLE_EQ(obs[0].candidates[0].confidence, 0.8);
  EXPECT_LT(obs[0].candidates[1].confidence, 0.8);
  EXPECT_GT(obs[0].candidates[1].confidence, obs[0].candidates[2].confidence);
  EXPECT_EQ(observations({l}, 100, 100, 1)[0].candidates.size(), 1u);
}

// A grey image of the colour, with a rectangle of another colour.
Image picture(int w, int h, uint8_t back, Rect inner, uint8_t fill) {
  // The RGBA bytes start at 255, so alpha stays opaque and only the three colour channels get the
  // grey value.
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = inner.contains(x, y) ? fill : back;
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
    }
  return img;
}

TEST(TextLines, DarkFillsWithLightShapesTurnLight) {
  struct Case {
    const char* name;
    int w, h;
    uint8_t back, fill;
    bool inverted;
  } cases[] = {
      {"a dark button with a light letter", 80, 30, 40, 250, true},
      {"a light field with a dark letter", 80, 30, 250, 40, false},
      {"a dark screen with a light window is left alone", 900, 600, 40, 250, false},
  };
  for (const Case& c : cases) {
    // The inner rectangle is the middle third each way, so the corner pixel is background and the
    // centre pixel is the fill.
    const Rect letter{double(c.w) / 3, double(c.h) / 3, double(c.w) / 3, double(c.h) / 3};
    // With a 40 background and a 250 fill in 80 by 30, the dark fill takes the whole picture and
    // is turned light. In the 900 by 600 case the same colours are expected to come back
    // unchanged.
    const GreyImage g = normalisedGrey(picture(c.w, c.h, c.back, letter, c.fill));
    const uint8_t corner = g.pixels[0], middle = g.pixels[size_t(c.h / 2) * c.w + c.w / 2];
    if (c.inverted) {
      EXPECT_GT(corner, 200) << c.name;
      EXPECT_LT(middle, 50) << c.name;
    } else {
      EXPECT_EQ(corner, c.back) << c.name;
      EXPECT_EQ(middle, c.fill) << c.name;
    }
  }
}

TEST(TextLines, ADarkFillAndItsAntiAliasedRimTurnWhite) {
  // A light window (240) with a dark button (60) whose edge blends into the
  // window: a ring of 100 just inside, one of 150 just outside. The light
  // letter (250) inside must be the only dark thing left.
  const int w = 60, h = 40;
  const Rect button{10, 10, 40, 20}, letter{25, 15, 10, 10};
  // This is true on the one-pixel border of r and false inside it.
  auto ring = [](const Rect& r, int x, int y) {
    return r.contains(x, y) && !Rect{r.x + 1, r.y + 1, r.w - 2, r.h - 2}.contains(x, y);
  };
  Image img{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t v = 240;
      // The tests run in order of priority: the letter wins over the button's rim and body. The
      // outer ring, {9, 9, 42, 22}, is the border one pixel outside the button {10, 10, 40, 20}.
      if (letter.contains(x, y))
        v = 250;
      else if (ring(button, x, y))
        v = 100;
      else if (button.contains(x, y))
        v = 60;
      else if (ring({9, 9, 42, 22}, x, y))
        v = 150;
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = p[1] = p[2] = v;
    }
  const GreyImage g = normalisedGrey(img);
  int stray = 0, faint = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // faint counts letter pixels of 30 or more, which are not dark enough. stray counts pixels
      // outside the letter that are darker than the 240 window.
      const uint8_t v = g.pixels[size_t(y) * w + x];
      if (letter.contains(x, y))
        faint += v >= 30;
      else
        stray += v < 240;
    }
  EXPECT_EQ(stray, 0) << "pixels darker than the window outside the letter";
  EXPECT_EQ(faint, 0) << "pixels of the letter not dark";
}

TEST(TextLines, MarksNoLineCoversAreGroupedForASecondReading) {
  // White, with dark blocks of 10 x 16 pixels at the given left edges (row y 40).
  auto marksAt = [](std::vector<int> xs) {
    GreyImage g{300, 100, std::vector<uint8_t>(300 * 100, 255)};
    for (int x0 : xs)
      for (int y = 40; y < 56; ++y)
        for (int x = x0; x < x0 + 10; ++x) g.pixels[size_t(y) * 300 + x] = 0;
    return g;
  };
  // The word's box spans x 195..215 and y 38..58, which contains the mark at x 200..210, y 40..56.
  Line covering = line({word("ab", 195, 38, 20)});
  struct Case {
    const char* name;
    std::vector<int> xs;
    std::vector<Line> lines;
    size_t groups;
  } cases[] = {
      {"one lone mark", {20}, {}, 1},
      {"two marks side by side are one group", {20, 34}, {}, 1},
      {"two marks far apart", {20, 120}, {}, 2},
      {"a long word", {20, 34, 48, 62, 76, 90, 104, 118, 132, 146}, {}, 1},
      {"a mark inside a line read already", {200}, {covering}, 0},
  };
  for (const Case& c : cases) {
    const GreyImage g = marksAt(c.xs);
    auto groups = uncoveredMarks(g, components(g), c.lines);
    // Worked groups: marks at 20 and 34 leave a 4 px gap and form one group. Marks at 20 and 120
    // leave a 90 px gap and form two. Ten marks 14 px apart form one group.
    EXPECT_EQ(groups.size(), c.groups) << c.name;
  }
  const GreyImage two = marksAt({20, 34});
  auto pair = uncoveredMarks(two, components(two), {});
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_EQ(pair[0].x, 20);
  // The group runs from the first mark's left edge at 20 to the second's right edge at 44.
  EXPECT_EQ(pair[0].w, 24);
  EXPECT_EQ(pair[0].h, 16);
}

}  // namespace
}  // namespace pallix::platform

namespace pallix::platform {
namespace {

// A white grey image with dark rectangles.
GreyImage marks(int w, int h, const std::vector<PixelRect>& dark) {
  GreyImage g{w, h, std::vector<uint8_t>(size_t(w) * h, 255)};
  // The rectangles are written without clipping, so each must lie inside the w by h image.
  for (const PixelRect& r : dark)
    for (int y = r.y; y < r.maxY(); ++y)
      for (int x = r.x; x < r.maxX(); ++x) g.pixels[size_t(y) * w + x] = 0;
  return g;
}

TEST(TextLines, InkIsDarkenedAndPaleShadesTurnWhite) {
  // black, dark grey, a disabled button's grey text, a hairline, a window
  // fill, white
  GreyImage g{6, 1, {0, 100, 155, 196, 244, 255}};
  const GreyImage d = darkenedInk(g, false);
  EXPECT_EQ(d.pixels[0], 0);
  EXPECT_LT(d.pixels[1], 100);
  EXPECT_LT(d.pixels[2], 128) << "grey text stays ink";
  EXPECT_LT(d.pixels[1], d.pixels[2]);
  // Without thin strokes, 196 and everything lighter end up white.
  for (size_t i : {3u, 4u, 5u}) EXPECT_EQ(d.pixels[i], 255) << "shade " << int(g.pixels[i]);
  // Strokes a pixel wide, enlarged, are pale shades: all are ink.
  const GreyImage thin = darkenedInk(g, true);
  // With thin strokes the same pale shades are darkened rather than whitened, and white stays
  // white.
  EXPECT_LT(thin.pixels[3], 196);
  EXPECT_LT(thin.pixels[4], 244);
  EXPECT_EQ(thin.pixels[5], 255);
}

TEST(TextLines, UnsureSpecksFarLowerThanTheTextGo) {
  auto line = [](int h, double confidence) {
    // A line h tall and 6h wide at (10, 10), with one glyph of the same box and confidence.
    Line l{{10, 10, 6 * h, h}, confidence, {}};
    l.words.push_back({0, l.box, {{"x", l.box, confidence, {}}}});
    return l;
  };
  struct Case {
    const char* name;
    Line odd;
    bool kept;
  } cases[] = {
      {"an unsure speck at a window's edge", line(2, 0.66), false},
      {"a sure dash", line(2, 0.95), true},
      {"an unsure line of text height", line(18, 0.5), true},
      {"an unsure small line above a third of the text", line(8, 0.5), true},
  };
  for (const Case& c : cases) {
    // The text lines are 20 to 22 tall, so a third of their height is about 7. Only a line under
    // that height with low confidence goes: a height of 2 at 0.66 goes, while 0.95, a height of 18
    // and a height of 8 are kept.
    std::vector<Line> lines = {line(20, 0.97), line(22, 0.97), c.odd, line(20, 0.96)};
    const std::vector<Line> kept = withoutSpecks(lines);
    EXPECT_EQ(kept.size(), c.kept ? 4u : 3u) << c.name;
  }
  EXPECT_TRUE(withoutSpecks({}).empty());
}

TEST(TextLines, OnlyLettersOfAFewPixelsAreEnlargedOrTakenAsThinStrokes) {
  auto row = [](int height) {
    std::vector<PixelRect> letters;
    // There are twelve letters, height/2 + 1 wide and 30 px apart, plus a 3 by 3 dot that must not
    // count as a letter.
    for (int i = 0; i < 12; ++i) letters.push_back({10 + i * 30, 10, height / 2 + 1, height});
    letters.push_back({0, 90, 3, 3});  // dots do not count
    return letters;
  };
  struct Case {
    int height;  // 0: no letters
    int enlarged;
    bool thin;
  } cases[] = {{8, 2, true}, {11, 1, true}, {14, 1, false}, {20, 1, false}, {0, 1, false}};
  for (const Case& c : cases) {
    const Components parts =
        components(marks(400, 100, c.height ? row(c.height) : std::vector<PixelRect>{}));
    EXPECT_EQ(enlargementFor(parts), c.enlarged) << c.height;
    EXPECT_EQ(thinStrokes(parts), c.thin) << c.height;
  }
}

// A word of the glyph texts, each glyph over the box of the same index.
Word glyphs(const std::vector<std::string>& texts, const std::vector<PixelRect>& boxes) {
  Word w;
  // 1 << 20 is a start above any coordinate used, so the first box sets the minimum. The word's
  // box is the union of its glyph boxes, and spaces_before stays 0.
  int x1 = 1 << 20, y1 = 1 << 20, x2 = 0, y2 = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    // boxes must have at least as many entries as texts.
    w.glyphs.push_back({texts[i], boxes[i], 0.9, {}});
    x1 = std::min(x1, boxes[i].x), y1 = std::min(y1, boxes[i].y);
    x2 = std::max(x2, boxes[i].maxX()), y2 = std::max(y2, boxes[i].maxY());
  }
  w.box = {x1, y1, x2 - x1, y2 - y1};
  return w;
}

TEST(TextLines, NumbersKeepThePointsAndMinusSignsDrawn) {
  // Digits 20 pixels tall at x = 40 and 60, a point on their baseline
  // between them, a bar at mid height before them.
  const PixelRect seven{40, 20, 10, 20}, five{60, 20, 10, 20}, point{53, 36, 4, 4},
      bar{24, 29, 9, 3};
  // Painted together, the one and the stroke leave a 2 px gap, so the 5 is two dark areas. That
  // breaks the rule of one area per digit, so the point is not restored.
  const PixelRect one{60, 20, 4, 20}, stroke{66, 20, 4, 20};  // a digit drawn in two pieces
  struct Case {
    const char* name;
    std::vector<PixelRect> drawn;
    std::vector<std::string> read;
    std::vector<PixelRect> boxes;
    std::string want;
  } cases[] = {
      {"the point skipped", {seven, five, point}, {"7", "5"}, {seven, five}, "7.5"},
      {"the point read", {seven, five, point}, {"7", ".", "5"}, {seven, point, five}, "7.5"},
      {"no point drawn", {seven, five}, {"7", "5"}, {seven, five}, "75"},
      {"a minus read as a quote",
       {bar, seven, five, point},
       {"\u201C", "7", "5"},
       {bar, seven, five},
       "-7.5"},
      {"a quote with no bar drawn",
       {seven, five},
       {"\u201C", "7", "5"},
       {{30, 20, 4, 6}, seven, five},
       "\u201C75"},
      {"letters are no number", {seven, five, point}, {"a", "5"}, {seven, five}, "a5"},
      {"a digit of two pieces",
       {seven, one, stroke, point},
       {"7", "5"},
       {seven, {60, 20, 10, 20}},
       "75"},
  };
  for (const Case& c : cases) {
    const GreyImage g = marks(120, 60, c.drawn);
    std::vector<Line> lines;
    Line l;
    // The quote case's glyph box {30, 20, 4, 6} has no ink under it, so it stays a quote mark.
    l.words.push_back(glyphs(c.read, c.boxes));
    l.box = l.words[0].box;
    lines.push_back(l);
    numbersAsDrawn(g, lines);
    std::string text;
    for (const Glyph& glyph : lines[0].words[0].glyphs) text += glyph.text;
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(TextLines, ReadingOrderIsRowsTopToBottomEachLeftToRight) {
  // "b" spans rows 98..118 and "a" spans 102..122, so they share a row and sort by x. "c" at 140
  // starts the next row.
  std::vector<Line> lines = {line({word("b", 300, 98)}), line({word("c", 0, 140)}),
                             line({word("a", 0, 102)})};
  EXPECT_EQ(texts(inReadingOrder(lines)), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace pallix::platform

namespace pallix::platform {
namespace {

TEST(TextLines, ALoneBarAmongWordsIsAnIAndATallerOneAControlsEdge) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<std::string> want;
  } cases[] = {
      {"a capital I",
       {line({word("How", 0), word("can", 40), word("|", 80), word("help", 100)})},
       {"How can I help"}},
      {"the edges of two buttons",
       {line({word("Forward", 0), word(")", 80, 92, 44), word("|", 100, 92, 44),
              word("Delete", 120)})},
       {"Forward Delete"}},
      {"a line of a lone edge", {line({word("|", 0, 90, 40)})}, {"|"}},
      {"a bar in a word stays", {line({word("a|b", 0)})}, {"a|b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(strokesAsDrawn(c.lines)), c.want) << c.name;
}

// A word of the given glyphs, each 10 px wide.
TEST(TextLines, InkBeyondTheLettersReadIsSeen) {
  // A tall d at x = 10, then letters of x-height (rows 30 to 50) at x = 24,
  // 38 and 52, their glyph boxes as wide as their ink.
  const PixelRect d{10, 18, 10, 32}, a{24, 30, 10, 20}, b{38, 30, 10, 20}, c{52, 30, 10, 20};
  // The stem is a narrow i inside the third glyph's box, 38..48. The letters' x-height runs from
  // row 30 to 50, and d rises to 18.
  const PixelRect stem{41, 30, 4, 20};  // an i at the second place
  // An o at the third place: a ring, and the stroke of an ø through it.
  const std::vector<PixelRect> ring = {
      {52, 30, 14, 3}, {52, 47, 14, 3}, {52, 30, 3, 20}, {63, 30, 3, 20}};
  // This cuts the ring's counter in two, at x 58..60 and rows 33..47.
  const PixelRect slash{58, 33, 2, 14};
  auto with = [](std::vector<PixelRect> v, const std::vector<PixelRect>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  // These are the glyph boxes used unless a case gives its own. In the "read twice" case the
  // fourth box, {42, 30, 10, 20}, overlaps the third and has no ink of its own.
  const std::vector<PixelRect> boxes = {d, a, b, c};
  struct Case {
    const char* name;
    std::vector<PixelRect> drawn;
    std::vector<std::string> read;
    bool want;
    std::vector<PixelRect> boxes = {};  // of the glyphs read, when not those above
  } cases[] = {
      {"the letters alone", {d, a, b, c}, {"d", "a", "u", "e"}, false},
      {"an accent over a letter of x-height",
       {d, a, b, c, {41, 23, 4, 4}},
       {"d", "a", "u", "e"},
       true},
      {"a speck over it", {d, a, b, c, {41, 24, 1, 2}}, {"d", "a", "u", "e"}, false},
      {"the dot of an i", {d, a, stem, c, {41, 23, 4, 4}}, {"d", "a", "i", "e"}, false},
      {"two dots over an i",
       {d, a, stem, c, {39, 23, 3, 3}, {45, 23, 3, 3}},
       {"d", "a", "i", "e"},
       true},
      {"an acute over an i", {d, a, stem, c, {40, 22, 7, 4}}, {"d", "a", "i", "e"}, true},
      {"a cedilla apart below", {d, a, b, c, {55, 53, 4, 3}}, {"d", "a", "u", "c"}, true},
      {"ink no glyph stands over", {d, a, b, c, {80, 30, 8, 20}}, {"d", "a", "u", "e"}, true},
      {"a letter the English alphabet lacks", {d, a, b, c}, {"d", "a", "u", "\u00e9"}, true},
      {"a capital amid small letters", {d, a, b, c}, {"d", "a", "B", "e"}, true},
      {"one letter read twice", {d, a, b}, {"d", "a", "u", "l"}, true, {d, a, b, {42, 30, 10, 20}}},
      {"an o with its counter", with({d, a, b}, ring), {"d", "a", "u", "o"}, false},
      {"an o whose counter a stroke cuts",
       with({d, a, b, slash}, ring),
       {"d", "a", "u", "o"},
       true},
      {"a letter of x-height reaching below the others",
       {d, a, b, {52, 30, 10, 27}},
       {"d", "a", "u", "e"},
       true},
  };
  for (const Case& k : cases) {
    const GreyImage g = marks(100, 70, k.drawn);
    Line l;
    l.words.push_back(glyphs(k.read, k.boxes.empty() ? boxes : k.boxes));
    l.box = l.words[0].box;
    // The area is the whole image, and no drawn mark touches its edge, so none is skipped as a
    // neighbour's.
    EXPECT_EQ(marksBeyondLetters(g, {0, 0, 100, 70}, {l}), k.want) << k.name;
  }
}

Word glyphs(const std::vector<std::string>& texts) {
  Word w;
  // Unlike word, each text here is one glyph whatever its byte length. Multi-byte texts such as
  // U+2044 therefore stay single glyphs, each 10 px wide at y 100, 20 tall.
  w.box = {0, 100, 10 * int(texts.size()), 20};
  for (size_t i = 0; i < texts.size(); ++i)
    w.glyphs.push_back({texts[i], {10 * int(i), 100, 10, 20}, 0.9, {}});
  return w;
}

TEST(TextLines, FractionsOnesAndCapitalIsAsDrawn) {
  const struct {
    std::vector<std::string> read;
    std::string want;
  } cases[] = {
      {{"1", "\u2044", "2"}, "½"},        // a vulgar fraction spelt out
      {{"2", "1", "\u2044", "2"}, "2½"},  // after a whole number
      {{"3", "\u2044", "4", "s"}, "¾s"},
      {{"1", "\u2044", "1", "0"}, "⅒"},                        // a tenth has two digits below
      {{"1", "\u2044", "2", "3"}, "½3"},                       // no fraction of 23rds
      {{"2", "\u2044", "7"}, "2\u20447"},                      // none drawn for 2/7
      {{"\u2044", "2"}, "\u20442"},                            // nothing above the slash
      {{"l", "e", "-", "3"}, "1e-3"},                          // an exponent's number
      {{"6", ".", "0", "2", "E", "+", "2", "l"}, "6.02E+2l"},  // the exponent itself: no
      {{"I", "l", ".", "5", "e", "4"}, "11.5e4"},
      {{"l", "e"}, "le"},  // no exponent: a word
      // Capitals beside a bar do not make it an I: its height does.
      {{"U", "l", "V", "i", "e", "w"}, "UlView"},
      {{"l", "O", "E", "r", "r", "o", "r"}, "lOError"},
      {{"l", "I"}, "lI"},
      {{"t", "o", "t", "a", "l", "C", "o", "s", "t"}, "totalCost"},
      {{"C", "l", "i", "c", "k"}, "Click"},
  };
  for (const auto& c : cases) {
    // Worked cases: "1", U+2044, "2" becomes ½. With 23 below there is no fraction, so it gives
    // ½3, and 2 over 7 has no character, so it stays. A bar before "e-3" becomes 1, but a bar in
    // the exponent does not, and a bar with no exponent stays. All glyphs here are 20 tall, so no
    // bar beside capitals turns into I.
    std::vector<Line> lines = {line({glyphs(c.read)})};
    glyphsAsDrawn(lines);
    EXPECT_EQ(texts(lines), std::vector<std::string>{c.want}) << c.want;
  }
}

// A stroke 2 px wide and h tall from (x, y + h) to about (x + h / 2, y):
// rising to the right, or falling when mirrored.
std::vector<PixelRect> stroke(int x, int y, int h, bool rising = true) {
  std::vector<PixelRect> rows;
  // Each of the h rows gets a 2 by 1 piece. Rising, the top row sits at x + (h - 1)/2 and the
  // bottom row at x. For h 20 at x 10, that is x 19 on row 10 down to x 10 on row 29.
  for (int i = 0; i < h; ++i) rows.push_back({x + (rising ? h - 1 - i : i) / 2, y + i, 2, 1});
  return rows;
}

TEST(TextLines, VulgarFractionsAreReadFromTheirInkByTheirDigitsOrTheirLikeness) {
  // A slash 20 px tall at x = 10, rows 10 to 29; a numerator raised to the
  // left of it, a denominator lowered to its right, each 8 px tall.
  const PixelRect numerator{5, 10, 4, 8}, denominator{19, 22, 5, 8};
  const PixelRect full_height{0, 10, 4, 20};  // a whole number's digit before it
  auto with = [](std::vector<PixelRect> v, const std::vector<PixelRect>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
  };
  const std::vector<PixelRect> half = with(stroke(10, 10, 20), {numerator, denominator});
  {
    const std::vector<FractionInk> found = fractionInk(marks(40, 40, half), {0, 0, 40, 40});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].numerator.x, 5);
    EXPECT_EQ(found[0].numerator.maxY(), 18);
    EXPECT_EQ(found[0].denominator.x, 19);
    EXPECT_EQ(found[0].denominator.y, 22);
    EXPECT_EQ(found[0].slash.h, 20);
  }
  // Its numerator run into the slash (small digits touch it): the ink is
  // still found, the numerator's box empty.
  const std::vector<PixelRect> run_into = with(stroke(10, 10, 20), {{5, 10, 12, 8}, denominator});
  {
    const std::vector<FractionInk> found = fractionInk(marks(40, 40, run_into), {0, 0, 40, 40});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].numerator.w, 0);
    EXPECT_EQ(found[0].denominator.x, 19);
    // all() still reaches the numerator's left edge at 5, held in the slash's ink.
    EXPECT_EQ(found[0].all().x, 5);
  }
  // These boxes lie over the half's ink, so the two glyphs are the ones replaced.
  const Word misread = glyphs({"Y", "a"}, {{5, 10, 9, 20}, {16, 14, 8, 16}});
  struct Case {
    const char* name;
    std::vector<PixelRect> drawn;
    Word read;
    const char *numerator, *denominator;  // what the pieces read as
    std::string want;
    const char* like = "";  // the fraction the whole ink is most like
  } cases[] = {
      {"a half read as two letters", half, misread, "1", "2", "\u00bd"},
      {"a percent sign: its rings read as zeros", half, glyphs({"%"}, {{5, 10, 19, 20}}), "0", "0",
       "%"},
      {"pieces that read as no digits", half, misread, "", "2", "Ya"},
      {"pieces that read as no digits, the ink like a half", half, misread, "", "2", "\u00bd",
       "\u00bd"},
      {"digits of no vulgar fraction", half, misread, "9", "2", "Ya"},
      {"a numerator run into the slash, the ink like a half", run_into, misread, "1", "2", "\u00bd",
       "\u00bd"},
      {"a numerator run into the slash, the ink like none", run_into, misread, "1", "2", "Ya"},
      {"a tenth's two digits below",
       with(stroke(10, 10, 20), {numerator, {19, 22, 2, 8}, {23, 22, 4, 8}}), misread, "1", "10",
       "\u2152"},
      {"a whole number before the fraction", with(half, {full_height}),
       glyphs({"2", "Y", "a"}, {{0, 10, 4, 20}, {5, 10, 9, 20}, {16, 14, 8, 16}}), "1", "2",
       "2\u00bd"},
      {"a falling stroke", with(stroke(10, 10, 20, false), {numerator, denominator}), misread, "1",
       "2", "Ya"},
      {"a slash between digits of full height",
       with(stroke(10, 10, 20), {{5, 10, 4, 20}, {19, 10, 5, 20}}),
       glyphs({"1", "/", "2"}, {{5, 10, 4, 20}, {10, 10, 10, 20}, {19, 10, 5, 20}}), "1", "2",
       "1/2"},
      {"a lone stroke", stroke(10, 10, 20), glyphs({"/"}, {{10, 10, 11, 20}}), "1", "2", "/"},
  };
  for (const Case& k : cases) {
    const GreyImage g = marks(40, 40, k.drawn);
    Line l;
    l.words.push_back(k.read);
    l.box = l.words[0].box;
    std::vector<Line> lines = {l};
    // Only the half's numerator starts above row 19 (at 10) and the denominator starts at 22, so
    // the stub tells them apart by y.
    fractionsAsDrawn(
        g, [&](const PixelRect& piece) { return piece.y < 19 ? k.numerator : k.denominator; },
        lines, [&](const PixelRect&) { return std::string(k.like); });
    std::string text;
    // The word's glyphs are read back directly, not through observations.
    for (const Glyph& glyph : lines[0].words[0].glyphs) text += glyph.text;
    EXPECT_EQ(text, k.want) << k.name;
  }
}

}  // namespace
}  // namespace pallix::platform
