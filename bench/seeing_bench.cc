// The time of one whole desktop_screenshot on the simulated desktop, as the
// resident app takes it: bringing the app to the front, the window list, the
// `screencapture` stand-in drawing and writing the PNG, text recognition of
// the file and the answer (Base64 and JSON). Once for the whole 1440 x 900
// point screen (2880 x 1800 pixels) and once for one 900 x 600 point window.
// Prints the median of several runs and the median share of each step, and
// for capture and recognition their least time and the processor time they
// take on all threads (steadier than wall time while other work shares the
// machine). Asserts nothing about speed.
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) takes a few rounds.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "common/json.h"
#include "platform/testing/test_desktop.h"
#include "service/desk.h"
#include "service/tools/screenshot.h"

using namespace pallix;
using clock_type = std::chrono::steady_clock;

namespace {

const int kRuns = pallix::bench::rounds(7, 1);

// A screen of everyday text: a ledger window of rows in front of a notes
// window, both with a title and buttons. The ledger's balance changes
// between pictures, so no earlier reading could answer for a later one.
std::string scene() {
  std::string rows;
  for (int r = 0; r < 18; ++r) {
    std::string y = std::to_string(150 + 28 * r);
    rows += std::string(r ? "," : "") + R"({"text": "Invoice )" + std::to_string(4100 + r) +
            R"(", "frame": [140, )" + y + R"(, 200, 20]},)" + R"({"text": "Customer )" +
            std::to_string(r * 7) + R"(", "frame": [360, )" + y + R"(, 220, 20]},)" +
            R"({"text": ")" + std::to_string(120 + r * 13) + R"(.50 EUR", "frame": [640, )" + y +
            R"(, 160, 20]})";
  }
  return R"({"screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 850], "scale": 2}],
    "apps": [
      {"name": "Ledger", "bundle": "org.example.ledger", "pid": 601, "windows": [
        {"number": 21, "title": "Ledger", "frame": [100, 80, 900, 600],
         "children": [{"id": "export", "role": "AXButton", "title": "Export", "frame": [880, 100, 100, 24]},
                      {"id": "balance", "role": "AXStaticText", "value": "Balance 0", "frame": [140, 652, 300, 20]}],
         "drawn": [)" +
         rows + R"(]}]},
      {"name": "Notes", "bundle": "org.example.notes", "pid": 602, "windows": [
        {"number": 22, "title": "Notes", "frame": [700, 300, 600, 500],
         "drawn": [{"text": "Meeting on Thursday at ten", "frame": [720, 360, 400, 20]}]}]}],
    "active": 601})";
}

