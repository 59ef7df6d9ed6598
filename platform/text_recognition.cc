// Text recognition on Tesseract's LSTM engine, whose engines are lent to one
// reading at a time (platform/text_engines.h). The image goes in
// as grey with the polarity of dark fills normalised (light text on a button
// becomes dark text on light), cut into bands that no line crosses. Each band
// is laid out on its own, and the units of text the layouts find (lines,
// parted where words stand apart) are read one by one, each as a single
// line, longest first, on a crew of threads, so that the threads finish
// together (a band read whole holds its thread for all its lines). Lone
// characters, which the layout drops, are read again one group at a time,
// also at once. The lines are turned into observations, top to bottom:
// joined across a two-space gap, split where a wide gap parts two windows,
// boxes normalised with the origin at the bottom left, alternatives from the
// symbols' other choices.
#include "platform/text_recognition.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/crew.h"
#include "common/lender.h"
#include "platform/fraction_likeness.h"
#include "platform/reading_queue.h"
#include "platform/text_bands.h"
#include "platform/text_bars.h"
#include "platform/text_engines.h"
#include "platform/text_lines.h"

namespace pallix::platform {

namespace {

// Less sure than this, a reading is of a drawn shape rather than of text.
constexpr double kBarelyRead = 0.4;

// ---- reading the engine's results ----

PixelRect boxAt(const tesseract::PageIterator& it, tesseract::PageIteratorLevel level) {
  int l = 0, t = 0, r = 0, b = 0;
  it.BoundingBox(level, &l, &t, &r, &b);
  return {l, t, r - l, b - t};
}

std::string textAt(const tesseract::LTRResultIterator& it, tesseract::PageIteratorLevel level) {
  std::unique_ptr<char[]> text(it.GetUTF8Text(level));
  return text ? std::string(text.get()) : std::string();
}

Glyph glyphAt(const tesseract::ResultIterator& it) {
  Glyph g;
  g.text = textAt(it, tesseract::RIL_SYMBOL);
  g.box = boxAt(it, tesseract::RIL_SYMBOL);
  // The chosen text's own probability when the choices hold it, else the
  // symbol's confidence.
  g.confidence = std::clamp(it.Confidence(tesseract::RIL_SYMBOL) / 100.0, 0.0, 1.0);
  tesseract::ChoiceIterator choices(it);
  do {
    const char* text = choices.GetUTF8Text();
    if (!text || !*text) continue;
    if (g.text == text)
      g.confidence = choices.Confidence();
    else
      g.alternatives.push_back({text, choices.Confidence()});
  } while (choices.Next());
  return g;
}

std::vector<Line> readLines(tesseract::TessBaseAPI& api) {
  std::vector<Line> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  it->Begin();
  do {
    if (it->Empty(tesseract::RIL_WORD)) continue;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.empty()) {
      Line line;
      line.box = boxAt(*it, tesseract::RIL_TEXTLINE);
      line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0, 0.0, 1.0);
      lines.push_back(std::move(line));
    }
    Word word;
    word.box = boxAt(*it, tesseract::RIL_WORD);
    word.spaces_before = it->BlanksBeforeWord();
    do {
      word.glyphs.push_back(glyphAt(*it));
    } while (!it->IsAtFinalElement(tesseract::RIL_WORD, tesseract::RIL_SYMBOL) &&
             it->Next(tesseract::RIL_SYMBOL));
    lines.back().words.push_back(std::move(word));
  } while (it->Next(tesseract::RIL_WORD));
  return lines;
}

// Rectangles read on a picture `enlarged` times as large, at (dx, dy) of
// the whole image, in pixels of the whole image.
void place(PixelRect& r, int dx, int dy, double enlarged) {
  const int x2 = int(std::ceil(r.maxX() / enlarged)), y2 = int(std::ceil(r.maxY() / enlarged));
  r.x = int(std::floor(r.x / enlarged));
  r.y = int(std::floor(r.y / enlarged));
  r.w = x2 - r.x, r.h = y2 - r.y;
  r.x += dx, r.y += dy;
}

void place(std::vector<Word>& words, int dx, int dy, double enlarged = 1) {
  for (Word& word : words) {
    place(word.box, dx, dy, enlarged);
    for (Glyph& glyph : word.glyphs) place(glyph.box, dx, dy, enlarged);
  }
}

