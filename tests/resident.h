// Test support for end-to-end tests: the program started as a real process
// on the simulated desktop, in a temporary state directory, ended by the
// owner's scope; and requests to it as its clients send them.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"
#include "common/testing/test_state.h"
#include "service/paths.h"
#include "service/ways_in/testing/test_http.h"

extern char** environ;

namespace pallix::e2e {

inline std::string programPath() { return PALLIX_BIN_DIR "/ovrin-pallix"; }

// Where the standard streams of a program about to be started go, and the
// start itself: the program with `args`, its process id or -1.
class streams {
 public:
  streams() { posix_spawn_file_actions_init(&files_); }
  ~streams() { posix_spawn_file_actions_destroy(&files_); }
  streams(const streams&) = delete;
  streams& operator=(const streams&) = delete;

  streams& open(int stream, const std::string& path, int flags) {
    posix_spawn_file_actions_addopen(&files_, stream, path.c_str(), flags, 0600);
    return *this;
  }
  streams& dup(int fd, int stream) {
    posix_spawn_file_actions_adddup2(&files_, fd, stream);
    return *this;
  }
  pid_t start(std::vector<std::string> args) const {
    std::string prog = programPath();
    std::vector<char*> argv{prog.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), &files_, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
  }

 private:
  posix_spawn_file_actions_t files_;
};

// One process of the program, killed and reaped when the object goes.
class process {
 public:
  explicit process(std::vector<std::string> args)
      : pid_(streams()
                 .open(1, "/dev/null", O_WRONLY)
                 .open(2, "/dev/null", O_WRONLY)
                 .start(std::move(args))) {}
  ~process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the process ended within `limit`, else -1.
  int exitWithin(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// Waits until "pallix.json" names `pid` and its port answers "/ping".
inline Info servingInfo(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto [info, unread] = readInfo();
    if (!unread && info.PID == pid) {
      httplib::Client c("127.0.0.1", static_cast<int>(info.Port));
      if (auto r = c.Get("/ping"); r && r->status == 200) return info;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

// A command-line run of the program to its end: exit status and output.
struct commandRun {
  int status = -1;
  std::string out, err;
};

inline commandRun runProgram(std::vector<std::string> args, const std::string& scratch) {
  std::string outPath = scratch + "/out.txt", errPath = scratch + "/err.txt";
  const int created = O_WRONLY | O_CREAT | O_TRUNC;
  pid_t pid = streams().open(1, outPath, created).open(2, errPath, created).start(std::move(args));
  commandRun run;
  if (pid > 0) {
    const std::optional<int> status = reapWithin(pid);
    run.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  run.out = readText(outPath);
  run.err = readText(errPath);
  return run;
}

inline httplib::Result request(const Info& info, const std::string& method, const std::string& path,
                               const std::string& body, const std::string& auth,
                               const httplib::Headers& extra = {}) {
  return loopbackRequest(static_cast<int>(info.Port), method, path, body, auth, extra);
}

}  // namespace pallix::e2e
