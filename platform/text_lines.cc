// Lines of recognised text made into observations, and the grey image the
// engine reads.
#include "platform/text_lines.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/at_once.h"

namespace pallix::platform {

namespace {

// A gap wider than this many line heights parts a line in two.
constexpr double kGapInLineHeights = 3.5;

PixelRect unite(const PixelRect& a, const PixelRect& b) {
  const int x1 = std::min(a.x, b.x), y1 = std::min(a.y, b.y);
  const int x2 = std::max(a.maxX(), b.maxX()), y2 = std::max(a.maxY(), b.maxY());
  return {x1, y1, x2 - x1, y2 - y1};
}

Rect normalised(const PixelRect& r, int width, int height) {
  return {double(r.x) / width, 1 - double(r.maxY()) / height, double(r.w) / width,
          double(r.h) / height};
}

// Byte offsets where the characters of a UTF-8 text start.
std::vector<size_t> characterStarts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

// One symbol's text appended with a box for each character it holds (a
// symbol of several characters shares its box out evenly).
void appendGlyph(RecognizedText& out, const std::string& text, const PixelRect& box, int width,
                 int height) {
  const size_t at = out.text.size();
  out.text += text;
  out.char_boxes.resize(out.text.size());
  const std::vector<size_t> starts = characterStarts(text);
  const int n = int(starts.size());
  for (int k = 0; k < n; ++k) {
    PixelRect part{box.x + box.w * k / n, box.y, box.w * (k + 1) / n - box.w * k / n, box.h};
    out.char_boxes[at + starts[size_t(k)]] = normalised(part, width, height);
  }
}

// The line's text with one symbol's text replaced (replace_word < 0: none).
RecognizedText lineText(const Line& line, int width, int height, int replace_word = -1,
                        int replace_glyph = -1, const std::string& replacement = {}) {
  RecognizedText out;
  for (size_t w = 0; w < line.words.size(); ++w) {
    const Word& word = line.words[w];
    if (w > 0) {
      out.text.append(size_t(std::max(1, word.spaces_before)), ' ');
      out.char_boxes.resize(out.text.size());
    }
    for (size_t g = 0; g < word.glyphs.size(); ++g) {
      const bool replaced = int(w) == replace_word && int(g) == replace_glyph;
      appendGlyph(out, replaced ? replacement : word.glyphs[g].text, word.glyphs[g].box, width,
                  height);
    }
  }
  return out;
}

struct Alternative {
  int word, glyph;
  std::string text;
  double confidence;  // of the whole line read with it
};

// The best other choices of single symbols, most likely first.
std::vector<Alternative> alternativesOf(const Line& line) {
  std::vector<Alternative> all;
  for (size_t w = 0; w < line.words.size(); ++w)
    for (size_t g = 0; g < line.words[w].glyphs.size(); ++g) {
      const Glyph& glyph = line.words[w].glyphs[g];
      for (const auto& [text, p] : glyph.alternatives) {
        const double ratio = p / std::max({glyph.confidence, p, 1e-6});
        all.push_back({int(w), int(g), text, line.confidence * ratio});
      }
    }
  std::stable_sort(all.begin(), all.end(), [](const Alternative& a, const Alternative& b) {
    return a.confidence > b.confidence;
  });
  return all;
}

// Lines on one row closer than this many line heights are one line.
constexpr double kJoinInLineHeights = 1.5;

// The spaces a gap between two words stands for: one for a gap up to about
// 0.7 line heights, then one more for every third of a line height (the
// width of a space in the system font).
int spacesFor(int gap, int line_height) {
  const double ratio = double(gap) / std::max(line_height, 1);
  if (ratio < 0.7) return 1;
  return 1 + int((ratio - 0.4) / 0.33);
}

bool sameRow(const PixelRect& a, const PixelRect& b) {
  const int overlap = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
  return overlap >= 0.6 * std::min(a.h, b.h);
}

}  // namespace

namespace {

bool isDigit(const std::string& t) { return t.size() == 1 && t[0] >= '0' && t[0] <= '9'; }

bool isCapital(const std::string& t) { return t.size() == 1 && t[0] >= 'A' && t[0] <= 'Z'; }

bool strictlyInside(const Component& inner, const Component& outer) {
  return inner.x1 > outer.x1 && inner.y1 > outer.y1 && inner.x2 < outer.x2 && inner.y2 < outer.y2;
}

// A word cut where a digit and a letter after it stand a space apart: the
// engine may run a number and its unit together ("12kg" for "12 kg").
constexpr double kSpaceInLineHeights = 0.3;

bool isLetter(const std::string& t) {
  return t.size() == 1 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
}

std::vector<Word> cutAtSpaces(Word word, int line_height) {
  std::vector<Word> out;
  Word part{word.spaces_before, {}, {}};
  for (Glyph& g : word.glyphs) {
    const Glyph* last = part.glyphs.empty() ? nullptr : &part.glyphs.back();
    if (last && isDigit(last->text) && isLetter(g.text) &&
        g.box.x - last->box.maxX() >= kSpaceInLineHeights * line_height) {
      out.push_back(std::move(part));
      part = Word{1, {}, {}};
    }
    part.box = part.glyphs.empty() ? g.box : unite(part.box, g.box);
    part.glyphs.push_back(std::move(g));
  }
  if (!part.glyphs.empty()) out.push_back(std::move(part));
  if (out.size() == 1) out[0].box = word.box;  // as the engine measured it
  return out;
}

}  // namespace

std::vector<Line> joinRows(std::vector<Line> lines) {
  for (Line& line : lines) {
    std::vector<Word> words;
    for (Word& w : line.words)
      for (Word& part : cutAtSpaces(std::move(w), line.box.h)) words.push_back(std::move(part));
    line.words = std::move(words);
  }
  for (Line& line : lines)
    for (size_t w = 1; w < line.words.size(); ++w) {
      Word& word = line.words[w];
      const int gap = word.box.x - line.words[w - 1].box.maxX();
      word.spaces_before = std::max(word.spaces_before, spacesFor(gap, line.box.h));
    }
  // The engine reading sparse text ends a line at a gap of two spaces; a
  // person reads on.
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < lines.size() && !joined; ++i)
      for (size_t j = 0; j < lines.size() && !joined; ++j) {
        Line &a = lines[i], &b = lines[j];
        if (i == j || a.words.empty() || b.words.empty() || !sameRow(a.box, b.box)) continue;
        const int height = std::max(a.box.h, b.box.h);
        const int gap = b.box.x - a.box.maxX();
        if (gap < 0 || gap > kJoinInLineHeights * height) continue;
        b.words.front().spaces_before = spacesFor(gap, height);
        const double na = double(a.words.size()), nb = double(b.words.size());
        a.confidence = (a.confidence * na + b.confidence * nb) / (na + nb);  // by words
        a.box = unite(a.box, b.box);
        for (Word& w : b.words) a.words.push_back(std::move(w));
        lines.erase(lines.begin() + long(j));
        joined = true;
      }
  }
  return lines;
}

