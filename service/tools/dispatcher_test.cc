/*
 * Tests the dispatcher and its shared helpers against fake desktops. FindApp and InFront check app
 * lookup and the bring-to-front attempts; recordingDesk is both desktop and gate, so every call
 * either receives lands, in order, in one steps list, which the dispatcher tests compare to see
 * which checks ran and in what order. The catalogue's own rows are used, with two handlers swapped
 * for ones that fail recognisably, so scopes and classes stay real.
 */
#include "service/tools/dispatcher.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/testing/fake_desk.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

// Notes is front with a path, Keynote has none; "note" lies in both Notes and Keynote, while "mai"
// lies only in Mail.
std::vector<desktopApp> someApps() {
  return {{"Notes", "com.apple.Notes", 11, true, "/Applications/Notes.app"},
          {"Keynote", "com.apple.iWork.Keynote", 12, false, ""},
          {"Mail", "com.apple.mail", 13, false, "/Applications/Mail.app"}};
}

TEST(FindApp, ByNameBundleOrUniquePart) {
  struct testCase {
    const char* name;
    int64_t pid;  // 0: fails
    const char* error;
  };
  // Covers trimming, a bundle id in any case, unique parts, a part in two names, a word found only
  // in bundle ids, a blank name and a quote escaped in the error.
  const testCase cases[] = {
      {" notes ", 11, ""},
      {"COM.APPLE.MAIL", 13, ""},
      {"mai", 13, ""},
      {"keyn", 12, ""},
      {"note", 0, "\"note\" matches several apps; name one: Notes, Keynote, Mail"},
      {"apple", 0,
       "no running app is called \"apple\"; running: Notes, Keynote, Mail (open it first)"},
      {"  ", 0, "name the app: its name or bundle id, from desktop_apps"},
      {"a\"b", 0,
       "no running app is called \"a\\\"b\"; running: Notes, Keynote, Mail (open it first)"},
  };
  // A zero pid marks a case that must fail with exactly that message.
  for (const auto& c : cases) {
    auto found = findApp(c.name, someApps());
    if (c.pid) {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message();
      EXPECT_EQ(found->pid, c.pid) << c.name;
    } else {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_EQ(found.error().message(), c.error);
    }
  }
}

TEST(AppsOf, DecodesTheBridgeListAndDropsAnUndecodableOne) {
  // A one-entry array decodes; an object or text that is not JSON gives an empty list rather than
  // an error.
  auto apps = appsOf(R"([{"name":"A","bundle":"b.a","pid":5,"front":true,"path":""}])");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].pid, 5);
  // The empty path is left out of the app's JSON.
  EXPECT_EQ(json::write(appValue(apps[0])), R"({"name":"A","bundle":"b.a","pid":5,"front":true})");
  EXPECT_TRUE(appsOf("{}").empty());
  EXPECT_TRUE(appsOf("not json").empty());
}

// A desktop where the app comes to the front on a chosen attempt.
struct fakeFront : fakeDesk {
  // needed is how many activate calls make Notes front: 0 is front at the first look, 1 after
  // attempt 1's activation.
  explicit fakeFront(int needed) : frontFromActivation(needed) {}
  int frontFromActivation;  // activations needed; -1: never
  int activations = 0;
  std::vector<int> sleeps;
  void activate(int64_t) override { ++activations; }
  std::vector<desktopApp> apps() override {
    bool front = frontFromActivation >= 0 && activations >= frontFromActivation;
    // Other, first in the list, always has the opposite front flag, so inFront must match by
    // process id rather than take any front app.
    return {{"Other", "o", 1, !front, ""}, {"Notes", "n", 11, front, ""}};
  }
  void pause(std::chrono::milliseconds d) override {
    sleeps.push_back(static_cast<int>(d.count()));
  }
};

TEST(InFront, ThreeAttemptsWithGrowingWaits) {
  desktopApp notes{"Notes", "n", 11, false, ""};
  fakeFront first{0};
  // An empty Error converts to false, so EXPECT_FALSE here means success.
  EXPECT_FALSE(inFront(notes, first));
  EXPECT_EQ(first.sleeps, std::vector<int>({150}));

  fakeFront second{1};
  EXPECT_FALSE(inFront(notes, second));
  EXPECT_EQ(second.sleeps, std::vector<int>({150, 350}));

  fakeFront never{-1};
  Error err = inFront(notes, never);
  EXPECT_EQ(never.sleeps, std::vector<int>({150, 350, 550}));
  // Three waits but two activations: attempt 0 reveals without activating.
  EXPECT_EQ(never.activations, 2);
  EXPECT_EQ(err.message(),
            "Notes would not stay in front: another app took the focus (the person may be working "
            "in it). Nothing was done in Notes; try again");
}

