// The road of one big accessibility read, layer by layer: the bridge walks a
// tree of 3,000 elements into Tree nodes (`tree`, as qv_tree does), writes
// them as its JSON text (qv_json), the service copies the text out (goJSON),
// decodes its nodes (axNodesOf, as desktop_find does) and writes them again
// as an answer; desktop_tree's own answer passes the text on raw. Prints the
// median of each layer, its share and the whole; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bridge/answer.h"
#include "bridge/ax.h"
#include "bridge/fake_ax.h"
#include "common/json.h"
#include "service/native.h"
#include "service/tree.h"

using namespace pallix;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 200;

// One window of 3,000 elements: 50 groups of 59 controls, with the texts,
// values, frames and actions a real window has.
bridge::FakeAX bigTree() {
  bridge::FakeAX ax;
  using V = platform::AXValue;
  const int64_t window = ax.add(999, "AXWindow", {{"AXTitle", V(std::string("Ledger"))}});
  ax.nodes.erase(999);
  ax.node(0).attrs["AXWindows"] = platform::AXElements{ax.el(window)};
  int made = 1;
  for (int g = 0; made < 3000; ++g) {
    const int64_t group = ax.add(window, "AXGroup", {{"AXDescription", V("Section " + std::to_string(g))}});
    ++made;
    for (int c = 0; c < 59 && made < 3000; ++c, ++made) {
      const int64_t id = ax.add(group, c % 3 ? "AXStaticText" : "AXButton",
                                {{"AXTitle", V("Item " + std::to_string(c))},
                                 {"AXValue", V("value of row " + std::to_string(g * 100 + c))},
                                 {"AXEnabled", V(true)},
                                 {"AXPosition", V(platform::Point{10.0 + c, 40.0 + g})},
                                 {"AXSize", V(platform::Size{120, 22})}});
      if (c % 3 == 0) ax.node(id).actions = {"AXPress"};
    }
  }
  return ax;
}

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  bridge::FakeAX ax = bigTree();
  const char* names[] = {"bridge walk (tree)", "bridge JSON (qv_json)", "copy out (goJSON)",
                         "service decode (axNodesOf)", "service re-encode (answer)"};
  std::vector<std::vector<double>> layers(5);
  std::vector<double> whole;
  size_t nodes = 0, bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    auto t0 = clock_type::now();
    json::Value tree = bridge::tree(ax, bridge::FakeAX::kPid, -1, 25, 3000);
    auto t1 = clock_type::now();
    char* text = bridge::qv_json(tree);
    auto t2 = clock_type::now();
    std::string copied = goJSON(text);
    auto t3 = clock_type::now();
    std::vector<axNode> decoded = axNodesOf(copied);
    auto t4 = clock_type::now();
    json::Value list = json::Value::array();
    for (const axNode& n : decoded) list.push(n.value());
    json::Value answer = json::Value::map();
    answer.set("app", "Ledger").set("count", static_cast<int64_t>(decoded.size())).set("matches", std::move(list));
    std::string written = json::write(answer);
    auto t5 = clock_type::now();
    const auto stamps = {t0, t1, t2, t3, t4, t5};
    auto it = stamps.begin();
    for (size_t i = 0; i < 5; ++i, ++it) layers[i].push_back(ms(*(it + 1) - *it));
    whole.push_back(ms(t5 - t0));
    nodes = decoded.size();
    bytes = copied.size();
  }
  std::printf("accessibility read of %zu nodes (%zu bytes of JSON), median of %d runs\n", nodes, bytes, kRuns);
  double sum = 0;
  std::vector<double> medians;
  for (const auto& l : layers) sum += medians.emplace_back(median(l));
  for (size_t i = 0; i < 5; ++i)
    std::printf("  %-30s %7.3f ms  %5.1f%%\n", names[i], medians[i], 100 * medians[i] / sum);
  std::printf("  %-30s %7.3f ms  (goal: under 5 ms)\n", "whole road", median(whole));
  return 0;
}
