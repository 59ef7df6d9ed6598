#include "common/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

TEST(Workers, RunEveryTaskInOrderWithinTheBound) {
  struct Case {
    std::size_t most;
    int tasks;
  } cases[] = {{1, 50}, {3, 60}, {16, 8}};
  for (const Case& c : cases) {
    std::mutex mu;
    std::vector<int> started;
    std::atomic<int> running{0}, most{0};
    {
      Workers workers(c.most);
      for (int i = 0; i < c.tasks; ++i) {
        ASSERT_FALSE(workers.submit([&, i] {
          {
            std::lock_guard lock(mu);
            started.push_back(i);
          }
          int now = ++running;
          for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          --running;
        }));
      }
      callWithin("the tasks to be done", [&] { workers.wait(); });
      EXPECT_EQ(running, 0);
    }
    ASSERT_EQ(started.size(), static_cast<std::size_t>(c.tasks)) << c.most;
    // One worker shows the queue's order; several pop in that order but may
    // record out of it.
    if (c.most == 1) {
      for (int i = 0; i < c.tasks; ++i) EXPECT_EQ(started[i], i);
    }
    EXPECT_LE(most, static_cast<int>(c.most));
  }
}

TEST(Workers, AThreadThatCannotStartFailsTheTaskOnlyWhenNoWorkerIsLeft) {
  // No thread at all: the task is refused and never runs.
  std::atomic<int> ran{0};
  Workers none(4, [](std::function<void()>) { return Error("no thread could be started: again"); });
  Error e = none.submit([&] { ++ran; });
  EXPECT_EQ(e.message(), "no thread could be started: again");
  callWithin("an empty queue", [&] { none.wait(); });  // nothing is left queued
  EXPECT_EQ(ran, 0);

  // One thread, then refusals: the running worker takes the later tasks.
  std::atomic<bool> release{false};
  std::atomic<int> starts{0};
  Workers one(4, [&](std::function<void()> body) {
    if (starts++ > 0) return Error("no thread could be started: again");
    return Workers::detachedThread(std::move(body));
  });
  EXPECT_FALSE(one.submit([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++ran;
  }));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(one.submit([&] { ++ran; }));
  release = true;
  callWithin("the one worker's tasks to be done", [&] { one.wait(); });
  EXPECT_EQ(ran, 4);
}

}  // namespace
}  // namespace pallix

namespace pallix {
namespace {

// A worker kept after its work takes the next task instead of a new thread,
// and the end does not wait out the time it is kept.
TEST(Workers, AKeptWorkerTakesTheNextTaskAndEndsWithTheWait) {
  std::atomic<int> started{0};
  auto counting = [&](std::function<void()> body) {
    ++started;
    return Workers::detachedThread(std::move(body));
  };
  Workers workers(4, counting, std::chrono::seconds(30));
  for (int i = 0; i < 20; ++i) {
    std::promise<void> done;
    ASSERT_FALSE(workers.submit([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Without keeping, every task would have started a thread of its own.
  EXPECT_LE(started, 4);
  const auto start = std::chrono::steady_clock::now();
  callWithin("the kept worker to end", [&] { workers.wait(); });
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pallix
