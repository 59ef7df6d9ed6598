// How well the screen is read: for each scene (the built-in one and those in
// platform/scenes/reading), pictures of the whole screen and of every window
// taken by the `screencapture` stand-in's road and read as the bridge reads
// them. Every word drawn and not hidden by a window in front is compared
// with the words read: the share read exactly, the words missed and the
// words invented (read where nothing of the kind is drawn). Every number
// drawn in a window is also read again the way desktop_read does, its row
// enlarged three times. Prints the figures and the words that went wrong.
//
//   pallix_reading_bench [scene.json ...]   (default: all of the above)
//
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) reads the built-in
// scene alone.
#include <algorithm>
#include <cctype>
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.push_back(argv[i]);
  const bool builtin = files.empty();
  if (files.empty() && !bench::shortRun())
    for (const auto& e : std::filesystem::directory_iterator(PALLIX_SCENES_DIR "/reading"))
      if (e.path().extension() == ".json") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  const std::string folder = std::filesystem::temp_directory_path() / "pallix-reading-bench";
  std::filesystem::create_directories(folder);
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
  std::printf("(pictures kept in %s)\n", folder.c_str());
  return 0;
}