std::vector<Line> splitAtGaps(std::vector<Line> lines) {
  std::vector<Line> out;
  for (Line& line : lines) {
    if (line.words.empty()) continue;
    const double widest_gap = kGapInLineHeights * std::max(line.box.h, 1);
    Line part{line.words[0].box, line.confidence, {}};
    for (Word& word : line.words) {
      if (!part.words.empty() && word.box.x - part.words.back().box.maxX() > widest_gap) {
        out.push_back(std::move(part));
        part = Line{word.box, line.confidence, {}};
        word.spaces_before = 0;
      }
      part.box = unite(part.box, word.box);
      part.words.push_back(std::move(word));
    }
    out.push_back(std::move(part));
  }
  return out;
}

namespace {

// A glyph a number may hold besides digits.
bool numberMark(const std::string& t) {
  static const char* const kMarks[] = {".", ",", "-", "+", "%", "\u2212"};
  return std::any_of(std::begin(kMarks), std::end(kMarks), [&](const char* m) { return t == m; });
}

// What the engine makes of a minus sign in front of a number.
bool misreadMinus(const std::string& t) {
  static const char* const kLookalikes[] = {"\u201C", "\u201D", "\u2018", "\u2019", "\"",
                                            "'",      "~",      "\u2014", "\u2013", "_"};
  return std::any_of(std::begin(kLookalikes), std::end(kLookalikes),
                     [&](const char* m) { return t == m; });
}

// The pixels of grey within r (clipped to grey), and where they lie.
struct GreyPart {
  GreyImage grey;
  int x = 0, y = 0;
};

GreyPart partOf(const GreyImage& grey, const PixelRect& r) {
  const int x1 = std::max(0, r.x), x2 = std::min(grey.width, r.maxX());
  const int y1 = std::max(0, r.y), y2 = std::min(grey.height, r.maxY());
  if (x2 <= x1 || y2 <= y1) return {};
  GreyPart part{{x2 - x1, y2 - y1, {}}, x1, y1};
  for (int y = y1; y < y2; ++y) {
    const auto row = grey.pixels.begin() + long(size_t(y) * size_t(grey.width) + size_t(x1));
    part.grey.pixels.insert(part.grey.pixels.end(), row, row + (x2 - x1));
  }
  return part;
}

bool touchesEdge(const Component& c, const GreyImage& g) {
  return c.x1 == 0 || c.y1 == 0 || c.x2 == g.width - 1 || c.y2 == g.height - 1;
}

// The dark and light areas of grey that lie within r (touching none of its
// edges), in pixels of grey.
std::vector<Component> partsWithin(const GreyImage& grey, const PixelRect& r) {
  const GreyPart part = partOf(grey, r);
  if (part.grey.pixels.empty()) return {};
  std::vector<Component> out;
  for (Component c : components(part.grey).all) {
    if (touchesEdge(c, part.grey)) continue;
    c.x1 += part.x, c.x2 += part.x, c.y1 += part.y, c.y2 += part.y;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::vector<Component> darkWithin(const GreyImage& grey, const PixelRect& r) {
  std::vector<Component> out = partsWithin(grey, r);
  std::erase_if(out, [](const Component& c) { return !c.dark; });
  return out;
}

namespace {

Glyph glyphOver(const Component& c, char text, double confidence) {
  return {std::string(1, text), {c.x1, c.y1, c.width(), c.height()}, confidence, {}};
}

// Puts back in a word of digits the points and the minus sign drawn beside
// its digits; whether it changed the word.
bool numberAsDrawn(const GreyImage& grey, Word& word) {
  std::vector<size_t> digits;  // glyph indices
  for (size_t g = 0; g < word.glyphs.size(); ++g) {
    const std::string& t = word.glyphs[g].text;
    if (isDigit(t))
      digits.push_back(g);
    else if (!numberMark(t) && !(g == 0 && misreadMinus(t)))
      return false;
  }
  if (digits.empty()) return false;
  const PixelRect& box = word.box;
  const int h = box.h;
  const std::vector<Component> drawn =
      darkWithin(grey, {box.x - h, box.y - h / 4, box.w + 2 * h, box.h + h / 2});
  // Digits are tall; a point is a small mark on their baseline, a minus a
  // small mark at mid height.
  std::vector<const Component*> big, points, bars;
  for (const Component& c : drawn) {
    const int middle = (c.y1 + c.y2) / 2;
    if (c.height() >= h / 2)
      big.push_back(&c);
    else if (c.height() > h / 4 || c.width() > h)
      continue;
    else if (c.y2 >= box.maxY() - h / 5 && c.width() <= h / 4)
      points.push_back(&c);
    else if (c.width() >= c.height() && middle > box.y + h / 4 && middle < box.maxY() - h / 4)
      bars.push_back(&c);
  }
  std::sort(big.begin(), big.end(),
            [](const Component* a, const Component* b) { return a->x1 < b->x1; });
  if (big.size() != digits.size()) return false;  // the digits are not one area each
  const double sure = word.glyphs[digits.front()].confidence;
  bool changed = false;
  // The minus: a bar just before the first digit.
  const Component* minus = nullptr;
  for (const Component* bar : bars)
    if (bar->x2 < big.front()->x1 && big.front()->x1 - bar->x2 <= h / 2) minus = bar;
  if (minus && digits.front() == 0) {
    word.glyphs.insert(word.glyphs.begin(), glyphOver(*minus, '-', sure));
    for (size_t& d : digits) ++d;
    changed = true;
  } else if (minus && misreadMinus(word.glyphs[0].text)) {
    word.glyphs[0].text.assign(1, '-');
    changed = true;
  } else if (misreadMinus(word.glyphs[0].text)) {
    return false;
  }
  for (const Component* point : points) {
    const size_t left = size_t(std::count_if(
        big.begin(), big.end(), [&](const Component* c) { return c->x2 < point->x1; }));
    if (left == 0 || left == big.size()) continue;
    const size_t after = digits[left - 1];
    if (!isDigit(word.glyphs[after + 1].text)) continue;  // a point or separator is there
    word.glyphs.insert(word.glyphs.begin() + long(after) + 1, glyphOver(*point, '.', sure));
    for (size_t& d : digits)
      if (d > after) ++d;
    changed = true;
  }
  return changed;
}

}  // namespace

void numbersAsDrawn(const GreyImage& grey, std::vector<Line>& lines) {
  for (Line& line : lines)
    for (Word& word : line.words)
      if (numberAsDrawn(grey, word)) {
        // What was read wrong is mended: the line is as sure as its digits.
        double least = 1;
        for (const Glyph& g : word.glyphs)
          if (isDigit(g.text)) least = std::min(least, g.confidence);
        line.confidence = std::max(line.confidence, least);
      }
}

namespace {

// The tallest of the parts of ink under a glyph; none when there are none.
const Component* bodyOf(const std::vector<const Component*>& parts) {
  const Component* body = nullptr;
  for (const Component* c : parts)
    if (!body || c->height() > body->height()) body = c;
  return body;
}

// Whether a glyph read as a letter of the English alphabet has a part of its
// ink standing wholly above or below its body that the letter does not
// have. Only i and j have one: a dot above, about as wide and tall as their
// stem; a diaeresis (two parts), an acute or a circumflex (wider or taller)
// is a mark.
bool markedLetter(const std::string& letter, const Component* body,
                  const std::vector<const Component*>& parts) {
  if (!body) return false;
  const bool dotted = letter == "i" || letter == "j";
  int above = 0;
  for (const Component* c : parts) {
    if (c == body) continue;
    if (c->y1 > body->y2) return true;
    if (c->y2 >= body->y1) continue;  // beside the body, a piece of it
    const int stem = body->width();
    if (!dotted || ++above > 1 || c->width() * 2 > stem * 3 || c->height() * 3 > stem * 4)
      return true;
  }
  return false;
}

// The closed counters a letter of the English alphabet has in the renderer's
// sans-serif face.
int countersOf(char letter) {
  if (std::strchr("abdegopqADOPQR", letter)) return 1;
  return letter == 'B' ? 2 : 0;
}

// Whether a letter's body holds more closed counters than the letter has:
// the stroke through an "ø" cuts its counter in two, an "æ" or "œ" read as
// one of its halves has both halves' counters.
bool moreCounters(char letter, const Component& body, const std::vector<Component>& parts) {
  // Light specks where strokes meet are no counter: one is at least a
  // fortieth of the letter's box and two pixels across.
  const long least = long(body.width()) * body.height() / 40;
  int counters = 0;
  for (const Component& c : parts)
    if (!c.dark && c.area >= least && std::min(c.width(), c.height()) >= 2 &&
        strictlyInside(c, body))
      ++counters;
  return counters > countersOf(letter);
}

// Two glyphs of one word over mostly the same ink: one character read twice
// ("1l" for a wide "1" drawn large).
bool readTwice(const std::vector<Line>& lines) {
  for (const Line& line : lines)
    for (const Word& word : line.words)
      for (size_t i = 1; i < word.glyphs.size(); ++i) {
        const PixelRect &a = word.glyphs[i - 1].box, &b = word.glyphs[i].box;
        const int shared = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
        if (shared * 2 > std::min(a.w, b.w)) return true;
      }
  return false;
}

// A capital between two small letters of one word: the English model's
// reading of a letter it lacks ("StraBe" for "Straße").
bool capitalAmidSmall(const std::vector<Line>& lines) {
  auto small = [](const Glyph& g) { return g.text.size() == 1 && std::islower(g.text[0]); };
  for (const Line& line : lines)
    for (const Word& word : line.words)
      for (size_t i = 1; i + 1 < word.glyphs.size(); ++i)
        if (isCapital(word.glyphs[i].text) && small(word.glyphs[i - 1]) &&
            small(word.glyphs[i + 1]))
          return true;
  return false;
}

}  // namespace

bool marksBeyondLetters(const GreyImage& grey, const PixelRect& area,
                        const std::vector<Line>& lines) {
  std::vector<const Glyph*> glyphs;
  int top = grey.height, bottom = 0;
  for (const Line& line : lines)
    for (const Word& word : line.words)
      for (const Glyph& g : word.glyphs) {
        for (const char c : g.text)
          if (static_cast<unsigned char>(c) >= 0x80) return true;
        glyphs.push_back(&g);
        top = std::min(top, g.box.y), bottom = std::max(bottom, g.box.maxY());
      }
  // Specks of a few pixels are no mark a person reads.
  constexpr long kLeastInk = 4;
  if (capitalAmidSmall(lines) || readTwice(lines)) return true;
  const std::vector<Component> parts = partsWithin(grey, area);
  std::vector<Component> ink = parts;
  std::erase_if(ink, [](const Component& c) { return !c.dark; });
  std::vector<std::vector<const Component*>> under(glyphs.size());
  for (const Component& c : ink) {
    const int cx = (c.x1 + c.x2) / 2, cy = (c.y1 + c.y2) / 2;
    // Marks stand a little above or below the letters' boxes.
    const int beyond = (bottom - top) / 4;
    if (c.area < kLeastInk || cy < top - beyond || cy >= bottom + beyond) continue;
    const auto owner = std::find_if(glyphs.begin(), glyphs.end(), [&](const Glyph* g) {
      return cx >= g->box.x && cx < g->box.maxX();
    });
    if (owner == glyphs.end()) return true;  // drawn, and read as nothing
    under[size_t(owner - glyphs.begin())].push_back(&c);
  }
  std::vector<int> heights;  // of the bodies of letters of x-height alone
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const std::string& t = glyphs[i]->text;
    if (!isLetter(t)) continue;
    const Component* body = bodyOf(under[i]);
    if (markedLetter(t, body, under[i])) return true;
    if (body && moreCounters(t[0], *body, parts)) return true;
    if (body && t.size() == 1 && std::strchr("acemnorsuvwxz", t[0]))
      heights.push_back(body->height());
  }
  // A letter of x-height whose ink reaches well above or below the others'
  // has a mark joined to it (an "á" whose accent touches it at a small
  // size, the stroke through an "ø").
  if (heights.size() < 3) return false;
  std::sort(heights.begin(), heights.end());
  return heights.back() * 4 > heights[heights.size() / 2] * 5;
}

namespace {

struct VulgarFraction {
  const char *numerator, *denominator, *text;
};

// Every fraction there is one character for.
constexpr VulgarFraction kVulgarFractions[] = {
    {"1", "2", "½"}, {"1", "3", "⅓"}, {"2", "3", "⅔"}, {"1", "4", "¼"}, {"3", "4", "¾"},
    {"1", "5", "⅕"}, {"2", "5", "⅖"}, {"3", "5", "⅗"}, {"4", "5", "⅘"}, {"1", "6", "⅙"},
    {"5", "6", "⅚"}, {"1", "7", "⅐"}, {"1", "8", "⅛"}, {"3", "8", "⅜"}, {"5", "8", "⅝"},
    {"7", "8", "⅞"}, {"1", "9", "⅑"}, {"1", "10", "⅒"}};

}  // namespace

std::string vulgarFraction(const std::string& numerator, const std::string& denominator) {
  for (const VulgarFraction& f : kVulgarFractions)
    if (numerator == f.numerator && denominator == f.denominator) return f.text;
  return {};
}

std::vector<std::string> vulgarFractions() {
  std::vector<std::string> out;
  for (const VulgarFraction& f : kVulgarFractions) out.push_back(f.text);
  return out;
}

PixelRect FractionInk::all() const {
  PixelRect r = slash;
  for (const PixelRect& piece : {numerator, denominator})
    if (piece.w > 0) r = unite(r, piece);
  return r;
}

namespace {

PixelRect boxOf(const Component& c) { return {c.x1, c.y1, c.width(), c.height()}; }

// Whether component k of parts is a stroke rising to the right: thin, at
// least a third as wide as tall, the middle of its top rows well right of
// that of its bottom rows.
bool risingStroke(const Components& parts, size_t k, int image_width) {
  const Component& c = parts.all[k];
  if (c.height() < 6 || 3 * c.width() < c.height() || c.width() > c.height() ||
      2 * c.area > long(c.width()) * c.height())
    return false;
  const int rows = std::max(1, c.height() / 4);
  auto middle = [&](int from) {
    long sum = 0, n = 0;
    for (int y = from; y < from + rows; ++y)
      for (int x = c.x1; x <= c.x2; ++x)
        if (parts.label[size_t(y) * size_t(image_width) + size_t(x)] == int(k)) sum += x, ++n;
    return n ? double(sum) / double(n) : 0.0;
  };
  return middle(c.y1) - middle(c.y2 + 1 - rows) >= 0.4 * c.width();
}

// Whether a component may be a fraction's slash run into one of its digits
// (small digits at one pixel per point touch it): about as wide as tall,
// as a whole fraction is. Its likeness to a fraction decides.
bool slashWithADigit(const Component& c) {
  return c.height() >= 6 && 5 * c.width() >= 3 * c.height() && 3 * c.width() <= 4 * c.height();
}

// The union of the dark parts beside a slash on one side (raised and left,
// or lowered and right) of a fraction's size; none when there are none. A
// piece reaching past the slash's middle (small digits at one pixel per
// point, blurred when enlarged, stand taller) must stand over or under the
// slash itself, as must every piece when `under_only` (beside a slash run
// into the other digit: no full stop beside a letter).
std::optional<PixelRect> fractionPiece(const std::vector<Component>& all, const Component& slash,
                                       bool raised, bool under_only = false) {
  const int h = slash.height(), mid = (slash.y1 + slash.y2) / 2;
  const int centre = (slash.x1 + slash.x2) / 2, reach = slash.width() + h / 2;
  std::optional<PixelRect> piece;
  for (const Component& c : all) {
    if (!c.dark || c == slash || 4 * c.height() < h || 10 * c.height() > 7 * h) continue;
    if (under_only && 5 * c.height() < 2 * h) continue;
    const int cx = (c.x1 + c.x2) / 2;
    const bool beside = !under_only && (raised ? c.y2 <= mid + h / 10 && c.x2 >= slash.x1 - reach
                                               : c.y1 >= mid - h / 10 && c.x1 <= slash.x2 + reach);
    const bool under =
        raised ? c.y2 <= mid + h / 4 && c.x2 >= slash.x1 : c.y1 >= mid - h / 4 && c.x1 <= slash.x2;
    const bool placed = (raised ? c.y1 <= slash.y1 + h / 4 && cx < centre
                                : c.y2 >= slash.y2 - h / 4 && cx > centre) &&
                        (beside || under);
    if (placed) piece = piece ? unite(*piece, boxOf(c)) : boxOf(c);
  }
  return piece;
}

}  // namespace

std::vector<FractionInk> fractionInk(const GreyImage& grey, const PixelRect& area) {
  const GreyPart part = partOf(grey, area);
  if (part.grey.pixels.empty()) return {};
  const Components parts = components(part.grey);
  std::vector<Component> inside;  // the dark parts wholly in the area
  for (const Component& c : parts.all)
    if (c.dark && !touchesEdge(c, part.grey)) inside.push_back(c);
  auto placed = [&](PixelRect r) {
    r.x += part.x, r.y += part.y;
    return r;
  };
  std::vector<FractionInk> out;
  for (size_t k = 0; k < parts.all.size(); ++k) {
    const Component& slash = parts.all[k];
    if (!slash.dark || touchesEdge(slash, part.grey)) continue;
    // A slash alone has both digits beside it; one run into a digit, the
    // other (the piece it holds has no box of its own).
    const bool alone = risingStroke(parts, k, part.grey.width);
    if (!alone && !slashWithADigit(slash)) continue;
    const std::optional<PixelRect> top = fractionPiece(inside, slash, true, !alone);
    const std::optional<PixelRect> foot = fractionPiece(inside, slash, false, !alone);
    if (alone ? top && foot : top.has_value() != foot.has_value())
      out.push_back({top ? placed(*top) : PixelRect{}, placed(boxOf(slash)),
                     foot ? placed(*foot) : PixelRect{}});
  }
  std::sort(out.begin(), out.end(),
            [](const FractionInk& a, const FractionInk& b) { return a.slash.x < b.slash.x; });
  return out;
}

namespace {

// The glyphs of word whose middles stand over the fraction's ink made the
// one vulgar fraction its pieces read as, if they read as one.
void fractionAsDrawn(const FractionInk& f,
                     const std::function<std::string(const PixelRect&)>& read_digits,
                     const std::function<std::string(const PixelRect&)>& look_alike, Word& word) {
  const PixelRect ink = f.all();
  const int cy = ink.y + ink.h / 2;
  if (cy < word.box.y || cy >= word.box.maxY()) return;
  std::vector<Glyph>& g = word.glyphs;
  auto over = [&](const Glyph& glyph) {
    const int gx = glyph.box.x + glyph.box.w / 2;
    return gx >= ink.x && gx < ink.maxX();
  };
  const auto first = std::find_if(g.begin(), g.end(), over);
  if (first == g.end()) return;
  const auto end = std::find_if_not(first, g.end(), over);
  std::string fraction;
  if (f.numerator.w > 0 && f.denominator.w > 0)
    fraction = vulgarFraction(read_digits(f.numerator), read_digits(f.denominator));
  if (fraction.empty() && look_alike) fraction = look_alike(ink);
  if (fraction.empty()) return;
  // The engine may take a whole number's last digit into the fraction's
  // glyph ("1½" read as "½"): what that glyph covers left of the ink is
  // read again.
  if (first->box.x < ink.x - ink.w / 3) {
    const std::string whole = read_digits({first->box.x, ink.y, ink.x - first->box.x, ink.h});
    if (!whole.empty() &&
        std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }))
      fraction = whole + fraction;
  }
  Glyph joined{fraction, unite(first->box, ink), first->confidence, {}};
  for (auto it = first; it != end; ++it)
    joined.confidence = std::min(joined.confidence, it->confidence);
  *first = std::move(joined);
  g.erase(first + 1, end);
}

}  // namespace

