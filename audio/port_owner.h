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

// The start time in /proc/PID/stat (field 22: clock ticks after boot), or
// nothing when the text is not one.
std::optional<uint64_t> startInStat(std::string_view stat);

// The arguments in the text of /proc/PID/cmdline (each ended by a NUL).
std::vector<std::string> argsInCmdline(std::string_view cmdline);

// A process as /proc tells it: its command name (cut to 15 characters by the
// kernel), its arguments and when it started (clock ticks after boot).
struct ProcessFacts {
  long pid = 0;
  std::string command;
  std::vector<std::string> args;
  uint64_t started = 0;
};

// Whether `holder`, a process outside the launched tree, is the launch's own
// server run elsewhere (by a launcher that put it out of its process group):
// started no earlier than the launch (`launchedAt`, clock ticks after boot),
// and named whisper-server or run with the launch's arguments (`launched`,
// the program first; the program's own name may differ).
bool launchedElsewhere(const ProcessFacts& holder, const std::vector<std::string>& launched,
                       uint64_t launchedAt);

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

// The processes outside the tree below `root` (none when 0) that hold a
// listener on `port` that a connection to 127.0.0.1 reaches.
std::vector<long> foreignHolders(long root, int port);

// What /proc tells of `pid`; nothing when it has gone.
std::optional<ProcessFacts> processFacts(long pid);

// Now, in clock ticks after boot, as /proc/PID/stat counts a start.
uint64_t bootTicksNow();
#endif

}  // namespace ferrow
