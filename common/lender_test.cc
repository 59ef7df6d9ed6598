#include "common/lender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

struct Thing {
  std::atomic<int> holders{0};
};

// However many threads borrow at once, no more than the most are made, and
// no thing is ever held by two threads at a time.
TEST(Lender, NeverMakesMoreThanTheMostAndLendsEachToOneAtATime) {
  struct Case {
    std::size_t most, threads;
  } cases[] = {{1, 8}, {3, 8}, {8, 3}, {0, 4}};
  for (const Case& c : cases) {
    std::atomic<int> made{0};
    Lender<Thing> lender(c.most, [&] {
      ++made;
      return std::make_unique<Thing>();
    });
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < c.threads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          auto loan = lender.borrow();
          ASSERT_TRUE(loan);
          if (++loan->holders != 1) shared = true;
          std::this_thread::yield();
          --loan->holders;
        }
      });
    joinWithin(threads, "the borrowing threads");
    const std::size_t most = c.most < 1 ? 1 : c.most;
    EXPECT_LE(std::size_t(made), std::min(most, c.threads)) << c.most << " of " << c.threads;
    EXPECT_EQ(lender.made(), std::size_t(made)) << c.most << " of " << c.threads;
    EXPECT_FALSE(shared) << c.most << " of " << c.threads;
  }
}

// With every thing lent, a borrower waits for the one given back and gets
// that one rather than a new one.
TEST(Lender, ABorrowerWaitsForTheThingGivenBack) {
  Lender<Thing> lender(1, [] { return std::make_unique<Thing>(); });
  auto first = std::make_unique<Lender<Thing>::Loan>(lender.borrow());
  Thing* lent = &**first;
  auto second = std::async(std::launch::async, [&] { return &*lender.borrow(); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  first.reset();
  ASSERT_EQ(second.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_EQ(second.get(), lent);
  EXPECT_EQ(lender.made(), 1u);
}

// A thing that cannot be made is an empty loan that takes no place: the next
// borrower, one already waiting included, tries to make one again.
TEST(Lender, AThingThatCannotBeMadeTakesNoPlace) {
  std::atomic<int> attempts{0};
  std::promise<void> making;
  std::shared_future<void> go = making.get_future().share();
  Lender<Thing> lender(1, [&]() -> std::unique_ptr<Thing> {
    if (++attempts == 1) {
      go.wait_for(kWaitLimit);
      return nullptr;
    }
    return std::make_unique<Thing>();
  });
  auto failing = std::async(std::launch::async, [&] { return bool(lender.borrow()); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (attempts == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(attempts, 1);
  // The one place is being made: this borrower waits for it.
  auto waiting = std::async(std::launch::async, [&] { return bool(lender.borrow()); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  making.set_value();
  ASSERT_EQ(failing.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_FALSE(failing.get());
  ASSERT_EQ(waiting.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(lender.made(), 1u);
}

// Things that count their own ends, and a lender that ends them when idle
// for a moment and reports each round of ends.
struct Counted {
  explicit Counted(std::atomic<int>& ends) : ends_(ends) {}
  ~Counted() { ++ends_; }
  std::atomic<int>& ends_;
};

struct IdleLender {
  std::atomic<int> made{0}, ends{0};
  std::mutex mu;
  std::condition_variable reported;
  int rounds = 0;  // under mu
  Lender<Counted> lender{4,
                         [this] {
                           ++made;
                           return std::make_unique<Counted>(ends);
                         },
                         {std::chrono::milliseconds(50), [this] {
                            {
                              std::lock_guard lock(mu);
                              ++rounds;
                            }
                            reported.notify_all();
                          }}};

  void waitForEnds(int n) {
    std::unique_lock lock(mu);
    waitWithin(
        reported, lock, [&] { return ends >= n && rounds > 0; }, "the idle things' ends");
  }
};

// A thing given back and not borrowed again is ended once idle, and the
// round reported after its end; a thing lent meanwhile stays, however long
// it is held; the place of the ended one is free for a new one.
TEST(Lender, EndsThingsIdleForAWhileAndNeverOneLent) {
  IdleLender idle;
  std::optional<Lender<Counted>::Loan> held(idle.lender.borrow());
  {
    auto given_back = idle.lender.borrow();
    ASSERT_TRUE(given_back);
  }
  EXPECT_EQ(idle.made, 2);
  idle.waitForEnds(1);
  EXPECT_EQ(idle.ends, 1);  // the held one lives on
  EXPECT_EQ(idle.lender.made(), 1u);
  ASSERT_TRUE(held && *held);

  // A new one is made in the ended one's place, and the held one, given
  // back, ends in its turn.
  auto again = idle.lender.borrow();
  ASSERT_TRUE(again);
  EXPECT_EQ(idle.made, 3);
  held.reset();
  idle.waitForEnds(2);
  EXPECT_EQ(idle.lender.made(), 1u);
}

}  // namespace
}  // namespace pallix
