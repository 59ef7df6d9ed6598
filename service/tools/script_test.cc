#include "service/tools/script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/testing/bounded_wait.h"
#include "common/testing/test_state.h"

namespace pallix {
namespace {

using namespace std::chrono_literals;

// An osascript that keeps its arguments and input, then answers by the words
// of the script: "slow" sleeps, "refused" and "bogus" fail with AppleScript's
// numbers, "silent" fails saying nothing, and "return X" prints X.
struct fakeOsascript {
  TempDir dir;
  std::string program = dir.path() + "/osascript";
  std::string started = dir.path() + "/started";
  std::atomic<bool> stopped{false};

  fakeOsascript() {
    std::ofstream(program)
        << "#!/bin/sh\n"
           "echo \"$@\" > '" +
               dir.path() +
               "/args'\n"
               "cat > '" +
               dir.path() +
               "/input'\n"
               "touch '" +
               started +
               "'\n"
               "in=$(cat '" +
               dir.path() +
               "/input')\n"
               "case \"$in\" in\n"
               "  *slow*) exec sleep 30 ;;\n"
               "  *refused*) echo '0:5: execution error: Not allowed. (-1743)' >&2; exit 1 ;;\n"
               "  *bogus*) echo ' 10:15: execution error: Jotter got an error: Can’t continue "
               "bogus. (-1708) ' >&2; exit 1 ;;\n"
               "  *silent*) exit 1 ;;\n"
               "esac\n"
               "printf '%s\\n' \"$in\" | sed -n 's/^return //p'\n";
    ::chmod(program.c_str(), 0700);
  }
  scriptRunner runner() {
    return {program, &realClock(), [this](Clock::SteadyTime) { return stopped.load(); }, {}};
  }
  std::string input() { return readText(dir.path() + "/input"); }
  std::string args() { return readText(dir.path() + "/args"); }
};

const desktopApp kJotter{"Jotter", "org.pallix.test.jotter", 501, true, ""};

desktopArgs scriptArgs(std::string script, int64_t seconds = 0) {
  desktopArgs a;
  a.Script = std::move(script);
  a.Seconds = seconds;
  return a;
}

TEST(DesktopScript, RunsInsideATellAndReadsTheResult) {
  fakeOsascript osa;
  auto res = desktopScript(
      osa.runner(), kJotter,
      scriptArgs(
          "  tell application \"Jotter\"\nreturn {name:\"a \\\"b\\\"\", n:{1, 2.5}}\nend tell "));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(
      json::write(*res),
      R"({"app":"Jotter","raw":"{name:\"a \\\"b\\\"\", n:{1, 2.5}}","value":{"n":[1,2.5],"name":"a \"b\""}})");
  EXPECT_EQ(osa.args(), "-s s -\n");
  EXPECT_EQ(osa.input(),
            "tell application id \"org.pallix.test.jotter\"\nreturn {name:\"a \\\"b\\\"\", n:{1, "
            "2.5}}\nend tell");
}

TEST(DesktopScript, RefusalsAndEmptyScriptsRunNothing) {
  fakeOsascript osa;
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("tell app \"Jotter\"\n  \nend tell"))
                .error()
                .message(),
            "give the script: AppleScript in the app's own terms, e.g. `return name of current "
            "track`; read what it understands with desktop_dictionary");
  EXPECT_EQ(
      desktopScript(osa.runner(), kJotter, scriptArgs("Do Shell Script \"ls\"")).error().message(),
      "the script runs a shell command; it may only use the app's own commands");
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("tell application \"Finder\" to quit"))
                .error()
                .message(),
            "the script talks to another app (the script already runs inside a tell to this one); "
            "it may only use the app's own commands");
  EXPECT_FALSE(std::filesystem::exists(osa.started));
}

// The check decides before anything starts: what reaches past the app never
// reaches osascript, and the app's own script, unwrapped from the caller's
// tell whatever its line ends, runs as written.
TEST(DesktopScript, OnlyTheAppsOwnScriptsReachOsascript) {
  struct testCase {
    const char* script;
    const char* runs;  // what osascript is given inside the wrapper; nullptr: refused
  };
  const testCase cases[] = {
      {"tell script \"Helpers\" to doIt()", nullptr},
      {"set f to open for access POSIX file \"/tmp/pwn\" with write permission", nullptr},
      {"set the clipboard to \"x\"", nullptr},
      {"tell (choose application) to quit", nullptr},
      {"on f()\nreturn \"Finder\"\nend f\nquit application f()", nullptr},
      {"tell application \"Jotter\" -- mine\rtell first note whose name is equal to \"x\"\r"
       "return id\rend tell\rend tell",
       "tell first note whose name is equal to \"x\"\rreturn id\rend tell"},
      {"return \"choose file, the clipboard\"", "return \"choose file, the clipboard\""},
  };
  for (const auto& c : cases) {
    fakeOsascript osa;
    auto res = desktopScript(osa.runner(), kJotter, scriptArgs(c.script));
    if (c.runs == nullptr) {
      EXPECT_FALSE(res.ok()) << c.script;
      EXPECT_FALSE(std::filesystem::exists(osa.started)) << c.script;
    } else {
      EXPECT_TRUE(res.ok()) << c.script << ": " << res.error().message();
      EXPECT_EQ(osa.input(), std::string("tell application id \"org.pallix.test.jotter\"\n") +
                                 c.runs + "\nend tell");
    }
  }
}

