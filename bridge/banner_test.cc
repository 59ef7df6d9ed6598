// The consent banner driven as the person drives it: presses, hovers and keys
// through the desktop's control channel, routed like a pointer and keyboard.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bridge/qv.h"
#include "bridge/testing/test_loop.h"
#include "platform/events.h"
#include "platform/image.h"
#include "platform/views.h"

namespace {

using namespace pallix;
using namespace pallix::testing;
using namespace std::chrono_literals;

// A press needs the banner up for half a second before it counts.
constexpr auto kArmed = 600ms;

// Sends one control-channel request as the person; the reply's error, if any.
std::string ask(platform::SceneDesktop& d, const std::string& request) {
  Result<json::Value> parsed = json::parse(request);
  if (!parsed.ok()) throw std::runtime_error("bad request " + request);
  json::Value reply = d.handle(*parsed);
  const json::Value* ok = reply.findExact("ok");
  if (ok && ok->asBool()) return "";
  const json::Value* error = reply.findExact("error");
  return error ? error->asString() : "no reply";
}

std::string pressOn(platform::SceneDesktop& d, const std::string& window,
                    const std::string& control) {
  return ask(d, R"({"do":"press","window":")" + window + R"(","control":")" + control + R"("})");
}

// The first visible window of a kind in the desktop's state, or null.
json::Value windowOf(platform::SceneDesktop& d, const std::string& kind) {
  json::Value state = d.state();
  for (const json::Value& w : state.findExact("windows")->items())
    if (w.findExact("kind")->asString() == kind && w.findExact("visible")->asBool()) return w;
  return json::Value();
}

// The centre of a control, in global top-left points.
platform::Point centreOf(platform::SceneDesktop& d, const std::string& kind,
                         const std::string& control) {
  json::Value w = windowOf(d, kind);
  if (w.isNull()) throw std::runtime_error("no " + kind);
  for (const json::Value& c : w.findExact("controls")->items()) {
    if (c.findExact("id")->asString() != control) continue;
    const auto& f = c.findExact("frame")->items();
    return {f[0].asDouble() + f[2].asDouble() / 2, f[1].asDouble() + f[3].asDouble() / 2};
  }
  throw std::runtime_error("no control " + control);
}

bool shows(platform::SceneDesktop& d, const std::string& kind, const std::string& text) {
  json::Value w = windowOf(d, kind);
  if (w.isNull()) return false;
  for (const json::Value& t : w.findExact("texts")->items())
    if (t.asString() == text) return true;
  return false;
}

// Waits (at most 10 s) until the banner on screen shows the text.
bool waitShown(platform::SceneDesktop& d, const std::string& text) {
  for (int i = 0; i < 2000; i++) {
    if (shows(d, "banner", text)) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Waits until the banner with this title is up and presses on it count.
void waitArmed(platform::SceneDesktop& d, const std::string& title) {
  ASSERT_TRUE(waitShown(d, title)) << title;
  std::this_thread::sleep_for(kArmed);
}

const char* kNobody = R"({"accessibility": "granted", "person": {"banner": null}})";

// A click this program posts itself (what qv_click and desktop_click do).
void postClick(platform::Point at) {
  for (platform::EventType t :
       {platform::EventType::leftMouseDown, platform::EventType::leftMouseUp}) {
    platform::Event e;
    e.type = t;
    e.location = at;
    e.click_state = 1;
    platform::events().post(e);
  }
}

TEST(Banner, EachControlAndKeyAnswersItsWordOnce) {
  struct Case {
    const char* how;
    bool run;
    const char* word;
  } cases[] = {
      {"press allow", false, "once"}, {"press deny", false, "deny"},  {"key return", false, "once"},
      {"key escape", false, "deny"},  {"press allow", true, "allow"}, {"key return", true, "allow"},
  };
  platform::SceneDesktop d = install(kNobody);
  int ident = 100;
  for (const Case& c : cases) {
    const size_t before = answerCount();
    const std::string title = "Click Save " + std::to_string(++ident);
    qv_banner_show(ident, "cli", title.c_str(), "In the toolbar", "Jotter", "", c.run, 60, 0);
    waitArmed(d, title);
    std::string how = c.how;
    std::string error;
    if (how.rfind("press ", 0) == 0) {
      error = pressOn(d, "banner", how.substr(6));
    } else {
      // Keys reach the banner once the pointer comes to rest on it (it
      // becomes key).
      EXPECT_EQ(ask(d, R"({"do":"hover","x":5,"y":500})"), "");
      EXPECT_EQ(ask(d, R"({"do":"hover","window":"banner","control":"card"})"), "");
      drain();  // the pointer's arrival is handled on the main thread
      error = ask(d, R"({"do":"key","key":")" + how.substr(4) + R"("})");
    }
    EXPECT_EQ(error, "") << how;
    auto got = answersAfter(before + 1);
    ASSERT_EQ(got.size(), before + 1) << how;
    EXPECT_EQ(got.back(), (std::pair<int, std::string>{ident, c.word})) << how;
    // Pressed again while the result row shows: nothing more.
    ask(d, R"({"do":"key","key":"return"})");
    drain();
    EXPECT_EQ(answerCount(), before + 1) << how;
  }
  std::this_thread::sleep_for(1200ms);  // every banner has left by now
  EXPECT_TRUE(windowOf(d, "banner").isNull());
  EXPECT_FALSE(calls.off_main);
}

TEST(Banner, TheMenuOffersTheDurationsAndPickingDoesNotAnswer) {
  platform::SceneDesktop d = install(kNobody);
  const size_t before = answerCount();
  qv_banner_show(201, "cli", "Type into Jotter", "", "Jotter", "", 0, 60, 3);
  waitArmed(d, "Type into Jotter");
  EXPECT_TRUE(shows(d, "banner", "cli · now · 3 more waiting"));
  ASSERT_EQ(pressOn(d, "banner", "chevron"), "");
  json::Value menu = windowOf(d, "menu");
  ASSERT_FALSE(menu.isNull());
  std::vector<std::string> rows;
  for (const json::Value& c : menu.findExact("controls")->items())
    rows.push_back(c.findExact("title")->asString());
  EXPECT_EQ(rows, (std::vector<std::string>{"Once", "For 10 minutes", "For 1 hour",
                                            "Until Sonel restarts"}));

  ASSERT_EQ(pressOn(d, "menu", "1h"), "");
  drain();
  EXPECT_TRUE(windowOf(d, "menu").isNull());
  EXPECT_TRUE(shows(d, "banner", "Allow for 1 hour"));
  EXPECT_EQ(answerCount(), before);  // picking is not answering

  ASSERT_EQ(ask(d, R"({"do":"key","key":"return"})"), "");
  auto got = answersAfter(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{201, "1h"}));
  drain();
  EXPECT_TRUE(shows(d, "banner", "Allowed for 1 hour"));
}

TEST(Banner, TheCountdownPausesWhileThePointerRestsOnTheCard) {
  platform::SceneDesktop d = install(kNobody);
  const size_t before = answerCount();
  qv_banner_show(301, "cli", "Click Save", "", "Jotter", "", 0, 3, -2);  // 3 s count as 5
  drain();
  ASSERT_EQ(ask(d, R"({"do":"hover","window":"banner","control":"card"})"), "");
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(answerCount(), before) << "the countdown ran on under the pointer";
  EXPECT_TRUE(shows(d, "banner", "cli · now"));  // a negative count waiting is none

  const auto left = std::chrono::steady_clock::now();
  ASSERT_EQ(ask(d, R"({"do":"hover","x":5,"y":500})"), "");
  auto got = answersAfter(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{301, "unanswered"}));
  // Most of the five seconds were still to run when the pointer left.
  EXPECT_GE(std::chrono::steady_clock::now() - left, 3s);
}

TEST(Banner, ReplacedOrWithdrawnBannersLeaveWithoutAnAnswer) {
  platform::SceneDesktop d = install(kNobody);
  const size_t before = answerCount();
  qv_banner_show(401, "cli", "First", "", "Jotter", "", 0, 60, 0);
  waitArmed(d, "First");
  qv_banner_show(402, "cli", "Second", "", "Jotter", "", 0, 60, 0);  // replaces the first
  // The second shows 0.24 s later; the first leaves without an answer. (A
  // press in the second's first half second is APressTheGuardDropsIsSaid's:
  // here it would hang on how soon a loaded machine delivers it.)
  ASSERT_TRUE(waitShown(d, "Second"));
  drain();
  EXPECT_EQ(answerCount(), before);

  qv_banner_hide(401);  // not the one on screen: ignored
  qv_banner_hide(402);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(windowOf(d, "banner").isNull());
  EXPECT_EQ(answerCount(), before);

  qv_banner_show(403, "cli", "Third", "", "Jotter", "", 0, 60, 0);
  waitArmed(d, "Third");
  ASSERT_EQ(pressOn(d, "banner", "deny"), "");
  auto got = answersAfter(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{403, "deny"}));
  qv_banner_hide(403);  // already answered: the result row stays
  drain();
  EXPECT_TRUE(shows(d, "banner", "Denied"));
}

