#include "common/fifo_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

TEST(FifoMutex, WaitersGetTheirTurnInTheOrderTheyAsked) {
  FifoMutex m;
  std::mutex orderMu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  m.lock();
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, i] {
      std::lock_guard turn(m);
      std::lock_guard lock(orderMu);
      order.push_back(i);
    });
    // The next waiter asks only once this one holds its ticket.
    callWithin("the waiter to take its ticket", [&] {
      while (m.waiting() < static_cast<std::uint64_t>(i + 1)) std::this_thread::yield();
    });
  }
  EXPECT_EQ(m.waiting(), 8u);
  m.unlock();
  joinWithin(waiters, "the waiters to take their turns");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(m.waiting(), 0u);
}

// A waiter whose wait is cancelled leaves the line: the one behind it gets
// the turn that would have been its, and the lock is free after that.
TEST(FifoMutex, AWaiterThatLeavesGivesUpItsPlace) {
  FifoMutex m;
  Cancellation gone;
  m.lock();
  const std::uint64_t place = m.take();
  auto leaver = std::async(std::launch::async, [&] {
    if (!m.waitTurn(place, &gone)) return false;
    m.unlock();
    return true;
  });
  std::thread next([&] { std::lock_guard turn(m); });
  callWithin("the next waiter to take its ticket", [&] {
    while (m.waiting() < 2) std::this_thread::yield();
  });
  gone.cancel();
  EXPECT_FALSE(getWithin(leaver, "the waiter to leave"));
  EXPECT_EQ(m.waiting(), 1u);
  m.unlock();
  joinWithin(next, "the next waiter to take its turn");
  EXPECT_EQ(m.waiting(), 0u);
  callWithin("the lock to be free", [&] { std::lock_guard again(m); });
}

TEST(FifoMutex, KeepsOneHolderAtATime) {
  FifoMutex m;
  int inside = 0, most = 0, total = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        std::lock_guard turn(m);
        most = std::max(most, ++inside);
        ++total;
        --inside;
      }
    });
  }
  joinWithin(threads, "the threads to take their turns");
  EXPECT_EQ(most, 1);
  EXPECT_EQ(total, 16000);
}

}  // namespace
}  // namespace pallix
