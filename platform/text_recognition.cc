// Text recognition on Tesseract's LSTM engine. Engines are kept and lent to
// one reading at a time (loading the model costs far more than a small
// recognition, and each engine holds its own copy of it). The
// image goes in as grey with the polarity of dark fills normalised (light
// text on a button becomes dark text on light), cut into bands that no line
// crosses, and the bands are read at once on a crew of threads; the engine finds lines, words and
// symbols (lone characters, which its layout analysis drops, are read again one group at a time,
// also at once), and the lines are turned into observations, top to bottom: joined across a
// two-space gap, split where a wide gap parts two windows, boxes normalised with the origin at the
// bottom left, alternatives from the symbols' other choices.
#include "platform/text_recognition.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/crew.h"
#include "common/lender.h"
#include "platform/text_bands.h"
#include "platform/text_lines.h"

namespace pallix::platform {

namespace {

// ---- the engine ----

struct Engine {
  tesseract::TessBaseAPI api;
  bool ready = false;
};

// Language correction is off: no dictionaries are loaded, so what is read is
// what is drawn (a code, a number, a name) rather than the nearest word.
// Words are always taken as proportionally spaced, as screen text is: on a
// band of few letters the engine's pitch test may take a row for fixed
// pitch and cut a letter off a word ("Cance" beside a bold "Save"). Lines
// are not tried again with their colours inverted: the image the engine
// reads is already dark on light everywhere.
std::unique_ptr<Engine> makeEngine() {
  auto made = std::make_unique<Engine>();
  const std::vector<std::string> names = {
      "load_system_dawg",  "load_freq_dawg",   "load_punc_dawg",   "load_number_dawg",
      "load_unambig_dawg", "load_bigram_dawg", "lstm_choice_mode", "textord_force_make_prop_words",
      "tessedit_do_invert"};
  const std::vector<std::string> values = {"0", "0", "0", "0", "0", "0", "0", "1", "0"};
  // Starting an engine also sets the library's global parameters: one
  // thread at a time.
  static std::mutex starting;
  std::lock_guard lock(starting);
  if (made->api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                     false) != 0)
    return nullptr;
  made->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  return made;
}

// Threads that read parts of one image at once, the calling thread among
// them, and so the engines kept: each holds its own model, so however many
// callers recognise at once, they share at most this many.
constexpr unsigned kMostReaders = 8;

unsigned readersWanted() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders);
}

// The engines, lent to one reading at a time. Never ended: the engine
// library's own statics may be gone when the process's statics end.
Lender<Engine>& engines() {
  static auto* lender = new Lender<Engine>(readersWanted(), makeEngine);
  return *lender;
}

// The engine's parallel regions run on the reading thread alone: callers
// already recognise on threads of their own, and a team of spinning helper
// threads per caller makes a busy machine crawl. The setting is each
// thread's own.
void readAlone() {
  thread_local const bool set = [] {
    omp_set_max_active_levels(0);
    return true;
  }();
  (void)set;
}

// An engine for one reading on this thread; empty when none could be
// started.
Lender<Engine>::Loan engine() {
  readAlone();
  return engines().borrow();
}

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

void place(std::vector<Line>& lines, int dx, int dy, double enlarged = 1) {
  for (Line& line : lines) {
    place(line.box, dx, dy, enlarged);
    for (Word& word : line.words) {
      place(word.box, dx, dy, enlarged);
      for (Glyph& glyph : word.glyphs) place(glyph.box, dx, dy, enlarged);
    }
  }
}

