// Pictures and words on the simulated desktop: rendering the desktop's
// picture and reading it back with text recognition, for a whole 1440 x 900
// point screen at scale 2 and for one 600 x 400 window. Google Benchmark
// runs each five times and prints the median (and mean, deviation); the
// last line gives the whole screen's recognition against the window's, the
// baseline measured in the same run. Asserts nothing. A short run
// (PALLIX_BENCH_SHORT) measures each once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "platform/render.h"
#include "platform/text_recognition.h"

using namespace pallix::platform;

namespace {

Picture::Item item(std::string role, std::string text, Rect frame, bool accent = false) {
  Picture::Item it;
  it.role = std::move(role);
  it.text = std::move(text);
  it.frame = frame;
  it.accent = accent;
  return it;
}

// A window at (x, y) of 600 x 400 points: a table of names and amounts, a
// paragraph, a field and two buttons.
Picture::Window window(double x, double y, const std::string& title) {
  Picture::Window w{{x, y, 600, 400}, title, {}};
  const char* names[] = {"Alice", "Bob", "Carla", "Dmitri", "Eve", "Farouk", "Gita", "Hans"};
  for (int i = 0; i < 8; ++i) {
    const double top = y + 50 + i * 24;
    w.items.push_back(item("AXCell", names[i], {x + 20, top, 160, 24}));
    w.items.push_back(item("AXCell", std::to_string(1000 + 137 * i), {x + 180, top, 120, 24}));
  }
  w.items.push_back(item("AXStaticText",
                         "The quick brown fox jumps over the lazy dog while the meeting runs late.",
                         {x + 20, y + 260, 560, 20}));
  w.items.push_back(item("AXTextField", "Invoice 2024-117", {x + 20, y + 300, 300, 24}));
  w.items.push_back(item("AXButton", "Cancel", {x + 380, y + 350, 90, 28}));
  w.items.push_back(item("AXButton", "Save", {x + 490, y + 350, 90, 28}, true));
  return w;
}

Picture screen() {
  Picture p;
  p.screen = {0, 0, 1440, 900};
  p.scale = 2;
  p.menu_bar = {"Ledger", "File", "Edit", "View", "Window", "Help"};
  p.windows = {window(40, 60, "Budget 2026"), window(700, 300, "Notes")};
  return p;
}

Picture oneWindow() {
  Picture p;
  p.screen = {0, 0, 600, 400};
  p.scale = 2;
  p.windows = {window(0, 0, "Budget 2026")};
  return p;
}

void renderPicture(benchmark::State& state, const Picture& p) {
  for (auto _ : state) benchmark::DoNotOptimize(render(p));
}

void recognise(benchmark::State& state, const Picture& p) {
  const Image image = render(p);
  (void)recognizeText(image, 1);  // the thread's engine is made outside the timing
  size_t lines = 0;
  for (auto _ : state) {
    auto r = recognizeText(image, 3);
    lines = r.ok() ? r->size() : 0;
  }
  state.counters["lines"] = double(lines);
}

void configure(benchmark::internal::Benchmark* b) {
  using pallix::bench::rounds;
  b->Unit(benchmark::kMillisecond)
      ->Repetitions(rounds(5, 1))
      ->ReportAggregatesOnly(true)
      ->Iterations(rounds(2, 1));
}

// The console's report, keeping each benchmark's median time (or its only
// time, when it ran once) for the closing line.
class MedianKeeper : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !medians_.count(r.run_name.function_name)))
        medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Milliseconds, or 0 when that benchmark did not run.
  double median(const std::string& name) const {
    auto it = medians_.find(name);
    return it == medians_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

BENCHMARK_CAPTURE(renderPicture, window_600x400, oneWindow())->Apply(configure);
BENCHMARK_CAPTURE(renderPicture, screen_1440x900, screen())->Apply(configure);
BENCHMARK_CAPTURE(recognise, window_600x400, oneWindow())->Apply(configure);
BENCHMARK_CAPTURE(recognise, screen_1440x900, screen())->Apply(configure);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianKeeper report;
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  const double screen = report.median("recognise/screen_1440x900");
  const double window = report.median("recognise/window_600x400");
  if (screen > 0 && window > 0)
    std::printf("recognition, whole screen against one window: %.1f ms / %.1f ms = %.2fx\n", screen,
                window, screen / window);
  return 0;
}