TEST(Banner, ClicksAndKeysThisProgramPostsAnswerNothing) {
  platform::SceneDesktop d = install(kNobody);
  const size_t before = answerCount();
  qv_banner_show(501, "cli", "Click Save", "", "Jotter", "", 0, 60, 0);
  waitArmed(d, "Click Save");
  platform::Point allow = centreOf(d, "banner", "allow");
  postClick(allow);
  qv_click(allow.x, allow.y, 0, 1);
  postClick(centreOf(d, "banner", "chevron"));
  drain();
  EXPECT_EQ(answerCount(), before);
  EXPECT_TRUE(windowOf(d, "menu").isNull());
  // The person's own press still counts.
  ASSERT_EQ(pressOn(d, "banner", "allow"), "");
  auto got = answersAfter(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{501, "once"}));
}

// A press in the banner's first half second is dropped, and the person is
// told so: the press answers that the control dropped it, the journal marks
// the click dropped and says why. Later presses count.
TEST(Banner, APressTheGuardDropsIsSaid) {
  platform::SceneDesktop d = install(kNobody);
  const size_t before = answerCount();
  const uint64_t since = d.journal().empty() ? 0 : d.journal().back().seq;
  qv_banner_show(1001, "cli", "Send the draft", "", "Jotter", "", 0, 60, 0);
  // Pressed as soon as the banner is on screen.
  std::string error = "no banner is on screen";
  for (int i = 0; i < 2000 && error == "no banner is on screen"; i++)
    error = pressOn(d, "banner", "allow");
  const platform::Point allow = centreOf(d, "banner", "allow");
  EXPECT_EQ(error, "the click at (" + fmt::format("{}, {}", allow.x, allow.y) +
                       ") reached \"allow\" on the banner, which dropped it: the control was not "
                       "enabled");
  int dropped = 0;
  for (const platform::JournalEntry& j : d.journal(since)) {
    if (j.event.type == platform::EventType::mouseMoved) continue;
    EXPECT_EQ(j.view, "allow");
    EXPECT_TRUE(j.dropped);
    EXPECT_EQ(j.why, "the control was not enabled");
    dropped++;
  }
  EXPECT_EQ(dropped, 2);  // the button's down and up
  json::Value events =
      d.handle(*json::parse(R"({"do": "events", "since": )" + std::to_string(since) + "}"));
  const json::Value& up = events.findExact("events")->items().back();
  EXPECT_TRUE(up.findExact("dropped")->asBool());
  EXPECT_EQ(up.findExact("why")->asString(), "the control was not enabled");
  drain();
  EXPECT_EQ(answerCount(), before);

  std::this_thread::sleep_for(kArmed);
  ASSERT_EQ(pressOn(d, "banner", "allow"), "");
  auto got = answersAfter(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{1001, "once"}));
}