void place(std::vector<Line>& lines, int dx, int dy, double enlarged = 1) {
  for (Line& line : lines) {
    place(line.box, dx, dy, enlarged);
    place(line.words, dx, dy, enlarged);
  }
}

// What the engine reads in one area of the grey image in one segmentation
// mode, in pixels of the whole image; none when the engine fails. Only the
// area is handed over, so its threshold and layout are the area's own.
std::optional<std::vector<Line>> readArea(const GreyImage& grey, const PixelRect& area,
                                          tesseract::PageSegMode mode, bool choices, Model model,
                                          const char* only = "") {
  auto e = engine(model);
  if (!e) return std::nullopt;
  e->api.SetPageSegMode(mode);
  // The characters the engine may read; empty: any.
  e->api.SetVariable("tessedit_char_whitelist", only);
  // Other choices per symbol cost a second search through the engine's
  // output: only when alternatives are asked for.
  e->api.SetVariable("lstm_choice_mode", choices ? "2" : "0");
  e->api.SetImage(grey.pixels.data() + size_t(area.y) * size_t(grey.width) + size_t(area.x), area.w,
                  area.h, 1, grey.width);
  e->api.SetSourceResolution(144);
  if (e->api.Recognize(nullptr) != 0) {
    e->api.Clear();
    return std::nullopt;
  }
  std::vector<Line> lines = readLines(e->api);
  e->api.Clear();
  place(lines, area.x, area.y);
  return lines;
}

// Whether a reading holds only numbers: digits and the marks between them.
bool onlyNumbers(const std::vector<Line>& lines) {
  bool digit = false;
  for (const Line& line : lines)
    for (const Word& w : line.words)
      for (const Glyph& g : w.glyphs) {
        if (g.text.size() != 1 || !std::strchr("0123456789.,-+%$", g.text[0])) return false;
        digit = digit || std::isdigit(static_cast<unsigned char>(g.text[0]));
      }
  return digit;
}

double leastConfidence(const std::vector<Line>& lines) {
  double least = lines.empty() ? 0 : 1;
  for (const Line& l : lines) least = std::min(least, l.confidence);
  return least;
}

double leastGlyphConfidence(const std::vector<Line>& lines) {
  double least = 1;
  for (const Line& l : lines)
    for (const Word& w : l.words)
      for (const Glyph& g : w.glyphs) least = std::min(least, g.confidence);
  return least;
}

// Less sure of a letter than this, the English model may be reading one
// that is not in its alphabet (an "ø" as "o", an "ß" as "B").
constexpr double kUnsureLetter = 0.6;

// One line of text in an area, read by the English model, quick and sure
// of digits, and where the ink shows more than the letters it read (an
// accent, a letter it does not know) or it is unsure, by the Latin
// script's as well, which reads the letters of every language written in
// it (ü, ø, ß, č, ł ...): of numbers the English reading when both read
// one, of what barely reads the surer one, else the Latin reading. None
// when the engine fails.
std::optional<std::vector<Line>> readLine(const GreyImage& grey, const PixelRect& area,
                                          bool choices) {
  std::optional<std::vector<Line>> english =
      readArea(grey, area, tesseract::PSM_SINGLE_LINE, choices, Model::kEnglish);
  if (!english) return english;
  if (leastGlyphConfidence(*english) >= kUnsureLetter && !marksBeyondLetters(grey, area, *english))
    return english;
  std::optional<std::vector<Line>> latin =
      readArea(grey, area, tesseract::PSM_SINGLE_LINE, choices, Model::kLatin);
  if (!latin) return english;
  if (onlyNumbers(*english) && onlyNumbers(*latin)) return english;
  if (leastConfidence(*latin) >= kBarelyRead) return latin;
  return leastConfidence(*english) >= leastConfidence(*latin) ? english : latin;
}

Crew& readers() {
  // Each reader makes an engine as it starts; the first recognition does
  // not wait for them all, as its caller reads the bands meanwhile.
  static Crew crew(readersWanted() - 1, [] { engine(); });
  return crew;
}

