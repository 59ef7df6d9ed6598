#include "audio/port_owner.h"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#endif

namespace ferrow {
namespace {

constexpr std::string_view kListen = "0A";  // TCP_LISTEN as the tables write it

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The white-space separated fields of a text.
std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t from = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > from) fields.push_back(text.substr(from, i - from));
  }
  return fields;
}

// The lines of a text, without their line feeds.
template <class Each>
void eachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    size_t eol = text.find('\n');
    each(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
  }
}

template <class Number>
bool parse(std::string_view text, Number& out, int base = 10) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

constexpr std::array<unsigned char, 4> kLoopback4 = {127, 0, 0, 1};
constexpr std::array<unsigned char, 4> kAny4 = {0, 0, 0, 0};

bool reachesAsIpv4(const unsigned char* address) {
  return std::equal(kLoopback4.begin(), kLoopback4.end(), address) ||
         std::equal(kAny4.begin(), kAny4.end(), address);
}

// The tables write an address as 32-bit words in hex, each the word's value
// as this machine holds it in memory; stored back, the words give the
// address's bytes in network order.
bool addressBytes(std::string_view hex, unsigned char* out) {
  for (size_t word = 0; word * 8 < hex.size(); ++word) {
    uint32_t value = 0;
    if (!parse(hex.substr(word * 8, 8), value, 16)) return false;
    std::memcpy(out + word * 4, &value, 4);
  }
  return true;
}

// How a socket bound to `bytes` (an IPv4 address of 4 bytes or an IPv6 one
// of 16, in network order) takes connections to 127.0.0.1.
Reach reachOfAddress(const unsigned char* bytes, size_t size) {
  if (size == 4) return reachesAsIpv4(bytes) ? Reach::yes : Reach::no;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, kMapped, 12) == 0)
    return reachesAsIpv4(bytes + 12) ? Reach::yes : Reach::no;
  bool wildcard = std::all_of(bytes, bytes + 16, [](unsigned char b) { return b == 0; });
  return wildcard ? Reach::unlessV6Only : Reach::no;
}

Reach reachOfTableAddress(std::string_view hex) {
  unsigned char bytes[16];
  if ((hex.size() != 8 && hex.size() != 32) || !addressBytes(hex, bytes)) return Reach::no;
  return reachOfAddress(bytes, hex.size() / 2);
}

// lsof names an address "127.0.0.1:7813", "*:7813" or "[::1]:7813".
bool lsofNameReaches(std::string_view type, std::string_view name) {
  size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = name.substr(0, colon);
  if (host == "*") return true;  // IPv4 any, or IPv6 any that may take IPv4 too
  if (type == "IPv4") return host == "127.0.0.1" || host == "0.0.0.0";
  return host == "[::ffff:127.0.0.1]" || host == "[::ffff:0.0.0.0]" || host == "[::]";
}

bool inTree(const std::vector<long>& tree, long pid) {
  return std::find(tree.begin(), tree.end(), pid) != tree.end();
}

}  // namespace

std::vector<TableListener> listenersInTable(std::string_view table, int port) {
  std::vector<TableListener> listeners;
  eachLine(table, [&](std::string_view line) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::vector<std::string_view> f = fieldsOf(line);
    if (f.size() < 10 || f[3] != kListen) return;
    size_t colon = f[1].rfind(':');
    unsigned localPort = 0;
    uint64_t inode = 0;
    if (colon == std::string_view::npos || !parse(f[1].substr(colon + 1), localPort, 16)) return;
    if (static_cast<int>(localPort) != port || !parse(f[9], inode) || inode == 0) return;
    listeners.push_back({inode, reachOfTableAddress(f[1].substr(0, colon))});
  });
  return listeners;
}

uint64_t socketInode(std::string_view link) {
  constexpr std::string_view open = "socket:[";
  if (link.size() <= open.size() + 1 || link.substr(0, open.size()) != open || link.back() != ']')
    return 0;
  uint64_t inode = 0;
  return parse(link.substr(open.size(), link.size() - open.size() - 1), inode) ? inode : 0;
}

std::vector<long> treeOf(long root, const std::vector<ProcessLink>& links) {
  std::vector<long> tree = {root};
  // Each pass adds the children of what the tree holds so far.
  for (size_t seen = 0; seen < tree.size(); ++seen) {
    for (const ProcessLink& link : links) {
      if (link.parent == tree[seen] && link.pid != root && !inTree(tree, link.pid))
        tree.push_back(link.pid);
    }
  }
  return tree;
}

std::optional<ProcessLink> linkInStat(std::string_view stat) {
  // The command name may hold blanks and parentheses: it ends at the last ')'.
  size_t open = stat.find(" (");
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return std::nullopt;
  std::vector<std::string_view> after = fieldsOf(stat.substr(close + 1));
  ProcessLink link;
  if (after.size() < 2 || !parse(stat.substr(0, open), link.pid) || !parse(after[1], link.parent))
    return std::nullopt;
  return link;
}