// The person's requests answer once the main thread has handled their
// events: a key sent right after the pointer came onto the card reaches the
// banner it made key, however busy the main thread is, whether the pointer
// came by a hover onto the card, a hover at its centre or a click there.
TEST(Banner, AKeyRightAfterThePointerCameOntoTheCardReachesTheBanner) {
  platform::SceneDesktop d = install(kNobody);
  int ident = 1100;
  for (const char* how : {"hover card", "hover point", "click point"}) {
    const size_t before = answerCount();
    const std::string title = "Rename the file " + std::to_string(++ident);
    qv_banner_show(ident, "cli", title.c_str(), "", "Jotter", "", 0, 60, 0);
    waitArmed(d, title);
    ASSERT_EQ(ask(d, R"({"do":"hover","x":5,"y":500})"), "");
    const platform::Point card = centreOf(d, "banner", "card");
    const std::string at = fmt::format(R"("x":{},"y":{})", card.x, card.y);
    platform::mainQueue().post([] { std::this_thread::sleep_for(300ms); });  // busy drawing
    const std::string way = how;
    ASSERT_EQ(ask(d, way == "hover card"    ? R"({"do":"hover","window":"banner","control":"card"})"
                     : way == "hover point" ? R"({"do":"hover",)" + at + "}"
                                            : R"({"do":"click",)" + at + "}"),
              "")
        << how;
    ASSERT_EQ(ask(d, R"({"do":"key","key":"return"})"), "") << how;
    auto got = answersAfter(before + 1);
    ASSERT_EQ(got.size(), before + 1) << how;
    EXPECT_EQ(got.back(), (std::pair<int, std::string>{ident, "once"})) << how;
  }
}