TEST(DesktopScript, FailuresBecomeSentences) {
  fakeOsascript osa;
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("refused")).error().message(),
            "macOS has not allowed Ovrin Pallix to control Jotter. Ask the person to turn it on in "
            "System Settings → Privacy & Security → Automation → Ovrin Pallix → Jotter (macOS asks "
            "the first time; a no there is remembered)");
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("bogus")).error().message(),
            "Jotter did not understand the script: 10:15: execution error: Jotter got an error: "
            "Can’t continue bogus. (-1708). Read what it understands with desktop_dictionary");
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("silent")).error().message(),
            "the script failed in Jotter");
  scriptRunner missing = osa.runner();
  missing.program = osa.dir.path() + "/nothing-here";
  EXPECT_EQ(desktopScript(missing, kJotter, scriptArgs("return 1")).error().message(),
            "the script failed in Jotter");
  // An empty result reads as null.
  auto empty = desktopScript(osa.runner(), kJotter, scriptArgs("beep"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(json::write(*empty), R"({"app":"Jotter","raw":"","value":null})");
}

TEST(DesktopScript, TimeLimitKillsTheRun) {
  fakeOsascript osa;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("slow", 1)).error().message(),
            "the script did not finish within 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s) << "the sleeper was killed";
}

TEST(DesktopScript, StopEndsTheRunPromptly) {
  fakeOsascript osa;
  std::thread presser([&] {
    while (!std::filesystem::exists(osa.started)) std::this_thread::sleep_for(5ms);
    osa.stopped = true;
  });
  const auto began = std::chrono::steady_clock::now();
  auto res = desktopScript(osa.runner(), kJotter, scriptArgs("slow", 120));
  joinWithin(presser, "the Stop presser to see the run start");
  EXPECT_EQ(res.error().message(), "stopped by the person");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);

  // Stop pressed after the start counts even when the script ended by itself.
  EXPECT_EQ(desktopScript(osa.runner(), kJotter, scriptArgs("return 1")).error().message(),
            "stopped by the person");
}

// Stop pressed while the check reads a long script ends the call, and
// nothing is handed to osascript, which would have run it.
TEST(DesktopScript, StopDuringTheCheckRunsNothing) {
  fakeOsascript osa;
  std::string script = "slow\n";
  for (int i = 0; i < 200000; ++i) script += "set x to name of note " + std::to_string(i) + "\n";
  int asked = 0;
  scriptRunner runner = osa.runner();
  runner.cutSince = [&](Clock::SteadyTime) { return ++asked > 1; };  // pressed after the first look
  EXPECT_EQ(desktopScript(runner, kJotter, scriptArgs(script, 120)).error().message(),
            "stopped by the person");
  EXPECT_FALSE(std::filesystem::exists(osa.started));
}

// The time limit counts from the call's start: a check that outlasts it
// ends the call, and nothing runs.
TEST(DesktopScript, TheTimeLimitIncludesTheCheck) {
  fakeOsascript osa;
  FakeClock clock;
  scriptRunner runner = osa.runner();
  runner.clock = &clock;
  runner.cutSince = [&](Clock::SteadyTime) {
    clock.advance(2s);  // the check takes two seconds between two looks
    return false;
  };
  EXPECT_EQ(desktopScript(runner, kJotter, scriptArgs("return 1", 1)).error().message(),
            "the script did not finish within 1s");
  EXPECT_FALSE(std::filesystem::exists(osa.started));
}

// The check reads the app's own dictionary, the one desktop_dictionary
// reads: its terms run, the standard additions' do not, and an app whose
// dictionary cannot be read has no terms of its own.
TEST(DesktopScript, TheAppsOwnDictionaryDecidesItsTerms) {
  TempDir bundle;
  std::filesystem::create_directories(bundle.path() + "/Contents/Resources");
  std::ofstream(bundle.path() + "/Contents/Resources/Mail.sdef")
      << R"(<dictionary><suite><class name="message">)"
         R"(<property name="read status" type="boolean"/></class></suite></dictionary>)";
  const desktopApp mail{"Mail", "org.pallix.test.mail", 502, true, bundle.path()};
  std::vector<std::string> asked;
  const programRunner plist = [&](const std::vector<std::string>& argv) {
    asked.push_back(argv[0]);
    return std::optional<std::string>("Mail.sdef\n");
  };
  struct testCase {
    const desktopApp& app;
    const char* script;
    bool runs;
  };
  const testCase cases[] = {
      {mail, "return read status of message 1", true},
      {mail, "return read file \"Disk:etc:passwd\"", false},
      {kJotter, "return read status of message 1", false},  // no bundle: no dictionary
  };
  for (const auto& c : cases) {
    fakeOsascript osa;
    scriptRunner runner = osa.runner();
    runner.programs = plist;
    auto res = desktopScript(runner, c.app, scriptArgs(c.script));
    EXPECT_EQ(res.ok(), c.runs) << c.script;
    EXPECT_EQ(std::filesystem::exists(osa.started), c.runs) << c.script;
  }
  // A script with no word of the additions runs without a look at the
  // dictionary.
  asked.clear();
  fakeOsascript osa;
  scriptRunner runner = osa.runner();
  runner.programs = plist;
  EXPECT_TRUE(desktopScript(runner, mail, scriptArgs("return name of message 1")).ok());
  EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace pallix
