#include "service/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/testing/test_state.h"

namespace pallix {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(CleanPath, RemovesDoubledSeparatorsDotsAndTrailingSlash) {
  struct testCase {
    std::string_view in, want;
  };
  const testCase cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b/", "a/b"},
      {"/a/./b/", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"a/../..", ".."},
      {"../../x", "../../x"},
      {"/../x", "/x"},
      {"a/..", "."},
      {"/tmp/s//pallix.json", "/tmp/s/pallix.json"},
  };
  for (const testCase& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << "in: " << c.in;
}

TEST(StateDir, ComesFromTheEnvironment) {
  struct testCase {
    const char* state;
    const char* home;
    std::string want;
  };
  const testCase cases[] = {
      {"/srv/state", "/home/p", "/srv/state"},
      {"rel/state", "/home/p", "rel/state"},  // used unchanged
      {"", "/home/p", "/home/p/.tolv"},       // empty counts as unset
      {nullptr, "/home/p/", "/home/p/.tolv"},
      {nullptr, "", ".tolv"},
      {nullptr, nullptr, ".tolv"},
  };
  for (const testCase& c : cases) {
    ScopedEnv state("OVRIN_PALLIX_STATE", c.state);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(stateDir(), c.want) << (c.state ? c.state : "(unset)");
  }
}

TEST(StatePath, JoinsAndCleans) {
  ScopedEnv state("OVRIN_PALLIX_STATE", "/srv/state//");
  EXPECT_EQ(statePath("pallix.json"), "/srv/state/pallix.json");
  EXPECT_EQ(statePath("pallix/"), "/srv/state/pallix");
}

TEST(MakePrivateDirs, CreatesMissingFoldersPrivateAndKeepsExistingOnes) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  std::string deep = tmp.path() + "/a/b/c";
  ASSERT_TRUE(makePrivateDirs(deep).ok());
  for (const std::string& p : {tmp.path() + "/a", tmp.path() + "/a/b", deep})
    EXPECT_EQ(modeOf(p), 0700u) << p;
  EXPECT_EQ(modeOf(tmp.path()), 0755u);
  EXPECT_TRUE(makePrivateDirs(deep).ok());  // again: nothing to do

  std::ofstream(tmp.path() + "/file") << "x";
  Error e = makePrivateDirs(tmp.path() + "/file/sub");
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("not a directory"), std::string::npos) << e.message();
}

TEST(WritePrivateText, WritesThroughATemporaryFileWithModeSixHundred) {
  TempState state;
  ::umask(022);
  ASSERT_TRUE(writePrivateText("pallix.json", "{\n  \"port\": 1\n}").ok());
  EXPECT_EQ(modeOf(state.dir), 0700u);
  EXPECT_EQ(modeOf(state.dir + "/pallix.json"), 0600u);
  EXPECT_EQ(readText(state.dir + "/pallix.json"), "{\n  \"port\": 1\n}");
  EXPECT_NE(::access((state.dir + "/pallix.json.tmp").c_str(), F_OK), 0);

  // Replaced whole, shorter content included.
  ASSERT_TRUE(writePrivateText("pallix.json", "{}").ok());
  EXPECT_EQ(readText(state.dir + "/pallix.json"), "{}");
}

TEST(WritePrivateText, ClosesUpALeftoverTemporaryFile) {
  TempState state;
  ASSERT_TRUE(makePrivateDirs(state.dir).ok());
  std::string tmp = state.dir + "/pallix.json.tmp";
  std::ofstream(tmp) << "an old and much longer leftover content";
  ASSERT_EQ(::chmod(tmp.c_str(), 0666), 0);

  ASSERT_TRUE(writePrivateText("pallix.json", "{\"token\": \"secret\"}").ok());
  EXPECT_EQ(modeOf(state.dir + "/pallix.json"), 0600u);
  EXPECT_EQ(readText(state.dir + "/pallix.json"), "{\"token\": \"secret\"}");
}

// A link left at the temporary name is removed, never followed: its target
// stays as it was, and the file is written anew.
TEST(WritePrivateText, ReplacesASymbolicLinkAtTheTemporaryName) {
  TempState state;
  ASSERT_TRUE(makePrivateDirs(state.dir).ok());
  std::string elsewhere = state.root.path() + "/elsewhere";
  std::ofstream(elsewhere) << "untouched";
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0644), 0);
  const std::string dangling = state.root.path() + "/nothing-here";
  for (const std::string& target : {elsewhere, dangling}) {
    ASSERT_EQ(::symlink(target.c_str(), (state.dir + "/pallix.json.tmp").c_str()), 0);
    Error e = writePrivateText("pallix.json", "{\"token\": \"secret\"}");
    ASSERT_TRUE(e.ok()) << target << ": " << e.message();
    EXPECT_EQ(readText(state.dir + "/pallix.json"), "{\"token\": \"secret\"}");
    EXPECT_EQ(modeOf(state.dir + "/pallix.json"), 0600u);
    EXPECT_NE(::access((state.dir + "/pallix.json.tmp").c_str(), F_OK), 0);
  }
  EXPECT_EQ(readText(elsewhere), "untouched");
  EXPECT_EQ(modeOf(elsewhere), 0644u);
  EXPECT_NE(::access(dangling.c_str(), F_OK), 0);
}