// Keys as a person has them at the banner, whose loop runs Deny, Allow,
// chevron (focus starts on Allow): Tab goes round it, Shift-Tab back, and
// Space presses the focused control.
TEST(Banner, ShiftTabGoesBackAndSpacePressesTheFocusedControl) {
  struct Case {
    std::vector<bool> tabs;  // shifted or not, before Space
    const char* word;        // the answer, or "" when Space opens the menu
  } cases[] = {
      {{true}, "deny"},
      {{true, true}, ""},  // back round to the chevron
      {{false, true}, "once"},
      {{false, false}, "deny"},
  };
  platform::SceneDesktop d = install(kNobody);
  int ident = 1200;
  for (const Case& c : cases) {
    const size_t before = answerCount();
    const std::string title = "Press Send " + std::to_string(++ident);
    qv_banner_show(ident, "cli", title.c_str(), "", "Jotter", "", 0, 60, 0);
    waitArmed(d, title);
    ASSERT_EQ(ask(d, R"({"do":"hover","window":"banner","control":"card"})"), "");
    for (bool shift : c.tabs)
      ASSERT_EQ(ask(d, std::string(R"({"do":"key","key":"tab","shift":)") +
                           (shift ? "true" : "false") + "}"),
                "");
    ASSERT_EQ(ask(d, R"({"do":"key","key":"space"})"), "");
    if (*c.word) {
      auto got = answersAfter(before + 1);
      ASSERT_EQ(got.size(), before + 1) << title;
      EXPECT_EQ(got.back(), (std::pair<int, std::string>{ident, c.word})) << title;
    } else {
      EXPECT_FALSE(windowOf(d, "menu").isNull()) << title;
      EXPECT_EQ(answerCount(), before) << title;
      qv_banner_hide(ident);
    }
  }
}

platform::View* viewNamed(platform::View* v, const std::string& id) {
  if (!v || v->identifier == id) return v;
  for (const auto& s : v->subviews())
    if (platform::View* found = viewNamed(s.get(), id)) return found;
  return nullptr;
}

