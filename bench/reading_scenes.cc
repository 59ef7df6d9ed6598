// Generated reading scenes. Words come from /usr/share/hunspell (installed
// by scripts/setup); a dictionary's stems are words as a person writes them,
// and taking them uniformly gives a language's letters in their own
// proportions. Each line is measured in the system font so that it fits its
// frame whole.
#include "bench/reading_scenes.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "platform/canvas.h"

namespace pallix::bench {

namespace {

using platform::Rect;

// Pairs a language code, which keys the word lists and DrawnLine::kind, with the name of its
// hunspell dictionary.
struct Language {
  const char* code;
  const char* dictionary;  // in /usr/share/hunspell, without ".dic"
};

// Only languages whose dictionary yields at least one word reach wordLists(); the others are
// reported and left out.
constexpr Language kLanguages[] = {
    {"cs", "cs_CZ"}, {"de", "de_DE"}, {"en", "en_US"}, {"es", "es_ES"},
    {"fr", "fr"},    {"hu", "hu_HU"}, {"is", "is_IS"}, {"pl", "pl_PL"},
    {"pt", "pt_PT"}, {"ro", "ro_RO"}, {"tr", "tr_TR"}, {"vi", "vi_VN"},
};

constexpr const char* kDictionaries = "/usr/share/hunspell/";

// Reads a whole file as bytes; an unreadable file gives an empty string, which then yields no
// words.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text in UTF-8 from the dictionary's own encoding (its affix file's
// SET line).
std::string inUtf8(const std::string& text, const std::string& encoding) {
  // An unknown encoding gives empty text, so that language ends up with no words.
  if (encoding.empty() || encoding == "UTF-8") return text;
  iconv_t cd = iconv_open("UTF-8", encoding.c_str());
  if (cd == iconv_t(-1)) return {};
  // Room for each byte to grow to two in UTF-8, plus slack; out is then cut to the bytes iconv
  // wrote.
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size(), out_left = out.size();
  char* at = out.data();
  iconv(cd, &in, &in_left, &at, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}

// The first "SET " line names the encoding, with trailing spaces and a Windows "\r" trimmed; with
// no such line the text is taken as UTF-8.
std::string encodingOf(const std::string& affixes) {
  std::istringstream in(affixes);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("SET ", 0) == 0) {
      std::string e = line.substr(4);
      while (!e.empty() && std::isspace(static_cast<unsigned char>(e.back()))) e.pop_back();
      return e;
    }
  return "UTF-8";
}

// The code points of UTF-8 text; none when it is not UTF-8.
std::vector<char32_t> codePoints(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4; any other lead byte, or a sequence running past the end, makes the whole
    // string count as not UTF-8.
    const int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + size_t(n) > s.size()) return {};
    // The mask keeps the lead byte's payload bits, for example "é" = C3 A9: n = 2, 0xC3 & 0x1F =
    // 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    out.push_back(cp);
    i += size_t(n);
  }
  return out;
}

// A letter of the Latin script: A-Z, a-z, Latin-1's letters, Latin
// Extended A and B, and Latin Extended Additional (Vietnamese).
bool latinLetter(char32_t c) {
  // The Latin-1 range skips 0xD7 and 0xF7, which are × and ÷ rather than letters.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x1E00 && c <= 0x1EFF);
}

// A dictionary line's word (before its flags) when it is a word of 2 to 12
// Latin letters.
bool wordOf(const std::string& line, std::string& word) {
  // The stem ends at the first '/', tab or space, so "Haus/SEP" gives "Haus"; the 2 to 12 limit
  // counts code points, not bytes.
  word = line.substr(0, line.find_first_of("/\t "));
  const std::vector<char32_t> cps = codePoints(word);
  return cps.size() >= 2 && cps.size() <= 12 && std::all_of(cps.begin(), cps.end(), latinLetter);
}

