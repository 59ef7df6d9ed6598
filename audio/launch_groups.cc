#include "audio/launch_groups.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio/py.h"

namespace ferrow {
namespace {

std::mutex keptMutex;
std::vector<long> kept;  // leaders of the groups launched and not yet ended

void terminateGroup(long leader) {
  // A group whose processes have all gone is no error.
  killpg(static_cast<pid_t>(leader), SIGTERM);
}

// Runs after the interpreter has finished, when no thread of the host runs
// Python any more, so no launch can follow it.
void endKeptGroups() {
  std::lock_guard<std::mutex> held(keptMutex);
  for (long leader : kept) terminateGroup(leader);
  kept.clear();
}

// Around a fork the lock is held, so that the child's copy of the table is
// whole and its lock free; the child starts with no group to end.
void lockForFork() { keptMutex.lock(); }
void unlockInParent() { keptMutex.unlock(); }
void forgetInChild() {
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
  std::lock_guard<std::mutex> held(keptMutex);
  kept.push_back(leader);
}

bool endGroup(long leader) {
  std::lock_guard<std::mutex> held(keptMutex);
  auto found = std::find(kept.begin(), kept.end(), leader);
  if (found == kept.end()) return false;
  kept.erase(found);
  terminateGroup(leader);
  return true;
}

}  // namespace ferrow
