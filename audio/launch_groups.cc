#include "audio/launch_groups.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/group_end.h"
#include "audio/py.h"

namespace ferrow {
namespace {

// A group launched and not yet ended.
struct KeptGroup {
  long leader = 0;
  pallix::UniqueFd handle;  // the leader's, from processHandle
};

std::mutex keptMutex;
std::vector<KeptGroup> kept;

// Asks the group to terminate, and sees that it does. A group whose
// processes have all gone is no error.
void endTaken(KeptGroup group) {
  killpg(static_cast<pid_t>(group.leader), SIGTERM);
  seeGroupEnds(group.leader, std::move(group.handle));
}

// Runs after the interpreter has finished, when no thread of the host runs
// Python any more, so no launch can follow it. A group that ignores SIGTERM
// is killed before the host is gone, which waits for it a grace period at
// most (one that ends at SIGTERM, as a server does, delays the exit by a
// look or two).
void endKeptGroups() {
  std::vector<KeptGroup> taken;
  {
    std::lock_guard<std::mutex> held(keptMutex);
    taken.swap(kept);
  }
  for (KeptGroup& group : taken) endTaken(std::move(group));
  awaitGroupsEnded();
}

// Around a fork the locks are held, so that the child's copies of the
// tables are whole and their locks free; the child starts with no group to
// end.
void lockForFork() {
  keptMutex.lock();
  holdEndingsForFork();
}
void unlockInParent() {
  releaseEndingsInParent();
  keptMutex.unlock();
}
void forgetInChild() {
  forgetEndingsInChild();
  kept.clear();
  keptMutex.unlock();
}

}  // namespace

bool endGroupsAtExit() {
  static const bool registered = pthread_atfork(lockForFork, unlockInParent, forgetInChild) == 0 &&
                                 Py_AtExit(endKeptGroups) == 0;
  return registered;
}

void keepGroup(long leader) {
  KeptGroup group{leader, processHandle(leader)};
  std::lock_guard<std::mutex> held(keptMutex);
  kept.push_back(std::move(group));
}

namespace {

// Ends the group led by `leader` when it is kept and `due` says so.
template <class Due>
bool endGroupWhen(long leader, Due due) {
  KeptGroup group;
  {
    std::lock_guard<std::mutex> held(keptMutex);
    auto found = std::find_if(kept.begin(), kept.end(),
                              [&](const KeptGroup& k) { return k.leader == leader; });
    if (found == kept.end() || !due(*found)) return false;
    group = std::move(*found);
    kept.erase(found);
  }
  endTaken(std::move(group));
  return true;
}

}  // namespace

bool endGroup(long leader) {
  return endGroupWhen(leader, [](const KeptGroup&) { return true; });
}

bool endGroupIfLeaderEnded(long leader) {
  return endGroupWhen(leader, [](const KeptGroup& group) { return hasEnded(group.handle); });
}

}  // namespace ferrow