// A box with room beside it and above and below it, within an image of
// this size.
PixelRect withRoom(const PixelRect& box, int beside, int above, int width, int height) {
  const int x = std::max(0, box.x - beside), y = std::max(0, box.y - above);
  return {x, y, std::min(width, box.maxX() + beside) - x, std::min(height, box.maxY() + above) - y};
}

// The room a mark or a line read again gets on every side.
int halfLineRoom(const PixelRect& box) { return std::max(4, box.h / 2); }

// Room around a unit of text for the engine, which finds the line in it
// again and cuts it out as it cuts out a line in place: beside it as much as
// the engine leaves itself, above and below most of a line's height, white
// beyond the line's own rows (see unitPixels). What the engine reads of
// small figures changes with that margin; the readings are the same from
// about 0.6 to 1.6 line heights and drift below.
constexpr int kUnitRoomBeside = 4;
constexpr double kUnitRoomInLineHeights = 0.9;

// A piece of a line of the layout that the engine reads at once (the layout
// parts a line where words stand well apart), in pixels of its band.
struct Unit {
  PixelRect area;  // with room around it
  size_t line;     // the layout's line it belongs to, counted in its band
  PixelRect line_box;
};

// The units of text of one band, in pixels of the band's grey, in the
// layout's order; only those of lines whose middle lies in rows
// [first_row, end_row). None when the engine fails.
std::optional<std::vector<Unit>> unitsOf(const GreyImage& grey, int first_row, int end_row) {
  auto e = engine();
  if (!e) return std::nullopt;
  e->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  e->api.SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
  e->api.SetSourceResolution(144);
  std::vector<Unit> units;
  if (std::unique_ptr<tesseract::PageIterator> it{e->api.AnalyseLayout(true)}) {
    size_t lines = 0;
    do {
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) ++lines;
      if (it->Empty(tesseract::RIL_WORD)) continue;
      const PixelRect line = boxAt(*it, tesseract::RIL_TEXTLINE);
      const int middle = line.y + line.h / 2;
      if (middle < first_row || middle >= end_row) continue;
      // As tall as its line.
      const PixelRect word = boxAt(*it, tesseract::RIL_WORD);
      const int top = std::min(word.y, line.y), bottom = std::max(word.maxY(), line.maxY());
      const PixelRect unit{word.x, top, word.w, bottom - top};
      const int above = std::max(kUnitRoomBeside, int(kUnitRoomInLineHeights * unit.h));
      units.push_back(
          {withRoom(unit, kUnitRoomBeside, above, grey.width, grey.height), lines, line});
    } while (it->Next(tesseract::RIL_WORD));
  }
  e->api.Clear();
  return units;
}

// How long the engine takes over each unit: it scales a line to a fixed
// height and steps along its width.
std::vector<long> readingLengths(const std::vector<Unit>& units) {
  std::vector<long> lengths;
  for (const Unit& u : units) lengths.push_back(long(u.area.w) * 64 / std::max(1, u.line_box.h));
  return lengths;
}

// What was read unit by unit, put back into the layout's lines: the units of
// one line make one line in its box, a unit's first word a space or more
// after the last, the confidence the mean over words.
void appendAsLaidOut(const std::vector<Unit>& units, std::vector<Line>& read, int dx, int dy,
                     std::vector<Line>& lines) {
  std::optional<size_t> last;  // the layout's line that lines.back() holds
  for (size_t i = 0; i < units.size(); ++i) {
    Line& unit = read[i];
    if (unit.words.empty()) continue;
    if (last != units[i].line) {
      PixelRect box = units[i].line_box;
      box.x += dx, box.y += dy;
      lines.push_back({box, unit.confidence, std::move(unit.words)});
      last = units[i].line;
      continue;
    }
    Line& line = lines.back();
    unit.words.front().spaces_before = std::max(1, unit.words.front().spaces_before);
    const double before = double(line.words.size()), added = double(unit.words.size());
    line.confidence = (line.confidence * before + unit.confidence * added) / (before + added);
    for (Word& w : unit.words) line.words.push_back(std::move(w));
  }
}

