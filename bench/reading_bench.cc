// How well the screen is read, on two kinds of scenes.
//
// Scenes written by hand (the built-in one and those in
// platform/scenes/reading): pictures of the whole screen and of every window
// taken by the `screencapture` stand-in's road and read as the bridge reads
// them. Every word drawn and not hidden by a window in front is compared
// with the words read: the share read exactly, the words missed and the
// words invented (read where nothing of the kind is drawn). Every number
// drawn in a window is also read again the way desktop_read does, its row
// enlarged three times.
//
// Generated scenes (reading_scenes.h), which nobody can tune to by hand:
// words of a dozen languages, numbers, identifiers and thin letters at
// every size, at one and two pixels per point. Each word read is given to
// the drawn line its box lies in; per language (or kind) and size, the
// share of words read exactly, lines of which nothing was read (lost),
// numbers read as another number, and words read from text too small to
// read or from no text at all. The tuning seeds' figures come with the
// words missed; the held-out seeds' (the figures quoted in the README) with
// figures alone. Also the processor time the reading takes per picture.
//
//   pallix_reading_bench [--generated | --tuning | --held-out | --hand]
//                        [scene.json ...]
//     (default: the built-in scene, platform/scenes/reading and the
//     generated scenes of both sets of seeds)
//
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) reads the built-in
// scene and one window of one generated scene at one pixel per point.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bench/reading_scenes.h"
#include "bridge/qv.h"
#include "common/json.h"
#include "platform/render.h"
#include "platform/scene.h"
#include "platform/testing/test_desktop.h"

using namespace pallix;
using platform::Picture;
using platform::Rect;

