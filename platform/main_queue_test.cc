/*
 * The tests run the loop either on the test's own thread or on a LoopThread. They check the order
 * of posted work and which thread runs it, and runSync both across threads and directly on the
 * loop thread. They also check that a failure passes back to runSync's caller, that timers run in
 * deadline order with cancelled ones skipped, and that a throwing task does not end the loop.
 */
#include "platform/main_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix::platform {
namespace {

using namespace std::chrono_literals;

// Runs a queue's loop on a thread of its own for the length of a test.
class LoopThread {
 public:
  // Returns once the loop runs, so the loop thread is the queue's main thread.
  explicit LoopThread(MainQueue& q) : q_(q), t_([&q] { q.run(); }) {
    std::promise<void> started;
    // run sets main_ before it takes its first task, so once this task has run the loop thread
    // answers onMainThread.
    q.post([&] { started.set_value(); });
    getWithin(started.get_future(), "the loop to run");
  }
  ~LoopThread() {
    // quit must come before the join, since without it run would wait on wake_ forever.
    q_.quit();
    joinWithin(t_, "the loop to quit");
  }

 private:
  MainQueue& q_;
  std::thread t_;
};

TEST(MainQueue, PostedWorkRunsInCallOrderOnTheLoopThread) {
  MainQueue q;
  std::vector<int> order;
  std::thread::id loop_id;
  std::atomic<bool> wrong_thread{false};
  for (int i = 0; i < 100; i++) {
    q.post([&, i] {
      if (loop_id == std::thread::id()) loop_id = std::this_thread::get_id();
      if (std::this_thread::get_id() != loop_id) wrong_thread = true;
      order.push_back(i);
    });
  }
  // Posted after the 100 tasks, so it runs only after all of them.
  q.post([&] { q.quit(); });
  std::thread loop([&] { q.run(); });
  std::thread::id loop_thread = loop.get_id();
  // Joining orders the loop's writes to order and loop_id before the checks below.
  joinWithin(loop, "the loop to run its work and quit");
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; i++) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(wrong_thread);
  EXPECT_EQ(loop_id, loop_thread);
}

TEST(MainQueue, RunSyncWaitsFromOtherThreadsAndRunsDirectlyOnTheLoop) {
  MainQueue q;
  LoopThread loop(q);
  std::thread::id ran_on;
  bool on_main_inside = false;
  q.runSync([&] {
    ran_on = std::this_thread::get_id();
    on_main_inside = q.onMainThread();
    // Nested runSync on the main thread must not deadlock.
    bool nested = false;
    // q.onMainThread() is true here, so this runs at once instead of posting and waiting on the
    // loop that is busy running this very task.
    q.runSync([&] { nested = true; });
    EXPECT_TRUE(nested);
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(on_main_inside);
  EXPECT_FALSE(q.onMainThread());
}

TEST(MainQueue, RunSyncPassesAFailureBackToTheCaller) {
  MainQueue q;
  LoopThread loop(q);
  // The exception caught on the loop thread is rethrown on this thread by runSync.
  EXPECT_THROW(q.runSync([] { throw std::runtime_error("no"); }), std::runtime_error);
  bool alive = false;
  q.runSync([&] { alive = true; });
  EXPECT_TRUE(alive);
}

TEST(MainQueue, TimersRunByDeadlineAndCancelledOnesNever) {
  MainQueue q;
  std::mutex mu;
  std::vector<std::string> seen;
  auto note = [&](const char* s) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(s);
  };
  q.after(30ms, [&] { note("late"); });
  q.after(5ms, [&] { note("early"); });
  auto gone = q.after(10ms, [&] { note("cancelled"); });
  q.cancel(gone);
  q.post([&] { note("posted"); });
  q.after(60ms, [&] { q.quit(); });
  // The first nextTask finds no deadline due and takes "posted"; then "early" runs at 5 ms, the
  // cancelled id's 10 ms entry is skipped, "late" runs at 30 ms and quit at 60 ms.
  q.run();  // this thread is the loop's main thread here
  EXPECT_EQ(seen, (std::vector<std::string>{"posted", "early", "late"}));
}

TEST(MainQueue, ATaskThatThrowsDoesNotStopTheLoop) {
  MainQueue q;
  bool after = false;
  q.post([] { throw std::runtime_error("bad task"); });
  q.post([&] { after = true; });
  q.post([&] { q.quit(); });
  q.run();
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace pallix::platform