// The pixels of a unit: its line's rows and a few more as the band has them,
// the rest of its room white. The lines above and below (close in running
// text) reach into the room; left there, the engine takes their pieces for
// part of the line and loses words of it.
GreyImage unitPixels(const GreyImage& band, const Unit& unit) {
  const PixelRect& a = unit.area;
  GreyImage out{a.w, a.h, std::vector<uint8_t>(size_t(a.w) * size_t(a.h), 255)};
  const int first = std::max(a.y, unit.line_box.y - kUnitRoomBeside);
  const int end = std::min(a.maxY(), unit.line_box.maxY() + kUnitRoomBeside);
  for (int y = first; y < end; ++y)
    std::copy_n(band.pixels.begin() + long(size_t(y) * size_t(band.width) + size_t(a.x)), a.w,
                out.pixels.begin() + long(size_t(y - a.y) * size_t(a.w)));
  return out;
}

// The words read in one unit of a band, in pixels of the whole image, with
// the line's confidence; none when the engine fails.
std::optional<Line> readUnit(const BandPixels& band, int band_x, const Unit& unit, bool choices) {
  std::optional<std::vector<Line>> read =
      readLine(unitPixels(band.grey, unit), {0, 0, unit.area.w, unit.area.h}, choices);
  if (!read) return std::nullopt;
  // The line's rows in the unit's own pixels: pieces of the lines above and
  // below are not its words.
  const int top = unit.line_box.y - unit.area.y, end = unit.line_box.maxY() - unit.area.y;
  Line line;
  for (Line& part : *read)
    for (Word& w : part.words) {
      const int middle = w.box.y + w.box.h / 2;
      if (middle < top || middle >= end) continue;
      line.confidence = part.confidence;
      line.words.push_back(std::move(w));
    }
  place(line.words, band_x + unit.area.x, band.top + unit.area.y);
  return line;
}

// The most bands an image is cut into. What the engine reads of a line
// depends on the band it is laid out in, so the count is the same whatever
// the number of readers (fewer than this: a reader lays out several).
constexpr int kMostBands = 8;

// The lines of every band of the image, top to bottom; none when the engine
// fails on one. Each band is laid out apart (its threshold and layout its
// own) and the units found in all of them are then read on every reader,
// longest first.
std::optional<std::vector<Line>> readBands(const GreyImage& grey, const Components& parts,
                                           bool choices) {
  const std::vector<PixelRect> bands = textBands(grey, parts, kMostBands);
  std::vector<BandPixels> pixels(bands.size());
  std::vector<std::vector<Unit>> units(bands.size());
  std::vector<std::vector<Line>> read(bands.size());  // per unit
  std::atomic<bool> failed = false;
  ReadingQueue queue(bands.size());
  readers().run(readers().threads() + 1, [&](size_t) {
    while (const std::optional<ReadingJob> job = queue.next()) {
      const size_t b = job->band;
      if (!job->unit) {
        pixels[b] = bandPixels(grey, parts, bands[b]);
        const int top = pixels[b].top;
        std::optional<std::vector<Unit>> found =
            unitsOf(pixels[b].grey, bands[b].y - top, bands[b].maxY() - top);
        if (found)
          units[b] = std::move(*found);
        else
          failed = true;
        read[b].resize(units[b].size());
        queue.found(b, readingLengths(units[b]));
        continue;
      }
      const size_t u = *job->unit;
      if (std::optional<Line> line = readUnit(pixels[b], bands[b].x, units[b][u], choices))
        read[b][u] = std::move(*line);
      else
        failed = true;
    }
  });
  if (failed) return std::nullopt;
  std::vector<Line> lines;
  for (size_t b = 0; b < bands.size(); ++b)
    appendAsLaidOut(units[b], read[b], bands[b].x, pixels[b].top, lines);
  return lines;
}

// The pixels of grey within area with only rows [first, end) of it kept, the
// rest white.
GreyImage rowsAlone(const GreyImage& grey, const PixelRect& area, int first, int end) {
  GreyImage out{area.w, area.h, std::vector<uint8_t>(size_t(area.w) * size_t(area.h), 255)};
  for (int y = std::max(area.y, first); y < std::min(area.maxY(), end); ++y)
    std::copy_n(grey.pixels.begin() + long(size_t(y) * size_t(grey.width) + size_t(area.x)), area.w,
                out.pixels.begin() + long(size_t(y - area.y) * size_t(area.w)));
  return out;
}

