#include "service/oversight/overlay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "common/testing/bounded_wait.h"
#include "service/oversight/testing/oversight_fixture.h"

namespace pallix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class overlayTest : public ::testing::Test, public oversightFixture {
 protected:
  // Waits (real time) until the operating pill has been set `n` times.
  std::vector<std::string> pillsAfter(std::size_t n) {
    for (int i = 0; i < 10000 && desk_.operatingPills().size() < n; ++i)
      std::this_thread::sleep_for(milliseconds(1));
    return desk_.operatingPills();
  }
};

TEST_F(overlayTest, LabelIsTheDoingTextOrTheAppsName) {
  o_.overlay().operating(app("Notes"), "Opening a new note");
  EXPECT_EQ(desk_.operatingPills().back(), "Opening a new note");
  o_.overlay().operating(app("Notes"), "");
  EXPECT_EQ(desk_.operatingPills().back(), "Ovrin is operating Notes");
  EXPECT_EQ(desk_.frames(), std::vector<bool>{true});  // switched once, when it changed
}

TEST_F(overlayTest, PillHidesJustAfterTheLastMark) {
  o_.overlay().operating(app("Notes"), "first");
  clock_.advance(seconds(3));
  o_.overlay().operating(app("Notes"), "second");
  const auto marks = desk_.operatingPills().size();
  clock_.advance(milliseconds(4049));
  o_.overlay().refreshOverlay();  // 4 s after the mark: past the deadline
  EXPECT_EQ(desk_.operatingPills().back(), "");
  EXPECT_EQ(desk_.frames().back(), false);
  // The timer of the first mark was replaced: only one timer refresh comes,
  // 4.05 s after the second mark.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(desk_.operatingPills().size(), marks + 1);
  clock_.advance(milliseconds(1));
  const auto after = pillsAfter(marks + 2);
  ASSERT_EQ(after.size(), marks + 2);
  EXPECT_EQ(after.back(), "");
}

TEST_F(overlayTest, TimerRefreshesAfterTheDeadline) {
  o_.overlay().operating(app("Notes"), "busy");
  clock_.advance(milliseconds(3990));
  o_.overlay().refreshOverlay();
  EXPECT_EQ(desk_.operatingPills().back(), "busy");
  clock_.advance(milliseconds(60));  // 4.05 s after the mark
  const auto pills = pillsAfter(3);
  ASSERT_EQ(pills.size(), 3u);
  EXPECT_EQ(pills.back(), "");
  EXPECT_EQ(desk_.frames(), (std::vector<bool>{true, false}));
}

TEST_F(overlayTest, GrantKeepsTheGlowAndStopClearsEverything) {
  ASSERT_TRUE(o_.grants().give("A", "Notes", "1h", o_.grants().epoch()));
  // The ticker's first pass has shown the grant; the next waits for the clock.
  for (int i = 0; i < 10000 && desk_.pills().empty(); ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(desk_.pills(), std::vector<std::string>{"A can use Notes \u00b7 60:00 left"});
  o_.overlay().refreshOverlay();
  EXPECT_EQ(desk_.frames().back(), true);
  EXPECT_EQ(desk_.operatingPills().back(), "");  // no operating state: pill hidden
  o_.overlay().operating(app("Notes"), "");
  o_.overlay().stopAll("the access pill's Stop");
  EXPECT_EQ(desk_.frames().back(), false);
  EXPECT_EQ(desk_.operatingPills().back(), "");
  EXPECT_EQ(desk_.pills().back(), "");  // the access pill hidden
  EXPECT_FALSE(o_.grants().grantsActive());
  EXPECT_EQ(
      entries().back(),
      R"j({"answer":"stopped","client":"the person","tool":"stop","what":"Stopped computer use (the access pill's Stop)"})j");
  std::lock_guard<std::mutex> lock(notesMu_);
  EXPECT_EQ(notes_.back(), "stopped from the access pill's Stop: every grant revoked");
}

// Two refreshes that want the glow in different states must reach the
// desktop in the order they were decided: the glow is switched only on a
// change, so one overtaken by the other would leave it wrong for good. Here
// the mark's switch is slow to arrive while Stop turns the glow off.
TEST_F(overlayTest, TheGlowEndsAsTheLastRefreshDecided) {
  // A desktop whose glow is slow to switch on.
  struct slowGlow : fakeDesk {
    std::mutex mu;
    std::condition_variable cv;
    bool slowEntered = false, stopDone = false;
    std::vector<bool> glow;  // as the desktop received it
    void frameShow(bool on) override {
      std::unique_lock<std::mutex> lock(mu);
      if (on) {
        slowEntered = true;
        cv.notify_all();
        cv.wait_for(lock, milliseconds(200), [&] { return stopDone; });
      }
      glow.push_back(on);
    }
  } slow;
  std::mutex& mu = slow.mu;
  std::condition_variable& cv = slow.cv;
  TempState own;
  oversight o2{oversightConfig{&slow, &clock_, [&] { return own.dir; }, [] { return true; },
                               [](const std::string&) {}}};
  auto mark = std::async(std::launch::async, [&] { o2.overlay().operating(app("Notes"), ""); });
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWaitLimit, [&] { return slow.slowEntered; }));
  }
  o2.overlay().stopAll("the overlay's Stop");
  {
    std::lock_guard<std::mutex> lock(mu);
    slow.stopDone = true;
    cv.notify_all();
  }
  getWithin(mark, "the operating mark to be made");
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(slow.glow, (std::vector<bool>{true, false}));
}

TEST_F(overlayTest, StopWithNothingToStopIsStillLogged) {
  o_.overlay().stopAll("the overlay's Stop");
  o_.overlay().stopAll("the overlay's Stop");  // twice in a row: each runs in full
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(desk_.shown().empty());
}

TEST_F(overlayTest, CutSinceComparesWithTheLastStop) {
  const Clock::SteadyTime start = clock_.steady();
  EXPECT_FALSE(o_.overlay().cutSince(start));  // no Stop yet
  clock_.advance(seconds(1));
  o_.overlay().stopAll("the overlay's Stop");
  clock_.advance(seconds(1));
  EXPECT_TRUE(o_.overlay().cutSince(start));
  EXPECT_FALSE(o_.overlay().cutSince(clock_.steady()));
}

}  // namespace
}  // namespace pallix