struct steps {
  double front = 0, windows = 0, capture = 0, recognition = 0, answer = 0, total = 0;
  // Processor time of the whole process (all its threads) in the two costly
  // steps: on a busy machine far steadier than their wall time.
  double capture_cpu = 0, recognition_cpu = 0;
};

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double processorMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Runs f and adds its time to `into` (and the process's processor time to
// `cpu` when given).
template <class F>
auto timed(double& into, F&& f, double* cpu = nullptr) {
  auto start = clock_type::now();
  const double start_cpu = processorMs();
  auto result = f();
  into += ms(clock_type::now() - start);
  if (cpu) *cpu += processorMs() - start_cpu;
  return result;
}

// The bridge with each step of a screenshot timed; bringing the app to the
// front is its reveal, activation, pause and app list.
struct measured : bridgeDesk {
  explicit measured(steps& into) : s(into) {}
  steps& s;
  void reveal(int64_t pid) override {
    timed(s.front, [&] {
      bridgeDesk::reveal(pid);
      return 0;
    });
  }
  void activate(int64_t pid) override {
    timed(s.front, [&] {
      bridgeDesk::activate(pid);
      return 0;
    });
  }
  void pause(std::chrono::milliseconds d) override {
    timed(s.front, [&] {
      bridgeDesk::pause(d);
      return 0;
    });
  }
  std::vector<desktopApp> apps() override {
    return timed(s.front, [&] { return bridgeDesk::apps(); });
  }
  std::string windows(int64_t pid) override {
    return timed(s.windows, [&] { return bridgeDesk::windows(pid); });
  }
  Result<RunResult> capture(const std::vector<std::string>& args) override {
    return timed(
        s.capture, [&] { return bridgeDesk::capture(args); }, &s.capture_cpu);
  }
  std::string ocr(const std::string& path) override {
    return timed(
        s.recognition, [&] { return bridgeDesk::ocr(path); }, &s.recognition_cpu);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void report(const char* what, const std::vector<steps>& runs) {
  std::vector<double> total, front, windows, capture, recognition, answer, other;
  std::vector<double> capture_ms, recognition_ms, capture_cpu, recognition_cpu;
  for (const steps& s : runs) {
    capture_ms.push_back(s.capture);
    recognition_ms.push_back(s.recognition);
    capture_cpu.push_back(s.capture_cpu);
    recognition_cpu.push_back(s.recognition_cpu);
    total.push_back(s.total);
    front.push_back(s.front / s.total);
    windows.push_back(s.windows / s.total);
    capture.push_back(s.capture / s.total);
    recognition.push_back(s.recognition / s.total);
    answer.push_back(s.answer / s.total);
    other.push_back((s.total - s.front - s.windows - s.capture - s.recognition - s.answer) /
                    s.total);
  }
  std::printf("%s: median %.0f ms over %zu runs (min %.0f, max %.0f)\n", what, median(total),
              runs.size(), *std::min_element(total.begin(), total.end()),
              *std::max_element(total.begin(), total.end()));
  std::printf(
      "  shares (medians): front %.0f%%, window list %.1f%%, capture %.0f%%, recognition %.0f%%, "
      "answer %.1f%%, the rest %.1f%%\n",
      100 * median(front), 100 * median(windows), 100 * median(capture), 100 * median(recognition),
      100 * median(answer), 100 * median(other));
  std::printf(
      "  capture %.0f ms (least %.0f), recognition %.0f ms (least %.0f); processor time of all "
      "threads: capture %.0f ms, recognition %.0f ms (medians)\n",
      median(capture_ms), *std::min_element(capture_ms.begin(), capture_ms.end()),
      median(recognition_ms), *std::min_element(recognition_ms.begin(), recognition_ms.end()),
      median(capture_cpu), median(recognition_cpu));
}

std::vector<steps> measure(platform::TestDesktop& desk, bool wholeScreen, size_t& lines) {
  static int balance = 0;
  std::vector<steps> runs;
  for (int i = 0; i < kRuns; ++i) {
    json::Value set = json::Value::ordered();
    set.set("do", "set").set("bundle", "org.example.ledger").set("id", "balance");
    set.set("value", "Balance " + std::to_string(++balance * 37));
    desk.askValue(set);
    steps s;
    measured timedBridge(s);
    shotReader reader(timedBridge);
    desktopApp app{"Ledger", "org.example.ledger", 601, true, ""};
    auto start = clock_type::now();
    auto shot = reader.look({"bench", "", "bench"}, app, wholeScreen);
    if (!shot.ok()) {
      std::fprintf(stderr, "the screenshot failed: %s\n", shot.error().message().c_str());
      std::exit(1);
    }
    std::string text = timed(s.answer, [&] { return json::write(shotAnswer(*shot)); });
    s.total = ms(clock_type::now() - start);
    lines = shot->lines.size();
    runs.push_back(s);
  }
  return runs;
}

}  // namespace

int main() {
  platform::TestDesktop desk(scene());
  size_t lines = 0;
  measure(desk, false, lines);  // warms the recogniser up
  auto whole = measure(desk, true, lines);
  report("desktop_screenshot, whole 1440 x 900 point screen", whole);
  std::printf("  %zu lines recognised\n", lines);
  auto window = measure(desk, false, lines);
  report("desktop_screenshot, one 900 x 600 point window", window);
  std::printf("  %zu lines recognised\n", lines);
  std::printf("(front includes the fixed 150 ms wait after bringing the app to the front)\n");
  return 0;
}
