#include "service/ways_in/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "service/paths.h"

namespace pallix {

namespace {

// How long a starting app tries for the lock, and the pause between tries; a
// client's look at it lasts microseconds.
constexpr auto kTryFor = std::chrono::seconds(1);
constexpr auto kTryAgain = std::chrono::milliseconds(5);
// How long a reader waits for the holder to write its process id: the holder
// writes it right after taking the lock.
constexpr auto kPidWait = std::chrono::milliseconds(500);

Error systemError(const std::string& path) { return Error(path + ": " + std::strerror(errno)); }

bool tryLock(int fd, int how) {
  while (::flock(fd, how | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The process id written in the lock file, 0 while it holds none.
int64_t pidIn(int fd) {
  char text[32];
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return 0;
  int64_t pid = 0;
  auto [end, ec] = std::from_chars(text, text + n, pid);
  return ec == std::errc() && pid > 0 ? pid : 0;
}

// The holder's process id, waited for a moment when it has not written it yet.
int64_t holderOf(int fd) {
  const auto until = std::chrono::steady_clock::now() + kPidWait;
  int64_t pid = pidIn(fd);
  while (pid == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kTryAgain);
    pid = pidIn(fd);
  }
  return pid;
}

}  // namespace

std::string instanceLockPath() { return statePath("pallix.lock"); }

instanceLock::instanceLock(const std::string& path) {
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_.valid()) {
    error_ = systemError(path);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kTryFor;
  while (!tryLock(fd_.get(), LOCK_EX)) {
    if (errno != EWOULDBLOCK) {
      error_ = systemError(path);
      fd_.reset();
      return;
    }
    if (std::chrono::steady_clock::now() >= until) {
      holder_ = holderOf(fd_.get());
      fd_.reset();
      return;
    }
    std::this_thread::sleep_for(kTryAgain);
  }
  // Without it readers still see the lock held; they only cannot name the pid.
  const std::string pid = std::to_string(::getpid());
  if (::ftruncate(fd_.get(), 0) == 0) (void)::pwrite(fd_.get(), pid.data(), pid.size(), 0);
}

std::optional<int64_t> lockHolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  if (tryLock(fd.get(), LOCK_SH)) return std::nullopt;  // released as the file closes
  if (errno != EWOULDBLOCK) return std::nullopt;
  return holderOf(fd.get());
}

}  // namespace pallix
