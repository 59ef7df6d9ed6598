/*
 * Checks the grant helpers and the Grants store against a FakeDesk, whose sonel counter answers
 * for the host app's pid, and a FakeClock that moves only when a test advances it. Table tests pin
 * the pure helpers: run length clamping, span and pill wording, run id shape and when a grant is
 * live. Fixture tests drive give, giveRun, holds, runHolder, revokeAll and the pill, passing
 * grants.epoch() with each grant so that a Stop between asking and granting shows. Ticker tests
 * poll the desk in real time, because the ticker's passes happen apart from the test's own steps.
 */
#include "service/grants.h"

#include <gtest/gtest.h>

#include <climits>

#include "service/testing/fake_desk.h"

namespace pallix {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Zero and negative requests fall back to 600 s, and anything above 14400 s is cut to 14400, so a
// day and INT64_MAX both give 14400 without overflowing.
TEST(RunDuration, ClampsInWholeSeconds) {
  struct Case {
    std::int64_t asked;
    std::int64_t want;
  } cases[] = {
      {0, 600},        {-5, 600},      {INT64_MIN, 600}, {1, 1},         {3600, 3600},
      {5400, 5400},    {14400, 14400}, {14401, 14400},   {86400, 14400}, {INT64_MAX, 14400},
  };
  for (const auto& c : cases) EXPECT_EQ(runDuration(c.asked).count(), c.want) << c.asked;
}

// Whole hours print as hours; otherwise the seconds round to the nearest minute, halves up: 89 s
// is 1.48 min, so "1 minutes"; 90 s gives "2 minutes"; 7230 s is 120.5 min, so "121 minutes". The
// plural stays even for 0 and 1.
TEST(Span, HoursWhenWholeElseMinutes) {
  struct Case {
    std::int64_t secs;
    const char* want;
  } cases[] = {
      {3600, "1 hour"},     {14400, "4 hours"},    {600, "10 minutes"}, {5400, "90 minutes"},
      {89, "1 minutes"},    {90, "2 minutes"},     {29, "0 minutes"},   {7230, "121 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(span(seconds(c.secs)), c.want) << c.secs;
}

// A run id must be "run_" followed by 48 lowercase hex digits, 52 characters in all, and two calls
// in a row must differ.
TEST(NewRunId, RandomHexOfTheRightShape) {
  auto wellFormed = [](const std::string& id) {
    return id.size() == 52 && id.rfind("run_", 0) == 0 &&
           id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
  };
  const std::string a = newRunId(), b = newRunId();
  EXPECT_TRUE(wellFormed(a)) << a;
  EXPECT_TRUE(wellFormed(b)) << b;
  EXPECT_NE(a, b);
}

// Time left shows as m:ss, rounded to the nearest whole second: 59.5 s becomes 1:00 while 59.499 s
// stays 0:59. An hour shows as 60:00, not 1:00:00, and an empty target reads "any app".
TEST(PillLine, TimeLeftAndTarget) {
  const Clock::SteadyTime now{};
  struct Case {
    grant g;
    const char* want;
  } cases[] = {
      {{"A", "Notes", now + minutes(10) - seconds(1), 0, false}, "A can use Notes \u00b7 9:59 left"},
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

// A timed grant dies at its end instant itself. An until-Sonel grant recorded with a host pid
// lives only while the current pid is that same value; one recorded with 0 ignores the host
// altogether.
TEST(GrantLive, TimedAndUntilSonel) {
  const Clock::SteadyTime now{};
  struct Case {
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

// ticks counts the ticker's passes through the callback handed to Grants; the tests use it to know
// that the first pass is over.
class GrantsTest : public ::testing::Test {
 protected:
  FakeDesk desk;
  FakeClock clock;
  std::atomic<int> ticks{0};
  Grants grants{desk, clock, [this] { ++ticks; }};
};

TEST_F(GrantsTest, StandingGrantPerClientAndTarget) {
  ASSERT_TRUE(grants.give("A", "Notes", "10m", grants.epoch()));
  EXPECT_TRUE(grants.holds("A", "Notes"));
  EXPECT_FALSE(grants.holds("B", "Notes"));
  EXPECT_FALSE(grants.holds("A", "Mail"));
  // the NUL in the key keeps "A" + "BNotes" apart from "AB" + "Notes"
  ASSERT_TRUE(grants.give("A", "B", "10m", grants.epoch()));
  EXPECT_FALSE(grants.holds("AB", ""));
  // Exactly ten minutes on, the grant is gone, as the end-instant rule requires, and nothing at
  // all is left active.
  clock.advance(minutes(10));
  EXPECT_FALSE(grants.holds("A", "Notes"));
  EXPECT_FALSE(grants.grantsActive());
}

TEST_F(GrantsTest, NewGrantReplacesTheOld) {
  grants.give("A", "Notes", "10m", grants.epoch());
  grants.give("A", "Notes", "1h", grants.epoch());
  // The second give for the same client and target replaces the first: the pill shows the hour,
  // and the grant outlives the first one's ten minutes.
  EXPECT_EQ(grants.pillText(), "A can use Notes \u00b7 60:00 left");
  clock.advance(minutes(30));
  EXPECT_TRUE(grants.holds("A", "Notes"));
}

TEST_F(GrantsTest, SonelGrantFollowsTheHostApp) {
  desk.sonel = 500;
  grants.give("A", "Notes", "sonel", grants.epoch());
  EXPECT_TRUE(grants.holds("A", "Notes"));
  // Any other host pid ends the grant, just as the host quitting (pid 0) does below.
  desk.sonel = 501;
  EXPECT_FALSE(grants.holds("A", "Notes"));

  desk.sonel = 500;
  grants.give("A", "Notes", "sonel", grants.epoch());
  desk.sonel = 0;
  EXPECT_FALSE(grants.holds("A", "Notes"));

  grants.give("A", "Notes", "sonel", grants.epoch());  // host not running: lives until Stop
  desk.sonel = 900;
  EXPECT_TRUE(grants.holds("A", "Notes"));
  grants.revokeAll();
  EXPECT_FALSE(grants.holds("A", "Notes"));
}

// After the ticker's first pass, holds on a timed grant must not ask for the host pid at all. Once
// until-Sonel grants exist, one holds asks exactly once, however many such grants there are.
TEST_F(GrantsTest, HostAppAskedOncePerPruningAndOnlyWhenNeeded) {
  grants.give("A", "Notes", "10m", grants.epoch());
  // Let the ticker's first pass go by; it then sleeps until the clock moves.
  for (int i = 0; i < 10000 && ticks == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(ticks, 1);
  const int before = desk.sonelAsked;
  grants.holds("A", "Notes");
  EXPECT_EQ(desk.sonelAsked, before);
  grants.give("A", "Mail", "sonel", grants.epoch());
  grants.give("B", "Mail", "sonel", grants.epoch());
  // Read after both gives, so whatever asking give does itself is not counted.
  const int after = desk.sonelAsked;
  grants.holds("A", "Notes");
  EXPECT_EQ(desk.sonelAsked, after + 1);
}

TEST_F(GrantsTest, PillTextListsTheFirstAndCountsTheRest) {
  EXPECT_EQ(grants.pillText(), "");
  grants.give("B", "Mail", "sonel", grants.epoch());
  grants.give("A", "Notes", "10m", grants.epoch());
  clock.advance(seconds(1));
  // B's until-Sonel grant was given first, yet the line names A's timed grant and counts B as one
  // more.
  EXPECT_EQ(grants.pillText(), "A can use Notes \u00b7 9:59 left (+1 more)");
  ASSERT_TRUE(grants.giveRun("run_x", "nightly", clock.steady() + minutes(5), grants.epoch()));
  // A run grant also counts toward "+N more".
  EXPECT_EQ(grants.pillText(), "A can use Notes \u00b7 9:59 left (+2 more)");
}

TEST_F(GrantsTest, RunGrantsByIdUntilTheirEnd) {
  ASSERT_TRUE(grants.giveRun("run_1", "nightly", clock.steady() + minutes(10), grants.epoch()));
  EXPECT_EQ(grants.runHolder("run_1"), "nightly");
  EXPECT_EQ(grants.runHolder("run_2"), std::nullopt);
  EXPECT_FALSE(grants.holds("nightly", ""));  // a run grant is no standing grant
  clock.advance(minutes(10));
  EXPECT_EQ(grants.runHolder("run_1"), std::nullopt);
}

TEST_F(GrantsTest, RevokeAllEmptiesBothTablesAndHidesThePill) {
  grants.give("A", "Notes", "1h", grants.epoch());
  grants.giveRun("run_1", "nightly", clock.steady() + hours(1), grants.epoch());
  // The ticker's first pass is over (it may not lag behind with its text);
  // the next one waits for the clock.
  for (int i = 0; i < 10000 && ticks == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(ticks, 1);
  grants.revokeAll();
  EXPECT_FALSE(grants.grantsActive());
  EXPECT_EQ(grants.runHolder("run_1"), std::nullopt);
  // After revokeAll, the last text handed to the desk is the empty one that hides the pill.
  EXPECT_EQ(desk.pills().back(), "");
}

TEST_F(GrantsTest, AGrantFromBeforeAStopIsRefused) {
  const auto epoch = grants.epoch();
  grants.revokeAll();  // Stop while the banner was up
  // The epoch read before Stop no longer matches, so both kinds of grant are refused and nothing
  // turns active; only a fresh epoch is accepted.
  EXPECT_FALSE(grants.give("A", "Notes", "1h", epoch));
  EXPECT_FALSE(grants.giveRun("run_1", "nightly", clock.steady() + hours(1), epoch));
  EXPECT_FALSE(grants.grantsActive());
  EXPECT_TRUE(grants.give("A", "Notes", "1h", grants.epoch()));
}

TEST_F(GrantsTest, ATextMadeBeforeAStopIsNotHandedToThePill) {
  grants.give("A", "Notes", "10m", grants.epoch());
  // The ticker's first pass is over; the next one waits for the clock.
  for (int i = 0; i < 10000 && ticks == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(ticks, 1);
  const auto epoch = grants.epoch();
  const std::string text = grants.pillText();  // the ticker made its text...
  grants.revokeAll();                           // ...Stop came...
  grants.handOverPill(text, epoch);             // ...and the text is dropped
  EXPECT_EQ(desk.pills().back(), "");
  // A text that carries the current epoch reaches the desk.
  grants.handOverPill("fresh", grants.epoch());
  EXPECT_EQ(desk.pills().back(), "fresh");
}

TEST_F(GrantsTest, TickerRefreshesWhileAGrantLivesThenHidesThePill) {
  grants.give("A", "Notes", "10m", grants.epoch());
  // The first pass comes at once.
  for (int i = 0; i < 10000 && desk.pills().empty(); ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_FALSE(desk.pills().empty());
  // The clock has not moved yet, so the full ten minutes show.
  EXPECT_EQ(desk.pills().front(), "A can use Notes \u00b7 10:00 left");
  // A second later on the clock, the next pass.
  clock.advance(seconds(1));
  for (int i = 0; i < 10000 && desk.pills().size() < 2; ++i) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_GE(desk.pills().size(), 2u);
  EXPECT_EQ(desk.pills()[1], "A can use Notes \u00b7 9:59 left");
  // Once the grant ends, one pass hides the pill and the ticker stops.
  clock.advance(minutes(10));
  for (int i = 0; i < 10000 && desk.pills().back() != ""; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(desk.pills().back(), "");
  const auto passes = desk.pills().size();
  // Five more clock seconds and a 20 ms real-time pause bring no new pill text, so the ticker
  // waits instead of posting again.
  clock.advance(seconds(5));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(desk.pills().size(), passes);
  // At least three passes: the first one, the one a second later and the one that hid the pill.
  EXPECT_GE(ticks, 3);
  // A new grant starts it again.
  grants.give("B", "Mail", "1h", grants.epoch());
  for (int i = 0; i < 10000 && desk.pills().back() == ""; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(desk.pills().back(), "B can use Mail \u00b7 60:00 left");
}

}  // namespace
}  // namespace pallix
