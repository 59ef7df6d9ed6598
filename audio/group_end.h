// Sees that a launched process group asked to end (SIGTERM) does end. A
// recognition server may ignore SIGTERM: whisper-server does when the signal
// lands after it has set its handler and before it listens, and then waits
// for ever. Whatever of the group still lives a grace period after SIGTERM is
// sent SIGKILL, from a thread of its own, so that no caller waits for it.
//
// The kill must reach no process but the launch's, though the group's number
// is free for reuse once its leader has been reaped (by the launch's handle,
// which the host may poll at any time) and its other processes have ended.
// So it is sent through a descriptor of each process's /proc folder, which
// names that process and no later one with its id, and a process counts as
// the group's only when it was seen in the group while the leader was not
// yet reaped (the leader is held by a pidfd, taken at the launch). Once the
// leader is reaped, the processes seen before are still followed; none is
// added.
//
// Linux only; elsewhere the group is sent SIGTERM alone.
#pragma once

#include "common/fd.h"

namespace ferrow {

// A handle on `pid`, a child just launched, that names it and no later
// process with its id (a pidfd); none where the kernel has none.
pallix::UniqueFd processHandle(long pid);

// Whether the process that `handle` names has ended (reaped or not).
bool hasEnded(const pallix::UniqueFd& handle);

// Sees to the end of the group led by `leader`, just sent SIGTERM; `handle`
// is the leader's, from processHandle. Looks at the group at once (a few
// milliseconds), then leaves the wait to a thread.
void seeGroupEnds(long leader, pallix::UniqueFd handle);

// Waits until every group seen to has ended or been killed: a grace period
// at most.
void awaitGroupsEnded();

// Around a fork: the count of the groups seen to is held, and the child,
// which has none of the threads that see to them, starts with none.
void holdEndingsForFork();
void releaseEndingsInParent();
void forgetEndingsInChild();

}  // namespace ferrow
