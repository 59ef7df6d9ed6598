// The cost of the two files every consent decision touches, in one run:
//  (a) the action log: 64 threads each appending 2,000 entries through
//      actionLog (the file kept open while it stays the same file), against
//      the same appends opening, writing and closing the file per entry (and
//      making sure of the folder first) under one lock;
//  (b) the "ask_before_reading" setting: asksBeforeReading (read again only
//      when the file changed), against reading and decoding the file on
//      every call.
// Medians of 5 rounds and their ratio; every line is checked to be whole.
// Prints figures; asserts nothing about speed.
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) takes a few rounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "common/clock.h"
#include "common/fd.h"
#include "common/json.h"
#include "common/testing/test_state.h"
#include "service/oversight/action_log.h"
#include "service/paths.h"

using namespace pallix;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 64;
const int kEntries = pallix::bench::rounds(2000, 50);
const int kRounds = pallix::bench::rounds(5, 1);
const int kSettingsCalls = pallix::bench::rounds(200000, 2000);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The former way: every entry opens the file and closes it again.
class openEachLine {
 public:
  explicit openEachLine(std::string dir) : dir_(std::move(dir)) {}
  void writeLog(logEntry entry) {
    const std::string line = logLine(entry) + "\n";
    const std::string path = dir_ + "/pallix-log.jsonl";
    std::lock_guard lock(mu_);
    (void)makePrivateDirs(dir_);  // a failure shows in the open that follows
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.valid()) [[maybe_unused]]
      auto n = ::write(fd.get(), line.data(), line.size());
  }

 private:
  std::string dir_;
  std::mutex mu_;
};

// Seconds for 64 threads to write their entries; checks every line.
template <class Log>
double appendAll(Log& log, const std::string& dir) {
  std::filesystem::remove(dir + "/pallix-log.jsonl");
  const auto start = clock_type::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i)
        log.writeLog({"", "client " + std::to_string(t), "desktop_type", "Notes", "Type in Notes",
                      "allowed", "grant"});
    });
  }
  for (auto& th : threads) th.join();
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  std::ifstream in(dir + "/pallix-log.jsonl");
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) {
    if (!json::parse(l).ok()) {
      std::fprintf(stderr, "a line is not whole: %s\n", l.c_str());
      std::exit(1);
    }
  }
  if (lines != kThreads * kEntries) {
    std::fprintf(stderr, "%d lines, not %d\n", lines, kThreads * kEntries);
    std::exit(1);
  }
  return seconds;
}

double uncachedSettings(const std::string& path) {
  int asks = 0;
  const auto start = clock_type::now();
  for (int i = 0; i < kSettingsCalls; ++i) {
    auto content = readFile(path);
    auto value = json::parse(*content);
    Settings s;
    json::Fields(*value, *content).boolean("ask_before_reading", s.AskBeforeReading);
    asks += s.AskBeforeReading.value_or(true);
  }
  if (asks != 0) std::exit(1);
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double cachedSettings() {
  int asks = 0;
  const auto start = clock_type::now();
  for (int i = 0; i < kSettingsCalls; ++i) asks += asksBeforeReading();
  if (asks != 0) std::exit(1);
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main() {
  TempState state;
  if (makePrivateDirs(state.dir)) return 1;

  FakeClock clock;
  actionLog kept(
      clock, [&] { return state.dir; }, [](const std::string&) {});
  openEachLine reopened(state.dir);
  std::vector<double> keptS, reopenedS;
  for (int r = 0; r < kRounds; ++r) {
    reopenedS.push_back(appendAll(reopened, state.dir));
    keptS.push_back(appendAll(kept, state.dir));
  }
  const double total = kThreads * kEntries;
  std::printf("action log, %d threads x %d entries (median of %d):\n", kThreads, kEntries, kRounds);
  std::printf("  open, write, close per entry: %8.0f entries/s\n", total / median(reopenedS));
  std::printf("  kept open (actionLog):        %8.0f entries/s\n", total / median(keptS));
  std::printf("  gain: %.2fx\n", median(reopenedS) / median(keptS));

  // A settled settings file, changed a minute ago.
  const std::string path = state.dir + "/pallix-settings.json";
  std::ofstream(path) << R"({"ask_before_reading": false})";
  const timespec minuteAgo{std::time(nullptr) - 60, 0};
  const timespec times[2] = {minuteAgo, minuteAgo};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  std::vector<double> readS, cachedS;
  for (int r = 0; r < kRounds; ++r) {
    readS.push_back(uncachedSettings(path));
    cachedS.push_back(cachedSettings());
  }
  std::printf("settings, %d calls (median of %d):\n", kSettingsCalls, kRounds);
  std::printf("  read and decoded every call: %8.2f us/call\n",
              median(readS) / kSettingsCalls * 1e6);
  std::printf("  read when changed:           %8.2f us/call\n",
              median(cachedS) / kSettingsCalls * 1e6);
  std::printf("  gain: %.2fx\n", median(readS) / median(cachedS));
  return 0;
}
