/*
 * Exercises the bounded-wait helpers for futures, threads, calls, condition variables and child
 * processes. A wait that ends in time hands back what it waited for. reapWithin kills and reaps a
 * child that outlives its limit and answers empty. Every other helper ends the program with a
 * message naming what never came, which the death tests match.
 */
#include "common/testing/bounded_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace pallix {
namespace {

using namespace std::chrono_literals;

TEST(BoundedWait, WaitsThatEndGiveWhatTheyWaitedFor) {
  std::promise<int> answer;
  std::future<int> answered = answer.get_future();
  std::thread late([&] {
    std::this_thread::sleep_for(20ms);
    answer.set_value(7);
  });
  // The promise is set after 20 ms, well inside the 10 s limit, so the value 7 comes through.
  EXPECT_EQ(getWithin(answered, "the answer", 10s), 7);
  joinWithin(late, "the answering thread", 10s);

  std::vector<std::thread> threads;
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { ++ran; });
  joinWithin(threads, "the threads", 10s);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(callWithin(
                "the call", [] { return 5; }, 10s),
            5);

  std::mutex mu;
  std::condition_variable cv;
  bool flag = false;
  std::thread setter([&] {
    std::lock_guard lock(mu);
    flag = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    waitWithin(
        cv, lock, [&] { return flag; }, "the flag", 10s);
  }
  joinWithin(setter, "the setter", 10s);

  const pid_t child = ::fork();
  // The child exits at once with status 3. reapWithin answers the raw wait status, read with
  // WIFEXITED and WEXITSTATUS.
  if (child == 0) ::_exit(3);
  const std::optional<int> status = reapWithin(child, 10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
}

// A child still running at the limit is killed and reaped: nothing is left
// behind, and the caller learns that it hung.
TEST(BoundedWait, AChildThatHangsIsKilled) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_FALSE(reapWithin(child, 1s));
  // Signal 0 only probes. A zombie would still answer kill successfully, so ESRCH shows the child
  // was both killed and reaped.
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// A wait that never ends ends the test program, naming what never came.
TEST(BoundedWaitDeathTest, AWaitThatNeverEndsEndsTheProgram) {
  // With this style the test program is executed again for each death statement, the style gtest
  // advises when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::promise<int> never;
  std::future<int> unanswered = never.get_future();
  // The expected message carries the limit, written as "after 1 s".
  EXPECT_DEATH(getWithin(unanswered, "the answer", 1s), "still waiting for the answer after 1 s");
  std::mutex mu;
  std::condition_variable cv;
  EXPECT_DEATH(
      {
        std::unique_lock lock(mu);
        waitWithin(
            cv, lock, [] { return false; }, "the flag", 1s);
      },
      "still waiting for the flag");
  // An hour's sleep far outlasts the 1 s limit, so callWithin has to end the program rather than
  // return.
  EXPECT_DEATH(callWithin(
                   "the stuck call", [] { std::this_thread::sleep_for(1h); }, 1s),
               "still waiting for the stuck call");
}

}  // namespace
}  // namespace pallix
