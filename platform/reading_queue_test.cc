#include "platform/reading_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pallix::platform {
namespace {

std::vector<ReadingJob> drain(ReadingQueue& q) {
  std::vector<ReadingJob> jobs;
  while (std::optional<ReadingJob> job = q.next()) jobs.push_back(*job);
  return jobs;
}

TEST(ReadingQueue, EveryBandIsLaidOutBeforeAnyUnitAndUnitsComeLongestFirst) {
  ReadingQueue q(2);
  std::optional<ReadingJob> first = q.next(), second = q.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->band, 0u);
  EXPECT_FALSE(first->unit);
  EXPECT_EQ(second->band, 1u);
  EXPECT_FALSE(second->unit);
  q.found(1, {5, 40});
  q.found(0, {10, 40, 1});
  std::vector<ReadingJob> jobs = drain(q);
  ASSERT_EQ(jobs.size(), 5u);
  std::vector<size_t> bands, units;
  for (const ReadingJob& j : jobs) bands.push_back(j.band), units.push_back(j.unit.value_or(99));
  // The two of length 40 first (in either order), then 10, 5, 1.
  EXPECT_EQ(units[0], 1u);
  EXPECT_EQ(units[1], 1u);
  EXPECT_EQ(bands[2], 0u);
  EXPECT_EQ(units[2], 0u);
  EXPECT_EQ(bands[3], 1u);
  EXPECT_EQ(units[3], 0u);
  EXPECT_EQ(bands[4], 0u);
  EXPECT_EQ(units[4], 2u);
}

TEST(ReadingQueue, EndsAtOnceWithoutBandsOrUnits) {
  ReadingQueue none(0);
  EXPECT_FALSE(none.next());
  ReadingQueue empty(1);
  ASSERT_TRUE(empty.next());
  empty.found(0, {});  // a layout that failed or found nothing
  EXPECT_FALSE(empty.next());
}

// A thread with nothing to do waits while a band is still being laid out,
// and reads what that layout finds.
TEST(ReadingQueue, AnIdleThreadWaitsForTheUnitsOfALayoutInHand) {
  ReadingQueue q(1);
  ASSERT_TRUE(q.next());  // band 0, laid out by this thread
  std::atomic<bool> started = false;
  std::optional<ReadingJob> taken;
  std::thread idle([&] {
    started = true;
    taken = q.next();
  });
  while (!started) std::this_thread::yield();
  q.found(0, {7});
  idle.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->band, 0u);
  EXPECT_EQ(taken->unit, 0u);
  EXPECT_FALSE(q.next());
}

// Many threads drain one queue: each job is given out exactly once.
TEST(ReadingQueue, EveryJobIsGivenOutOnceAcrossThreads) {
  constexpr size_t kBands = 20;
  ReadingQueue q(kBands);
  std::vector<std::atomic<int>> laid(kBands), read(kBands * 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      while (std::optional<ReadingJob> job = q.next()) {
        if (!job->unit) {
          ++laid[job->band];
          q.found(job->band, std::vector<long>(job->band % 4, long(job->band)));
        } else {
          ++read[job->band * 3 + *job->unit];
        }
      }
    });
  for (std::thread& t : threads) t.join();
  for (size_t b = 0; b < kBands; ++b) {
    EXPECT_EQ(laid[b], 1) << b;
    for (size_t u = 0; u < 3; ++u) EXPECT_EQ(read[b * 3 + u], u < b % 4 ? 1 : 0) << b << " " << u;
  }
}

}  // namespace
}  // namespace pallix::platform
