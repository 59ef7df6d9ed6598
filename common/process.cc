#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/fd.h"

extern char** environ;

namespace pallix {
namespace {

using std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// The file actions and attributes of posix_spawn, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with no blocked signals and default handlers, whatever
  // this process ignores (SIGPIPE, say); `flags` adds the group or session.
  void signalsAndFlags(short flags) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(
        &attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
};

std::vector<char*> argvOf(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

Result<pid_t> spawn(const std::vector<std::string>& argv, SpawnSetup& s) {
  if (argv.empty() || argv[0].empty()) return Error("no program to start");
  pid_t pid = -1;
  std::vector<char*> args = argvOf(argv);
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) {
    errno = rc;
    return errnoError("start " + argv[0]);
  }
  return pid;
}

struct Pipe {
  UniqueFd read, write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Writes what it can of `data` to a non-blocking pipe without this process
// receiving SIGPIPE when the reader has gone; answers the bytes written, or
// -1 when the pipe is closed or broken.
ssize_t writeSome(int fd, std::string_view data) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);  // take back the SIGPIPE we caused
  }
  const int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  if (n < 0 && errno == EAGAIN) return 0;
  return n;
}

// One started child in its own process group. Until it is reaped, going out
// of scope kills the group and reaps it.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {
    // A pidfd lets poll() see the exit; without one (old kernels) the loop
    // polls with a short timeout instead.
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) pidfd_.reset(static_cast<int>(fd));
  }
  ~Child() {
    if (!reaped_) {
      killGroup();
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void killGroup() { ::kill(-pid_, SIGKILL); }
  int pidfd() const { return pidfd_.get(); }
  // Reaps the child when it has ended; true once it has.
  bool tryReap(RunResult& r) {
    if (reaped_) return true;
    int status = 0;
    const pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got != pid_) return false;
    reaped_ = true;
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    pidfd_.reset();
    return true;
  }

 private:
  pid_t pid_;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// Moves data between this process and the child's pipes until the child has
// ended and its output pipes are closed, killing the group at the deadline
// or when asked to stop.
class Pump {
 public:
  Pump(Child& child, const RunOptions& o, RunResult& r) : child_(child), o_(o), r_(r) {}

  UniqueFd in, out, err;

  void run() {
    const auto start = std::chrono::steady_clock::now();
    if (o_.timeout) deadline_ = start + *o_.timeout;
    nextStopCheck_ = start;
    if (in.valid()) fcntl(in.get(), F_SETFL, O_NONBLOCK);
    while (out.valid() || err.valid() || !child_.tryReap(r_)) {
      // A program that escaped the group may still hold the pipes: once the
      // child itself is gone and killed, its output is not waited for long.
      if (killedAt_ && child_.tryReap(r_) &&
          std::chrono::steady_clock::now() - *killedAt_ > std::chrono::seconds(2)) {
        break;
      }
      checkLimits();
      pollOnce();
      if (child_.tryReap(r_) && !killed_) {
        // Whatever else is left in its group goes with it, so that the pipes
        // close and nothing outlives the call.
        kill();
      }
    }
  }

 private:
  void checkLimits() {
    if (killed_) return;
    const auto now = std::chrono::steady_clock::now();
    if (deadline_ && now >= *deadline_) {
      r_.timedOut = true;
    } else if (o_.shouldStop && now >= nextStopCheck_) {
      nextStopCheck_ = now + o_.pollEvery;
      r_.stopped = o_.shouldStop();
    }
    if (r_.timedOut || r_.stopped) kill();
  }

  void kill() {
    child_.killGroup();
    killed_ = true;
    killedAt_ = std::chrono::steady_clock::now();
  }

  int waitMs() const {
    auto now = std::chrono::steady_clock::now();
    auto until = now + milliseconds(child_.pidfd() >= 0 || killed_ ? 1000 : 10);
    if (!killed_) {
      if (deadline_) until = std::min(until, *deadline_);
      if (o_.shouldStop) until = std::min(until, nextStopCheck_);
    }
    const auto ms = std::chrono::duration_cast<milliseconds>(until - now).count();
    return static_cast<int>(std::max<long long>(ms, 0) + (until > now ? 1 : 0));
  }

  void pollOnce() {
    pollfd fds[4];
    nfds_t n = 0;
    auto add = [&](int fd, short events) {
      if (fd >= 0) fds[n++] = pollfd{fd, events, 0};
    };
    add(out.get(), POLLIN);
    add(err.get(), POLLIN);
    add(in.get(), POLLOUT);
    add(child_.pidfd(), POLLIN);
    if (poll(fds, n, waitMs()) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == out.get())
        drain(out, r_.out);
      else if (fds[i].fd == err.get())
        drain(err, r_.err);
      else if (fds[i].fd == in.get())
        feed();
    }
  }

  void drain(UniqueFd& fd, std::string& to) {
    char buf[65536];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      to.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
  }

  void feed() {
    const std::string& input = *o_.input;
    const ssize_t n = writeSome(in.get(), std::string_view(input).substr(written_));
    if (n < 0) {
      in.reset();  // the program closed its input: the rest is not wanted
      return;
    }
    written_ += static_cast<size_t>(n);
    if (written_ >= input.size()) in.reset();
  }

  Child& child_;
  const RunOptions& o_;
  RunResult& r_;
  std::optional<SteadyTime> deadline_;
  SteadyTime nextStopCheck_;
  size_t written_ = 0;
  bool killed_ = false;
  std::optional<SteadyTime> killedAt_;
};

}  // namespace

Error RunResult::failure() const {
  if (signal != 0) {
    const char* d = sigdescr_np(signal);
    std::string name = d ? d : std::to_string(signal);
    if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] += 'a' - 'A';
    return Error("signal: " + name);
  }
  if (exitCode != 0) return Error("exit status " + std::to_string(exitCode));
  return {};
}

Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options) {
  SpawnSetup s;
  s.signalsAndFlags(POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&s.attr, 0);

  Result<Pipe> out = makePipe(), err = makePipe();
  if (!out.ok()) return out.error();
  if (!err.ok()) return err.error();
  std::optional<Pipe> in;
  if (options.input) {
    Result<Pipe> p = makePipe();
    if (!p.ok()) return p.error();
    in = std::move(*p);
    posix_spawn_file_actions_adddup2(&s.actions, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&s.actions, out->write.get(), 1);
  posix_spawn_file_actions_adddup2(&s.actions,
                                   options.mergeOutput ? out->write.get() : err->write.get(), 2);

  Result<pid_t> pid = spawn(argv, s);
  if (!pid.ok()) return pid.error();
  Child child(*pid);
  RunResult r;
  Pump pump(child, options, r);
  pump.out = std::move(out->read);
  pump.err = std::move(err->read);
  if (in) pump.in = std::move(in->write);
  // Our copies of the child's ends go, so that its exit closes the pipes.
  out->write.reset();
  err->write.reset();
  if (in) in->read.reset();
  pump.run();
  return r;
}

Error startDetached(const std::vector<std::string>& argv) {
  SpawnSetup s;
  s.signalsAndFlags(POSIX_SPAWN_SETSID);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  Result<pid_t> pid = spawn(argv, s);
  if (!pid.ok()) return pid.error();
  std::thread([p = *pid] {
    int status;
    while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace pallix
