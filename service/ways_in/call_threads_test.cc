#include "service/ways_in/call_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

template <class F>
bool within(std::chrono::milliseconds limit, F done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// However many tasks wait, the next one is run at once.
TEST(CallThreads, AWaitingTaskNeverHoldsUpAnother) {
  callThreads threads;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> waiting{0};
  for (int i = 0; i < 50; ++i)
    threads.run([&, released] {
      ++waiting;
      released.wait();
    });
  std::promise<void> ran;
  threads.run([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return waiting == 50; }));
  EXPECT_GE(threads.threads(), 51u);
  release.set_value();
}

// Tasks one after another are carried by the threads already there, and
// threads without work end after the time they are kept.
TEST(CallThreads, ThreadsAreReusedAndEndWhenIdle) {
  callThreads threads(std::chrono::milliseconds(100));
  for (int i = 0; i < 200; ++i) {
    std::promise<void> done;
    threads.run([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(kWaitLimit), std::future_status::ready);
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return threads.free() == 1; }));
  }
  EXPECT_EQ(threads.threads(), 1u);  // the one that ran them all
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return threads.threads() == 0; }));
  // And a task after that starts a thread again.
  std::promise<void> again;
  threads.run([&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(kWaitLimit), std::future_status::ready);
}

TEST(CallThreads, TheEndWaitsForEveryTaskHandedIn) {
  std::atomic<int> finished{0};
  {
    callThreads threads;
    std::vector<std::thread> handing;
    for (int h = 0; h < 4; ++h)
      handing.emplace_back([&] {
        for (int i = 0; i < 100; ++i)
          threads.run([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++finished;
          });
      });
    joinWithin(handing, "the handing threads");
  }
  EXPECT_EQ(finished, 400);
}

}  // namespace
}  // namespace pallix
