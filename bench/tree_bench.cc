// The road of one big accessibility read, layer by layer, on the simulated
// desktop: the bridge walks an app of 3,000 elements into the facts of their
// Tree nodes and writes them as its malloc'ed JSON text (treeText, what
// qv_tree answers), the service copies the text out (goJSON), decodes its
// nodes (axNodesOf, as desktop_find and desktop_act do) and the resident app
// writes desktop_tree's answer, which holds the text raw. Prints the median of each layer over 200
// reads, its share and the whole road; asserts nothing. A short run (PALLIX_BENCH_SHORT, see
// bench_run.h) takes a few rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "bridge/answer.h"
#include "bridge/ax.h"
#include "common/json.h"
#include "platform/ax.h"
#include "platform/testing/test_desktop.h"
#include "service/native.h"
#include "service/tools/tree.h"

using namespace pallix;
using clock_type = std::chrono::steady_clock;

namespace {

const int kRuns = pallix::bench::rounds(200, 5);
constexpr int kPid = 701;

// One window of 3,000 elements: groups of 59 controls with the texts,
// values, frames and actions a real window has.
std::string bigScene() {
  std::string groups;
  int made = 1;
  for (int g = 0; made < 3000; ++g) {
    std::string controls;
    ++made;
    for (int c = 0; c < 59 && made < 3000; ++c, ++made) {
      if (!controls.empty()) controls += ",";
      const std::string n = std::to_string(g * 100 + c);
      controls += std::string(R"({"role": ")") + (c % 3 ? "AXStaticText" : "AXButton") +
                  R"(", "title": "Item )" + n + R"(", "value": "value of row )" + n +
                  R"(", "frame": [)" + std::to_string(10 + c) + ", " + std::to_string(40 + g) +
                  R"(, 120, 22])" + (c % 3 ? "" : R"(, "actions": ["AXPress"])") + "}";
    }
    if (!groups.empty()) groups += ",";
    groups += R"({"role": "AXGroup", "description": "Section )" + std::to_string(g) +
              R"(", "children": [)" + controls + "]}";
  }
  return R"({"apps": [{"name": "Ledger", "bundle": "org.pallix.bench.ledger", "pid": )" +
         std::to_string(kPid) +
         R"(, "windows": [{"number": 1, "title": "Ledger", "frame": [0, 30, 1200, 800], "children": [)" +
         groups + "]}]}], \"active\": " + std::to_string(kPid) + "}";
}

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  platform::TestDesktop desk(bigScene());
  const char* names[] = {"bridge walk (tree)", "bridge JSON (treeText)", "copy out (goJSON)",
                         "service decode (axNodesOf)", "service re-encode (answer)"};
  std::vector<std::vector<double>> layers(5);
  std::vector<double> whole;
  size_t nodes = 0, bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = clock_type::now();
    bridge::TreeFacts tree = bridge::tree(platform::accessibility(), kPid, -1, 25, 3000);
    auto t1 = clock_type::now();
    char* text = bridge::qvAnswer(bridge::treeText(tree));
    auto t2 = clock_type::now();
    std::string copied = goJSON(text);
    auto t3 = clock_type::now();
    std::vector<axNode> decoded = axNodesOf(copied);
    auto t4 = clock_type::now();
    auto raw = json::Value::raw(copied);
    json::Value answer = json::Value::map();
    answer.set("ok", true).set("result", raw.ok() ? std::move(raw).value() : json::Value());
    std::string written = json::write(answer);
    auto t5 = clock_type::now();
    const clock_type::time_point stamps[] = {t0, t1, t2, t3, t4, t5};
    for (size_t i = 0; i < 5; ++i) layers[i].push_back(ms(stamps[i + 1] - stamps[i]));
    whole.push_back(ms(t5 - t0));
    nodes = decoded.size();
    bytes = written.size();
  }
  std::printf("accessibility read of %zu nodes (%zu bytes answered), median of %d runs\n", nodes,
              bytes, kRuns);
  double sum = 0;
  std::vector<double> medians;
  for (const auto& l : layers) sum += medians.emplace_back(median(l));
  for (size_t i = 0; i < 5; ++i)
    std::printf("  %-30s %7.3f ms  %5.1f%%\n", names[i], medians[i], 100 * medians[i] / sum);
  std::printf("  %-30s %7.3f ms  (goal: under 5 ms)\n", "whole road", median(whole));
  return 0;
}