// Lines far taller than the picture's others that hold several rows of
// ink each of a line's height, read again row by row: the layout may take a
// row of strokes ("Il 1l") for rules and join it to the text above it (a
// window's title). The accents over large letters are a row of their own,
// but a low one; a speck (a window's corner) is none.
void readRowsApart(const GreyImage& grey, std::vector<Line>& lines, bool choices) {
  if (lines.size() < 2) return;
  std::vector<int> heights;
  for (const Line& l : lines) heights.push_back(l.box.h);
  std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
  const int typical = heights[heights.size() / 2];
  auto low = [&](const PixelRect& row) { return 5 * row.h < 3 * typical; };
  std::vector<Line> out;
  for (Line& line : lines) {
    std::vector<PixelRect> rows =
        line.box.h > 2 * typical ? inkRows(grey, line.box) : std::vector<PixelRect>{};
    std::erase_if(rows, [&](const PixelRect& r) { return std::max(r.w, r.h) * 4 < typical; });
    if (rows.size() < 2 || std::any_of(rows.begin(), rows.end(), low)) {
      out.push_back(std::move(line));
      continue;
    }
    std::vector<std::optional<std::vector<Line>>> read(rows.size());
    readers().run(rows.size(), [&](size_t i) {
      const int room = halfLineRoom(rows[i]);
      const PixelRect area = withRoom(rows[i], room, room, grey.width, grey.height);
      const GreyImage alone = rowsAlone(grey, area, rows[i].y - 1, rows[i].maxY() + 1);
      read[i] = readLine(alone, {0, 0, alone.width, alone.height}, choices);
      if (read[i]) place(*read[i], area.x, area.y);
    });
    for (auto& row : read)
      if (row)
        for (Line& l : *row)
          if (!l.words.empty()) out.push_back(std::move(l));
  }
  lines = std::move(out);
}

// Reads the marks no line covers one group at a time, as a single word,
// keeping what reads with some confidence (to be read again when unsure).
void readMarks(const GreyImage& grey, const GreyImage& drawn, const Components& parts,
               std::vector<Line>& lines, bool choices) {
  const std::vector<PixelRect> marks = uncoveredMarks(grey, parts, lines);
  std::vector<std::optional<std::vector<Line>>> read(marks.size());
  readers().run(marks.size(), [&](size_t i) {
    const PixelRect& m = marks[i];
    const int room = halfLineRoom(m);
    const PixelRect area = withRoom(m, room, room, grey.width, grey.height);
    read[i] = readLine(grey, area, choices);
    // A row of bars alone the layout takes for rules, and the engine
    // barely reads.
    if (std::optional<Line> bars = barLine(grey, drawn, parts, area))
      if (read[i] && leastConfidence(*read[i]) < bars->confidence) read[i] = {std::move(*bars)};
  });
  for (auto& mark : read) {
    if (!mark) continue;
    for (Line& line : *mark)
      if (line.confidence >= kBarelyRead) lines.push_back(std::move(line));
  }
}

// A line read once more on its own, half as large again; none when the
// engine fails or reads nothing there.
constexpr double kSecondLook = 1.5;

std::optional<Line> readAgain(const Image& image, bool thin_strokes, const Line& line,
                              bool choices) {
  const int room = halfLineRoom(line.box);
  const PixelRect area = withRoom(line.box, room, room, image.width, image.height);
  Result<Image> part = crop(image, area.x, area.y, area.w, area.h);
  if (!part.ok()) return std::nullopt;
  const GreyImage grey = darkenedInk(
      normalisedGrey(scaled(*part, int(area.w * kSecondLook), int(area.h * kSecondLook))),
      thin_strokes);
  std::optional<std::vector<Line>> read = readLine(grey, {0, 0, grey.width, grey.height}, choices);
  if (!read || read->size() != 1 || read->front().words.empty()) return std::nullopt;
  place(*read, area.x, area.y, kSecondLook);
  return std::move(read->front());
}

