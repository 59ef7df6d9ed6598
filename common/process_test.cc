/*
 * Tests run and startDetached with real programs such as sh, cat, printf, sleep and true. A case
 * table checks output capture, merged output, standard input and unaltered arguments. Further
 * tests cover start failures, megabytes of data flowing both ways, the time limit and the stop
 * question killing the whole group, signal reporting, and a detached program's own session. Where
 * a shell starts a background child, it prints that child's pid so the test can watch it through
 * /proc.
 */
#include "common/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace pallix {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gone, or a zombie waiting for a parent that is not us: either way not
// running any more.
bool running(pid_t pid) {
  // The first three whitespace-separated fields of /proc/<pid>/stat are the pid, the command name
  // and the state letter; an unreadable file means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  if (!(stat >> pidText >> name >> state)) return false;
  // Z is a zombie and X a dead process; neither is still running.
  return state != "Z" && state != "X";
}

TEST(Process, RunsArgumentVectors) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> input;
    bool merge;
    std::string out, err;
    int exitCode;
    std::string failure;
  } cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"},
       {},
       false,
       "out\n",
       "err\n",
       3,
       "exit status 3"},
      {{"sh", "-c", "echo a; echo b >&2"}, {}, true, "a\nb\n", "", 0, ""},
      {{"cat"}, "hello\nworld", false, "hello\nworld", "", 0, ""},
      {{"cat"}, {}, false, "", "", 0, ""},  // no input: /dev/null
      {{"cat"}, "", false, "", "", 0, ""},
      // Arguments reach the program unchanged: no shell sees them.
      {{"printf", "%s|", "a b", "$HOME;*", "`x`"}, {}, false, "a b|$HOME;*|`x`|", "", 0, ""},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.input = c.input;
    o.mergeOutput = c.merge;
    auto r = run(c.argv, o);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The last argument labels which case failed.
    EXPECT_EQ(r->out, c.out) << c.argv.back();
    EXPECT_EQ(r->err, c.err) << c.argv.back();
    EXPECT_EQ(r->exitCode, c.exitCode) << c.argv.back();
    EXPECT_EQ(r->failure().message(), c.failure) << c.argv.back();
    EXPECT_FALSE(r->timedOut);
  }
}

TEST(Process, StartFailuresAreErrors) {
  auto missing = run({"no-such-program-pallix"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "start no-such-program-pallix: no such file or directory");
  EXPECT_FALSE(run({}).ok());
  // posix_spawnp fails on a file without execute permission, so run reports an error.
  EXPECT_FALSE(run({"/etc/passwd"}).ok());  // not executable
}

TEST(Process, BigInputAndOutputFlowBothWays) {
  // 3 << 20 is 3 MiB, far beyond a pipe's buffer, so the Pump must feed input and drain output in
  // turns or cat and this process would block on each other.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  RunOptions o;
  o.input = big;
  auto r = run({"cat"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), big.size());
  EXPECT_TRUE(r->out == big);

  // A program that does not read its input: no SIGPIPE reaches us.
  auto ignored = run({"true"}, o);
  // true exits without reading; writeSome blocks SIGPIPE and takes back the one its failed write
  // caused, so this process survives.
  ASSERT_TRUE(ignored.ok());
  EXPECT_EQ(ignored->exitCode, 0);
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  RunOptions o;
  o.timeout = 200ms;
  const auto start = std::chrono::steady_clock::now();
  // The shell prints its background sleep's pid, then waits for it; at 200 ms the whole group is
  // killed.
  auto r = run({"sh", "-c", "sleep 30 & echo $!; wait"}, o);
  ASSERT_TRUE(r.ok());
  // Far less than the sleep's 30 seconds, so the run ended by the kill, not by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->failure().message(), "signal: killed");
  const pid_t grandchild = std::stoi(r->out);
  // Waits up to 100 × 10 ms for the killed grandchild to disappear from /proc.
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
}

TEST(Process, NothingOutlivesANormalExit) {
  // The sleep's output goes to /dev/null so it does not hold the pipes; once the shell is reaped,
  // the Pump kills the rest of the group.
  auto r = run({"sh", "-c", "sleep 30 >/dev/null 2>&1 & echo $!"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0);
  const pid_t grandchild = std::stoi(r->out);
  for (int i = 0; i < 100 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
}

TEST(Process, StopQuestionEndsTheRun) {
  int asked = 0;
  RunOptions o;
  o.pollEvery = 5ms;
  // The third answer is true; checkLimits asks no more once the group is killed, so asked ends at
  // exactly 3.
  o.shouldStop = [&] { return ++asked >= 3; };
  auto r = run({"sleep", "30"}, o);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timedOut);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(r->signal, SIGKILL);

  // Asked at once, even for a program that ends by itself.
  int once = 0;
  // The comma expression counts the call and answers false.
  o.shouldStop = [&] { return ++once, false; };
  auto quick = run({"true"}, o);
  ASSERT_TRUE(quick.ok());
  EXPECT_GE(once, 1);
  EXPECT_FALSE(quick->stopped);
}

TEST(Process, SignalsAreReported) {
  // The shell sends SIGTERM to itself.
  auto r = run({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->signal, SIGTERM);
  EXPECT_EQ(r->failure().message(), "signal: terminated");
}

TEST(Process, DetachedProgramsGetASessionOfTheirOwn) {
  char tmpl[] = "/tmp/pallix-proc-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "sid";
  // Field 6 of /proc/<pid>/stat is the session id; writing to a .tmp file and renaming it means
  // the file appears only when complete.
  ASSERT_TRUE(startDetached({"sh", "-c",
                             "echo $$ $(cut -d' ' -f6 /proc/$$/stat) > " + file.string() +
                                 ".tmp && mv " + file.string() + ".tmp " + file.string()})
                  .ok());
  // Waits up to 500 × 10 ms for the detached program to write its file.
  for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(file);
  std::string pid, sid;
  in >> pid >> sid;
  EXPECT_FALSE(pid.empty());
  // A pid equal to its session id means the program leads a session of its own.
  EXPECT_EQ(pid, sid);
  EXPECT_FALSE(startDetached({"no-such-program-pallix"}).ok());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pallix