void fractionsAsDrawn(const GreyImage& grey,
                      const std::function<std::string(const PixelRect&)>& read_digits,
                      std::vector<Line>& lines,
                      const std::function<std::string(const PixelRect&)>& look_alike) {
  for (Line& line : lines) {
    const int room = std::max(2, line.box.h / 2);
    const PixelRect area{line.box.x - room, line.box.y - room, line.box.w + 2 * room,
                         line.box.h + 2 * room};
    for (const FractionInk& f : fractionInk(grey, area))
      for (Word& word : line.words) fractionAsDrawn(f, read_digits, look_alike, word);
  }
}

namespace {

// Digits either side of a fraction slash made one vulgar fraction.
void joinFractions(Word& word) {
  std::vector<Glyph>& g = word.glyphs;
  for (size_t i = 1; i + 1 < g.size(); ++i) {
    if (g[i].text != "\u2044" || !isDigit(g[i - 1].text)) continue;
    // One digit below the slash, or two for a tenth.
    size_t end = i + 2;
    std::string fraction;
    if (i + 3 <= g.size() && isDigit(g[i + 2].text))
      fraction = vulgarFraction(g[i - 1].text, g[i + 1].text + g[i + 2].text), end = i + 3;
    if (fraction.empty()) fraction = vulgarFraction(g[i - 1].text, g[i + 1].text), end = i + 2;
    if (fraction.empty()) continue;
    Glyph joined{fraction, g[i - 1].box, g[i - 1].confidence, {}};
    for (size_t k = i; k < end; ++k) {
      joined.box = unite(joined.box, g[k].box);
      joined.confidence = std::min(joined.confidence, g[k].confidence);
    }
    g[i - 1] = std::move(joined);
    g.erase(g.begin() + long(i), g.begin() + long(end));
  }
}

bool isBar(const std::string& t) { return t == "l" || t == "I" || t == "|"; }

// A number with an exponent ("1e-3", "6.02E+23"), its digits allowed to be
// bars; whether the word is one.
bool exponentNumber(const std::vector<Glyph>& g) {
  size_t i = 0;
  if (i < g.size() && (g[i].text == "-" || g[i].text == "+")) ++i;
  auto digits = [&] {
    const size_t from = i;
    while (i < g.size() && (isDigit(g[i].text) || isBar(g[i].text))) ++i;
    return i > from;
  };
  if (!digits()) return false;
  if (i < g.size() && (g[i].text == "." || g[i].text == ",")) {
    ++i;
    if (!digits()) return false;
  }
  if (i >= g.size() || (g[i].text != "e" && g[i].text != "E")) return false;
  ++i;
  if (i < g.size() && (g[i].text == "-" || g[i].text == "+" || g[i].text == "\u2212")) ++i;
  const size_t from = i;
  while (i < g.size() && isDigit(g[i].text)) ++i;
  return i > from && i == g.size();
}

void barsAsDrawn(Word& word) {
  std::vector<Glyph>& g = word.glyphs;
  if (exponentNumber(g)) {
    // assign(count, char): g++ 12 warns falsely (-Wrestrict) on assigning a
    // literal here once inlined.
    for (Glyph& glyph : g)
      if (isBar(glyph.text)) glyph.text.assign(1, '1');
  }
}

}  // namespace