// Lines that are bars and ones alone read from their ink (see barLine),
// which the engine cannot read: kept where that settles them or is surer.
void barLinesFromInk(const GreyImage& grey, const GreyImage& drawn, const Components& parts,
                     std::vector<Line>& lines) {
  for (Line& line : lines) {
    const int room = halfLineRoom(line.box);
    std::optional<Line> bars =
        barLine(grey, drawn, parts, withRoom(line.box, room, room, grey.width, grey.height));
    if (bars && bars->confidence > line.confidence) line = std::move(*bars);
  }
}

// The pixels of image within area alone, on white with room around it,
// enlarged k times.
Image pieceAlone(const Image& image, const PixelRect& area, double k) {
  const int room = halfLineRoom(area);
  Image piece{area.w + 2 * room, area.h + 2 * room, {}};
  piece.rgba.assign(size_t(piece.width) * size_t(piece.height) * 4, 255);
  for (int y = 0; y < area.h; ++y)
    std::copy_n(&image.rgba[(size_t(area.y + y) * size_t(image.width) + size_t(area.x)) * 4],
                size_t(area.w) * 4,
                &piece.rgba[(size_t(y + room) * size_t(piece.width) + size_t(room)) * 4]);
  return scaled(piece, int(piece.width * k), int(piece.height * k));
}

// The digits one picture of a piece reads as, allowed nothing else: as a
// word (a tenth's "10"), else as one character; empty when it reads none.
std::string digitsIn(const GreyImage& piece) {
  std::string digits;
  for (const tesseract::PageSegMode mode :
       {tesseract::PSM_SINGLE_WORD, tesseract::PSM_SINGLE_CHAR}) {
    std::optional<std::vector<Line>> read = readArea(piece, {0, 0, piece.width, piece.height}, mode,
                                                     false, Model::kEnglish, "0123456789");
    if (!read) return digits;
    for (const Line& line : *read)
      for (const Word& w : line.words)
        for (const Glyph& g : w.glyphs) digits += g.text;
    if (!digits.empty()) return digits;
  }
  return digits;
}

// The digits of a small piece of ink (a fraction's numerator or
// denominator) at area of image, read alone and enlarged by the English
// engine allowed nothing but digits: with its ink darkened as the lines
// were read, else as drawn (darkened, the counters of a digit a few pixels
// tall close up); empty when it reads none.
std::string readDigits(const Image& image, bool thin_strokes, const PixelRect& area) {
  constexpr int kReadHeight = 40;  // pixels: the engine reads digits this tall well
  const double k = std::max(1.0, double(kReadHeight) / std::max(1, area.h));
  const GreyImage drawn = normalisedGrey(pieceAlone(image, area, k));
  std::string digits = digitsIn(darkenedInk(drawn, thin_strokes));
  return digits.empty() ? digitsIn(drawn) : digits;
}

// What the engine reads of small text changes with its size in pixels:
// lines it is unsure of are read again at another size, and the surer
// reading is kept.
void rereadUnsure(const Image& image, bool thin_strokes, std::vector<Line>& lines, bool choices) {
  constexpr double kSure = 0.9;
  constexpr size_t kMostRereads = 24;  // each costs a few milliseconds
  std::vector<size_t> unsure;
  constexpr int kSmallest = 6;  // pixels: less is no line of text
  for (size_t i = 0; i < lines.size() && unsure.size() < kMostRereads; ++i)
    if (lines[i].confidence < kSure && std::min(lines[i].box.w, lines[i].box.h) >= kSmallest)
      unsure.push_back(i);
  std::vector<std::optional<Line>> again(unsure.size());
  readers().run(unsure.size(), [&](size_t k) {
    again[k] = readAgain(image, thin_strokes, lines[unsure[k]], choices);
  });
  for (size_t k = 0; k < unsure.size(); ++k)
    if (again[k] && again[k]->confidence > lines[unsure[k]].confidence)
      lines[unsure[k]] = std::move(*again[k]);
}

