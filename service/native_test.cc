#include "service/native.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bridge/qv.h"
#include "common/testing/bounded_wait.h"
#include "service/native_loop.h"
#include "service/oversight/testing/oversight_fixture.h"

namespace pallix {
namespace {

TEST(Cstr, CopiesWithTerminatingNul) {
  struct testCase {
    std::string in;
    size_t visible;  // what a C reader sees
  } cases[] = {{"", 0}, {"abc", 3}, {std::string("ab\0cd", 5), 2}, {"h\xC3\xA9llo", 6}};
  for (const testCase& c : cases) {
    cText copy = cstr(c.in);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), c.in.data(), c.in.size()), 0);
    EXPECT_EQ(copy.get()[c.in.size()], '\0');
    EXPECT_EQ(std::strlen(copy.get()), c.visible);
  }
}

TEST(GoJSON, CopiesBytesAndFreesTheAnswer) {
  const char* answers[] = {"null", "[]", "{\"text\":\"a\\/b\"}"};
  for (const char* a : answers) {
    char* owned = static_cast<char*>(std::malloc(std::strlen(a) + 1));
    std::strcpy(owned, a);
    EXPECT_EQ(goJSON(owned), a);  // ASan reports a leak if goJSON kept it
  }
  EXPECT_EQ(goJSON(nullptr), "null");
}

// Each Stop press runs the handler on a task of its own: the press returns
// before Stop is done, and two quick presses give two full runs.
TEST(Callbacks, EveryStopPressStartsItsOwnTask) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> finished;  // sources, once each run has ended
  std::vector<std::thread::id> threads;
  onStop([&](const std::string& source) {
    std::unique_lock<std::mutex> lock(mu);
    threads.push_back(std::this_thread::get_id());
    // Held until every press has returned: a press that ran Stop itself
    // would wait here until the time-out and be seen as blocking.
    bool was_released = cv.wait_for(lock, kWaitLimit, [&] { return released; });
    finished.push_back(was_released ? source : "blocked the press");
    cv.notify_all();
  });
  goPallixStop();
  goPallixStop();
  goPillStop();
  {
    std::unique_lock<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
    cv.wait_for(lock, kWaitLimit, [&] { return finished.size() == 3; });
  }
  onStop({});
  std::lock_guard<std::mutex> lock(mu);
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, (std::vector<std::string>{kPillStop, kOverlayStop, kOverlayStop}));
  for (std::thread::id t : threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST(Callbacks, BannerAnswerCopiesTheWordOnTheCallingThread) {
  std::vector<std::pair<int, std::string>> got;
  std::thread::id ran_on;
  onBannerAnswer([&](int ident, const std::string& word) {
    got.emplace_back(ident, word);
    ran_on = std::this_thread::get_id();
    if (word == "deny") throw std::runtime_error("the handler failed");
  });
  char word[] = "once";
  goBannerAnswer(3, word);
  std::strcpy(word, "10m");  // the bridge's text is gone after the call
  goBannerAnswer(-4, word);
  goBannerAnswer(5, "deny");  // a failing handler does not escape the callback
  onBannerAnswer({});
  goBannerAnswer(6, "1h");  // no handler: dropped
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{3, "once"}, {-4, "10m"}, {5, "deny"}}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The bridge's answers reach consent by the banner's own identifier; 0 names
// no banner (only Stop uses it, to mean whatever banner is up), so a word
// for 0 from the bridge leaves the banner on screen waiting.
class bannerAnswerToConsent : public ::testing::Test, public oversightFixture {
 protected:
  void SetUp() override {
    onBannerAnswer(
        [this](int ident, const std::string& word) { o_.consent().bannerAnswered(ident, word); });
  }
  void TearDown() override { onBannerAnswer({}); }
};

TEST_F(bannerAnswerToConsent, OnlyTheBannersOwnIdentifierAnswersIt) {
  auto call = ask("A", "desktop_type", app("Notes"));
  const auto b = desk_.waitBanner();
  ASSERT_TRUE(b);
  goBannerAnswer(0, "1h");
  goBannerAnswer(b->ident + 1, "1h");
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(o_.grants().holds("A", "Notes"));
  goBannerAnswer(b->ident, "once");
  EXPECT_TRUE(getWithin(call, "the permit to return").ok());
  EXPECT_FALSE(o_.grants().holds("A", "Notes"));
}

}  // namespace
}  // namespace pallix
