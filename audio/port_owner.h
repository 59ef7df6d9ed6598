// Who listens on a loopback TCP port. A readiness answer only says that some
// program answered on the port; before anything private is sent there, the
// keeper of the recognition server checks that every listening socket that a
// connection to 127.0.0.1 on the port can reach belongs to the process tree
// it launched (the launched program and its descendants: the program found on
// PATH may be a launcher that runs the real server as its child). A listener
// that such a connection cannot reach (bound to ::1, or to another address)
// does not matter.
//
// On Linux the kernel's socket diagnostics name each listener's address,
// socket inode and whether it is IPv6-only (where they cannot be asked, its
// tables /proc/net/tcp and tcp6 name the first two), /proc/PID/stat the
// process tree and /proc/PID/fd which sockets a process holds. Elsewhere lsof
// names the listeners' processes and ps the tree; the parsers of their output
// are here, the programs are run by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrow {

// What a look at the port found: a reachable listener of the launched tree,
// and one of any other process.
struct PortClaim {
  bool ours = false;
  bool foreign = false;
};

// Whether a connection to 127.0.0.1 reaches a socket by its bound address.
// A socket bound to the IPv6 wildcard "::" reaches it unless it is IPv6-only.
enum class Reach { yes, no, unlessV6Only };

// One listening socket of a kernel TCP table.
struct TableListener {
  uint64_t inode = 0;
  Reach reach = Reach::no;
};

// The listening sockets on `port` in one of the kernel's TCP tables (the text
// of /proc/net/tcp or /proc/net/tcp6, header line included).
std::vector<TableListener> listenersInTable(std::string_view table, int port);

// The inode of a descriptor link's target "socket:[N]"; 0 for anything else.
uint64_t socketInode(std::string_view link);

// A process and its parent.
struct ProcessLink {
  long pid = 0;
  long parent = 0;
};

// `root` and every process below it, by the links given.
std::vector<long> treeOf(long root, const std::vector<ProcessLink>& links);

// The link in the text of /proc/PID/stat ("pid (comm) state ppid ..."), or
// nothing when it is not one.
std::optional<ProcessLink> linkInStat(std::string_view stat);

// Fields of /proc/PID/stat: the process group (field 5), the start time
// (field 22, in clock ticks after boot) and whether the process has ended
// (its state, field 3, is that of a zombie or of one being reaped).
struct StatFields {
  long group = 0;
  uint64_t started = 0;
  bool ended = false;
};

// Those fields in the text of /proc/PID/stat, or nothing when it is not one.
std::optional<StatFields> fieldsInStat(std::string_view stat);

// The arguments in the text of /proc/PID/cmdline (each ended by a NUL).
std::vector<std::string> argsInCmdline(std::string_view cmdline);

// A process as /proc tells it: its command name (cut to 15 characters by the
// kernel), its arguments, its process group and when it started.
struct ProcessFacts {
  long pid = 0;
  std::string command;
  std::vector<std::string> args;
  StatFields stat;
};

// A launch as the keeper made it: the leader of its process group, its
// command line (the program first) and when it was made (clock ticks after
// boot).
struct LaunchFacts {
  long leader = 0;
  std::vector<std::string> args;
  uint64_t at = 0;
};

// Whether `holder` is the launch's own server run out of its process group
// (by a launcher that daemonised it): in another group, started no earlier
// than the launch, and named whisper-server or run with the launch's
// arguments (the program's own name may differ).
bool launchedElsewhere(const ProcessFacts& holder, const LaunchFacts& launch);

// The links in ps's listing of "pid= ppid=" (two numbers a line).
std::vector<ProcessLink> linksInPsListing(std::string_view listing);

// A listener in lsof's field output (-F ptn): its process and whether a
// connection to 127.0.0.1 reaches it. lsof does not tell whether a socket on
// the IPv6 wildcard is IPv6-only, so one is taken as reachable.
struct ListedListener {
  long pid = 0;
  bool reachable = false;
};
std::vector<ListedListener> listenersInLsofFields(std::string_view fields);

// The claim of the tree below `root` from lsof's and ps's listings.
PortClaim claimInListings(std::string_view lsofFields, std::string_view psListing, long root);

#if defined(__linux__)
// The claim of the tree below `root` (none when `root` is 0) on `port`, from
// the kernel and /proc.
PortClaim portClaim(long root, int port);

// Every listening socket on `port`, whatever its address; nothing when the
// kernel cannot be asked.
std::optional<std::vector<TableListener>> listenersOn(int port);

// The processes that hold a listening socket on `port`, whatever its
// address (what lsof -ti tcp:PORT -sTCP:LISTEN lists), from a look at every
// process; nothing when the kernel cannot be asked.
std::optional<std::vector<long>> listeningProcesses(int port);

// The processes that hold a listener on `port` that a connection to
// 127.0.0.1 reaches, from a look at every process.
std::vector<long> reachableHolders(int port);

// What /proc tells of `pid`; nothing when it has gone.
std::optional<ProcessFacts> processFacts(long pid);

// Now, in clock ticks after boot, as /proc/PID/stat counts a start.
uint64_t bootTicksNow();
#endif

}  // namespace ferrow