void glyphsAsDrawn(std::vector<Line>& lines) {
  for (Line& line : lines)
    for (Word& word : line.words) {
      joinFractions(word);
      barsAsDrawn(word);
    }
}

namespace {

std::string textOf(const Word& w) {
  std::string t;
  for (const Glyph& g : w.glyphs) t += g.text;
  return t;
}

bool onlyStrokes(const std::string& t) {
  return !t.empty() && t.find_first_not_of("|()[]{}!l") == std::string::npos;
}

}  // namespace

std::vector<Line> strokesAsDrawn(std::vector<Line> lines) {
  for (Line& line : lines) {
    // The letters' height: the tallest word that is no lone stroke.
    int letters = 0;
    for (const Word& w : line.words)
      if (!onlyStrokes(textOf(w))) letters = std::max(letters, w.box.h);
    if (letters == 0) continue;
    std::erase_if(line.words,
                  [&](const Word& w) { return onlyStrokes(textOf(w)) && w.box.h > 1.3 * letters; });
    for (Word& w : line.words)
      if (textOf(w) == "|" && w.glyphs.size() == 1) w.glyphs[0].text.assign(1, 'I');
    if (line.words.empty()) continue;
    line.box = line.words.front().box;
    for (const Word& w : line.words) line.box = unite(line.box, w.box);
  }
  std::erase_if(lines, [](const Line& l) { return l.words.empty(); });
  return lines;
}

