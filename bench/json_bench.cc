// Our JSON reader and writer against nlohmann-json, in one run, on a tree
// result of about 2,000 nodes shaped like desktop_tree's: decoding the text,
// writing the decoded value back compact, and both in turn. Medians of 300
// rounds each, and our time as a share of nlohmann's (below 1: ours is
// faster). Prints figures; asserts nothing about speed.
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) takes a few rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_run.h"
#include "common/json.h"

using namespace pallix;
using clock_type = std::chrono::steady_clock;

namespace {

const int kRounds = pallix::bench::rounds(300, 10);

// One accessibility node with `depth` levels of children below it.
json::Value node(std::mt19937& rng, const std::string& path, int depth, int& count) {
  static const char* roles[] = {"AXButton", "AXStaticText", "AXTextField",
                                "AXGroup",  "AXRow",        "AXCell"};
  ++count;
  json::Value n = json::Value::ordered();
  n.set("path", path)
      .set("role", roles[rng() % 6])
      .set("title", "Item " + std::to_string(rng() % 1000));
  n.set("value",
        rng() % 3 ? std::string("text with \"quotes\" & <marks> ") + std::to_string(rng()) : "");
  n.set("enabled", rng() % 5 != 0).set("focused", false);
  n.set("frame",
        json::Value::array({static_cast<int64_t>(rng() % 1440), static_cast<int64_t>(rng() % 900),
                            12.5 + rng() % 300, 17.25 + rng() % 40}));
  n.set("actions", json::Value::array({"AXPress", "AXShowMenu"}));
  if (depth > 0) {
    json::Value children = json::Value::array();
    for (int i = 0; i < 6; ++i)
      children.push(node(rng, path + "/" + std::to_string(i), depth - 1, count));
    n.set("children", std::move(children));
  }
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median microseconds of each of the two over the rounds, taken in turn so
// that a change in the machine's load falls on both alike.
std::pair<double, double> timed(const std::function<void()>& ours,
                                const std::function<void()>& theirs) {
  std::vector<double> a, b;
  auto once = [](const std::function<void()>& work) {
    const auto start = clock_type::now();
    work();
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
  };
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(once(ours));
    b.push_back(once(theirs));
  }
  return {median(a), median(b)};
}

void row(const char* what, double ours, double theirs) {
  std::printf("  %-22s ours %9.1f us   nlohmann %9.1f us   ratio %.2f\n", what, ours, theirs,
              ours / theirs);
}

}  // namespace

int main() {
  std::mt19937 rng(42);
  int count = 0;
  json::Value root = json::Value::ordered();
  json::Value windows = json::Value::array();
  // One window of 1,555 nodes and two of 259: 2,073 nodes.
  for (int w = 0; w < 3; ++w) windows.push(node(rng, std::to_string(w), w == 0 ? 4 : 3, count));
  root.set("app", "Jotter").set("windows", std::move(windows)).set("truncated", false);
  const std::string text = json::write(root);
  std::printf("tree result: %d nodes, %zu bytes\n", count, text.size());

  // Both read the same text and write what they read with the members of
  // each object sorted (nlohmann::json keeps them in a sorted map; ours sorts
  // as it writes).
  auto ours = json::parse(text);
  nlohmann::json theirs = nlohmann::json::parse(text);
  if (!ours.ok()) return 1;
  size_t sink = 0;
  const auto decode = timed([&] { sink += json::parse(text)->size(); },
                            [&] { sink += nlohmann::json::parse(text).size(); });
  const auto encode =
      timed([&] { sink += json::write(*ours).size(); }, [&] { sink += theirs.dump().size(); });
  const auto both = timed([&] { sink += json::write(*json::parse(text)).size(); },
                          [&] { sink += nlohmann::json::parse(text).dump().size(); });
  std::printf("medians of %d rounds (ratio: ours / nlohmann):\n", kRounds);
  row("decode", decode.first, decode.second);
  row("encode (compact)", encode.first, encode.second);
  row("decode and re-encode", both.first, both.second);
  std::printf("(checksum %zu)\n", sink);
  return 0;
}
