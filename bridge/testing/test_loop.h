// Test support for the bridge: the process's main queue runs on a thread of
// the test binary (its "main thread"), simulated desktops from scene text are
// installed on it, and the three callbacks (defined in interface_test.cc)
// are recorded here.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/testing/bounded_wait.h"
#include "platform/main_queue.h"
#include "platform/testing/test_desktop.h"

namespace pallix::testing {

// What the callbacks received, and on which thread.
struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, std::string>> answers;
  int pallix_stops = 0;
  int pill_stops = 0;
  std::atomic<bool> off_main{false};  // a callback came on a thread other than the loop's
};
inline Calls calls;

inline void noteThread() {
  if (!platform::mainQueue().onMainThread()) calls.off_main = true;
}

inline std::thread loop;

class LoopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    loop = std::thread([] { platform::mainQueue().run(); });
    std::promise<void> started;
    platform::mainQueue().post([&] { started.set_value(); });
    getWithin(started.get_future(), "the main queue to run");
  }
  void TearDown() override {
    platform::mainQueue().quit();
    joinWithin(loop, "the main queue to quit");
  }
};
inline const auto* loopEnvironment = ::testing::AddGlobalTestEnvironment(new LoopEnvironment);

inline platform::SceneDesktop install(const char* scene_text) {
  return platform::installScene(scene_text);
}

// Waits for the main queue to run everything queued so far.
inline void drain() {
  platform::mainQueue().runSync([] {});
}

// Waits (at most 10 s) until the callbacks have given n answers in all.
inline std::vector<std::pair<int, std::string>> answersAfter(size_t n) {
  std::unique_lock<std::mutex> lock(calls.mu);
  calls.cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.answers.size() >= n; });
  return calls.answers;
}

inline size_t answerCount() {
  std::lock_guard<std::mutex> lock(calls.mu);
  return calls.answers.size();
}

inline std::pair<int, int> stopCounts() {
  std::lock_guard<std::mutex> lock(calls.mu);
  return {calls.pallix_stops, calls.pill_stops};
}

}  // namespace pallix::testing