std::vector<Line> withoutSpecks(std::vector<Line> lines) {
  constexpr double kSure = 0.9;
  if (lines.empty()) return lines;
  std::vector<int> heights;
  for (const Line& l : lines) heights.push_back(l.box.h);
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  const int typical = heights[heights.size() / 2];
  std::erase_if(lines,
                [&](const Line& l) { return 3 * l.box.h < typical && l.confidence < kSure; });
  return lines;
}

std::vector<Line> inReadingOrder(std::vector<Line> lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.box.y < b.box.y; });
  for (auto row = lines.begin(); row != lines.end();) {
    const PixelRect& first = row->box;
    auto end = std::find_if(row, lines.end(), [&](const Line& l) {
      const int middle = l.box.y + l.box.h / 2;
      return middle < first.y || middle >= first.maxY();
    });
    std::stable_sort(row, end, [](const Line& a, const Line& b) { return a.box.x < b.box.x; });
    row = end;
  }
  return lines;
}

std::vector<TextObservation> observations(const std::vector<Line>& lines, int width, int height,
                                          int max_candidates) {
  std::vector<TextObservation> out;
  for (const Line& line : lines) {
    TextObservation o;
    o.box = normalised(line.box, width, height);
    RecognizedText best = lineText(line, width, height);
    if (best.text.find_first_not_of(' ') == std::string::npos) continue;
    best.confidence = line.confidence;
    o.candidates.push_back(std::move(best));
    if (max_candidates > 1) {
      for (const Alternative& a : alternativesOf(line)) {
        if (int(o.candidates.size()) >= max_candidates) break;
        RecognizedText t = lineText(line, width, height, a.word, a.glyph, a.text);
        t.confidence = a.confidence;
        const bool seen = std::any_of(o.candidates.begin(), o.candidates.end(),
                                      [&](const RecognizedText& c) { return c.text == t.text; });
        if (!seen) o.candidates.push_back(std::move(t));
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

namespace {

// A dark fill that carries light text: a solid dark area no thicker than a
// bar or button (a dark wallpaper around windows is not one) with light
// shapes of text size strictly inside it. A dark glyph is not one: it is
// not solid enough, or (a bold I) holds nothing.
constexpr int kFillThinnest = 10, kFillThickest = 320;
constexpr double kFillSolid = 0.7;

bool solidDark(const Component& c) {
  const int thickness = std::min(c.width(), c.height());
  return c.dark && thickness >= kFillThinnest && thickness <= kFillThickest &&
         double(c.area) >= kFillSolid * c.width() * c.height();
}

// Marks this close (in mark heights) on one row read as one group.
constexpr double kMarkGap = 0.6;
// Groups longer than this many of their heights are no text (a dotted rule).
constexpr int kLongestGroup = 30;
// At most this many groups are read again (each costs a few milliseconds).
constexpr size_t kMostMarks = 48;

bool overlaps(const PixelRect& a, const PixelRect& b) {
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

// A fill's anti-aliased rim, this many pixels wide on either side of its
// boundary, turns white: mixed with the fill colour, it would turn darker
// than the fill around it and read as a mark (a quote at a rounded corner).
constexpr int kRim = 2;

// What becomes of a pixel: kept, whitened as part of a rim, or recoloured as
// part of a fill (which wins over a neighbouring fill's rim).
struct Recoloured {
  enum How : uint8_t { kKept, kRimmed, kInFill } how = kKept;
  uint8_t value = 0;
};

// The most common value among the pixels where `take` holds, in [x1, x2] ×
// [y1, y2]; fallback when there are none.
template <typename Take>
uint8_t commonValue(const GreyImage& g, int x1, int y1, int x2, int y2, uint8_t fallback,
                    Take take) {
  std::vector<long> counts(256, 0);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x)
      if (take(size_t(y) * g.width + x)) ++counts[g.pixels[size_t(y) * g.width + x]];
  const auto most = std::max_element(counts.begin(), counts.end());
  return *most ? uint8_t(most - counts.begin()) : fallback;
}

// The fill (component k) and what lies inside it with its colour turned
// white and its text colour black, shades between stretched in between; its
// rim and the light pixels just outside it white.
void turnLight(const GreyImage& g, const Components& c, size_t k, std::vector<Recoloured>& out) {
  const Component& fill = c.all[k];
  auto ours = [&](size_t i) {
    const size_t own = size_t(c.label[i]);
    return own == k || strictlyInside(c.all[own], fill);
  };
  auto isFill = [&](size_t i) { return size_t(c.label[i]) == k; };
  auto isText = [&](size_t i) { return !c.all[size_t(c.label[i])].dark && ours(i); };
  const int shade = commonValue(g, fill.x1, fill.y1, fill.x2, fill.y2, 0, isFill);
  const int ink =
      std::max<int>(commonValue(g, fill.x1, fill.y1, fill.x2, fill.y2, 255, isText), shade + 1);
  // Whether a pixel within kRim of (x, y) is (want = true) or is not ours.
  auto near = [&](int x, int y, bool want) {
    for (int v = std::max(0, y - kRim); v <= std::min(g.height - 1, y + kRim); ++v)
      for (int u = std::max(0, x - kRim); u <= std::min(g.width - 1, x + kRim); ++u)
        if (ours(size_t(v) * g.width + u) == want) return true;
    return false;
  };
  const int x1 = std::max(0, fill.x1 - kRim), x2 = std::min(g.width - 1, fill.x2 + kRim);
  const int y1 = std::max(0, fill.y1 - kRim), y2 = std::min(g.height - 1, fill.y2 + kRim);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      const size_t i = size_t(y) * g.width + x;
      Recoloured r;
      if (ours(i) && !(isFill(i) && near(x, y, false))) {
        const int v = 255 * (ink - g.pixels[i]) / (ink - shade);
        r = {Recoloured::kInFill, uint8_t(std::clamp(v, 0, 255))};
      } else if (ours(i) || (g.pixels[i] >= kDarkBelow && near(x, y, true))) {
        r = {Recoloured::kRimmed, 255};
      }
      if (r.how > out[i].how) out[i] = r;
    }
}

}  // namespace

std::vector<PixelRect> uncoveredMarks(const GreyImage& grey, const Components& c,
                                      const std::vector<Line>& lines) {
  // What a glyph may measure: from the lines read, else from the image.
  std::vector<int> heights;
  for (const Line& l : lines) heights.push_back(l.box.h);
  std::sort(heights.begin(), heights.end());
  const int typical = heights.empty() ? 0 : heights[heights.size() / 2];
  const int lowest = 6, highest = typical ? 2 * typical : 200;

  std::vector<PixelRect> marks;
  for (const Component& k : c.all) {
    if (!k.dark || k.height() < lowest || k.height() > highest || k.width() > 2 * k.height())
      continue;
    const PixelRect r = boxOf(k);
    if (r.x == 0 || r.y == 0 || r.maxX() == grey.width || r.maxY() == grey.height) continue;
    if (std::any_of(lines.begin(), lines.end(), [&](const Line& l) { return overlaps(r, l.box); }))
      continue;
    marks.push_back(r);
  }
  std::sort(marks.begin(), marks.end(),
            [](const PixelRect& a, const PixelRect& b) { return a.x < b.x; });
  // Marks side by side on one row make one group (a word, a number, a few
  // words: the engine also drops whole words framed by a focus ring).
  std::vector<PixelRect> groups;
  for (const PixelRect& m : marks) {
    auto near = std::find_if(groups.begin(), groups.end(), [&](const PixelRect& g) {
      return sameRow(g, m) && m.x - g.maxX() <= kMarkGap * std::max(g.h, m.h);
    });
    if (near != groups.end())
      *near = unite(*near, m);
    else
      groups.push_back(m);
  }
  std::erase_if(groups, [](const PixelRect& g) { return g.w > kLongestGroup * g.h; });
  if (groups.size() > kMostMarks) groups.resize(kMostMarks);
  return groups;
}

namespace {

// The dark fills (solidDark) that hold light shapes of text size.
std::vector<size_t> fillsHoldingText(const Components& c) {
  std::vector<size_t> fills;
  for (size_t k = 0; k < c.all.size(); ++k)
    if (solidDark(c.all[k])) fills.push_back(k);
  std::vector<bool> holds_text(fills.size(), false);
  for (const Component& light : c.all) {
    if (light.dark || light.height() < 4) continue;
    for (size_t f = 0; f < fills.size(); ++f) {
      const Component& fill = c.all[fills[f]];
      if (strictlyInside(light, fill) && light.height() <= 0.8 * fill.height())
        holds_text[f] = true;
    }
  }
  std::vector<size_t> holding;
  for (size_t f = 0; f < fills.size(); ++f)
    if (holds_text[f]) holding.push_back(fills[f]);
  return holding;
}

}  // namespace

namespace {

// Pale areas of one shade at least this many pixels across each way (the
// small figures of a fraction at one pixel per point, enlarged, are pale
// blurs up to some 12 pixels tall).
constexpr int kPaleAreaSide = 16;

}  // namespace

std::vector<PixelRect> inkRows(const GreyImage& grey, const PixelRect& box) {
  constexpr int kParting = 2;  // empty rows
  const int x1 = std::max(0, box.x), x2 = std::min(grey.width, box.maxX());
  const int y1 = std::max(0, box.y), y2 = std::min(grey.height, box.maxY());
  std::vector<PixelRect> rows;
  int empty = kParting;
  for (int y = y1; y < y2; ++y) {
    int first = x2, last = x1 - 1;
    for (int x = x1; x < x2; ++x)
      if (grey.pixels[size_t(y) * size_t(grey.width) + size_t(x)] < kDarkBelow)
        first = std::min(first, x), last = std::max(last, x);
    if (last < first) {
      ++empty;
      continue;
    }
    const PixelRect here{first, y, last + 1 - first, 1};
    if (empty >= kParting || rows.empty())
      rows.push_back(here);
    else
      rows.back() = unite(rows.back(), here);
    empty = 0;
  }
  return rows;
}

std::vector<PixelRect> paleDiscs(const GreyImage& grey) {
  constexpr int kPaleFrom = 160, kPaleTo = 225;
  GreyImage mask{grey.width, grey.height, std::vector<uint8_t>(grey.pixels.size(), 255)};
  for (size_t i = 0; i < grey.pixels.size(); ++i)
    if (grey.pixels[i] >= kPaleFrom && grey.pixels[i] <= kPaleTo) mask.pixels[i] = 0;
  const Components areas = components(mask);
  std::vector<PixelRect> discs;
  for (size_t k = 0; k < areas.all.size(); ++k) {
    const Component& c = areas.all[k];
    const int w = c.width(), h = c.height();
    if (!c.dark || w < kPaleAreaSide || h < kPaleAreaSide || 4 * w > 5 * h || 4 * h > 5 * w ||
        2 * c.area < long(w) * h)
      continue;
    // Of one shade: most of it within a few levels of its commonest (a
    // blur of small figures is of many).
    constexpr int kLevels = 4;
    auto ours = [&](size_t i) { return size_t(areas.label[i]) == k; };
    const int common = commonValue(grey, c.x1, c.y1, c.x2, c.y2, 0, ours);
    long alike = 0;
    for (int y = c.y1; y <= c.y2; ++y)
      for (int x = c.x1; x <= c.x2; ++x) {
        const size_t i = size_t(y) * size_t(grey.width) + size_t(x);
        alike += ours(i) && std::abs(grey.pixels[i] - common) <= kLevels;
      }
    if (2 * alike >= c.area) discs.push_back(boxOf(c));
  }
  return discs;
}

std::vector<Line> withoutGlyphsOver(const std::vector<PixelRect>& shapes, std::vector<Line> lines) {
  if (shapes.empty()) return lines;
  auto over = [&](const Glyph& g) {
    const int x = g.box.x + g.box.w / 2, y = g.box.y + g.box.h / 2;
    return std::any_of(shapes.begin(), shapes.end(), [&](const PixelRect& r) {
      return x >= r.x && x < r.maxX() && y >= r.y && y < r.maxY();
    });
  };
  for (Line& line : lines) {
    for (Word& w : line.words) {
      if (std::erase_if(w.glyphs, over) == 0 || w.glyphs.empty()) continue;
      w.box = w.glyphs.front().box;
      for (const Glyph& g : w.glyphs) w.box = unite(w.box, g.box);
    }
    std::erase_if(line.words, [](const Word& w) { return w.glyphs.empty(); });
    if (line.words.empty()) continue;
    line.box = line.words.front().box;
    for (const Word& w : line.words) line.box = unite(line.box, w.box);
  }
  std::erase_if(lines, [](const Line& l) { return l.words.empty(); });
  return lines;
}

GreyImage darkenedInk(GreyImage grey, bool thin_strokes) {
  // Pale shades turn white: a control's hairline outline (about 196), a
  // checkbox's frame or a window's buttons in the background are drawn
  // shapes, and darkened with the rest they close around the grey text of
  // a disabled button (about 155), which then reads as a bracket or not at
  // all. Every pixel lighter than this is no ink, unless the strokes are
  // thin: a stroke one pixel wide, enlarged, is all pale shades.
  const int pale = thin_strokes ? 256 : 188;
  uint8_t curve[256];
  for (int v = 0; v < 256; ++v) curve[v] = uint8_t(v >= pale ? 255 : v * v / 255);
  rowsAtOnce(grey.height, [&](int first, int end) {
    uint8_t* p = grey.pixels.data() + size_t(first) * size_t(grey.width);
    for (uint8_t* stop = p + size_t(end - first) * size_t(grey.width); p != stop; ++p)
      *p = curve[*p];
  });
  return grey;
}

namespace {

// The median height of the dark areas of letter shape taller than a dot; 0
// when there are none.
int letterHeight(const Components& parts) {
  constexpr int kDot = 3, kTallest = 80;
  std::vector<int> heights;
  for (const Component& c : parts.all)
    if (c.dark && c.height() > kDot && c.height() <= kTallest && c.width() <= 2 * c.height())
      heights.push_back(c.height());
  if (heights.empty()) return 0;
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  return heights[heights.size() / 2];
}

}  // namespace

int enlargementFor(const Components& parts) {
  constexpr int kReadWell = 10;
  const int letters = letterHeight(parts);
  return letters && letters < kReadWell ? 2 : 1;
}

bool thinStrokes(const Components& parts) {
  // Letters of 11 to 13 points measure 4 to 10 pixels at one pixel per
  // point, 14 and more at two.
  constexpr int kTwoPixelsPerPoint = 12;
  const int letters = letterHeight(parts);
  return letters && letters < kTwoPixelsPerPoint;
}

GreyImage normalisedGrey(const Image& image, Components* parts) {
  GreyImage grey{image.width, image.height, {}};
  grey.pixels.resize(size_t(image.width) * image.height);
  rowsAtOnce(image.height, [&](int first, int end) {
    const size_t begin = size_t(first) * size_t(image.width),
                 stop = size_t(end) * size_t(image.width);
    const uint8_t* p = image.rgba.data() + 4 * begin;
    for (size_t i = begin; i < stop; ++i, p += 4) {
      const unsigned lum = (299u * p[0] + 587u * p[1] + 114u * p[2]) / 1000u;
      // Over white; most pixels of a screenshot are opaque.
      grey.pixels[i] = uint8_t(p[3] == 255 ? lum : (lum * p[3] + 255u * (255u - p[3])) / 255u);
    }
  });

  Components c = components(grey);
  const std::vector<size_t> fills = fillsHoldingText(c);
  if (fills.empty()) {  // unchanged: the image keeps the components just found
    if (parts) *parts = std::move(c);
    return grey;
  }
  std::vector<Recoloured> out(grey.pixels.size());
  for (size_t f : fills) turnLight(grey, c, f, out);
  rowsAtOnce(grey.height, [&](int first, int end) {
    for (size_t i = size_t(first) * size_t(grey.width); i < size_t(end) * size_t(grey.width); ++i)
      if (out[i].how != Recoloured::kKept) grey.pixels[i] = out[i].value;
  });
  if (parts) *parts = components(grey);
  return grey;
}

}  // namespace pallix::platform
