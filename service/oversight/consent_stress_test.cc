// Many consent requests at once while the person answers at random and
// presses Stop now and then. Run under the thread sanitizer in CI.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>

#include "common/testing/bounded_wait.h"
#include "service/oversight/testing/oversight_fixture.h"

namespace pallix {
namespace {

class consentStress : public ::testing::Test, public oversightFixture {};

TEST_F(consentStress, OneBannerAtATimeOneDecisionAndOneLineEach) {
  constexpr int kRequests = 200;
  const std::vector<std::string> clients = {"A", "B", "C", "D"};
  const std::vector<desktopApp> apps = {app("Notes"), app("Mail"), app("Safari")};
  const std::vector<std::string> tools = {"desktop_type", "desktop_tree", "desktop_screenshot",
                                          "desktop_click"};

  std::atomic<bool> done{false};
  std::atomic<int> stops{0};
  // The person: answers every banner at random, sometimes twice, sometimes
  // for a stale banner, and presses Stop every so often.
  std::thread person([&] {
    std::mt19937 rng(7);
    const std::vector<std::string> words = {"once", "10m",        "1h",   "sonel",
                                            "deny", "unanswered", "bogus"};
    int last = 0;
    while (!done) {
      auto b = desk_.waitBanner(last, std::chrono::milliseconds(50));
      if (!b) continue;
      last = b->ident;
      const int roll = static_cast<int>(rng() % 10);
      if (roll == 0) {
        o_.overlay().stopAll("the overlay's Stop");
        ++stops;
        continue;
      }
      if (roll == 1) o_.consent().bannerAnswered(last - 1, "1h");  // stale: dropped
      o_.consent().bannerAnswered(last, words[rng() % words.size()]);
      if (roll == 2) o_.consent().bannerAnswered(0, "deny");  // late: dropped or denies the next
    }
  });
  std::thread stopper([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      o_.overlay().stopAll("the access pill's Stop");
      ++stops;
    }
  });

  std::vector<std::thread> callers;
  std::mutex resultsMu;
  std::map<std::string, int> outcomes;  // "allowed", "denied", "not answered"
  for (int i = 0; i < kRequests; ++i) {
    callers.emplace_back([&, i] {
      const desktopApp& target = apps[i % apps.size()];
      const Error e = o_.consent().permit(clients[i % clients.size()], "", "k",
                                          tools[i % tools.size()], &target, {});
      const char* outcome = e.ok()                   ? "allowed"
                            : e.is(errDenied())      ? "denied"
                            : e.is(errNotAnswered()) ? "not answered"
                                                     : "other";
      std::lock_guard<std::mutex> lock(resultsMu);
      ++outcomes[outcome];
    });
  }
  joinWithin(callers, "every permit to return");
  joinWithin(stopper, "the Stop presser");
  done = true;
  joinWithin(person, "the person to leave");

  EXPECT_EQ(desk_.overlaps(), 0);
  EXPECT_GT(desk_.shown().size(), 10u);
  EXPECT_EQ(outcomes["other"], 0);
  EXPECT_EQ(outcomes["allowed"] + outcomes["denied"] + outcomes["not answered"], kRequests);

  // One whole, well-formed line per decision and per Stop.
  std::map<std::string, int> logged;
  const auto lines = logLines();
  for (const auto& line : lines) {
    auto v = json::parse(line);
    ASSERT_TRUE(v.ok()) << line;
    const json::Value* answer = v->findExact("answer");
    ASSERT_NE(answer, nullptr) << line;
    ++logged[answer->asString()];
  }
  EXPECT_EQ(static_cast<int>(lines.size()), kRequests + stops.load());
  EXPECT_EQ(logged["stopped"], stops.load());
  EXPECT_EQ(logged["allowed"], outcomes["allowed"]);
  EXPECT_EQ(logged["denied"], outcomes["denied"]);
  EXPECT_EQ(logged["not answered"], outcomes["not answered"]);
}

}  // namespace
}  // namespace pallix
