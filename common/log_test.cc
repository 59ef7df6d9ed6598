/*
 * Tests the Logger against a fake clock with the time zone forced to UTC. Standard-error lines are
 * caught through a non-blocking pipe and file lines land in a temporary directory that is removed
 * after each test. The tests check the date-and-time prefix, the added newline, and that file
 * lines begin only after openFile. They also check the file mode on creation and on an existing
 * file, refusal of links and missing directories, and that concurrent lines stay whole.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logger::write stamps lines with localtime_r, so pinning TZ and calling tzset makes the
    // expected stamps the same on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    char tmpl[] = "/tmp/pallix-log-XXXXXX";
    dir_ = mkdtemp(tmpl);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    // Non-blocking so that drainPipe's read returns -1 once the pipe is empty instead of blocking;
    // the fixture keeps the write end open, so read never reports end of file.
    fcntl(readEnd_.get(), F_SETFL, O_NONBLOCK);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string drainPipe() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(readEnd_.get(), buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }

  fs::path dir_;
  UniqueFd readEnd_, writeEnd_;
  FakeClock clock_{Clock::SystemTime(std::chrono::seconds(1718110805))};  // 2024-06-11 13:00:05 UTC
};

TEST_F(LogTest, LinesGoToStderrAndTheFileWithTheLocalTime) {
  Logger log(clock_);
  log.setStderr(writeEnd_.get());
  log.write("before the file");
  const fs::path file = dir_ / "pallix.log";
  ASSERT_TRUE(log.openFile(file).ok());
  log.print("{} {} serving on 127.0.0.1:{}", "Ovrin Pallix", "1.0.0", 51234);
  // Eleven hours carry the stamp past midnight, so the last line also checks that the date part
  // rolls over.
  clock_.advance(std::chrono::hours(11));
  log.write("ends in a newline\n");

  // Standard error gets all three lines, while the file gets only the two written after openFile.
  EXPECT_EQ(drainPipe(),
            "2024/06/11 13:00:05 before the file\n"
            "2024/06/11 13:00:05 Ovrin Pallix 1.0.0 serving on 127.0.0.1:51234\n"
            "2024/06/12 00:00:05 ends in a newline\n");
  EXPECT_EQ(readFile(file),
            "2024/06/11 13:00:05 Ovrin Pallix 1.0.0 serving on 127.0.0.1:51234\n"
            "2024/06/12 00:00:05 ends in a newline\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, FileIsAppendedToAndKeepsItsMode) {
  const fs::path file = dir_ / "pallix.log";
  { std::ofstream(file) << "old line\n"; }
  // A mode other than 0600 shows that openFile leaves an existing file's permissions alone rather
  // than resetting them.
  chmod(file.c_str(), 0640);
  Logger log(clock_);
  log.setStderr(-1);
  ASSERT_TRUE(log.openFile(file).ok());
  log.write("new");
  EXPECT_EQ(readFile(file), "old line\n2024/06/11 13:00:05 new\n");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(LogTest, UnopenableFilesAreRefused) {
  const fs::path target = dir_ / "elsewhere";
  const fs::path link = dir_ / "pallix.log";
  fs::create_symlink(target, link);
  Logger log(clock_);
  log.setStderr(writeEnd_.get());
  Error e = log.openFile(link);
  EXPECT_FALSE(e.ok());
  // openFile passes O_CREAT, so a followed link would have created the target; its absence shows
  // O_NOFOLLOW made the open fail instead.
  EXPECT_FALSE(fs::exists(target));  // the link was not followed
  EXPECT_FALSE(log.openFile(dir_ / "missing" / "pallix.log").ok());
  // The error text carries the system's reason as well as the path.
  EXPECT_NE(log.openFile(dir_ / "missing" / "pallix.log").message().find("no such file"),
            std::string::npos);
  // A failed openFile leaves no file set, so lines still reach standard error alone.
  log.write("still on stderr");
  EXPECT_EQ(drainPipe(), "2024/06/11 13:00:05 still on stderr\n");
}

TEST_F(LogTest, LinesOfManyThreadsStayWhole) {
  const fs::path file = dir_ / "pallix.log";
  Logger log(clock_);
  log.setStderr(-1);
  ASSERT_TRUE(log.openFile(file).ok());
  // Each line is over 300 bytes; a line torn by another thread's write would fail the prefix or
  // suffix check below.
  const std::string body(300, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log.print("{} {} {}", t, i, body);
    });
  }
  joinWithin(threads, "the writing threads");
  std::istringstream lines(readFile(file));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    ASSERT_EQ(line.rfind("2024/06/11 13:00:05 ", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - body.size()), body) << line;
  }
  // 8 threads of 200 lines each make 1600; a lost or merged line changes the count.
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
}  // namespace pallix