TEST(OffPallix, RefusesPointsOnOwnWindows) {
  fakeDesk desk;
  EXPECT_FALSE(offPallix(10, 10, desk));
  desk.ownWindow = true;
  // Coordinates are rounded in the message: 10.4 and 20.6 print as 10 and 21.
  EXPECT_EQ(
      offPallix(10.4, 20.6, desk).message(),
      "that point (10, 21) is on Ovrin Pallix's own window: it cannot be clicked by these tools");
}

// A desktop and a gate that record what the dispatcher asked, in order.
struct recordingDesk : fakeDesk, toolGate {
  bool isTrusted = true;
  Error refusal;
  std::vector<std::string> steps;
  FakeClock clock;
  // The kit is built over this same object, so desktop calls made by handlers land in steps too.
  toolKit kit{*this, clock, [](Clock::SteadyTime) { return false; }};
  recordingDesk() {
    appList = someApps();
    clipboard = R"({"text":"hi"})";
  }
  bool trusted(bool prompt) override {
    steps.push_back(prompt ? "trusted prompt" : "trusted");
    return isTrusted;
  }
  bool screenRecordingGranted(bool request) override {
    steps.push_back(request ? "screen request" : "screen");
    return false;
  }
  void openPage(const std::string& page) override { steps.push_back("open " + page); }
  // Records the tool and, for an app's tool, the app's name, then returns whatever refusal the
  // test set.
  Error permit(const caller&, const std::string& tool, const desktopApp* app,
               const desktopArgs&) override {
    steps.push_back("permit " + tool + (app ? " " + app->name : ""));
    return refusal;
  }
  void operating(const desktopApp& app, const std::string& doing) override {
    steps.push_back("operating " + app.name + " " + doing);
  }
};

// The catalogue with the handlers of desktop_tree and desktop_point replaced
// by ones that fail with "ran" and the tool's name (and the app it was given).
std::vector<Tool> rowsThatRun() {
  // Copies the catalogue so each row keeps its real scope and class; only two handlers change, and
  // failing with a message shows they ran and with which app.
  std::vector<Tool> rows(tools().begin(), tools().end());
  for (Tool& t : rows) {
    if (t.Name == "desktop_tree")
      t.Run = [](toolKit&, const toolCall& c) -> Result<json::Value> {
        return Error("ran desktop_tree in " + c.app->name);
      };
    if (t.Name == "desktop_point")
      t.Run = [](toolKit&, const toolCall&) -> Result<json::Value> {
        return Error("ran desktop_point");
      };
  }
  return rows;
}