// The focus ring at the split button's joint lies within the focused half,
// over the card as on its other sides (so it shows), and leaves the other
// half as it was drawn.
TEST(Banner, TheFocusRingAtTheSplitButtonsJointStaysInTheFocusedHalf) {
  platform::SceneDesktop d = install(kNobody);
  qv_banner_show(1301, "cli", "Archive the thread", "", "Jotter", "", 0, 60, 0);
  waitArmed(d, "Archive the thread");
  constexpr double kScale = 2;
  platform::Image plain, onAllow, onChevron;
  int joint = 0, allowLeft = 0, row = 0;
  platform::mainQueue().runSync([&] {
    platform::Window* banner = nullptr;
    for (platform::Window* w : platform::ownWindows().all())
      if (w->kind() == "banner" && w->visible()) banner = w;
    if (!banner) return;
    platform::View* allow = viewNamed(banner->contentView(), "allow");
    platform::View* chevron = viewNamed(banner->contentView(), "chevron");
    if (!allow || !chevron) return;
    const platform::Rect a = allow->frameInWindow();
    joint = static_cast<int>((a.x + a.w) * kScale);
    allowLeft = static_cast<int>(a.x * kScale);
    row = static_cast<int>((banner->frame().h - (a.y + a.h / 2)) * kScale);
    platform::ownWindows().setKeyWindow(nullptr);
    plain = banner->render(kScale, platform::kAtRest);
    banner->makeKey();
    banner->makeFirstResponder(allow);
    onAllow = banner->render(kScale, platform::kAtRest);
    banner->makeFirstResponder(chevron);
    onChevron = banner->render(kScale, platform::kAtRest);
  });
  ASSERT_FALSE(plain.empty() || onAllow.empty() || onChevron.empty());
  using Pixel = std::array<int, 4>;
  auto at = [&](const platform::Image& i, int x) {
    const size_t o = (static_cast<size_t>(row) * i.width + x) * 4;
    return Pixel{i.rgba[o], i.rgba[o + 1], i.rgba[o + 2], i.rgba[o + 3]};
  };
  auto apart = [](const Pixel& p, const Pixel& q) {
    int sum = 0;
    for (int k = 0; k < 4; k++) sum += std::abs(p[k] - q[k]);
    return sum;
  };
  const int ring = static_cast<int>(platform::kFocusRingWidth * kScale);
  // The ring over the card, in the gap left of Allow.
  const Pixel overCard = at(onAllow, allowLeft - ring / 2);
  ASSERT_GT(apart(overCard, at(plain, allowLeft - ring / 2)), 40);
  struct Case {
    const char* focused;
    const platform::Image& image;
    int own, other;  // the first column of the ring's band in its half, of the other half's
  } cases[] = {
      {"allow", onAllow, joint - ring, joint},
      {"chevron", onChevron, joint, joint - ring},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focused);
    for (int x = c.other; x < c.other + ring; x++)
      EXPECT_EQ(at(c.image, x), at(plain, x)) << "the ring reaches over the other half at " << x;
    const int middle = c.own + ring / 2;
    EXPECT_LE(apart(at(c.image, middle), overCard), 8) << "not the ring over the card";
    EXPECT_GT(apart(at(c.image, middle), at(plain, middle)), 40) << "no ring to be seen";
  }
}

TEST(Banner, TheScenesPersonAllowsOnItsOwn) {
  install(R"({"person": {"banner": "allow", "after": 0.6}})");
  const size_t before = answerCount();
  qv_banner_show(601, "cli", "Read the tree", "detail", "Jotter", "", 0, 60, 2);
  auto got = answersAfter(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{601, "once"}));
}

TEST(Pills, StopOnEitherPillReachesTheServiceOnlyFromThePerson) {
  platform::SceneDesktop d = install(kNobody);
  qv_overlay_pill("Ovrin is operating Jotter");
  qv_pill_set("cli can use Jotter · 9:59 left");
  std::this_thread::sleep_for(400ms);  // faded in
  const auto before = stopCounts();
  for (const char* kind : {"pill", "access"}) {
    platform::Point stop = centreOf(d, kind, "stop");
    postClick(stop);
    qv_click(stop.x, stop.y, 0, 1);
  }
  drain();
  EXPECT_EQ(stopCounts(), before);
  EXPECT_EQ(pressOn(d, "pill", "stop"), "");
  EXPECT_EQ(pressOn(d, "access", "Stop"), "");
  drain();
  EXPECT_EQ(stopCounts(), (std::pair<int, int>{before.first + 1, before.second + 1}));
  EXPECT_FALSE(calls.off_main);
}

