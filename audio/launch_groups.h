// The process groups of the recognition servers this process launched. Each
// server starts as the leader of a group of its own, so the group is the
// launched process tree: a launcher found on PATH and the server it runs as
// its child end together. A group is kept from its launch until it is ended;
// whatever is still kept when the host exits is ended then. A group asked to
// end that ignores it is killed after a grace period (group_end.h). The
// groups are the launching process's alone: a child made by fork keeps none
// of them, so neither its exit nor any end of a launch in it touches its
// parent's servers.
//
// Each call takes a lock of its own: call them without holding the GIL.
#pragma once

namespace ferrow {

// Registers, once per process, the end of every kept group at the host's
// exit, and the forgetting of them in a child made by fork. False when the
// host or the C library has no room left for the hooks.
bool endGroupsAtExit();

// Keeps the group led by `leader`, just launched.
void keepGroup(long leader);

// Asks every process of the group led by `leader` to terminate (SIGTERM),
// sees that they do, and forgets the group. False, with nothing sent, when
// the group is not one kept (never launched here, or ended already).
bool endGroup(long leader);

// Ends the group led by `leader` as endGroup does once the leader itself has
// ended; false, with nothing sent, while it runs. Asked before the leader is
// reaped (its handle polled), while the group's number surely names the
// launch's group, so that what ignores SIGTERM in it can be killed.
bool endGroupIfLeaderEnded(long leader);

}  // namespace ferrow