TEST(Dispatcher, ChecksRunInOrder) {
  struct testCase {
    const char* name;
    std::string tool, args;
    bool trusted;
    std::string error;  // empty: succeeds
    std::vector<std::string> steps;
  };
  // The depth given as a string fails decoding before the unknown app is looked at; an unknown app
  // fails before Accessibility; desktop_apps and the clipboard pass the gate without prompting,
  // while desktop_ax and desktop_screen skip the gate.
  const testCase cases[] = {
      {"unknown tool, args not read",
       "desktop_foo",
       "not json",
       true,
       "no such tool: desktop_foo",
       {}},
      {"bad args before the app",
       "desktop_tree",
       R"({"depth":"5","app":"nope"})",
       true,
       "the arguments for desktop_tree are not what it takes: ",
       {}},
      {"bad app before Accessibility",
       "desktop_tree",
       R"({"app":"nope"})",
       false,
       "no running app is called \"nope\"",
       {}},
      {"Accessibility before consent",
       "desktop_tree",
       R"({"app":"mail"})",
       false,
       "macOS has not given Ovrin Pallix Accessibility permission",
       {"trusted prompt"}},
      {"apps without Accessibility",
       "desktop_apps",
       "",
       false,
       "",
       {"permit desktop_apps", "trusted", "screen"}},
      {"ax answers at once",
       "desktop_ax",
       R"({"open":true})",
       false,
       "",
       {"trusted", "trusted prompt",
        "open x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}},
      {"screen answers at once", "desktop_screen", "", false, "", {"screen", "screen request"}},
      {"clipboard read", "desktop_clipboard", "", false, "", {"permit desktop_clipboard"}},
      {"tool marks operating twice",
       "desktop_tree",
       R"({"app":"mail","doing":"Reading"})",
       true,
       "ran desktop_tree",
       {"trusted prompt", "permit desktop_tree Mail", "operating Mail Reading",
        "operating Mail Reading"}},
      {"point marks nothing",
       "desktop_point",
       R"({"app":"mail"})",
       true,
       "ran desktop_point",
       {"trusted prompt", "permit desktop_point Mail"}},
  };
  for (const auto& c : cases) {
    // A fresh desk per case keeps each steps list to that one call.
    recordingDesk desk;
    desk.isTrusted = c.trusted;
    const std::vector<Tool> rows = rowsThatRun();
    dispatcher d(desk, desk.kit, rows);
    // The caller's second field is its run grant, empty here.
    auto res = d.desktop(caller{"A script", "", "k"}, c.tool, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(res.ok()) << c.name << ": " << res.error().message();
    } else {
      ASSERT_FALSE(res.ok()) << c.name;
      // rfind at position 0 is a prefix check: the bad-arguments message goes on with the
      // decoder's own text.
      EXPECT_EQ(res.error().message().rfind(c.error, 0), 0u)
          << c.name << ": " << res.error().message();
    }
    // Steps are compared only when the case expects steps or an error; every success case here
    // lists its steps.
    if (!c.steps.empty() || !c.error.empty()) {
      EXPECT_EQ(desk.steps, c.steps) << c.name;
    }
  }
}

TEST(Dispatcher, AnswersOfItsOwnTools) {
  recordingDesk desk;
  dispatcher d(desk, desk.kit);
  caller who{"A script", "", ""};
  auto apps = d.desktop(who, "desktop_apps", "{}");
  ASSERT_TRUE(apps.ok());
  std::string text = json::write(*apps);
  // The prefix pins accessibility before apps, and Notes first with all five members.
  EXPECT_EQ(
      text.rfind(R"({"accessibility":true,"apps":[{"name":"Notes","bundle":"com.apple.Notes",)"
                 R"("pid":11,"front":true,"path":"/Applications/Notes.app"},)",
                 0),
      0u)
      << text;
  EXPECT_NE(
      text.find(R"({"name":"Keynote","bundle":"com.apple.iWork.Keynote","pid":12,"front":false})"),
      std::string::npos)
      << "an empty path is left out: " << text;
  EXPECT_NE(text.find(R"("screen_recording":false)"), std::string::npos);

  auto clip = d.desktop(who, "desktop_clipboard", "");
  ASSERT_TRUE(clip.ok());
  // The clipboard reply set in the constructor comes back as written.
  EXPECT_EQ(json::write(*clip), R"({"text":"hi"})");
}

// Only a call that can wait on nothing is answered at once: consent asks the
// person about a call neither free nor under a run grant, an app's tools
// wait for the app, and an acting call waits its turn.
TEST(Dispatcher, AnswersAtOnceOnlyWhatWaitsOnNothing) {
  struct testCase {
    const char* tool;
    const char* args;
    const char* grant;
    bool atOnce;
  };
  // Ones marked refused fail as they stand (an unknown tool, a set that is not text) and are
  // answered at once.
  const testCase cases[] = {
      {"desktop_foo", "", "", true},                            // refused
      {"desktop_clipboard", R"({"set":5})", "run_1", true},     // refused
      {"desktop_ax", R"({"open":true})", "", true},             // free
      {"desktop_screen", "", "", true},                         // free
      {"desktop_apps", "", "", false},                          // reading may be asked about
      {"desktop_apps", "{}", "run_1", true},                    // the grant alone decides
      {"desktop_clipboard", "", "run_1", true},                 // reading, under a grant
      {"desktop_clipboard", R"({"set":"x"})", "run_1", false},  // acting
      {"desktop_tree", R"({"app":"Notes"})", "run_1", false},   // an app's tool
      {"desktop_point", R"({"app":"Notes"})", "run_1", false},  // an app's tool
  };
  recordingDesk desk;
  dispatcher d(desk, desk.kit);
  for (const auto& c : cases)
    EXPECT_EQ(d.answersAtOnce(caller{"A script", c.grant, "k"}, c.tool, c.args), c.atOnce)
        << c.tool << " " << c.args << " " << c.grant;
  // answersAtOnce only reads rows and arguments.
  EXPECT_TRUE(desk.steps.empty()) << "nothing is asked of the desktop or the gate";
}

TEST(Dispatcher, RefusalStopsTheCallBeforeTheHandler) {
  recordingDesk desk;
  static const Error denied("the person denied it");
  // The refusal wraps denied, and is finds it through the wrap.
  desk.refusal = Error::wrap("no: the person denied it", denied);
  const std::vector<Tool> rows = rowsThatRun();
  dispatcher d(desk, desk.kit, rows);
  auto refused = d.desktop({}, "desktop_tree", R"({"app":"notes"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(denied));

  // An empty Error lets the gate pass; the handler then runs in Notes, found from the lowercase
  // name.
  desk.refusal = Error();
  auto ran = d.desktop({}, "desktop_tree", R"({"app":"notes"})");
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().message(), "ran desktop_tree in Notes");
}

}  // namespace
}  // namespace pallix
