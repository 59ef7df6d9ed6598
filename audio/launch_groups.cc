#include "audio/launch_groups.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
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

}  // namespace

bool endGroupsAtExit() {
  static std::atomic<bool> registered{false};
  if (registered.exchange(true)) return true;
  if (Py_AtExit(endKeptGroups) == 0) return true;
  registered = false;
  return false;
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
