#include "service/oversight/action_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/json.h"
#include "common/testing/bounded_wait.h"
#include "common/testing/test_state.h"

namespace pallix {
namespace {

TEST(LogLine, MembersInOrderEmptyOnesLeftOut) {
  struct testCase {
    logEntry e;
    const char* want;
  } cases[] = {
      {{"2026-01-02T03:04:05Z", "A", "desktop_type", "Notes", "Type in Notes", "allowed", "once"},
       R"({"time":"2026-01-02T03:04:05Z","client":"A","tool":"desktop_type","target":"Notes","what":"Type in Notes","answer":"allowed","by":"once"})"},
      {{"t", "the person", "stop", "", "Stopped computer use (x)", "stopped", ""},
       R"j({"time":"t","client":"the person","tool":"stop","what":"Stopped computer use (x)","answer":"stopped"})j"},
      {{"t", "<b>&", "run", "a\nb", "\u2028", "denied", "deny"},
       R"({"time":"t","client":"\u003cb\u003e\u0026","tool":"run","target":"a\nb","what":"\u2028","answer":"denied","by":"deny"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(logLine(c.e), c.want);
}

TEST(Rfc3339, LocalTimeWithItsOffset) {
  struct testCase {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "2026-03-01T12:30:45Z"},
      {"XST-05:30", "2026-03-01T18:00:45+05:30"},
      {"YST08", "2026-03-01T04:30:45-08:00"},
  };
  const Clock::SystemTime t =
      std::chrono::system_clock::from_time_t(1772368245) + std::chrono::milliseconds(900);
  for (const auto& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    tzset();
    EXPECT_EQ(rfc3339(t), c.want) << c.tz;
  }
  tzset();
}

TEST(actionLog, AppendsPrivateLinesAndReportsWhenItCannot) {
  TempState state;
  FakeClock clock;
  std::vector<std::string> notes;
  actionLog log(
      clock, [&] { return state.dir + "/deeper"; },
      [&](const std::string& l) { notes.push_back(l); });
  log.writeLog(
      {"ignored", "A", "desktop_key", "Notes", "Press cmd+s in Notes", "allowed", "grant"});
  log.writeLog({"", "the person", "stop", "", "Stopped computer use (x)", "stopped", ""});
  const std::string path = state.dir + "/deeper/pallix-log.jsonl";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((state.dir + "/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(path);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_FALSE(std::getline(in, third));
  const std::string stamp = rfc3339(clock.now());
  EXPECT_EQ(first.rfind("{\"time\":\"" + stamp + "\",\"client\":\"A\"", 0), 0u) << first;
  EXPECT_EQ(second.rfind("{\"time\":\"" + stamp + "\",\"client\":\"the person\"", 0), 0u);
  EXPECT_TRUE(notes.empty());

  // A folder where the log should be: the entry is lost and said so.
  actionLog blocked(
      clock, [&] { return state.dir + "/blocked"; },
      [&](const std::string& l) { notes.push_back(l); });
  std::filesystem::create_directories(state.dir + "/blocked/pallix-log.jsonl");
  blocked.writeLog({"", "A", "t", "", "w", "denied", ""});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "the allow/deny log could not be written: open " + state.dir +
                          "/blocked/pallix-log.jsonl: is a directory");
  // Once it can be opened, the loss is summed up once.
  std::filesystem::remove(state.dir + "/blocked/pallix-log.jsonl");
  blocked.writeLog({"", "A", "t", "", "w", "denied", ""});
  blocked.writeLog({"", "A", "t", "", "w", "denied", ""});
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "the allow/deny log can be written again; 1 entry was lost");
}

TEST(actionLog, FollowsTheFileWhenItIsMovedRemovedOrReplaced) {
  struct testCase {
    const char* name;
    std::function<void(const std::string& dir, std::string& stateDir)> between;
    int linesThen;  // lines at the log's path after the second entry
  };
  const testCase cases[] = {
      {"left alone", [](const std::string&, std::string&) {}, 2},
      {"moved away",
       [](const std::string& dir, std::string&) {
         std::filesystem::rename(dir + "/pallix-log.jsonl", dir + "/old.jsonl");
       },
       1},
      {"removed",
       [](const std::string& dir, std::string&) {
         std::filesystem::remove(dir + "/pallix-log.jsonl");
       },
       1},
      {"replaced by another file",
       [](const std::string& dir, std::string&) {
         std::filesystem::remove(dir + "/pallix-log.jsonl");
         std::ofstream(dir + "/pallix-log.jsonl") << "{\"kept\":1}\n";
       },
       2},
      {"another state folder",
       [](const std::string& dir, std::string& stateDir) { stateDir = dir + "/other"; }, 1},
  };
  for (const testCase& c : cases) {
    TempState state;
    FakeClock clock;
    std::string dir = state.dir;
    actionLog log(
        clock, [&] { return dir; }, [](const std::string&) {});
    log.writeLog({"", "A", "desktop_key", "Notes", "first", "allowed", "grant"});
    c.between(state.dir, dir);
    log.writeLog({"", "A", "desktop_key", "Notes", "second", "allowed", "grant"});
    std::ifstream in(dir + "/pallix-log.jsonl");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(static_cast<int>(lines.size()), c.linesThen) << c.name;
    EXPECT_NE(lines.back().find("\"what\":\"second\""), std::string::npos) << c.name;
  }
}

// What the log holds, as the "what" of each whole line; a line that is not a
// whole entry shows as "torn: " and its text.
std::vector<std::string> entriesIn(const std::string& text) {
  std::vector<std::string> whats;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl == std::string::npos ? nl : nl - at);
    auto entry = json::parse(line);
    const json::Value* what = entry.ok() ? entry->findExact("what") : nullptr;
    whats.push_back(nl != std::string::npos && what ? what->asString() : "torn: " + line);
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return whats;
}

// Writes fail as on a full disk in a child whose files may grow only so far
// (the signal for crossing the limit ignored, so that the write fails).
TEST(actionLog, EntriesReachTheFileWholeOrNotAtAllWhenWritesFail) {
  TempState state;
  const std::string path = state.dir + "/pallix-log.jsonl";
  const std::string report = state.dir + "/report.json";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    FakeClock clock;
    json::Value notes = json::Value::array();
    actionLog log(
        clock, [&] { return state.dir; }, [&](const std::string& l) { notes.push(l); });
    auto entry = [&](const char* what) {
      log.writeLog({"", "A", "desktop_key", "Notes", what, "allowed", "grant"});
    };
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    auto growTo = [&](size_t size) {
      rlimit limit = unlimited;
      limit.rlim_cur = size;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    };
    entry("one");
    entry("two");
    const std::string before = readText(path);
    growTo(before.size() + 10);  // an entry's first bytes fit, the rest do not
    entry("three");
    entry("four");
    growTo(before.size());  // not one byte fits
    entry("five");
    const std::string during = readText(path);
    if (::setrlimit(RLIMIT_FSIZE, &unlimited) != 0) std::_Exit(2);
    entry("six");
    json::Value out = json::Value::map();
    out.set("before", before).set("during", during).set("after", readText(path));
    out.set("notes", std::move(notes));
    std::ofstream(report) << json::write(out);
    std::_Exit(0);
  }
  const std::optional<int> status = reapWithin(child);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  auto got = json::parse(readText(report));
  ASSERT_TRUE(got.ok());
  const std::string before = got->findExact("before")->asString();
  EXPECT_EQ(entriesIn(before), (std::vector<std::string>{"one", "two"}));
  // Not a byte of the failed entries is left behind.
  EXPECT_EQ(got->findExact("during")->asString(), before);
  EXPECT_EQ(entriesIn(got->findExact("after")->asString()),
            (std::vector<std::string>{"one", "two", "six"}));
  EXPECT_EQ(json::write(*got->findExact("notes")),
            json::write(json::Value::array()
                            .push("the allow/deny log could not be written: write " + path +
                                  ": file too large; entries are lost until it can be written "
                                  "again")
                            .push("the allow/deny log can be written again; 3 entries were lost")));
}

}  // namespace
}  // namespace pallix