std::optional<StatFields> fieldsInStat(std::string_view stat) {
  // After the command come the state (field 3) and fields 4 on.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> after = fieldsOf(stat.substr(close + 1));
  StatFields fields;
  if (after.size() < 20 || !parse(after[2], fields.group) || !parse(after[19], fields.started))
    return std::nullopt;
  fields.ended = after[0] == "Z" || after[0] == "X";
  return fields;
}

std::vector<std::string> argsInCmdline(std::string_view cmdline) {
  std::vector<std::string> args;
  while (!cmdline.empty()) {
    size_t end = cmdline.find('\0');
    args.emplace_back(cmdline.substr(0, end));
    cmdline = end == std::string_view::npos ? std::string_view() : cmdline.substr(end + 1);
  }
  return args;
}

bool launchedElsewhere(const ProcessFacts& holder, const LaunchFacts& launch) {
  if (holder.stat.group == launch.leader || holder.stat.started < launch.at) return false;
  if (holder.command.find("whisper-server") != std::string::npos) return true;
  return holder.args.size() == launch.args.size() && holder.args.size() > 1 &&
         std::equal(holder.args.begin() + 1, holder.args.end(), launch.args.begin() + 1);
}

std::vector<ProcessLink> linksInPsListing(std::string_view listing) {
  std::vector<ProcessLink> links;
  eachLine(listing, [&](std::string_view line) {
    std::vector<std::string_view> f = fieldsOf(line);
    ProcessLink link;
    if (f.size() == 2 && parse(f[0], link.pid) && parse(f[1], link.parent)) links.push_back(link);
  });
  return links;
}

std::vector<ListedListener> listenersInLsofFields(std::string_view fields) {
  std::vector<ListedListener> listeners;
  long pid = 0;
  std::string_view type;
  eachLine(fields, [&](std::string_view line) {
    if (line.empty()) return;
    std::string_view value = line.substr(1);
    switch (line[0]) {
      case 'p':
        if (!parse(value, pid)) pid = 0;
        break;
      case 'f':
        type = {};
        break;
      case 't':
        type = value;
        break;
      case 'n':
        if (pid > 0) listeners.push_back({pid, lsofNameReaches(type, value)});
        break;
      default:
        break;
    }
  });
  return listeners;
}

PortClaim claimInListings(std::string_view lsofFields, std::string_view psListing, long root) {
  PortClaim claim;
  std::vector<ListedListener> listeners = listenersInLsofFields(lsofFields);
  if (listeners.empty()) return claim;
  std::vector<long> tree =
      root > 0 ? treeOf(root, linksInPsListing(psListing)) : std::vector<long>{};
  for (const ListedListener& listener : listeners) {
    if (!listener.reachable) continue;
    (inTree(tree, listener.pid) ? claim.ours : claim.foreign) = true;
  }
  return claim;
}

#if defined(__linux__)
namespace {

// The whole text of a file, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

Folder openFolder(const std::string& path) { return Folder(opendir(path.c_str()), closedir); }

// The socket inodes among the open descriptors of `pid`.
void addSocketsOf(long pid, std::vector<uint64_t>& inodes) {
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  Folder dir = openFolder(folder);
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    char target[64];
    std::string path = folder + "/" + entry->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
    if (uint64_t inode = socketInode(std::string_view(target, static_cast<size_t>(n))))
      inodes.push_back(inode);
  }
}

std::vector<ProcessLink> processLinks() {
  std::vector<ProcessLink> links;
  Folder proc = openFolder("/proc");
  if (!proc) return links;
  while (dirent* entry = readdir(proc.get())) {
    long pid = 0;
    if (!parse(std::string_view(entry->d_name), pid)) continue;
    std::optional<std::string> stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
    if (std::optional<ProcessLink> link = stat ? linkInStat(*stat) : std::nullopt)
      links.push_back(*link);
  }
  return links;
}

// NLMSG_OK and NLMSG_NEXT written out with unsigned lengths: the macros mix a
// signed length with the header's unsigned one.
bool wholeMessage(const nlmsghdr* h, size_t left) {
  return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
}

nlmsghdr* nextMessage(nlmsghdr* h, size_t& left) {
  const size_t step = std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), left);
  left -= step;
  return reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(h) + step);
}

// The attribute INET_DIAG_SKV6ONLY of a socket's diagnostics says whether
// it is IPv6-only.
bool v6Only(nlmsghdr* header, inet_diag_msg* facts) {
  int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *facts));
  for (auto* a = reinterpret_cast<rtattr*>(facts + 1); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == INET_DIAG_SKV6ONLY) return *static_cast<unsigned char*>(RTA_DATA(a)) != 0;
  }
  return false;
}

