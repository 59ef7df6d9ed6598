// The script check's cost against the script's length: scripts of the worst
// shapes (a command repeated on one line, deep parentheses, a long text and
// comments, many tell blocks, the additions' words the app's own terms
// excuse), each checked beside a plain script of the same length in the same
// run. A check in time linear in the length keeps every ratio small. The
// median of 3 rounds each, and the most memory the check held at once (the
// bench counts what operator new hands out), beside the script's own
// length, and the longest stretch between two questions to Stop; prints figures and asserts nothing
// about speed or memory, but fails when a shape is not answered as it must be (so a short run shows
// that the shapes still mean what they say).
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) takes 256 KiB scripts.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "service/tools/script_check.h"

using namespace pallix;
using clock_type = std::chrono::steady_clock;

namespace {

// The bytes operator new has handed out and not yet taken back, and the most
// of them since the last reset.
std::atomic<size_t> heldBytes{0};
std::atomic<size_t> peakBytes{0};

void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  const size_t now = heldBytes += malloc_usable_size(p);
  for (size_t peak = peakBytes; now > peak && !peakBytes.compare_exchange_weak(peak, now);) {
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  heldBytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

const size_t kLength = pallix::bench::shortRun() ? 256 << 10 : 8 << 20;
const int kRounds = pallix::bench::rounds(3, 1);

// `unit` repeated up to the length, between `head` and `tail`.
std::string filled(const std::string& head, const std::string& unit, const std::string& tail) {
  std::string s = head;
  while (s.size() + unit.size() + tail.size() <= kLength) s += unit;
  return s + tail;
}

// As many `open` as `close`, one inside the other.
std::string nested(const std::string& open, const std::string& close) {
  const size_t n = kLength / (open.size() + close.size());
  std::string s;
  for (size_t i = 0; i < n; ++i) s += open;
  for (size_t i = 0; i < n; ++i) s += close;
  return s;
}

// Distinct names, "v1, v2, ...", between `head` and `tail`, up to
// the length.
std::string distinctNames(const std::string& head, const std::string& tail) {
  std::string s = head;
  // Appended piece by piece: g++ 12 at -O3 takes "v" + std::to_string(i)
  // for an overlapping copy (-Werror=restrict).
  for (size_t i = 1; s.size() + tail.size() + 12 <= kLength; ++i) {
    s += 'v';
    s += std::to_string(i);
    s += ", ";
  }
  return s + "v0" + tail;
}

// An app with Mail's read status, which excuses the additions' read.
termTable mailTerms() {
  termTable t;
  t.add("read status", 0);
  t.add("message", 0);
  return t;
}

struct shape {
  const char* name;
  std::string script;
  bool refused;  // what the check must answer
};

struct measure {
  double seconds = 0;     // the median
  size_t peakBytes = 0;   // the most held at once during a check, above what was held before it
  double longestGap = 0;  // seconds between two questions to Stop (or the start or end)
  bool refused = false;
};

measure check(const std::string& script) {
  measure m;
  std::vector<double> runs;
  runs.reserve(kRounds);
  for (int r = 0; r < kRounds; ++r) {
    const size_t before = heldBytes;
    peakBytes = before;
    const auto began = clock_type::now();
    auto asked = began;
    const auto since = [&] {
      const auto now = clock_type::now();
      m.longestGap = std::max(m.longestGap, std::chrono::duration<double>(now - asked).count());
      asked = now;
    };
    m.refused = static_cast<bool>(checkScript(script, mailTerms, [&] {
      since();
      return false;
    }));
    since();
    runs.push_back(std::chrono::duration<double>(clock_type::now() - began).count());
    m.peakBytes = std::max(m.peakBytes, peakBytes - before);
  }
  std::sort(runs.begin(), runs.end());
  m.seconds = runs[runs.size() / 2];
  return m;
}

}  // namespace

int main() {
  compileScriptRules();
  const std::vector<shape> shapes = {
      {"plain: set x to name of note 1, lines", filled("", "set x to name of note 1\n", ""), false},
      {"write ( repeated on one line", filled("", "write (", ""), true},
      {"beep ( repeated on one line", filled("", "beep (", ""), false},
      {"deep parentheses", "return " + nested("(", ")"), false},
      {"one long text", filled("return \"", "a", "\""), false},
      {"block comments", filled("", "(* a comment *) ", "return 1"), false},
      {"line comments", filled("", "-- a comment\n", "return 1"), false},
      {"tell blocks", filled("", "tell note 1\nset x to 1\nend tell\n", ""), false},
      {"nested tell blocks", nested("tell note 1\n", "end tell\n"), false},
      {"script ( repeated on one line", filled("", "script (", ""), true},
      {"set eof of ( repeated on one line", filled("", "set eof of (", ""), false},
      {"get read status of, the app's own, on one line",
       filled("", "get read status of message 1 & ", "1"), false},
      {"nested lists on one line", filled("set {a, ", "{a, ", ""), false},
      {"the and application repeated", filled("", "application the the ", ""), false},
      {"set of distinct variables on one line", distinctNames("set {", "} to x"), false},
  };
  const double plain = check(shapes.front().script).seconds;
  std::printf(
      "script check, %zu-byte scripts, median of %d rounds; peak: the most memory held at\n"
      "once during a check, in MiB and in times the script's length; stop: the longest\n"
      "stretch without a question to Stop\n",
      kLength, kRounds);
  int wrong = 0;
  for (const shape& s : shapes) {
    const measure m = check(s.script);
    const double mib = static_cast<double>(m.peakBytes) / (1 << 20);
    std::printf("  %-52s %8.3f s  %5.2fx plain  peak %7.1f MiB %5.1fx  stop %5.3f s%s\n", s.name,
                m.seconds, m.seconds / plain, mib,
                static_cast<double>(m.peakBytes) / static_cast<double>(s.script.size()),
                m.longestGap, m.refused == s.refused ? "" : "  WRONG ANSWER");
    wrong += m.refused != s.refused;
  }
  return wrong == 0 ? 0 : 1;
}