namespace {

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool isNumber(const std::string& word) {
  return std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool meets(const Rect& a, const Rect& b) {
  return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

bool holds(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() &&
         inner.maxY() <= outer.maxY();
}

// Roles the renderer draws no text for.
bool textless(const std::string& role) {
  return role == "AXScrollArea" || role == "AXTable" || role == "AXList" || role == "AXOutline" ||
         role == "AXImage";
}

struct Drawn {
  std::string text;
  Rect frame;   // global points
  Rect window;  // the window it is drawn in
};

// The texts a person sees: for a window picture those of the window, for the
// whole screen the menu bar's and those no window in front covers.
std::vector<Drawn> visibleTexts(const Picture& p, bool whole) {
  std::vector<Drawn> out;
  if (whole)
    for (const std::string& t : p.menu_bar)
      out.push_back({t, {p.screen.x, p.screen.y, p.screen.w, 24}, {}});
  for (size_t i = 0; i < p.windows.size(); ++i) {
    const Picture::Window& w = p.windows[i];
    auto covered = [&](const Rect& r) {
      if (whole && !holds(p.screen, r)) return true;
      for (size_t j = i + 1; j < p.windows.size(); ++j)
        if (meets(p.windows[j].frame, r)) return true;
      return false;
    };
    const Rect bar{w.frame.x, w.frame.y, w.frame.w, 28};
    if (!w.title.empty() && !covered(bar)) out.push_back({w.title, bar, w.frame});
    for (const Picture::Item& it : w.items) {
      if (it.text.empty() || textless(it.role) || !holds(w.frame, it.frame)) continue;
      if (!it.clip.empty() && !holds(it.clip, it.frame)) continue;
      if (covered(it.frame)) continue;
      out.push_back({it.text, it.frame, w.frame});
    }
  }
  return out;
}

std::string take(char* answer) {
  std::string s = answer ? answer : "";
  std::free(answer);
  return s;
}

struct Tally {
  int words = 0, exact = 0, numbers = 0, numbers_exact = 0, invented = 0;
  int enlarged = 0, enlarged_exact = 0;
  std::vector<std::string> missed_words, invented_words, enlarged_wrong;
  void add(const Tally& t) {
    words += t.words, exact += t.exact, numbers += t.numbers, numbers_exact += t.numbers_exact;
    invented += t.invented, enlarged += t.enlarged, enlarged_exact += t.enlarged_exact;
  }
};

// Every word drawn in the picture, seen or hidden: reading a word of a
// window partly behind another is no invention.
std::set<std::string> everyWord(const Picture& p) {
  std::set<std::string> out;
  for (const std::string& t : p.menu_bar) out.insert(t);
  for (const Picture::Window& w : p.windows) {
    for (const std::string& word : wordsOf(w.title)) out.insert(word);
    for (const Picture::Item& it : w.items)
      for (const std::string& word : wordsOf(it.text)) out.insert(word);
  }
  return out;
}

// Compares the words drawn with the words read, as multisets.
void compare(const std::vector<Drawn>& drawn, const std::set<std::string>& anywhere,
             const json::Value& lines, Tally& t) {
  std::map<std::string, int> want, got;
  for (const Drawn& d : drawn)
    for (const std::string& w : wordsOf(d.text)) want[w]++;
  for (const json::Value& l : lines.items())
    if (const json::Value* text = l.findExact("text"))
      for (const std::string& w : wordsOf(text->asString())) got[w]++;
  for (const auto& [w, n] : want) {
    const int hit = std::min(n, got.count(w) ? got[w] : 0);
    t.words += n, t.exact += hit;
    if (isNumber(w)) t.numbers += n, t.numbers_exact += hit;
    for (int k = hit; k < n; ++k) t.missed_words.push_back(w);
  }
  for (const auto& [w, n] : got) {
    const int extra = anywhere.count(w) ? 0 : n - std::min(n, want.count(w) ? want[w] : 0);
    t.invented += extra;
    for (int k = 0; k < extra; ++k) t.invented_words.push_back(w);
  }
}

// Reads each drawn number again as desktop_read would: the band from its
// left edge to the window's right edge, enlarged three times.
void readNumbersEnlarged(const std::vector<Drawn>& drawn, const std::string& path, const Rect& area,
                         double scale, Tally& t) {
  for (const Drawn& d : drawn) {
    if (d.window.empty()) continue;
    for (const std::string& word : wordsOf(d.text)) {
      if (!isNumber(word)) continue;
      const double x = (d.frame.x - area.x) * scale, y = (d.frame.y - area.y) * scale;
      const double w = (d.window.maxX() - d.frame.x) * scale, h = d.frame.h * scale;
      auto read = json::parse(take(qv_ocr_region(path.c_str(), x, y, w, h, 3.0)));
      bool found = false;
      std::string seen;
      for (const json::Value& l : read.ok() ? read->items() : std::vector<json::Value>{}) {
        const std::string text = l.findExact("text")->asString();
        seen += (seen.empty() ? "" : " | ") + text;
        for (const std::string& got : wordsOf(text)) found = found || got == word;
      }
      t.enlarged++;
      if (found)
        t.enlarged_exact++;
      else
        t.enlarged_wrong.push_back(word + " -> \"" + seen + "\"");
    }
  }
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

void print(const std::string& what, const Tally& t) {
  std::printf(
      "  %-28s words %3d/%3d exact (%5.1f%%), numbers %2d/%2d, enlarged %2d/%2d, invented %d\n",
      what.c_str(), t.exact, t.words, t.words ? 100.0 * t.exact / t.words : 100.0, t.numbers_exact,
      t.numbers, t.enlarged_exact, t.enlarged, t.invented);
  if (!t.missed_words.empty()) std::printf("    missed: %s\n", joined(t.missed_words).c_str());
  if (!t.invented_words.empty())
    std::printf("    invented: %s\n", joined(t.invented_words).c_str());
  if (!t.enlarged_wrong.empty())
    std::printf("    enlarged: %s\n", joined(t.enlarged_wrong).c_str());
}

// One picture through the stand-in's capture and the bridge's reading.
Tally readPicture(platform::TestDesktop& desk, int window, const std::string& path) {
  json::Value ask = json::Value::ordered();
  ask.set("do", "capture").set("path", path);
  if (window) ask.set("window", int64_t(window));
  json::Value reply = desk.askValue(ask);
  Tally t;
  const json::Value* ok = reply.findExact("ok");
  if (!ok || !ok->asBool()) {
    std::printf("  capture of %d failed: %s\n", window, json::write(reply).c_str());
    return t;
  }
  const Picture p = *desk.picture(window);
  const std::vector<Drawn> drawn = visibleTexts(p, window == 0);
  auto lines = json::parse(take(qv_ocr(path.c_str())));
  if (lines.ok()) compare(drawn, everyWord(p), *lines, t);
  if (window) readNumbersEnlarged(drawn, path, p.screen, p.scale, t);
  return t;
}

Tally readScene(const std::string& name, platform::Scene scene, const std::string& folder_) {
  const std::string folder = folder_ + "/" + name;
  std::filesystem::create_directories(folder);
  std::vector<int> windows;
  for (const auto& app : scene.apps)
    for (const auto& w : app.windows)
      if (!w.minimised) windows.push_back(w.number);
  platform::TestDesktop desk(std::move(scene));
  std::printf("%s\n", name.c_str());
  Tally all;
  Tally whole = readPicture(desk, 0, folder + "/whole.png");
  print("whole screen", whole);
  all.add(whole);
  for (int n : windows) {
    Tally one = readPicture(desk, n, folder + "/window-" + std::to_string(n) + ".png");
    print("window " + std::to_string(n), one);
    all.add(one);
  }
  return all;
}

// ---- generated scenes ----

// Processor time of the whole process so far, in seconds.
double processorTime() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The figures of one language or kind at one size.
struct Cell {
  int words = 0, exact = 0, lines = 0, lost = 0;
  int numbers = 0, numbers_exact = 0, changed = 0, changed_sure = 0;
  std::vector<std::string> missed;  // "drawn -> read"
};

// The figures of one set of seeds at one scale.
struct Figures {
  std::map<std::string, std::map<double, Cell>> cells;  // kind, size
  int pictures = 0, invented = 0, tiny = 0;
  double processor = 0, wall = 0;  // seconds, reading alone
  std::vector<std::string> invented_words, tiny_words, changed_numbers;
};

// A word read, its box in global points, with its line's confidence.
struct ReadWord {
  std::string text;
  Rect box;
  double confidence = 0;
};

std::vector<ReadWord> wordsRead(const json::Value& lines, const Picture& p) {
  std::vector<ReadWord> out;
  for (const json::Value& l : lines.items()) {
    const json::Value* conf = l.findExact("confidence");
    const json::Value* words = l.findExact("words");
    if (!words) continue;
    for (const json::Value& w : words->items()) {
      const std::vector<json::Value>& b = w.findExact("box")->items();
      auto at = [&](size_t i) { return b[i].asDouble() / p.scale; };
      out.push_back({w.findExact("text")->asString(),
                     {p.screen.x + at(0), p.screen.y + at(1), at(2), at(3)},
                     conf ? conf->asDouble() : 0});
    }
  }
  return out;
}

bool inside(const Rect& r, double x, double y) {
  return x >= r.x && x < r.maxX() && y >= r.y && y < r.maxY();
}

// Whether a word holds a digit or a vulgar fraction: a number.
bool numeric(const std::string& w) {
  if (isNumber(w)) return true;
  for (const char* f :
       {"½", "⅓", "⅔", "¼", "¾", "⅕", "⅖", "⅗", "⅘", "⅙", "⅚", "⅐", "⅛", "⅜", "⅝", "⅞", "⅑", "⅒"})
    if (w.find(f) != std::string::npos) return true;
  return false;
}

// Less sure than this, a reading says it may be wrong.
constexpr double kSure = 0.5;

// One drawn line against the words read in its frame, left to right: the
// words read exactly (as multisets); the rest paired in order, a number of
// a line of numbers paired with another number read being a number
// changed.
void score(const bench::DrawnLine& line, const std::vector<const ReadWord*>& read, Figures& f) {
  if (line.kind == bench::kTiny) {
    f.tiny += int(read.size());
    for (const ReadWord* w : read) f.tiny_words.push_back(w->text);
    return;
  }
  Cell& c = f.cells[line.kind][line.size];
  c.lines++;
  if (read.empty()) c.lost++;
  const std::vector<std::string> drawn = wordsOf(line.text);
  std::vector<bool> used(read.size(), false);
  std::vector<std::string> unmatched;
  const bool numbers = line.kind == bench::kNumbers;
  for (const std::string& w : drawn) {
    const bool num = numbers && numeric(w);
    c.words++, c.numbers += num;
    size_t k = 0;
    while (k < read.size() && (used[k] || read[k]->text != w)) ++k;
    if (k < read.size()) {
      used[k] = true;
      c.exact++, c.numbers_exact += num;
    } else {
      unmatched.push_back(w);
    }
  }
  std::vector<const ReadWord*> left;
  for (size_t k = 0; k < read.size(); ++k)
    if (!used[k]) left.push_back(read[k]);
  for (size_t i = 0; i < unmatched.size(); ++i) {
    const ReadWord* other = i < left.size() ? left[i] : nullptr;
    c.missed.push_back(unmatched[i] + " -> " + (other ? other->text : "(nothing)"));
    if (!other || !numbers || !numeric(unmatched[i]) || !numeric(other->text)) continue;
    c.changed++;
    const bool sure = other->confidence >= kSure;
    c.changed_sure += sure;
    char note[256];
    std::snprintf(note, sizeof note, "%s -> %s (%.2f)", unmatched[i].c_str(), other->text.c_str(),
                  other->confidence);
    f.changed_numbers.push_back(note);
  }
}

// One picture of a generated scene (window 0: the whole screen): each word
// read given to the drawn line whose frame holds its middle; a word in no
// line is of the window's title or the menu bar, or invented.
void readGenerated(platform::TestDesktop& desk, const bench::GeneratedScene& g, int window,
                   const std::string& path, Figures& f) {
  json::Value ask = json::Value::ordered();
  ask.set("do", "capture").set("path", path);
  if (window) ask.set("window", int64_t(window));
  const json::Value reply = desk.askValue(ask);
  const json::Value* ok = reply.findExact("ok");
  if (!ok || !ok->asBool()) {
    std::printf("  capture of %d failed: %s\n", window, json::write(reply).c_str());
    return;
  }
  const Picture p = *desk.picture(window);
  const double cpu = processorTime();
  const auto start = std::chrono::steady_clock::now();
  auto lines = json::parse(take(qv_ocr(path.c_str())));
  f.processor += processorTime() - cpu;
  f.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.pictures++;
  if (!lines.ok()) return;
  std::vector<const bench::DrawnLine*> drawn;
  for (const bench::DrawnLine& l : g.lines)
    if (!window || l.window == window) drawn.push_back(&l);
  std::set<std::string> chrome;
  for (const std::string& t : p.menu_bar) chrome.insert(t);
  for (const Picture::Window& w : p.windows)
    for (const std::string& word : wordsOf(w.title)) chrome.insert(word);
  const std::vector<ReadWord> read = wordsRead(*lines, p);
  std::vector<std::vector<const ReadWord*>> per_line(drawn.size());
  for (const ReadWord& w : read) {
    const double x = w.box.x + w.box.w / 2, y = w.box.y + w.box.h / 2;
    size_t i = 0;
    while (i < drawn.size() && !inside(drawn[i]->frame, x, y)) ++i;
    if (i < drawn.size()) {
      per_line[i].push_back(&w);
    } else if (!chrome.count(w.text)) {
      f.invented++;
      f.invented_words.push_back(w.text);
    }
  }
  for (size_t i = 0; i < drawn.size(); ++i) {
    std::stable_sort(per_line[i].begin(), per_line[i].end(),
                     [](const ReadWord* a, const ReadWord* b) { return a->box.x < b->box.x; });
    score(*drawn[i], per_line[i], f);
  }
}

void readGeneratedScenes(uint64_t seed, double scale, const std::string& folder, Figures& f) {
  int n = 0;
  for (const bench::GeneratedScene& g : bench::generatedScenes(seed, scale)) {
    const std::string name = folder + "/seed-" + std::to_string(seed) + "-scale-" +
                             std::to_string(int(scale)) + "-" + std::to_string(n++);
    std::vector<int> windows;
    for (const auto& w : g.scene.apps[0].windows) windows.push_back(w.number);
    platform::TestDesktop desk(g.scene);
    if (bench::shortRun()) {  // one window shows the bench still runs, well within its bound
      readGenerated(desk, g, windows[0], name + "-window-" + std::to_string(windows[0]) + ".png",
                    f);
      return;
    }
    readGenerated(desk, g, 0, name + "-whole.png", f);
    // One window alone of each screen, in turn (each picture takes seconds).
    const int w = windows[size_t(n) % windows.size()];
    readGenerated(desk, g, w, name + "-window-" + std::to_string(w) + ".png", f);
  }
}

double percent(int part, int whole) { return whole ? 100.0 * part / whole : 100.0; }

// The figures of one set at one scale: per kind a row of sizes, each
// "exact/words"; then what no size shows.
void printFigures(const std::string& title, const Figures& f, bool with_misses) {
  std::printf("%s: %d pictures, processor %.0f ms a picture (wall %.0f ms)\n", title.c_str(),
              f.pictures, 1000 * f.processor / std::max(1, f.pictures),
              1000 * f.wall / std::max(1, f.pictures));
  std::printf("  %-12s", "words exact");
  for (double size : bench::lineSizes())
    if (size >= 4) std::printf(" %9.0fpt", size);
  std::printf("   lost lines\n");
  Cell numbers_big;  // numbers at 11 points and up
  int changed = 0, changed_sure = 0;
  for (const auto& [kind, sizes] : f.cells) {
    std::printf("  %-12s", kind.c_str());
    int lost = 0;
    for (double size : bench::lineSizes()) {
      if (size < 4) continue;
      auto it = sizes.find(size);
      if (it == sizes.end()) {
        std::printf(" %11s", "-");
        continue;
      }
      const Cell& c = it->second;
      char cell[32];
      std::snprintf(cell, sizeof cell, "%d/%d", c.exact, c.words);
      std::printf(" %11s", cell);
      lost += c.lost;
      changed += c.changed, changed_sure += c.changed_sure;
      if (size >= 11)
        numbers_big.numbers += c.numbers, numbers_big.numbers_exact += c.numbers_exact;
    }
    std::printf("   %d\n", lost);
  }
  // The languages' worst share of words exact, at 11 points and up and at 9.
  const std::vector<std::string> langs = bench::languages();
  for (const bool small : {false, true}) {
    double worst = 100;
    std::string where = "-";
    for (const auto& [kind, sizes] : f.cells) {
      if (std::find(langs.begin(), langs.end(), kind) == langs.end()) continue;
      Cell all;
      for (const auto& [size, c] : sizes)
        if ((size < 11) == small) all.words += c.words, all.exact += c.exact;
      if (all.words && percent(all.exact, all.words) < worst)
        worst = percent(all.exact, all.words), where = kind;
    }
    std::printf("  worst language %s: %.1f%% words exact (%s)\n",
                small ? "at 9 pt" : "at 11 pt and up", worst, where.c_str());
  }
  std::printf(
      "  numbers at 11 pt and up: %d/%d exact; numbers read as another number: %d "
      "(%d of them sure, confidence %.1f or more); invented words: %d; words read "
      "from text below 4 pt: %d\n",
      numbers_big.numbers_exact, numbers_big.numbers, changed, changed_sure, kSure, f.invented,
      f.tiny);
  if (!f.changed_numbers.empty())
    std::printf("    changed: %s\n", joined(f.changed_numbers).c_str());
  if (!f.invented_words.empty())
    std::printf("    invented: %s\n", joined(f.invented_words).c_str());
  if (!f.tiny_words.empty()) std::printf("    from tiny text: %s\n", joined(f.tiny_words).c_str());
  if (!with_misses) return;
  for (const auto& [kind, sizes] : f.cells)
    for (const auto& [size, c] : sizes)
      if (!c.missed.empty())
        std::printf("    %s %gpt: %s\n", kind.c_str(), size, joined(c.missed).c_str());
}

// The seeds tuned on, and those held out (whose figures are quoted).
const std::vector<uint64_t> kTuningSeeds = {1, 2};
const std::vector<uint64_t> kHeldOutSeeds = {1001, 1002};

void readAllGenerated(const std::string& folder, bool tuning, bool held_out) {
  const bool brief = bench::shortRun();
  for (const auto& [name, seeds] :
       {std::pair{"tuning seeds", kTuningSeeds}, std::pair{"held-out seeds", kHeldOutSeeds}}) {
    if (!(seeds == kTuningSeeds ? tuning : held_out)) continue;
    for (double scale : {1.0, 2.0}) {
      Figures f;
      for (uint64_t seed : seeds) {
        readGeneratedScenes(seed, scale, folder, f);
        if (brief) break;
      }
      printFigures(std::string("generated, ") + name + ", scale " + std::to_string(int(scale)), f,
                   seeds == kTuningSeeds);
      if (brief) break;
    }
    if (brief) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come: a run takes minutes
  std::vector<std::string> files;
  bool hand = true, generated = true, tuning = true, held_out = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--generated" || a == "--tuning" || a == "--held-out")
      hand = false, tuning = a != "--held-out", held_out = a != "--tuning";
    else if (a == "--hand")
      generated = false;
    else
      files.push_back(a), generated = false;
  }
  const bool builtin = hand && files.empty();
  if (builtin && !bench::shortRun())
    for (const auto& e : std::filesystem::directory_iterator(PALLIX_SCENES_DIR "/reading"))
      if (e.path().extension() == ".json") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  const std::string folder = std::filesystem::temp_directory_path() / "pallix-reading-bench";
  std::filesystem::create_directories(folder);
  if (hand) {
    Tally total;
    if (builtin) total.add(readScene("built-in", platform::defaultScene(), folder));
    for (const std::string& file : files) {
      auto scene = platform::loadScene(file);
      if (!scene.ok()) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), scene.error().message().c_str());
        return 1;
      }
      total.add(readScene(std::filesystem::path(file).stem(), std::move(scene).value(), folder));
    }
    std::printf(
        "all: words %d/%d exact (%.1f%%), missed %d, invented %d; numbers %d/%d exact; "
        "enlarged numbers %d/%d exact\n",
        total.exact, total.words, total.words ? 100.0 * total.exact / total.words : 100.0,
        total.words - total.exact, total.invented, total.numbers_exact, total.numbers,
        total.enlarged_exact, total.enlarged);
  }
  if (generated) readAllGenerated(folder, tuning, held_out);
  std::printf("(pictures kept in %s)\n", folder.c_str());
  return 0;
}