std::vector<std::string> loadWords(const Language& l) {
  const std::string base = std::string(kDictionaries) + l.dictionary;
  const std::string text = inUtf8(slurp(base + ".dic"), encodingOf(slurp(base + ".aff")));
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string line, word;
  // A .dic file's first line is its entry count, not a word.
  std::getline(in, line);  // the count
  while (std::getline(in, line))
    if (wordOf(line, word)) words.push_back(word);
  // Sorting and removing duplicates lets each distinct stem be drawn with the same chance, whether
  // it appears once in the file or many times.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

const std::map<std::string, std::vector<std::string>>& wordLists() {
  // The lists are built once, on the first call, and are never freed; wordLists().at() throws
  // std::out_of_range for a language that was left out.
  static const auto* lists = [] {
    auto* m = new std::map<std::string, std::vector<std::string>>;
    for (const Language& l : kLanguages) {
      std::vector<std::string> words = loadWords(l);
      if (words.empty())
        std::fprintf(stderr, "no words for %s in %s%s.dic (scripts/setup installs them)\n", l.code,
                     kDictionaries, l.dictionary);
      else
        (*m)[l.code] = std::move(words);
    }
    return m;
  }();
  return *lists;
}

// ---- what a line says ----

using Random = std::mt19937_64;

// Both bounds are inclusive.
int pick(Random& r, int from, int to) { return std::uniform_int_distribution<int>(from, to)(r); }

// v must not be empty.
template <typename T>
const T& pickOf(Random& r, const std::vector<T>& v) {
  return v[size_t(pick(r, 0, int(v.size()) - 1))];
}

std::string digits(Random& r, int n) {
  // The first digit is 1 to 9, so there is no leading zero; n = 3 gives something like "407".
  std::string s(1, char('1' + pick(r, 0, 8)));
  while (int(s.size()) < n) s += char('0' + pick(r, 0, 9));
  return s;
}

std::string grouped(std::string s, char mark) {
  // Marks go in from the right every three digits: "1234567" becomes "1234,567" and then
  // "1,234,567".
  for (int at = int(s.size()) - 3; at > 0; at -= 3) s.insert(size_t(at), 1, mark);
  return s;
}

// 7 gives "07".
std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

const std::vector<std::string> kFractions = {"½", "⅓", "⅔", "¼", "¾", "⅕", "⅖", "⅗", "⅘",
                                             "⅙", "⅚", "⅐", "⅛", "⅜", "⅝", "⅞", "⅑", "⅒"};

// One number in one of the forms screens show.
std::string number(Random& r) {
  // Each of the 14 cases has the same chance; the default covers both 12 and 13, so amounts of
  // money come twice as often as any other form.
  switch (pick(r, 0, 13)) {
    case 0:
      return digits(r, pick(r, 1, 4));
    case 1:
      return grouped(digits(r, pick(r, 4, 7)), ',');
    case 2:
      return digits(r, pick(r, 1, 3)) + "." + digits(r, pick(r, 1, 3));
    case 3:
      return std::string(pick(r, 0, 1) ? "-" : "+") + "0.00" + digits(r, 1);
    case 4:
      return std::string(pick(r, 0, 1) ? "-" : "+") + digits(r, pick(r, 1, 3));
    case 5: {  // an exponent
      const std::string e = pick(r, 0, 1) ? "e" : "E";
      const std::string sign = pick(r, 0, 2) == 0 ? "" : pick(r, 0, 1) ? "-" : "+";
      return digits(r, 1) + (pick(r, 0, 1) ? "." + digits(r, 2) : "") + e + sign +
             digits(r, pick(r, 1, 2));
    }
    case 6:
      return pickOf(r, kFractions);
    case 7:
      return digits(r, 1) + pickOf(r, kFractions);
    case 8: {  // typed with a slash
      // The numerator is 1 to d - 1, so the fraction is always below one, for example "3/7".
      const int d = pick(r, 2, 16);
      return std::to_string(pick(r, 1, d - 1)) + "/" + std::to_string(d);
    }
    case 9: {  // a date
      // Days stop at 28, so every month gives a real date.
      const int y = pick(r, 1990, 2030), m = pick(r, 1, 12), d = pick(r, 1, 28);
      switch (pick(r, 0, 2)) {
        case 0:
          return std::to_string(y) + "-" + twoDigits(m) + "-" + twoDigits(d);
        case 1:
          return twoDigits(d) + "/" + twoDigits(m) + "/" + std::to_string(y);
        default:
          return twoDigits(d) + "." + twoDigits(m) + "." + std::to_string(y);
      }
    }
    case 10: {  // a time
      const std::string hm = std::to_string(pick(r, 0, 23)) + ":" + twoDigits(pick(r, 0, 59));
      return pick(r, 0, 1) ? hm : hm + ":" + twoDigits(pick(r, 0, 59));
    }
    case 11: {  // a percentage
      const std::string sign = pick(r, 0, 3) == 0 ? "-" : "";
      return sign + digits(r, pick(r, 1, 2)) + (pick(r, 0, 1) ? "." + digits(r, 1) : "") + "%";
    }
    default: {  // an amount of money
      const std::string amount = grouped(digits(r, pick(r, 1, 5)), ',') + "." + digits(r, 2);
      switch (pick(r, 0, 3)) {
        case 0:
          return "$" + amount;
        case 1:
          return "€" + amount;
        case 2:
          return "£" + amount;
        default:
          // Yen amounts have no decimal part.
          return "¥" + grouped(digits(r, pick(r, 2, 6)), ',');
      }
    }
  }
}

std::string capitalised(std::string w) {
  // Only ASCII letters change; the bytes of multibyte UTF-8 are all 0x80 or above and are left as
  // they are.
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = char(w[0] - 'a' + 'A');
  return w;
}

std::string lowered(std::string w) {
  for (char& c : w)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return w;
}

// A run of bars: I, l and 1 in any order.
std::string bars(Random& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "Il1"[pick(r, 0, 2)];
  return s;
}

// An English word of plain letters, for identifiers.
std::string plainWord(Random& r) {
  const std::vector<std::string>& en = wordLists().at("en");
  // Draws again until it gets an English word of at most 8 lowercase ASCII letters.
  for (;;) {
    const std::string& w = pickOf(r, en);
    if (w.size() <= 8 &&
        std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      return w;
  }
}

// An identifier as code names things: camel case, with runs of I, l and 1
// ("isIllegal", "allIDs", "fileId1", "Il1").
std::string identifier(Random& r) {
  // One time in four the identifier is a bare run of 2 to 4 bars.
  if (pick(r, 0, 3) == 0) return bars(r, pick(r, 2, 4));
  std::string id = lowered(plainWord(r));
  for (int parts = pick(r, 1, 2); parts > 0; --parts)
    id += pick(r, 0, 1) ? capitalised(plainWord(r)) : bars(r, pick(r, 1, 3));
  return id;
}

// A word of thin letters only.
std::string thinWord(Random& r) {
  static const std::string kThinLetters = "iIl1tfjr";
  std::string w;
  for (int n = pick(r, 2, 5); n > 0; --n)
    w += kThinLetters[size_t(pick(r, 0, int(kThinLetters.size()) - 1))];
  return w;
}

// Any kind that is not one of the four constants is taken as a language code; kTiny draws English
// words.
std::string wordOfKind(Random& r, const std::string& kind) {
  if (kind == kNumbers) return number(r);
  if (kind == kIdentifiers) return identifier(r);
  if (kind == kThin) return thinWord(r);
  if (kind == kTiny) return pickOf(r, wordLists().at("en"));
  return pickOf(r, wordLists().at(kind));
}

double widthOf(const std::string& text, double size) {
  return platform::measureText({{text, {size}, {}}}, 0, {}).w;
}

// ---- laying lines out in windows ----

constexpr double kScreenW = 1440, kScreenH = 900, kMenuBar = 25;
constexpr double kTitleBar = 28, kMargin = 20, kGap = 6;
constexpr int kWindowsPerScreen = 2;
// (1440 - 3 * 20) / 2 = 690 points per window, so text is 650 points wide.
constexpr double kWindowW = (kScreenW - 3 * kMargin) / kWindowsPerScreen;
constexpr double kTextW = kWindowW - 2 * kMargin;

// Up to five words of a kind that fit the width at size, at least one.
std::string lineOf(Random& r, const std::string& kind, double size) {
  std::string text;
  // most counts attempts, not words: a first word that is too wide alone is skipped but still uses
  // up an attempt.
  const int most = pick(r, 2, 5);
  for (int n = 0; n < most; ++n) {
    const std::string w = wordOfKind(r, kind);
    const std::string longer = text.empty() ? w : text + " " + w;
    // A word that would push the line past kTextW ends the line there.
    if (!text.empty() && widthOf(longer, size) > kTextW) break;
    if (text.empty() && widthOf(w, size) > kTextW) continue;  // try another first word
    text = longer;
  }
  // If every attempt failed, one English word is used without being measured.
  return text.empty() ? wordOfKind(r, kTiny) : text;
}

// Size 13 gives ceil(16.9) + 4 = 21 points; size 48 gives 63 + 4 = 67.
double lineHeight(double size) { return std::ceil(size * 1.3) + 4; }

struct Planned {
  std::string kind;
  double size;
  std::string text;
};

platform::SceneWindow window(int number, const std::string& title, const Rect& frame) {
  platform::SceneWindow w;
  w.number = number;
  w.title = title;
  w.frame = frame;
  return w;
}

}  // namespace

std::vector<std::string> languages() {
  std::vector<std::string> out;
  for (const auto& [code, words] : wordLists()) out.push_back(code);
  return out;
}

// The sizes 2 and 3 are below 4 and give kTiny lines only.
std::vector<double> lineSizes() { return {2, 3, 9, 11, 13, 17, 24, 36, 48}; }

std::vector<GeneratedScene> generatedScenes(uint64_t seed, double scale) {
  Random r(seed);
  std::vector<std::string> kinds = languages();
  // kNumbers appears twice, so numbers get two lines at each size.
  for (const char* k : {kNumbers, kNumbers, kIdentifiers, kThin}) kinds.push_back(k);
  std::vector<Planned> planned;
  for (const double size : lineSizes()) {
    // Each tiny size gets a single line. With 12 languages there are 16 kinds, so 7 * 16 + 2 = 114
    // lines in all.
    if (size < 4) {
      planned.push_back({kTiny, size, lineOf(r, kTiny, size)});
      continue;
    }
    for (const std::string& kind : kinds) planned.push_back({kind, size, lineOf(r, kind, size)});
  }
  // Shuffling with the same generator keeps the order of every draw fixed by the seed.
  std::shuffle(planned.begin(), planned.end(), r);

  std::vector<GeneratedScene> scenes;
  int number = 0;
  double y = 0;  // where the next line goes in the current window
  auto newWindow = [&] {
    // A new scene, meaning a new screen, starts when there is none yet or when the current one
    // already holds kWindowsPerScreen windows.
    if (scenes.empty() || scenes.back().scene.apps[0].windows.size() == kWindowsPerScreen) {
      GeneratedScene s;
      s.scene.screens = {
          {{0, 0, kScreenW, kScreenH}, {0, kMenuBar, kScreenW, kScreenH - kMenuBar}, scale}};
      platform::SceneApp app;
      app.name = "Reader";
      app.bundle = "org.pallix.sim.reader";
      app.pid = 900;
      s.scene.apps.push_back(std::move(app));
      s.scene.active_pid = 900;
      scenes.push_back(std::move(s));
    }
    auto& windows = scenes.back().scene.apps[0].windows;
    // Windows sit at x = 20 and x = 730.
    const double x = kMargin + double(windows.size()) * (kWindowW + kMargin);
    // 900 - 25 - 40 = 835 points, so a window's frame ends at 880.
    const double height = kScreenH - kMenuBar - 2 * kMargin;
    const std::string title = capitalised(plainWord(r)) + " " + plainWord(r);
    // Window numbers run from 1 across all scenes and never restart.
    windows.push_back(window(++number, title, {x, kMenuBar + kMargin, kWindowW, height}));
    // The first line starts below the title bar and a margin: 25 + 20 + 28 + 20 = 93.
    y = kMenuBar + kMargin + kTitleBar + kMargin;
  };
  newWindow();
  for (const Planned& p : planned) {
    const double h = lineHeight(p.size);
    // The pointer is fetched again after newWindow, because pushing onto the windows or scenes
    // vectors can move their elements.
    platform::SceneWindow* w = &scenes.back().scene.apps[0].windows.back();
    // A line must end at least kMargin above the window's bottom edge, here 860.
    if (y + h > w->frame.maxY() - kMargin) {
      newWindow();
      w = &scenes.back().scene.apps[0].windows.back();
    }
    const Rect frame{w->frame.x + kMargin, y, kTextW, h};
    platform::SceneElement e;
    e.role = "AXStaticText";
    e.value = p.text;
    e.frame = frame;
    e.font_size = p.size;
    w->children.push_back(std::move(e));
    // The drawn line records the same frame and window number as the element placed in the scene.
    scenes.back().lines.push_back({p.kind, p.size, p.text, frame, w->number});
    y += h + kGap;
  }
  return scenes;
}

}  // namespace pallix::bench
