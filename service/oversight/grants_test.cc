/*
 * Checks the free helpers against case tables, then drives a grantTable over a fake desk and fake
 * clock: lookups, replacement, the host-pid rule, pill text, run grants, Stop with its epoch, and
 * the ticker's passes. After its first pass the ticker waits for the clock, which moves only when
 * a test advances it. Several tests wait for exactly one tick to reach that quiet state before
 * counting desk calls or pill texts.
 */
#include "service/oversight/grants.h"

#include <gtest/gtest.h>

#include <climits>

#include "service/testing/fake_desk.h"

namespace pallix {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// INT64_MIN and INT64_MAX show the clamp works on the raw count without overflow; 14401 shows the
// 14400 cap is inclusive.
TEST(RunDuration, ClampsInWholeSeconds) {
  struct testCase {
    std::int64_t asked;
    std::int64_t want;
  } cases[] = {
      {0, 600},     {-5, 600},      {INT64_MIN, 600}, {1, 1},         {3600, 3600},
      {5400, 5400}, {14400, 14400}, {14401, 14400},   {86400, 14400}, {INT64_MAX, 14400},
  };
  for (const auto& c : cases) EXPECT_EQ(runDuration(c.asked).count(), c.want) << c.asked;
}

// 5400 stays in minutes since it is not a whole hour. 90 s is exactly 1.5 minutes and rounds up to
// 2, 29 s rounds down to 0, and no case is made singular.
TEST(Span, HoursWhenWholeElseMinutes) {
  struct testCase {
    std::int64_t secs;
    const char* want;
  } cases[] = {
      {3600, "1 hour"},  {14400, "4 hours"}, {600, "10 minutes"}, {5400, "90 minutes"},
      {89, "1 minutes"}, {90, "2 minutes"},  {29, "0 minutes"},   {7230, "121 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(span(seconds(c.secs)), c.want) << c.secs;
}

TEST(NewRunId, RandomHexOfTheRightShape) {
  auto wellFormed = [](const std::string& id) {
    // 52 characters are "run_" plus 48 hex digits from 24 bytes; checking from index 4 admits only
    // lowercase hex.
    return id.size() == 52 && id.rfind("run_", 0) == 0 &&
           id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
  };
  const std::string a = newRunId(), b = newRunId();
  EXPECT_TRUE(wellFormed(a)) << a;
  EXPECT_TRUE(wellFormed(b)) << b;
  EXPECT_NE(a, b);
}

// Ten minutes less a second is 599 s, shown as 9:59. The until-Sonel case leaves until empty
// because live never reads it there.
TEST(PillLine, TimeLeftAndTarget) {
  const Clock::SteadyTime now{};
  struct testCase {
    grant g;
    const char* want;
  } cases[] = {
      {{"A", "Notes", now + minutes(10) - seconds(1), 0, false},
       "A can use Notes \u00b7 9:59 left"},
      {{"A", "Notes", now + hours(1), 0, false}, "A can use Notes \u00b7 60:00 left"},
      // halves round away from zero
      {{"A", "Notes", now + milliseconds(59500), 0, false}, "A can use Notes \u00b7 1:00 left"},
      {{"A", "Notes", now + milliseconds(59499), 0, false}, "A can use Notes \u00b7 0:59 left"},
      {{"B", "Mail", {}, 500, true}, "B can use Mail \u00b7 until Sonel restarts"},
      {{"nightly", "", now + minutes(5) - seconds(1), 0, false},
       "nightly can use any app \u00b7 4:59 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(pillLine(c.g, now), c.want);
}

// A recorded pid of 0 keeps the grant alive whatever pid is current, while 500 dies on any other
// value.
TEST(GrantLive, TimedAndUntilSonel) {
  const Clock::SteadyTime now{};
  struct testCase {
    grant g;
    int sonel;
    bool want;
  } cases[] = {
      {{"A", "N", now + seconds(1), 0, false}, 0, true},
      {{"A", "N", now, 0, false}, 0, false},  // ends exactly at its time
      {{"A", "N", {}, 500, true}, 500, true},
      {{"A", "N", {}, 500, true}, 0, false},    // the host app quit
      {{"A", "N", {}, 500, true}, 501, false},  // ... or restarted
      {{"A", "N", {}, 0, true}, 0, true},       // not running at grant time: until Stop
      {{"A", "N", {}, 0, true}, 777, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.g.live(now, c.sonel), c.want);
}

// desk_ and clock_ are declared before grants_, so they exist before its ticker starts and outlive
// the join in its destructor. ticks_ is atomic because onTick runs on the ticker thread.
class grantsTest : public ::testing::Test {
 protected:
  fakeDesk desk_;
  FakeClock clock_;
  std::atomic<int> ticks_{0};
  grantTable grants_{desk_, clock_, [this] { ++ticks_; }};
};

TEST_F(grantsTest, StandingGrantPerClientAndTarget) {
  ASSERT_TRUE(grants_.give("A", "Notes", "10m", grants_.epoch()));
  EXPECT_TRUE(grants_.holds("A", "Notes"));
  EXPECT_FALSE(grants_.holds("B", "Notes"));
  EXPECT_FALSE(grants_.holds("A", "Mail"));
  // the NUL in the key keeps "A" + "BNotes" apart from "AB" + "Notes"
  ASSERT_TRUE(grants_.give("A", "B", "10m", grants_.epoch()));
  // Looks up "AB\0", which differs from the stored "A\0B".
  EXPECT_FALSE(grants_.holds("AB", ""));
  // Ten minutes on, now equals until for both grants, so both are dead and grantsActive finds both
  // tables empty.
  clock_.advance(minutes(10));
  EXPECT_FALSE(grants_.holds("A", "Notes"));
  EXPECT_FALSE(grants_.grantsActive());
}

TEST_F(grantsTest, NewGrantReplacesTheOld) {
  grants_.give("A", "Notes", "10m", grants_.epoch());
  grants_.give("A", "Notes", "1h", grants_.epoch());
  // One line with no "(+1 more)" shows the hour overwrote the ten minutes under the same key.
  EXPECT_EQ(grants_.pillText(), "A can use Notes \u00b7 60:00 left");
  clock_.advance(minutes(30));
  EXPECT_TRUE(grants_.holds("A", "Notes"));
}

TEST_F(grantsTest, SonelGrantFollowsTheHostApp) {
  desk_.sonel = 500;
  grants_.give("A", "Notes", "sonel", grants_.epoch());
  EXPECT_TRUE(grants_.holds("A", "Notes"));
  desk_.sonel = 501;
  EXPECT_FALSE(grants_.holds("A", "Notes"));

  desk_.sonel = 500;
  grants_.give("A", "Notes", "sonel", grants_.epoch());
  desk_.sonel = 0;
  EXPECT_FALSE(grants_.holds("A", "Notes"));

  grants_.give("A", "Notes", "sonel", grants_.epoch());  // host not running: lives until Stop
  // A later host start does not end it either, because live ignores the current pid when the
  // recorded one is 0.
  desk_.sonel = 900;
  EXPECT_TRUE(grants_.holds("A", "Notes"));
  grants_.revokeAll();
  EXPECT_FALSE(grants_.holds("A", "Notes"));
}

TEST_F(grantsTest, HostAppAskedOncePerPruningAndOnlyWhenNeeded) {
  grants_.give("A", "Notes", "10m", grants_.epoch());
  // Let the ticker's first pass go by; it then sleeps until the clock moves.
  for (int i = 0; i < 10000 && ticks_ == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  // Exactly one pass means the ticker is parked on the clock, so it cannot prune, and ask the
  // desk, during the counts below.
  ASSERT_EQ(ticks_, 1);
  const int before = desk_.sonelAsked;
  // With only a timed grant, pruning never asks the desk for the host pid.
  grants_.holds("A", "Notes");
  EXPECT_EQ(desk_.sonelAsked, before);
  // Each until-Sonel give asks once before locking. The ticker is already ticking, so these gives
  // wake no pass.
  grants_.give("A", "Mail", "sonel", grants_.epoch());
  grants_.give("B", "Mail", "sonel", grants_.epoch());
  const int after = desk_.sonelAsked;
  grants_.holds("A", "Notes");
  // Two until-Sonel grants give one question, since prune keeps the answer for the whole sweep.
  EXPECT_EQ(desk_.sonelAsked, after + 1);
}

TEST_F(grantsTest, PillTextListsTheFirstAndCountsTheRest) {
  EXPECT_EQ(grants_.pillText(), "");
  grants_.give("B", "Mail", "sonel", grants_.epoch());
  grants_.give("A", "Notes", "10m", grants_.epoch());
  clock_.advance(seconds(1));
  // Sorted, "A can use Notes" precedes "B can use Mail", so the timed grant is shown and the
  // until-Sonel one is counted.
  EXPECT_EQ(grants_.pillText(), "A can use Notes \u00b7 9:59 left (+1 more)");
  ASSERT_TRUE(grants_.giveRun("run_x", "nightly", clock_.steady() + minutes(5), grants_.epoch()));
  // "nightly can use any app" sorts after the capital letters, so the shown line stays and only
  // the count grows.
  EXPECT_EQ(grants_.pillText(), "A can use Notes \u00b7 9:59 left (+2 more)");
}

TEST_F(grantsTest, RunGrantsByIdUntilTheirEnd) {
  ASSERT_TRUE(grants_.giveRun("run_1", "nightly", clock_.steady() + minutes(10), grants_.epoch()));
  EXPECT_EQ(grants_.runHolder("run_1"), "nightly");
  EXPECT_EQ(grants_.runHolder("run_2"), std::nullopt);
  EXPECT_FALSE(grants_.holds("nightly", ""));  // a run grant is no standing grant
  clock_.advance(minutes(10));
  EXPECT_EQ(grants_.runHolder("run_1"), std::nullopt);
}

TEST_F(grantsTest, RevokeAllEmptiesBothTablesAndHidesThePill) {
  grants_.give("A", "Notes", "1h", grants_.epoch());
  grants_.giveRun("run_1", "nightly", clock_.steady() + hours(1), grants_.epoch());
  // The ticker's first pass is over (it may not lag behind with its text);
  // the next one waits for the clock.
  for (int i = 0; i < 10000 && ticks_ == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  // With the ticker parked, the last pill text is the empty one revokeAll sets itself.
  ASSERT_EQ(ticks_, 1);
  grants_.revokeAll();
  EXPECT_FALSE(grants_.grantsActive());
  EXPECT_EQ(grants_.runHolder("run_1"), std::nullopt);
  EXPECT_EQ(desk_.pills().back(), "");
}

TEST_F(grantsTest, AGrantFromBeforeAStopIsRefused) {
  // The epoch read before revokeAll is now one behind, so both gives are refused and nothing is
  // stored.
  const auto epoch = grants_.epoch();
  grants_.revokeAll();  // Stop while the banner was up
  EXPECT_FALSE(grants_.give("A", "Notes", "1h", epoch));
  EXPECT_FALSE(grants_.giveRun("run_1", "nightly", clock_.steady() + hours(1), epoch));
  EXPECT_FALSE(grants_.grantsActive());
  EXPECT_TRUE(grants_.give("A", "Notes", "1h", grants_.epoch()));
}

TEST_F(grantsTest, ATextMadeBeforeAStopIsNotHandedToThePill) {
  grants_.give("A", "Notes", "10m", grants_.epoch());
  // The ticker's first pass is over; the next one waits for the clock.
  for (int i = 0; i < 10000 && ticks_ == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(ticks_, 1);
  const auto epoch = grants_.epoch();
  const std::string text = grants_.pillText();  // the ticker made its text...
  grants_.revokeAll();                          // ...Stop came...
  // The stale epoch no longer matches, so the pill keeps the empty text revokeAll set.
  grants_.handOverPill(text, epoch);            // ...and the text is dropped
  EXPECT_EQ(desk_.pills().back(), "");
  grants_.handOverPill("fresh", grants_.epoch());
  EXPECT_EQ(desk_.pills().back(), "fresh");
}

TEST_F(grantsTest, TickerRefreshesWhileAGrantLivesThenHidesThePill) {
  grants_.give("A", "Notes", "10m", grants_.epoch());
  // The first pass comes at once.
  for (int i = 0; i < 10000 && desk_.pills().empty(); ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_FALSE(desk_.pills().empty());
  // startTicking wakes the idle ticker, so this pass comes without the clock moving and shows the
  // full 600 s.
  EXPECT_EQ(desk_.pills().front(), "A can use Notes \u00b7 10:00 left");
  // A second later on the clock, the next pass.
  clock_.advance(seconds(1));
  for (int i = 0; i < 10000 && desk_.pills().size() < 2; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GE(desk_.pills().size(), 2u);
  EXPECT_EQ(desk_.pills()[1], "A can use Notes \u00b7 9:59 left");
  // Once the grant ends, one pass hides the pill and the ticker stops.
  clock_.advance(minutes(10));
  for (int i = 0; i < 10000 && desk_.pills().back() != ""; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(desk_.pills().back(), "");
  const auto passes = desk_.pills().size();
  clock_.advance(seconds(5));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(desk_.pills().size(), passes);
  // Three passes: at 0 s, at 1 s, and the one that hid the pill.
  EXPECT_GE(ticks_, 3);
  // A new grant starts it again.
  grants_.give("B", "Mail", "1h", grants_.epoch());
  for (int i = 0; i < 10000 && desk_.pills().back() == ""; ++i)
    std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(desk_.pills().back(), "B can use Mail \u00b7 60:00 left");
}

}  // namespace
}  // namespace pallix
