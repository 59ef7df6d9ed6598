// Who listens on a loopback TCP port. A readiness answer only says that some
// program answered on the port; before anything private is sent there, the
// keeper of the recognition server checks that every listening socket on the
// port is one of the process it launched. On Linux the kernel's socket tables
// (/proc/net/tcp and tcp6) name each listener's socket inode, and the
// launched process's descriptors (/proc/PID/fd) say whether it holds them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrow {

// The inodes of the sockets that listen on `port` in one of the kernel's TCP
// tables (the text of /proc/net/tcp or /proc/net/tcp6, header line included).
std::vector<uint64_t> listeningInodes(std::string_view table, int port);

// The inode of a descriptor link's target "socket:[N]"; 0 for anything else.
uint64_t socketInode(std::string_view link);

// Whether anything listens on a port, and whether every listener is a socket
// of one process (never so for a process that has ended: its descriptors are
// gone).
struct PortHolders {
  bool any = false;
  bool onlyPid = false;
};

// From the kernel's tables and the descriptors of `pid`.
PortHolders portHolders(long pid, int port);

// From lsof's terse listing of the port's listeners (one process id a line):
// the same answer where the system names a port's owners only through lsof.
PortHolders holdersInListing(std::string_view listing, long pid);

}  // namespace ferrow
