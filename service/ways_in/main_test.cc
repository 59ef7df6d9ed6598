// The program as its users start it: the first argument's role, the usage
// lines and the exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/testing/test_state.h"

namespace pallix {
namespace {

// The test runs the built program as a child process, so it needs the build folder from the
// environment; when that is unset it is skipped rather than failed.
TEST(Program, AnswersTheCommandLineWithItsStatusAndLines) {
  const char* build = std::getenv("PALLIX_BUILD_DIR");
  if (build == nullptr) GTEST_SKIP() << "PALLIX_BUILD_DIR names the build folder (set by ctest)";
  const std::string program = std::string(build) + "/bin/ovrin-pallix";
  TempState state;

  struct testCase {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Every unknown first argument ends with this same list of roles. The argument itself is quoted
  // with tabs, quotes and backslashes escaped, as the fourth unknown case shows.
  const std::string unknownTail = " (app, mcp, call, grant, tools, version)\n";
  const std::string callUsage = "usage: ovrin-pallix call <tool> '<json args>'\n";
  // Status 2 marks a misused command line. Extra words after version are ignored, but call needs
  // exactly a tool and its JSON, and 1500 brackets pass the 1000-level limit.
  const testCase cases[] = {
      {{"version"}, 0, "1.0.0\n", ""},
      {{"version", "--extra", "args"}, 0, "1.0.0\n", ""},
      {{"-v"}, 0, "1.0.0\n", ""},
      {{"--version"}, 0, "1.0.0\n", ""},
      {{"APP"}, 2, "", "unknown command \"APP\"" + unknownTail},
      {{"-psn"}, 2, "", "unknown command \"-psn\"" + unknownTail},
      {{""}, 2, "", "unknown command \"\"" + unknownTail},
      {{"a\tb\"c\\"}, 2, "", "unknown command \"a\\tb\\\"c\\\\\"" + unknownTail},
      {{"call"}, 2, "", callUsage},
      {{"call", "desktop_apps", "{}", "more"}, 2, "", callUsage},
      {{"call", "desktop_apps", ""}, 2, "", "the arguments are not JSON\n"},
      {{"call", "desktop_apps", "{\"app\":"}, 2, "", "the arguments are not JSON\n"},
      {{"call", "desktop_ax", "{\"x\":" + std::string(1500, '[') + std::string(1500, ']') + "}"},
       2,
       "",
       "the arguments nest deeper than 1000 levels\n"},
      {{"grant"}, 2, "", "usage: ovrin-pallix grant <automation name> [seconds]\n"},
  };
  for (const testCase& c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions options;
    // The timeout keeps a hung child from hanging the whole test.
    options.timeout = std::chrono::seconds(30);
    Result<RunResult> r = run(argv, options);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The first argument labels each failed expectation.
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r->exitCode, c.status) << shown;
    EXPECT_EQ(r->out, c.out) << shown;
    EXPECT_EQ(r->err, c.err) << shown;
  }
}

}  // namespace
}  // namespace pallix
