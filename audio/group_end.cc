#include "audio/group_end.h"

#include <chrono>
#include <condition_variable>
#include <utility>
#include <vector>

#include "common/mutex.h"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "audio/port_owner.h"
#endif

namespace ferrow {

using pallix::UniqueFd;

namespace {

// whisper-server leaves within milliseconds of SIGTERM once it listens.
constexpr std::chrono::seconds kGrace{5};

// The number of groups being seen to; a leaked object, so that no thread
// still finishing while the host exits meets a destroyed one.
struct Watch {
  pallix::Mutex mu;
  std::condition_variable ended;
  int seeing GUARDED_BY(mu) = 0;
};

Watch& watch() {
  static Watch* const made = new Watch;
  return *made;
}

#if defined(__linux__)
constexpr std::chrono::milliseconds kLookEvery{50};
// Rounds of SIGKILL after the grace period: the first ends every process
// seen; the others catch a child forked while it was sent.
constexpr int kKillRounds = 20;

// Sends `signal` to the process that a pidfd or /proc folder names, if it
// is still there. (By the system call: the C library's wrapper is too new
// to count on.)
bool sendThrough(int handle, int signal) {
  return syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}

// The fields of /proc/PID/stat read through the process's folder; nothing
// once the process has been reaped.
std::optional<StatFields> statThrough(int folder) {
  UniqueFd file(openat(folder, "stat", O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  char text[4096];
  ssize_t n = read(file.get(), text, sizeof text);
  if (n <= 0) return std::nullopt;
  return fieldsInStat(std::string_view(text, static_cast<size_t>(n)));
}

bool livesIn(int folder) {
  std::optional<StatFields> stat = statThrough(folder);
  return stat && !stat->ended;
}

// A process of the group, held by its /proc folder.
struct Member {
  long pid = 0;
  UniqueFd folder;
};

// The live processes whose group is `group` now.
std::vector<Member> liveInGroup(long group) {
  std::vector<Member> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    std::string_view name(entry->d_name);
    long pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size()) continue;
    UniqueFd folder(openat(dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) continue;
    std::optional<StatFields> stat = statThrough(folder.get());
    if (stat && !stat->ended && stat->group == group) found.push_back({pid, std::move(folder)});
  }
  closedir(proc);
  return found;
}

// A group on its way to an end: the processes seen in it.
class Ending {
 public:
  Ending(long leader, UniqueFd handle) : leader_(leader), handle_(std::move(handle)) {}

  // Whether a process of the group lives yet: those seen before are looked
  // at again and, while the leader is not reaped, the group anew.
  bool look() {
    std::erase_if(members_, [](const Member& m) { return !livesIn(m.folder.get()); });
    if (!handle_.valid()) return !members_.empty();
    std::vector<Member> found = liveInGroup(leader_);
    // Asked after the look: a leader not reaped now was not reaped then, so
    // the number still named the launch's group when each was seen in it.
    if (!sendThrough(handle_.get(), 0)) {
      handle_.reset();
      return !members_.empty();
    }
    for (Member& m : found) {
      bool known = std::any_of(members_.begin(), members_.end(),
                               [&](const Member& seen) { return seen.pid == m.pid; });
      if (!known) members_.push_back(std::move(m));
    }
    return !members_.empty();
  }

  void kill() {
    for (const Member& m : members_) sendThrough(m.folder.get(), SIGKILL);
  }

 private:
  long leader_;
  UniqueFd handle_;  // the leader's pidfd; none once it has been reaped
  std::vector<Member> members_;
};

void awaitEnd(Ending ending) {
  auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (ending.look() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kLookEvery);
  for (int round = 0; round < kKillRounds && ending.look(); ++round) {
    ending.kill();
    std::this_thread::sleep_for(kLookEvery);
  }
}

void seenTo() {
  Watch& w = watch();
  pallix::MutexLock held(w.mu);
  --w.seeing;
  w.ended.notify_all();
}
#endif

}  // namespace

#if defined(__linux__)
UniqueFd processHandle(long pid) {
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

bool hasEnded(const UniqueFd& handle) {
  pollfd ended{handle.get(), POLLIN, 0};
  return handle.valid() && poll(&ended, 1, 0) == 1;
}

void seeGroupEnds(long leader, UniqueFd handle) {
  Ending ending(leader, std::move(handle));
  // Looked at before the caller goes on: a launch that the caller reaps next
  // (the handle's poll) leaves its group's processes known.
  if (!ending.look()) return;
  Watch& w = watch();
  pallix::MutexLock held(w.mu);
  try {
    std::thread(
        [](Ending seen) {
          awaitEnd(std::move(seen));
          seenTo();
        },
        std::move(ending))
        .detach();
    ++w.seeing;
  } catch (const std::system_error&) {
    // No thread to be had: the group has had its SIGTERM, as where no kill follows.
  }
}
#else
UniqueFd processHandle(long) { return UniqueFd(); }

bool hasEnded(const UniqueFd&) { return false; }

void seeGroupEnds(long, UniqueFd) {}
#endif

void awaitGroupsEnded() {
  Watch& w = watch();
  pallix::MutexLock held(w.mu);
  w.ended.wait_for(held.native(), 2 * kGrace, [&]() REQUIRES(w.mu) { return w.seeing == 0; });
}

void holdEndingsForFork() NO_THREAD_SAFETY_ANALYSIS { watch().mu.lock(); }

void releaseEndingsInParent() NO_THREAD_SAFETY_ANALYSIS { watch().mu.unlock(); }

void forgetEndingsInChild() NO_THREAD_SAFETY_ANALYSIS {
  watch().seeing = 0;
  watch().mu.unlock();
}

}  // namespace ferrow