TEST(WritePrivateText, FailsWhenTheStateDirectoryCannotBeMade) {
  TempState state;
  std::ofstream(state.dir) << "a file where the folder should be";
  Error e = writePrivateText("pallix.json", "{}");
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.message().find("mkdir"), std::string::npos) << e.message();
}

TEST(WritePrivate, WritesInfoIndentedByTwoSpacesInItsOwnOrder) {
  TempState state;
  Info info{8123, std::string(48, 'a'), 4242, "1.0.0"};
  ASSERT_TRUE(writePrivate("pallix.json", toJson(info)).ok());
  EXPECT_EQ(readText(state.dir + "/pallix.json"),
            "{\n  \"port\": 8123,\n  \"token\": \"" + std::string(48, 'a') +
                "\",\n  \"pid\": 4242,\n  \"version\": \"1.0.0\"\n}");
  auto [back, err] = readInfo();
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_EQ(back.Port, 8123);
  EXPECT_EQ(back.Token, info.Token);
  EXPECT_EQ(back.PID, 4242);
  EXPECT_EQ(back.Version, "1.0.0");
}

TEST(ReadInfo, FailsOnAMissingOrUndecodableFile) {
  TempState state;
  auto [none, missing] = readInfo();
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(none.Port, 0);

  ASSERT_TRUE(makePrivateDirs(state.dir).ok());
  struct testCase {
    std::string content;
    bool ok;
    int64_t port;
    std::string token;
  };
  const testCase cases[] = {
      {R"({"PORT": 5, "Token": "t", "extra": [1]})", true, 5, "t"},
      {R"({"port": -0, "token": "t"})", true, 0, "t"},
      {R"({"port": "5", "token": "t"})", false, 0, "t"},  // decoded members come along
      {R"({"port": 5.5, "token": "t"})", false, 0, "t"},
      {R"({"port": 5, "token": "t"} trailing)", false, 0, ""},
      {R"([5])", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const testCase& c : cases) {
    std::ofstream(state.dir + "/pallix.json", std::ios::trunc) << c.content;
    auto [info, err] = readInfo();
    EXPECT_EQ(err.ok(), c.ok) << c.content;
    EXPECT_EQ(info.Port, c.port) << c.content;
    EXPECT_EQ(info.Token, c.token) << c.content;
  }
}

TEST(AsksBeforeReading, FollowsTheSettingsFileLeniently) {
  TempState state;
  EXPECT_TRUE(asksBeforeReading());  // no folder, no file
  ASSERT_TRUE(makePrivateDirs(state.dir).ok());
  struct testCase {
    std::string content;
    bool want;
  };
  const testCase cases[] = {
      {R"({"ask_before_reading": false})", false},
      {R"({"ASK_BEFORE_READING": false})", false},
      {R"({"ask_before_reading": true})", true},
      {R"({"ask_before_reading": "no"})", true},
      {R"({"ask_before_reading": 0})", true},
      {R"({"ask_before_reading": null})", true},
      {R"({})", true},
      {R"([false])", true},
      {"not json", true},
      {"", true},
  };
  const std::string path = state.dir + "/pallix-settings.json";
  for (const testCase& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.content;
    EXPECT_EQ(asksBeforeReading(), c.want) << c.content;
  }
  // Read anew on every call: removing the file asks again.
  std::ofstream(path, std::ios::trunc) << R"({"ask_before_reading": false})";
  EXPECT_FALSE(asksBeforeReading());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(asksBeforeReading());
}

TEST(AsksBeforeReading, SeesEveryChangeOfASettledFile) {
  TempState state;
  ASSERT_TRUE(makePrivateDirs(state.dir).ok());
  const std::string path = state.dir + "/pallix-settings.json";
  // Each content has the size of the one before, and its modification time is
  // set back to the same moment a minute ago: only the change time differs.
  const timespec minuteAgo{std::time(nullptr) - 60, 0};
  const timespec times[2] = {minuteAgo, minuteAgo};
  const struct {
    const char* content;
    bool want;
  } steps[] = {
      {R"({"ask_before_reading":false})", false},
      {R"({"ask_before_reading":false})", false},  // read from what was kept
      {R"({"ask_before_reading":true })", true},
      {R"({"ask_before_reading":false})", false},
  };
  for (const auto& step : steps) {
    std::ofstream(path, std::ios::trunc) << step.content;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(asksBeforeReading(), step.want) << step.content;
    EXPECT_EQ(asksBeforeReading(), step.want) << step.content;
  }
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_TRUE(asksBeforeReading());
}

}  // namespace
}  // namespace pallix
