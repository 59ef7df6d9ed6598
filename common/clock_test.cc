/*
 * Tests the clock pair. A FakeClock moves only through advance(), and its waitUntil ends either
 * when the predicate holds or when advanced time reaches the deadline. The real clock truly sleeps
 * until its deadline. Waiting threads are joined within a bound, so a fault fails the test instead
 * of hanging it.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, MovesOnlyWhenAdvanced) {
  FakeClock clock;
  const auto wall = clock.now();
  const auto steady = clock.steady();
  EXPECT_EQ(clock.now(), wall);
  clock.advance(90s);
  EXPECT_EQ(clock.now() - wall, 90s);
  EXPECT_EQ(clock.steady() - steady, 90s);
}

TEST(FakeClock, TimedWaitEndsWhenTimeIsAdvancedPastTheDeadline) {
  FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  std::optional<bool> result;
  const auto deadline = clock.steady() + 900s;
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    result = clock.waitUntil(lock, cv, deadline, [&] { return answered; });
  });
  // 899s leaves the wait one second short, and the 5ms of real sleep gives the waiter several
  // one-millisecond polls in which to show it does not end early.
  clock.advance(899s);
  std::this_thread::sleep_for(5ms);
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(result.has_value());  // not due yet
  }
  // The last second makes steady() equal to the deadline, which counts as reached (>=), so
  // waitUntil answers false because nothing was answered.
  clock.advance(1s);
  joinWithin(waiter, "the timed wait to end");
  EXPECT_EQ(result, false);
}

TEST(FakeClock, TimedWaitEndsWhenReady) {
  FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false;
  bool result = false;
  std::thread waiter([&] {
    std::unique_lock lock(mu);
    result = clock.waitUntil(lock, cv, clock.steady() + 900s, [&] { return answered; });
  });
  {
    std::lock_guard lock(mu);
    answered = true;
  }
  cv.notify_all();
  joinWithin(waiter, "the timed wait to end");
  EXPECT_TRUE(result);
}

TEST(RealClock, WaitsForItsDeadline) {
  Clock& clock = realClock();
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lock(mu);
  const auto start = clock.steady();
  EXPECT_FALSE(clock.waitUntil(lock, cv, start + 2ms, [] { return false; }));
  EXPECT_GE(clock.steady() - start, 2ms);
  EXPECT_TRUE(clock.waitUntil(lock, cv, start + 1h, [] { return true; }));
}

}  // namespace
}  // namespace pallix