// Lines whose digits measure fewer than `smallest` pixels tall (in the
// picture read) say that their ink does not settle them: a 3 and an 8, a
// 1 and a 7, a minus and nothing differ there by a pixel or two, and the
// engine is as sure of a wrong figure as of a right one. Their confidence is
// at most kUnsettled.
void unsureOfSmallFigures(std::vector<Line>& lines, int smallest) {
  constexpr double kUnsettled = 0.45;
  for (Line& line : lines) {
    std::vector<int> heights;
    for (const Word& w : line.words)
      for (const Glyph& g : w.glyphs)
        if (g.text.size() == 1 && std::isdigit(static_cast<unsigned char>(g.text[0])))
          heights.push_back(g.box.h);
    if (heights.empty()) continue;
    std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
    if (heights[heights.size() / 2] < smallest)
      line.confidence = std::min(line.confidence, kUnsettled);
  }
}

}  // namespace

Result<std::vector<TextObservation>> recognizeText(const Image& image, int max_candidates) {
  if (image.empty()) return std::vector<TextObservation>{};
  if (!engine()) return Error("the text recognition engine could not be started");
  Components parts;
  GreyImage grey = normalisedGrey(image, &parts);
  Image larger;
  const Image* read = &image;
  const int k = enlargementFor(parts);
  const bool thin = thinStrokes(parts);
  if (k > 1) {
    larger = scaled(image, image.width * k, image.height * k);
    read = &larger;
    grey = normalisedGrey(larger, &parts);
  }
  const GreyImage drawn = grey;  // its edges as drawn, for measuring bars
  grey = darkenedInk(std::move(grey), thin);
  const bool choices = max_candidates > 1;
  std::optional<std::vector<Line>> lines = readBands(grey, parts, choices);
  if (!lines) return Error("the text recognition failed");
  readRowsApart(grey, *lines, choices);
  readMarks(grey, drawn, parts, *lines, choices);
  rereadUnsure(*read, thin, *lines, choices);
  barLinesFromInk(grey, drawn, parts, *lines);
  numbersAsDrawn(grey, *lines);
  glyphsAsDrawn(*lines);
  barsByHeight(drawn, parts, *lines);
  // At one pixel per point the digits of a fraction of 11 to 13 points are
  // four to six pixels tall: the engine misreads them ("8" as "4"), the
  // fraction's likeness does not.
  constexpr int kSmallestReadDigits = 7;  // pixels of the picture as taken
  fractionsAsDrawn(
      grey,
      [&](const PixelRect& piece) {
        return piece.h < k * kSmallestReadDigits ? std::string() : readDigits(*read, thin, piece);
      },
      *lines, [&](const PixelRect& ink) { return fractionLike(drawn, ink, k); });
  // Figures measure a pixel or two more than their ink (the engine's boxes
  // take in the blur of enlarging): those of 9 points at one pixel per point
  // some 15 to 17, of 11 points 18 and more.
  constexpr int kSmallestSettledFigures = 9;  // pixels of the picture as taken
  unsureOfSmallFigures(*lines, k * kSmallestSettledFigures);
  // What is still barely read after a second look is a drawn shape (a
  // window's buttons, a corner) rather than text; so is what is read over a
  // window's lights.
  std::erase_if(*lines, [](const Line& l) { return l.confidence < kBarelyRead; });
  *lines = withoutGlyphsOver(paleDiscs(drawn), std::move(*lines));
  std::vector<Line> read_lines = inReadingOrder(
      splitAtGaps(strokesAsDrawn(joinRows(inReadingOrder(withoutSpecks(std::move(*lines)))))));
  return observations(read_lines, grey.width, grey.height, std::max(1, max_candidates));
}

void prepareTextRecognition() {
  // Joined as the process's statics end: the process does not end while the
  // engine library loads.
  static std::jthread loading(loadModels);
}

std::optional<Rect> RecognizedText::boxFor(size_t begin, size_t end) const {
  std::optional<Rect> box;
  for (size_t i = begin; i < std::min(end, char_boxes.size()); ++i) {
    if (!char_boxes[i]) continue;
    const Rect& r = *char_boxes[i];
    if (!box) {
      box = r;
      continue;
    }
    const double x1 = std::min(box->x, r.x), y1 = std::min(box->y, r.y);
    const double x2 = std::max(box->maxX(), r.maxX()), y2 = std::max(box->maxY(), r.maxY());
    box = Rect{x1, y1, x2 - x1, y2 - y1};
  }
  return box;
}

}  // namespace pallix::platform