// Adds the listening sockets of `family` on `port`, as the kernel's socket
// diagnostics tell them (an IPv6 wildcard's reach settled by whether it is
// IPv6-only); false when they cannot be asked.
bool addByDiagnostics(int family, int port, std::vector<TableListener>& found) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  std::unique_ptr<int, void (*)(int*)> closing(&fd, [](int* f) { close(*f); });
  timeval limit{1, 0};  // a dump always ends; this only bounds a kernel that never answers
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << TCP_LISTEN;  // the kernel leaves out every other socket
  if (send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return false;
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    size_t left = static_cast<size_t>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); wholeMessage(h, left);
         h = nextMessage(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      auto* facts = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(facts->id.idiag_sport) != port) continue;
      Reach reach = reachOfAddress(reinterpret_cast<const unsigned char*>(facts->id.idiag_src),
                                   family == AF_INET ? 4 : 16);
      if (reach == Reach::unlessV6Only) reach = v6Only(h, facts) ? Reach::no : Reach::yes;
      found.push_back({facts->idiag_inode, reach});
    }
  }
}

// The same from the kernel's text tables, which list every socket (slow to
// read on a busy machine) and do not say whether a socket is IPv6-only; the
// IPv4 table must be readable, the IPv6 one is missing where IPv6 is off.
std::optional<std::vector<TableListener>> listenersByTables(int port) {
  std::vector<TableListener> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::optional<std::string> text = readFile(table);
    if (!text && std::string_view(table) == "/proc/net/tcp") return std::nullopt;
    if (!text) continue;
    std::vector<TableListener> more = listenersInTable(*text, port);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

// The inodes of the listening sockets on `port` that a connection to
// 127.0.0.1 reaches; one on the IPv6 wildcard whose IPv6-only flag is not
// told counts as reachable.
std::vector<uint64_t> reachableListeners(int port) {
  std::vector<uint64_t> reachable;
  for (const TableListener& listener : listenersOn(port).value_or(std::vector<TableListener>{}))
    if (listener.reach != Reach::no) reachable.push_back(listener.inode);
  return reachable;
}

// The processes of `pids` that hold any socket of `inodes`.
std::vector<long> holdersAmong(const std::vector<long>& pids, const std::vector<uint64_t>& inodes) {
  std::vector<long> holders;
  for (long pid : pids) {
    std::vector<uint64_t> held;
    addSocketsOf(pid, held);
    if (std::any_of(held.begin(), held.end(), [&](uint64_t inode) {
          return std::find(inodes.begin(), inodes.end(), inode) != inodes.end();
        }))
      holders.push_back(pid);
  }
  return holders;
}

std::vector<long> everyProcess() {
  std::vector<long> pids;
  for (const ProcessLink& link : processLinks()) pids.push_back(link.pid);
  return pids;
}

}  // namespace

std::optional<std::vector<TableListener>> listenersOn(int port) {
  std::vector<TableListener> found;
  if (addByDiagnostics(AF_INET, port, found) && addByDiagnostics(AF_INET6, port, found))
    return found;
  return listenersByTables(port);
}

std::optional<std::vector<long>> listeningProcesses(int port) {
  std::optional<std::vector<TableListener>> listeners = listenersOn(port);
  if (!listeners) return std::nullopt;
  if (listeners->empty()) return std::vector<long>{};
  std::vector<uint64_t> inodes;
  for (const TableListener& listener : *listeners) inodes.push_back(listener.inode);
  return holdersAmong(everyProcess(), inodes);
}

std::vector<long> reachableHolders(int port) {
  std::vector<uint64_t> reachable = reachableListeners(port);
  if (reachable.empty()) return {};
  return holdersAmong(everyProcess(), reachable);
}

std::optional<ProcessFacts> processFacts(long pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::optional<std::string> stat = readFile(folder + "/stat");
  std::optional<std::string> cmdline = readFile(folder + "/cmdline");
  std::optional<StatFields> fields = stat ? fieldsInStat(*stat) : std::nullopt;
  if (!fields || !cmdline) return std::nullopt;
  ProcessFacts facts;
  facts.pid = pid;
  facts.command = readFile(folder + "/comm").value_or("");
  while (!facts.command.empty() && facts.command.back() == '\n') facts.command.pop_back();
  facts.args = argsInCmdline(*cmdline);
  facts.stat = *fields;
  return facts;
}

uint64_t bootTicksNow() {
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const uint64_t perTick = 1000000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
  return (static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec)) /
         perTick;
}

PortClaim portClaim(long root, int port) {
  PortClaim claim;
  std::vector<uint64_t> listeners = reachableListeners(port);
  if (listeners.empty()) return claim;
  std::vector<uint64_t> held;
  auto heldAll = [&] {
    return std::all_of(listeners.begin(), listeners.end(), [&](uint64_t inode) {
      return std::find(held.begin(), held.end(), inode) != held.end();
    });
  };
  if (root > 0) {
    // The launched process itself holds its listener as a rule: the whole
    // process table is read only when it holds not every listener.
    addSocketsOf(root, held);
    if (!heldAll())
      for (long pid : treeOf(root, processLinks()))
        if (pid != root) addSocketsOf(pid, held);
  }
  for (uint64_t inode : listeners) {
    bool ours = std::find(held.begin(), held.end(), inode) != held.end();
    (ours ? claim.ours : claim.foreign) = true;
  }
  return claim;
}
#endif

}  // namespace ferrow
