/*
 * Tests the consent gate through its public calls. classOf and describe are checked against tables
 * of calls, and permit and requestRun are driven against the fixture's desk, clock, grant table
 * and log. ask returns a future of a permit's Error while the test plays the person, answering
 * banners by ident through answer or bannerAnswered. waitingCount polls fix the order of the line
 * before anyone answers. The cases cover one banner at a time, grants per client and target,
 * refusal sentences and their identity, the 900-second limit, stale and repeated answers, run
 * grants ending at Stop, texts refused before asking, and an answer overtaken by a Stop.
 */
#include "service/oversight/consent.h"

#include <gtest/gtest.h>

#include "common/testing/bounded_wait.h"
#include "service/oversight/testing/oversight_fixture.h"

namespace pallix {
namespace {

using std::chrono::seconds;

// Builds arguments that carry only a menu path, since a menu call's class and title depend on that
// path.
desktopArgs withMenu(std::vector<std::string> m) {
  desktopArgs a;
  a.Menu = std::move(m);
  return a;
}

// Expected classes are the raw numbers classOf returns. Several tools change class with their
// arguments: desktop_menu with an empty path ranks with no path, but with "File" it moves up;
// desktop_point with a blank word stays with no word; desktop_clipboard with Set present, even
// empty, moves up.
TEST(ClassOf, SortsToolsByWhatTheyDo) {
  desktopArgs none, blankWord, word, setEmpty;
  // Spaces and a tab only, so this word counts as absent, while " Save " still counts.
  blankWord.Word = " \t ";
  word.Word = " Save ";
  // Present though empty: the clipboard call's class follows whether Set was sent, not its
  // content.
  setEmpty.Set = "";
  struct testCase {
    const char* tool;
    desktopArgs args;
    int want;
  } cases[] = {
      {"desktop_ax", none, 0},
      {"desktop_screen", none, 0},
      {"desktop_apps", none, 1},
      {"desktop_tree", none, 1},
      {"desktop_find", none, 1},
      {"desktop_dictionary", none, 1},
      {"desktop_menu", none, 1},
      {"desktop_menu", withMenu({}), 1},
      {"desktop_menu", withMenu({"File"}), 3},
      {"desktop_point", none, 1},
      {"desktop_point", blankWord, 1},
      {"desktop_point", word, 2},
      {"desktop_clipboard", none, 1},
      {"desktop_clipboard", setEmpty, 3},
      {"desktop_screenshot", none, 2},
      {"desktop_wait", none, 2},
      {"desktop_table", none, 2},
      {"desktop_read", none, 2},
      {"desktop_act", none, 3},
      {"desktop_type", none, 3},
      {"desktop_key", none, 3},
      {"desktop_click", none, 3},
      {"desktop_drag", none, 3},
      {"desktop_hover", none, 3},
      {"desktop_scroll", none, 3},
      {"desktop_script", none, 3},
  };
  // The tool name is streamed so that a failing row can be told apart.
  for (const auto& c : cases) EXPECT_EQ(classOf(c.tool, c.args), c.want) << c.tool;
}

// Trims Unicode blanks such as the em space and the no-break space, only at the ends; the double
// space inside stays, and an all-blank text becomes empty.
TEST(TrimSpace, BothEndsOnly) {
  EXPECT_EQ(trimSpace("  tell  app \n"), "tell  app");
  EXPECT_EQ(trimSpace("\u2003x\u00a0"), "x");
  EXPECT_EQ(trimSpace(" \t\n"), "");
  EXPECT_EQ(trimSpace("x"), "x");
}

// Each row pins the title and detail for one tool and argument set, with or without the Notes app.
TEST(Describe, TitlesAndDetails) {
  const desktopApp notes{"Notes", "com.apple.Notes", 7, false, ""};
  // Builds a desktopArgs from a lambda so each row sets only the fields it needs.
  auto args = [](auto fill) {
    desktopArgs a;
    fill(a);
    return a;
  };
  struct testCase {
    const char* tool;
    bool withApp;
    desktopArgs a;
    const char* title;
    const char* detail;
  } cases[] = {
      {"desktop_apps", false, {}, "See which apps are open", ""},
      {"desktop_clipboard", false, args([](auto& a) { a.Set = "hello"; }), "Replace the clipboard",
       "\u201chello\u201d"},
      {"desktop_clipboard", false, args([](auto& a) { a.Set = ""; }), "Replace the clipboard",
       "\u201c\u201d"},
      {"desktop_clipboard", false, {}, "Read the clipboard", ""},
      {"desktop_tree", true, {}, "Read the controls of Notes", ""},
      {"desktop_find", true, args([](auto& a) { a.Role = "AXButton"; }), "Find a control in Notes",
       "Button"},
      {"desktop_find", true, args([](auto& a) {
         // One leading AX is taken off for the detail, so "AXAXRow" shows as "AXRow" and
         // "AXButton" as "Button"; the empty Name changes nothing.
         a.Role = "AXAXRow";
         a.Name = "";
       }),
       "Find a control in Notes", "AXRow"},
      {"desktop_find", true, {}, "Find a control in Notes", "Any control"},
      {"desktop_dictionary", true, {}, "Read what Notes can be scripted to do", ""},
      {"desktop_menu", true, {}, "Read the menus of Notes", ""},
      {"desktop_menu", true, withMenu({"File", "New Note"}), "Choose File \u203a New Note in Notes",
       ""},
      {"desktop_act", true, args([](auto& a) { a.Action = "raise"; }), "Bring Notes to the front",
       ""},
      {"desktop_act", true, args([](auto& a) {
         // A set with a Name shows the name; the next row, with only a Path, shows "Control at"
         // and the path.
         a.Action = "set";
         a.Name = "Title";
         a.Value = "Hi";
       }),
       "Change a field in Notes", "Title \u2192 \u201cHi\u201d"},
      {"desktop_act", true, args([](auto& a) {
         a.Action = "set";
         a.Path = "0.3";
         a.Value = "Hi";
       }),
       "Change a field in Notes", "Control at 0.3 \u2192 \u201cHi\u201d"},
      {"desktop_act", true, args([](auto& a) {
         a.Action = "focus";
         a.Path = "0.1";
       }),
       "Focus a control in Notes", "Control at 0.1"},
      {"desktop_act", true, args([](auto& a) {
         // With no Action but a Name, the call reads as pressing that name, and the path goes to
         // the detail.
         a.Name = "Save";
         a.Path = "0.2";
       }),
       "Press \u201cSave\u201d in Notes", "Control at 0.2"},
      {"desktop_act", true, args([](auto& a) { a.Action = "press"; }), "Press a control in Notes",
       ""},
      {"desktop_type", true, args([](auto& a) { a.Text = "hi  there"; }), "Type in Notes",
       "\u201chi there\u201d"},
      {"desktop_key", true, args([](auto& a) { a.Keys = "cmd+s  "; }), "Press cmd+s   in Notes",
       ""},
      {"desktop_click", true, args([](auto& a) {
         // Double and Right together give "Double-click", so Double wins.
         a.Click = "OK";
         a.Double = true;
         a.Right = true;
       }),
       "Double-click \u201cOK\u201d in Notes", ""},
      {"desktop_click", true, args([](auto& a) {
         a.Right = true;
         // Coordinates are rounded half to even: 10.5 gives 10 and 3.49 gives 3 here, 11.5 gives
         // 12 below, and -0.2 gives -0 with its sign kept.
         a.X = 10.5;
         a.Y = 3.49;
       }),
       "Right-click in Notes", "At 10, 3"},
      {"desktop_click", true, args([](auto& a) {
         a.X = 11.5;
         a.Y = -0.2;
       }),
       "Click in Notes", "At 12, -0"},
      {"desktop_drag", true, args([](auto& a) { a.FromText = "a"; }), "Drag in Notes",
       "\u201ca\u201d"},
      {"desktop_drag", true, args([](auto& a) {
         // Both ends are quoted with an arrow between them; with only ToText the detail is empty.
         a.FromText = "a";
         a.ToText = "b";
       }),
       "Drag in Notes", "\u201ca\u201d \u2192 \u201cb\u201d"},
      {"desktop_drag", true, args([](auto& a) { a.ToText = "b"; }), "Drag in Notes", ""},
      {"desktop_hover", true, args([](auto& a) { a.Click = "  Help  "; }),
       "Point at something in Notes", "  Help  "},
      {"desktop_point", true, args([](auto& a) {
         // A blank word is shown as it is in the detail, although classOf counts a blank word as
         // none; the Name is not shown.
         a.Word = "   ";
         a.Name = "Save";
       }),
       "Point at something in Notes", "   "},
      {"desktop_point", true, args([](auto& a) { a.Role = "AXButton"; }),
       "Point at something in Notes", "Button"},
      {"desktop_point", true, {}, "Point at something in Notes", "A point on the screen"},
      {"desktop_scroll", true, {}, "Scroll down in Notes", ""},
      {"desktop_scroll", true, args([](auto& a) {
         // Without a direction the title says down.
         a.Direction = "up";
         a.Until = "Total";
       }),
       "Scroll up in Notes", "Until \u201cTotal\u201d shows"},
      {"desktop_script", true,
       args([](auto& a) { a.Script = "\n  tell app \"Notes\"\n  activate\nend tell"; }),
       "Run an AppleScript in Notes", "tell app \"Notes\""},
      {"desktop_screenshot", true, {}, "Take a screenshot of Notes", ""},
      {"desktop_screenshot", true, args([](auto& a) { a.Screen = true; }),
       "Take a screenshot of the screen", ""},
      {"desktop_wait", true, args([](auto& a) {
         // Text wins over Gone; Gone is used only when there is no Text.
         a.Text = "Done";
         a.Gone = "Busy";
       }),
       "Watch Notes for \u201cDone\u201d", ""},
      {"desktop_wait", true, args([](auto& a) { a.Gone = "Busy"; }),
       "Watch Notes for \u201cBusy\u201d", ""},
      {"desktop_wait", true, args([](auto& a) { a.Screen = true; }),
       "Watch the screen until it settles", ""},
      {"desktop_table", true, {}, "Read a table off Notes", ""},
      {"desktop_read", true, args([](auto& a) {
         // Near wins over Pattern for the detail; without Near the pattern itself is shown.
         a.Near = "Total";
         a.Pattern = "\\d+";
       }),
       "Read a value off Notes", "Total"},
      {"desktop_read", true, args([](auto& a) { a.Pattern = "\\d+"; }), "Read a value off Notes",
       "\\d+"},
  };
  // The title goes with the tool into the detail's message, since one tool has several rows.
  for (const auto& c : cases) {
    const callDescription r = describe(c.tool, c.withApp ? &notes : nullptr, c.a);
    EXPECT_EQ(r.title, c.title) << c.tool;
    EXPECT_EQ(r.detail, c.detail) << c.tool << " " << c.title;
  }
  // A long value is shortened inside its quotes.
  desktopArgs longText;
  // 70 letters become 59 and an ellipsis inside the quotes.
  longText.Text = std::string(70, 'z');
  EXPECT_EQ(describe("desktop_type", &notes, longText).detail,
            "\u201c" + std::string(59, 'z') + "\u2026\u201d");
  // Without an app the name is "this Mac".
  EXPECT_EQ(describe("desktop_tree", nullptr, {}).title, "Read the controls of this Mac");
}

// Gives each test the fixture's gate, desk, clock and log.
class consentTest : public ::testing::Test, public oversightFixture {};

TEST_F(consentTest, ReadingWithoutAskingPassesAtOnceWhileLookingStillAsks) {
  // Turns off asking before reading for this test.
  asks_ = false;
  const desktopApp notes = app("Notes");
  // desktop_find and desktop_ax pass at once, with no banner and no log line, while desktop_read
  // sorts into another class and still asks.
  EXPECT_TRUE(o_.consent().permit("A", "", "k", "desktop_find", &notes, {}).ok());
  EXPECT_TRUE(o_.consent().permit("A", "", "k", "desktop_ax", nullptr, {}).ok());
  EXPECT_TRUE(desk_.shown().empty());
  EXPECT_TRUE(logLines().empty());

  auto read = ask("A", "desktop_read", notes);
  const bannerRequest b = answer("once");
  EXPECT_TRUE(getWithin(read, "the permit to return").ok());
  EXPECT_EQ(b.title, "Read a value off Notes");
  EXPECT_EQ(b.target, "Notes");
  EXPECT_EQ(b.iconPath, "/Applications/Notes.app");
  EXPECT_EQ(b.who, "A");
  EXPECT_FALSE(b.run);
  // The banner is told 60 seconds, kBannerSeconds, although the gate waits up to 900.
  EXPECT_EQ(b.seconds, 60);
  // Once answered, the banner is taken down.
  EXPECT_TRUE(desk_.waitHidden(b.ident));
  EXPECT_EQ(
      entries(),
      std::vector<std::string>{
          R"({"answer":"allowed","by":"once","client":"A","target":"Notes","tool":"desktop_read","what":"Read a value off Notes"})"});
}

TEST_F(consentTest, OneBannerAtATimeAndAGrantLetsTheQueuedCallPass) {
  // A first banner holds the turn while two calls from "A" for Notes queue.
  auto other = ask("C", "desktop_click", app("Mail"));
  const auto first = desk_.waitBanner();
  ASSERT_TRUE(first);
  // Nobody stood in line when the first banner went up.
  EXPECT_EQ(first->waiting, 0);
  auto a1 = ask("A", "desktop_type", app("Notes"));
  // Polls up to 10000 times, a millisecond apart, until a1 is counted, so a2 can only queue behind
  // it.
  for (int i = 0; i < 10000 && o_.consent().waitingCount() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto a2 = ask("A", "desktop_key", app("Notes"));
  for (int i = 0; i < 10000 && o_.consent().waitingCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(o_.consent().waitingCount(), 2);
  // Answering the first banner hands the turn to a1.
  o_.consent().bannerAnswered(first->ident, "once");
  EXPECT_TRUE(getWithin(other, "the permit to return").ok());

  // The next banner counts the one still queued behind it.
  const auto second = desk_.waitBanner(first->ident);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ident, first->ident + 1);
  // a2 still waits behind a1's banner.
  EXPECT_EQ(second->waiting, 1);
  // The 10m grant is stored while a1 still holds the turn, so a2, on getting its turn, finds the
  // grant and passes with no banner of its own.
  o_.consent().bannerAnswered(second->ident, "10m");
  EXPECT_TRUE(getWithin(a1, "the permit to return").ok());
  EXPECT_TRUE(getWithin(a2, "the permit to return").ok());
  // Only two banners went up: the first and a1's.
  EXPECT_EQ(desk_.shown().size(), 2u);
  EXPECT_EQ(desk_.overlaps(), 0);

  const auto lines = entries();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find(R"("answer":"allowed","by":"10m","client":"A","target":"Notes")"),
            std::string::npos);
  EXPECT_NE(
      lines[2].find(
          R"("answer":"allowed","by":"grant","client":"A","target":"Notes","tool":"desktop_key")"),
      std::string::npos);
  // The grant is kept per client and target: B and Mail still get banners.
  EXPECT_TRUE(o_.grants().holds("A", "Notes"));
  EXPECT_FALSE(o_.grants().holds("B", "Notes"));
  EXPECT_FALSE(o_.grants().holds("A", "Mail"));
}

TEST_F(consentTest, WaitingRequestsAreAskedInTheOrderTheyCame) {
  auto first = ask("X", "desktop_click", app("Mail"));
  const auto held = desk_.waitBanner();
  ASSERT_TRUE(held);
  std::vector<std::future<Error>> queued;
  const std::vector<std::string> clients = {"A", "B", "C", "D", "E"};
  // Each client is added only once the count shows the previous one in line, so the line runs from
  // A to E in that order.
  for (size_t i = 0; i < clients.size(); ++i) {
    queued.push_back(ask(clients[i], "desktop_type", app("Notes")));
    for (int k = 0; k < 10000 && o_.consent().waitingCount() < static_cast<int>(i + 1); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(o_.consent().waitingCount(), static_cast<int>(i + 1));
  }
  o_.consent().bannerAnswered(held->ident, "once");
  EXPECT_TRUE(getWithin(first, "the permit to return").ok());
  int last = held->ident;
  // Each banner must show the next client in line; last chains the waits so each one looks for a
  // banner after the previous.
  for (const std::string& client : clients) {
    const auto b = desk_.waitBanner(last);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->who, client);
    last = b->ident;
    o_.consent().bannerAnswered(b->ident, "deny");
  }
  // All five were denied, each by its own banner.
  for (auto& q : queued) EXPECT_TRUE(getWithin(q, "the permit to return").is(errDenied()));
}

// "allow" is a run banner's word, so on a call's banner it is just another word and denies; the
// not-answered sentence quotes 60 seconds although the wait is 900.
TEST_F(consentTest, RefusalSentencesAndTheirIdentity) {
  struct testCase {
    const char* word;
    const Error* identity;
    const char* sentence;
    const char* logged;
  } cases[] = {
      {"deny", &errDenied(),
       "the person denied it: Type in Notes. Do not try again unless they ask you to",
       R"({"answer":"denied","by":"deny",)"},
      {"allow", &errDenied(),  // a run banner's word on a call's banner
       "the person denied it: Type in Notes. Do not try again unless they ask you to",
       R"({"answer":"denied","by":"allow",)"},
      {"unanswered", &errNotAnswered(),
       "not answered: nobody answered the request on screen within 60 seconds (Type in Notes), so "
       "it was not done. Ask the person to watch for the banner at the top right, then try again",
       R"({"answer":"not answered","by":"unanswered",)"},
  };
  int ident = 0;
  for (const auto& c : cases) {
    auto call = ask("A", "desktop_type", app("Notes"));
    // Passing the last ident makes each answer go to a banner shown after the previous case's.
    ident = answer(c.word, ident).ident;
    const Error e = getWithin(call, "the permit to return");
    EXPECT_EQ(e.message(), c.sentence);
    EXPECT_TRUE(e.is(*c.identity)) << c.word;
    EXPECT_FALSE(e.is(c.identity == &errDenied() ? errNotAnswered() : errDenied()));
    // rfind(x, 0) == 0 tests that the last log line starts with x.
    EXPECT_EQ(entries().back().rfind(c.logged, 0), 0u) << entries().back();
  }
}

TEST_F(consentTest, NobodyAnsweringFor900SecondsIsUnanswered) {
  auto call = ask("A", "desktop_screenshot", app("Notes"));
  const auto b = desk_.waitBanner();
  ASSERT_TRUE(b);
  // After 899 seconds on the test clock, the permit must still be waiting.
  clock_.advance(seconds(899));
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  // The last second reaches the 900-second deadline.
  clock_.advance(seconds(1));
  EXPECT_TRUE(getWithin(call, "the permit to return").is(errNotAnswered()));
  EXPECT_TRUE(desk_.waitHidden(b->ident));
  // A word that comes after the request stopped waiting is dropped.
  o_.consent().bannerAnswered(b->ident, "1h");
  // The late "1h" reached no slot, so no grant was stored.
  EXPECT_FALSE(o_.grants().holds("A", "Notes"));
}

TEST_F(consentTest, AnswersForABannerNoLongerCurrentAreDropped) {
  auto before = ask("B", "desktop_type", app("Mail"));
  const int old = answer("once").ident;
  ASSERT_TRUE(getWithin(before, "the permit to return").ok());
  auto call = ask("A", "desktop_type", app("Notes"));
  const auto b = desk_.waitBanner(old);
  ASSERT_TRUE(b);
  // Both wrong idents are dropped: one belongs to an earlier banner, the other to a banner not yet
  // shown.
  o_.consent().bannerAnswered(old, "deny");  // an older banner's
  o_.consent().bannerAnswered(b->ident + 1, "deny");
  // Neither wrong answer woke the call.
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  o_.consent().bannerAnswered(b->ident, "1h");
  o_.consent().bannerAnswered(b->ident, "deny");  // second answer for the same banner
  // The first word, "1h", stands, so the call passes and stores a grant.
  EXPECT_TRUE(getWithin(call, "the permit to return").ok());
  EXPECT_TRUE(o_.grants().holds("A", "Notes"));
  o_.consent().bannerAnswered(0, "deny");  // no banner is up: nothing happens
  // The dropped answers wrote nothing: two lines, one per decided call.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(o_.grants().holds("A", "Notes"));
}

TEST_F(consentTest, RunGrantAloneDecides) {
  auto run = std::async(std::launch::async, [&] {
    // 300 seconds shows as 5 minutes, and the name's padding is trimmed.
    return o_.consent().requestRun("Script", "", "k", "  nightly  ", 300);
  });
  const bannerRequest rb = answer("allow");
  EXPECT_EQ(rb.title, "Run automation \u201cnightly\u201d");
  EXPECT_EQ(rb.detail, "In any app, for up to 5 minutes");
  EXPECT_EQ(rb.target, "any app");
  EXPECT_TRUE(rb.run);
  auto grant = getWithin(run, "the run request to return");
  ASSERT_TRUE(grant.ok()) << grant.error().message();
  const std::string id = grant->id;

  // Allowed in any app without a banner, logged under the automation's name.
  const desktopApp mail = app("Mail");
  // The run id lets a click in Mail pass without a banner, and the log gives the run's name as the
  // client.
  EXPECT_TRUE(o_.consent().permit("Script", id, "k", "desktop_click", &mail, {}).ok());
  EXPECT_EQ(desk_.shown().size(), 1u);
  EXPECT_NE(entries().back().find(R"("by":"run grant","client":"nightly","target":"Mail")"),
            std::string::npos);

  // Stop ends it; a new standing grant for the same client and target does
  // not let the old id through, and no banner is shown for it.
  o_.overlay().stopAll("the overlay's Stop");
  auto standing = ask("Script", "desktop_click", mail);
  // The ident passed is the run banner's, so this answers the standing-grant banner that follows
  // it.
  answer("1h", rb.ident);
  ASSERT_TRUE(getWithin(standing, "the permit to return").ok());
  const auto banners = desk_.shown().size();
  // The stopped run's id is refused without a banner even though Script now holds a standing grant
  // for Mail, since a given id decides alone.
  const Error e = o_.consent().permit("Script", id, "k", "desktop_click", &mail, {});
  EXPECT_TRUE(e.is(errDenied()));
  EXPECT_EQ(e.message(),
            "the person denied it: this run's approval has ended or was stopped, so \"Click in "
            "Mail\" was not done. Start the run again to be asked anew");
  EXPECT_EQ(desk_.shown().size(), banners);
  EXPECT_NE(entries().back().find(R"("answer":"denied","by":"run grant over","client":"Script")"),
            std::string::npos);
}

// runDuration sets the detail: 0 and -5 fall back to 10 minutes, INT64_MAX is held to 4 hours, and
// 3600 gives 1 hour. "once" on a run banner denies.
TEST_F(consentTest, RunRequestWordsAndRefusals) {
  struct testCase {
    std::string name;
    std::int64_t seconds;
    const char* word;
    const char* detail;
    const char* error;  // empty when allowed
    const char* logged;
  } cases[] = {
      {"nightly", 0, "allow", "In any app, for up to 10 minutes", "",
       R"({"answer":"allowed","by":"allow","client":"Cli","target":"nightly","tool":"run")"},
      {"nightly", -5, "deny", "In any app, for up to 10 minutes",
       "the person denied it: the run of \"nightly\"", R"({"answer":"denied","by":"deny")"},
      {"nightly", INT64_MAX, "once", "In any app, for up to 4 hours",
       "the person denied it: the run of \"nightly\"", R"({"answer":"denied","by":"once")"},
      {"say \"hi\"", 3600, "unanswered", "In any app, for up to 1 hour",
       "not answered: nobody approved the run of \"say \\\"hi\\\"\" within 60 seconds",
       R"({"answer":"not answered","by":"unanswered")"},
  };
  int ident = 0;
  for (const auto& c : cases) {
    auto run = std::async(std::launch::async, [&] {
      return o_.consent().requestRun("Cli", "", "", c.name, c.seconds);
    });
    const bannerRequest b = answer(c.word, ident);
    ident = b.ident;
    EXPECT_EQ(b.detail, c.detail);
    // Run requests never count themselves as waiting.
    EXPECT_EQ(b.waiting, 0);
    const auto r = getWithin(run, "the run request to return");
    if (*c.error) {
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_TRUE(
          r.error().is(std::string(c.word) == "unanswered" ? errNotAnswered() : errDenied()));
    } else {
      ASSERT_TRUE(r.ok());
      // The test clock has not moved, so until is exactly now plus the 10-minute fallback.
      EXPECT_EQ(r->until, clock_.now() + std::chrono::minutes(10));
    }
    EXPECT_EQ(entries().back().rfind(c.logged, 0), 0u) << entries().back();
  }
}

TEST_F(consentTest, RunNamesAreTrimmedAndShortenedOnTheBannerOnly) {
  // Blank after trimming, so it is refused before any banner or log line.
  const auto none = o_.consent().requestRun("Cli", "", "", " \t ", 60);
  EXPECT_EQ(none.error().message(), "name the automation");
  EXPECT_TRUE(desk_.shown().empty());
  EXPECT_TRUE(logLines().empty());

  const std::string name(70, 'r');
  auto run = std::async(std::launch::async, [&] {
    return o_.consent().requestRun("Cli", "", "", " " + name + " ", 60);
  });
  const bannerRequest b = answer("deny");
  // Only the banner shortens the name, to 59 letters and an ellipsis.
  EXPECT_EQ(b.title, "Run automation \u201c" + std::string(59, 'r') + "\u2026\u201d");
  EXPECT_EQ(getWithin(run, "the run request to return").error().message(),
            "the person denied it: the run of \"" + name + "\"");
  EXPECT_NE(entries().back().find("\"target\":\"" + name + "\""), std::string::npos);
}

// What the banner would show otherwise than it is (a name cut at a NUL, a
// bell, text reordered by a bidirectional override, bytes that are not
// UTF-8) is refused with a sentence before anyone is asked: no banner, no
// log line. Blanks of any kind and letters beyond ASCII pass.
TEST_F(consentTest, TextsTheBannerWouldNotShowAsTheyAreAreRefused) {
  const desktopApp notes = app("Notes");
  auto typing = [](std::string text) {
    desktopArgs a;
    a.Text = std::move(text);
    return a;
  };
  const std::string clientName = "the client's name (X-Pallix-Client)";
  const std::string runName = "the automation's name";
  const std::string request = "the request as the banner shows it";
  struct testCase {
    const char* name;
    std::function<Error()> ask;
    std::string what;  // empty: asked on the banner as usual
    std::string sentence;
  } cases[] = {
      {"run name cut at a NUL",
       [&] {
         // The length 31 keeps the NUL and what follows it in the string; built from the literal
         // alone, the string would end at the NUL.
         return o_.consent()
             .requestRun("Cli", "", "", std::string("tidy notes\0 and then everything", 31), 60)
             .error();
       },
       runName, " holds the character U+0000, "},
      {"run name with an override",
       [&] { return o_.consent().requestRun("Cli", "", "", "tidy \u202Esecaps", 60).error(); },
       runName, " holds the character U+202E, "},
      {"client name with a bell",
       [&] { return o_.consent().requestRun("Cli\a", "", "", "tidy", 60).error(); }, clientName,
       " holds the character U+0007, "},
      {"client name not UTF-8",
       [&] { return o_.consent().permit("A\xff", "", "k", "desktop_type", &notes, {}); },
       clientName, " holds bytes that are not UTF-8, "},
      {"typed text with an escape",
       [&] {
         // The escape survives describe into the typed text's detail, so the request itself is
         // refused.
         return o_.consent().permit("A", "", "k", "desktop_type", &notes, typing("a\x1b[2J"));
       },
       request, " holds the character U+001B, "},
      {"typed text with C1 control",
       [&] {
         return o_.consent().permit("A", "", "k", "desktop_type", &notes, typing("a\u009bb"));
       },
       request, " holds the character U+009B, "},
  };
  for (const auto& c : cases) {
    // Each case must fail before any banner; the sentence starts with what was refused and the
    // character found.
    const Error err = c.ask();
    EXPECT_EQ(err.message().rfind(c.what + c.sentence, 0), 0u) << c.name << ": " << err.message();
    // Every refusal also tells the caller to send the text another way.
    EXPECT_NE(err.message().find("send it"), std::string::npos) << c.name;
  }
  // No case reached the banner or the log.
  EXPECT_TRUE(desk_.shown().empty());
  EXPECT_TRUE(logLines().empty());

  // Blanks the banner shows as a blank, a tab and letters beyond ASCII pass.
  auto typed = ask("A", "desktop_type", notes, typing("line one\nline\ttwo \u00e9t\u00e9"));
  const bannerRequest b = answer("once");
  EXPECT_TRUE(getWithin(typed, "the permit to return").ok());
  // The newline and the tab reach the banner as single blanks and é passes, so nothing is refused.
  EXPECT_EQ(b.detail, "\u201cline one line two \u00e9t\u00e9\u201d");
}

TEST_F(consentTest, StopDeniesTheBannerAndQueuedRequestsAskAnew) {
  auto first = ask("A", "desktop_type", app("Notes"));
  const auto b = desk_.waitBanner();
  ASSERT_TRUE(b);
  // Queued behind the first banner.
  auto queued = ask("A", "desktop_type", app("Notes"));
  for (int i = 0; i < 10000 && o_.consent().waitingCount() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Stop comes while the first banner is up, and the waiting permit is refused.
  o_.overlay().stopAll("the overlay's Stop");
  const Error e = getWithin(first, "the permit to return");
  EXPECT_TRUE(e.is(errDenied()));
  // The queued request is not cancelled: it shows its own banner.
  const auto next = answer("once", b->ident);
  // The queued request gets the next ident, on a banner of its own.
  EXPECT_EQ(next.ident, b->ident + 1);
  EXPECT_TRUE(getWithin(queued, "the permit to return").ok());
  auto lines = entries();
  ASSERT_EQ(lines.size(), 3u);
  // The refused request and Stop write their entries side by side.
  if (lines[0].find("stopped") != std::string::npos) std::swap(lines[0], lines[1]);
  // After the swap, the first line is the refusal, logged as denied by deny.
  EXPECT_EQ(lines[0].rfind(R"({"answer":"denied","by":"deny")", 0), 0u);
  EXPECT_EQ(
      lines[1],
      R"j({"answer":"stopped","client":"the person","tool":"stop","what":"Stopped computer use (the overlay's Stop)"})j");
  EXPECT_EQ(lines[2].rfind(R"({"answer":"allowed","by":"once")", 0), 0u);
}

// The person's answer is already in when Stop comes, before the request has
// acted on it: the grant must not outlive the Stop.
TEST_F(consentTest, AGrantingAnswerFromBeforeAStopGivesNoGrant) {
  // The person answers as the banner shows, and Stop follows at once.
  struct answeredThenStopped : fakeDesk {
    // The word this person answers with.
    std::string word;
    // The oversight under test, set once it is built, so bannerShow can reach its gate.
    oversight* fresh = nullptr;
    void bannerShow(const bannerRequest& b) override {
      fakeDesk::bannerShow(b);
      // Answered and stopped inside bannerShow, before bannerAsk starts waiting, so the word is
      // already in the slot when the wait begins.
      fresh->consent().bannerAnswered(b.ident, word);
      fresh->overlay().stopAll("the access pill's Stop");
    }
  };
  for (const std::string word : {"10m", "1h", "sonel", "allow"}) {
    answeredThenStopped person;
    person.word = word;
    // A directory of its own for each word, so each round reads only its own log.
    TempState own;
    oversight o2{oversightConfig{&person, &clock_, [&] { return own.dir; }, [] { return true; },
                                 [](const std::string&) {}}};
    person.fresh = &o2;
    const desktopApp notes = app("Notes");
    if (word == "allow") {
      const auto r = o2.consent().requestRun("A", "", "k", "nightly", 60);
      // "allow" is a run banner's word, so this round goes through requestRun.
      EXPECT_TRUE(r.error().is(errDenied()));
    } else {
      EXPECT_TRUE(o2.consent().permit("A", "", "k", "desktop_type", &notes, {}).is(errDenied()));
    }
    // No grant outlives the Stop.
    EXPECT_FALSE(o2.grants().grantsActive()) << word;
    std::ifstream in(own.dir + "/pallix-log.jsonl");
    std::string stop, decision;
    // The Stop is logged first, from inside bannerShow, and the decision after it.
    std::getline(in, stop);
    std::getline(in, decision);
    EXPECT_NE(stop.find(R"("answer":"stopped")"), std::string::npos);
    // The granting word was logged as deny, because the epoch taken before the banner no longer
    // let the grant be stored.
    EXPECT_NE(decision.find(R"("answer":"denied","by":"deny"})"), std::string::npos) << decision;
  }
}

}  // namespace
}  // namespace pallix
