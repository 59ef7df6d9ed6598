#include "common/crew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

TEST(Crew, RunsEveryJobOnce) {
  struct Case {
    std::size_t threads, jobs;
  } cases[] = {{0, 5}, {1, 1}, {3, 0}, {3, 2}, {4, 100}};
  for (const Case& c : cases) {
    Crew crew(c.threads);
    std::vector<std::atomic<int>> runs(c.jobs);
    crew.run(c.jobs, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < c.jobs; ++i)
      EXPECT_EQ(runs[i], 1) << c.threads << " threads, job " << i << " of " << c.jobs;
  }
}

TEST(Crew, JobsRunAtOnceOnTheCrewAndTheCaller) {
  // Each job waits until all four have started: they can only finish when
  // four threads run them together.
  Crew crew(3);
  ASSERT_EQ(crew.threads(), 3u);
  std::mutex mu;
  std::condition_variable all_in;
  int started = 0;
  std::set<std::thread::id> ids;
  bool together = true;
  crew.run(4, [&](std::size_t) {
    std::unique_lock lock(mu);
    ids.insert(std::this_thread::get_id());
    ++started;
    all_in.notify_all();
    // A bound only so that a fault fails the test instead of hanging it.
    if (!all_in.wait_for(lock, kWaitLimit, [&] { return started == 4; })) together = false;
  });
  EXPECT_TRUE(together);
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 1u);
}

thread_local bool tlsMet = false;

TEST(Crew, ThreadsLastFromOneBatchToTheNext) {
  std::atomic<int> threads_met{0};
  Crew crew(3);
  for (int batch = 0; batch < 20; ++batch)
    crew.run(8, [&](std::size_t) {
      if (!tlsMet) {
        tlsMet = true;
        ++threads_met;
      }
      std::this_thread::yield();
    });
  EXPECT_GE(threads_met, 1);
  EXPECT_LE(threads_met, 4);  // the crew's three and this thread
}

TEST(Crew, EachThreadPreparesBeforeItsFirstJob) {
  // A crew thread takes jobs only once prepared; a job on a thread that was
  // not prepared ran on the caller.
  std::atomic<int> prepared{0};
  std::atomic<int> unprepared_crew_jobs{0};
  std::thread::id caller = std::this_thread::get_id();
  thread_local bool ready = false;
  {
    Crew crew(3, [&] {
      ready = true;
      ++prepared;
    });
    for (int batch = 0; batch < 10; ++batch)
      crew.run(8, [&](std::size_t) {
        if (!ready && std::this_thread::get_id() != caller) ++unprepared_crew_jobs;
      });
  }
  EXPECT_EQ(prepared, 3);  // every thread, once, even one that took no job
  EXPECT_EQ(unprepared_crew_jobs, 0);
  EXPECT_FALSE(ready);  // not the caller
}

TEST(Crew, AFailingJobFailsTheRunAfterTheOthersFinished) {
  Crew crew(2);
  std::atomic<int> finished{0};
  EXPECT_THROW(crew.run(10,
                        [&](std::size_t i) {
                          if (i == 3) throw std::runtime_error("job 3 failed");
                          ++finished;
                        }),
               std::runtime_error);
  EXPECT_EQ(finished, 9);
  crew.run(2, [&](std::size_t) { ++finished; });  // the crew still works
  EXPECT_EQ(finished, 11);
}

TEST(Crew, SeveralCallersShareOneCrew) {
  Crew crew(2);
  std::atomic<long> sum{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int batch = 0; batch < 10; ++batch) crew.run(16, [&](std::size_t i) { sum += long(i); });
    });
  joinWithin(callers, "the callers sharing the crew");
  EXPECT_EQ(sum, 4 * 10 * (15 * 16 / 2));
}

}  // namespace
}  // namespace pallix