// A small screen where the banner's window reaches over both pills' Stop
// buttons, with an app window under its bottom-left margin.
const char* kSmallScreen = R"({"accessibility": "granted", "person": {"banner": null},
  "screens": [{"frame": [0, 0, 1024, 768], "visible": [0, 25, 1024, 743], "scale": 1}],
  "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
            "windows": [{"number": 7, "title": "Note", "frame": [560, 30, 300, 200]}]}],
  "active": 501})";

platform::Rect frameOf(const json::Value& window) {
  const auto& f = window.findExact("frame")->items();
  return {f[0].asDouble(), f[1].asDouble(), f[2].asDouble(), f[3].asDouble()};
}

TEST(Pills, StopOnEitherPillWorksUnderABannerAndItsMenu) {
  platform::SceneDesktop d = install(kSmallScreen);
  qv_overlay_pill("Ovrin is operating Jotter");
  qv_pill_set("nightly export can use any app · 9:59 left");
  qv_banner_show(701, "cli", "Type into Jotter", "", "Jotter", "", 0, 60, 1);
  waitArmed(d, "Type into Jotter");
  const platform::Rect banner = frameOf(windowOf(d, "banner"));
  for (const char* kind : {"pill", "access"}) {
    const platform::Point stop = centreOf(d, kind, "stop");
    ASSERT_TRUE(banner.contains(stop)) << kind << ": the case this test is about";
  }

  // A click in the banner's clear bottom-left margin reaches Jotter below it.
  const platform::Point margin{banner.x + 4, banner.y + banner.h - 4};
  ASSERT_EQ(ask(d, R"({"do":"click","x":)" + std::to_string(margin.x) + R"(,"y":)" +
                       std::to_string(margin.y) + "}"),
            "");
  const auto journal = d.journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().reached, "app");
  EXPECT_EQ(journal.back().window, 7);

  const auto before = stopCounts();
  EXPECT_EQ(pressOn(d, "pill", "stop"), "");
  EXPECT_EQ(pressOn(d, "access", "stop"), "");
  ASSERT_EQ(pressOn(d, "banner", "chevron"), "");
  ASSERT_FALSE(windowOf(d, "menu").isNull());
  EXPECT_EQ(pressOn(d, "pill", "stop"), "");
  EXPECT_EQ(pressOn(d, "access", "stop"), "");
  drain();
  EXPECT_EQ(stopCounts(), (std::pair<int, int>{before.first + 2, before.second + 2}));

  qv_banner_hide(701);
  qv_overlay_pill("");
  qv_pill_set("");
}

TEST(Banner, AnUnansweredBannerEndsOnTimeWithSnapshotsAndTheGlowOn) {
  const std::string folder = ::testing::TempDir() + "pallix-on-time-" + std::to_string(::getpid());
  ::setenv("OVRIN_PALLIX_SNAPSHOTS", folder.c_str(), 1);
  install(kNobody);  // a full-size screen at scale 2: the glow is costly to draw
  qv_frame_show(1);
  qv_overlay_pill("Ovrin is operating Jotter");
  qv_pill_set("nightly export can use any app · 9:59 left");
  const size_t before = answerCount();
  const auto shown = std::chrono::steady_clock::now();
  qv_banner_show(801, "cli", "Click Save", "", "Jotter", "", 0, 60, 0);
  std::vector<std::pair<int, std::string>> got;
  {
    std::unique_lock<std::mutex> lock(calls.mu);
    calls.cv.wait_for(lock, 70s, [&] { return calls.answers.size() > before; });
    got = calls.answers;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
  qv_frame_show(0);
  qv_overlay_pill("");
  qv_pill_set("");
  ::unsetenv("OVRIN_PALLIX_SNAPSHOTS");
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back(), (std::pair<int, std::string>{801, "unanswered"}));
  EXPECT_GE(took, 59.9);
  // Drawing the pictures on the main thread used to hold the countdown back by
  // many seconds; a busy machine (a sanitizer build beside other work) may
  // still make the last tick a second late.
  EXPECT_LE(took, 62.5);
  // Pictures were being taken all along, the glow's among them.
  EXPECT_TRUE(std::filesystem::exists(folder + "/glow-1.png"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/banner-1.png"));
  install(kNobody);  // the old desktop's writer is done
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