// What the engine reads in one area of the grey image in one segmentation
// mode, in pixels of the whole image; none when the engine fails. Only the
// area is handed over, so its threshold and layout are the area's own.
std::optional<std::vector<Line>> readArea(const GreyImage& grey, const PixelRect& area,
                                          tesseract::PageSegMode mode, bool choices) {
  auto e = engine();
  if (!e) return std::nullopt;
  e->api.SetPageSegMode(mode);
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

Crew& readers() {
  // Each reader makes an engine as it starts; the first recognition does
  // not wait for them all, as its caller reads the bands meanwhile.
  static Crew crew(readersWanted() - 1, [] { engine(); });
  return crew;
}

// The lines of every band of the image, top to bottom; none when the engine
// fails on one.
std::optional<std::vector<Line>> readBands(const GreyImage& grey, const Components& parts,
                                           bool choices) {
  // One band per reader: more bands of less text each would take as long
  // in all (the readers finish a round of bands together) and cost more.
  const std::vector<PixelRect> bands = textBands(grey, parts, int(readers().threads()) + 1);
  std::vector<std::optional<std::vector<Line>>> read(bands.size());
  readers().run(bands.size(), [&](size_t i) {
    if (bands.size() == 1) {  // the whole image: no copy needed
      read[i] = readArea(grey, bands[i], tesseract::PSM_SPARSE_TEXT, choices);
      return;
    }
    const BandPixels band = bandPixels(grey, parts, bands[i]);
    read[i] = readArea(band.grey, {0, 0, band.grey.width, band.grey.height},
                       tesseract::PSM_SPARSE_TEXT, choices);
    if (!read[i]) return;
    place(*read[i], bands[i].x, band.top);
    std::erase_if(*read[i], [&](const Line& l) {
      const int middle = l.box.y + l.box.h / 2;
      return middle < bands[i].y || middle >= bands[i].maxY();
    });
  });
  std::vector<Line> lines;
  for (auto& band : read) {
    if (!band) return std::nullopt;
    for (Line& line : *band) lines.push_back(std::move(line));
  }
  return lines;
}

// Reads the marks no line covers one group at a time, as a single word,
// keeping what reads with some confidence (to be read again when unsure).
void readMarks(const GreyImage& grey, const Components& parts, std::vector<Line>& lines,
               bool choices) {
  const std::vector<PixelRect> marks = uncoveredMarks(grey, parts, lines);
  std::vector<std::optional<std::vector<Line>>> read(marks.size());
  readers().run(marks.size(), [&](size_t i) {
    const PixelRect& m = marks[i];
    const int pad = std::max(4, m.h / 2);
    const int x = std::max(0, m.x - pad), y = std::max(0, m.y - pad);
    const PixelRect area{x, y, std::min(grey.width, m.maxX() + pad) - x,
                         std::min(grey.height, m.maxY() + pad) - y};
    read[i] = readArea(grey, area, tesseract::PSM_SINGLE_LINE, choices);
  });
  for (auto& mark : read) {
    if (!mark) continue;
    for (Line& line : *mark)
      if (line.confidence >= kBarelyRead) lines.push_back(std::move(line));
  }
}

// The area of a line with room around it, within an image of this size.
PixelRect withRoom(const PixelRect& box, int width, int height) {
  const int pad = std::max(4, box.h / 2);
  const int x = std::max(0, box.x - pad), y = std::max(0, box.y - pad);
  return {x, y, std::min(width, box.maxX() + pad) - x, std::min(height, box.maxY() + pad) - y};
}

// A line read once more on its own, half as large again; none when the
// engine fails or reads nothing there.
constexpr double kSecondLook = 1.5;

std::optional<Line> readAgain(const Image& image, bool thin_strokes, const Line& line,
                              bool choices) {
  const PixelRect area = withRoom(line.box, image.width, image.height);
  Result<Image> part = crop(image, area.x, area.y, area.w, area.h);
  if (!part.ok()) return std::nullopt;
  const GreyImage grey = darkenedInk(
      normalisedGrey(scaled(*part, int(area.w * kSecondLook), int(area.h * kSecondLook))),
      thin_strokes);
  std::optional<std::vector<Line>> read =
      readArea(grey, {0, 0, grey.width, grey.height}, tesseract::PSM_SINGLE_LINE, choices);
  if (!read || read->size() != 1 || read->front().words.empty()) return std::nullopt;
  place(*read, area.x, area.y, kSecondLook);
  return std::move(read->front());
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
  grey = darkenedInk(std::move(grey), thin);
  const bool choices = max_candidates > 1;
  std::optional<std::vector<Line>> lines = readBands(grey, parts, choices);
  if (!lines) return Error("the text recognition failed");
  readMarks(grey, parts, *lines, choices);
  rereadUnsure(*read, thin, *lines, choices);
  numbersAsDrawn(grey, *lines);
  // What is still barely read after a second look is a drawn shape (a
  // window's buttons, a corner) rather than text.
  std::erase_if(*lines, [](const Line& l) { return l.confidence < kBarelyRead; });
  std::vector<Line> read_lines = inReadingOrder(
      splitAtGaps(strokesAsDrawn(joinRows(inReadingOrder(withoutSpecks(std::move(*lines)))))));
  return observations(read_lines, grey.width, grey.height, std::max(1, max_candidates));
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
