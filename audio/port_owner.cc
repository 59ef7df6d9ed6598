#include "audio/port_owner.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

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

template <class Number>
bool parse(std::string_view text, Number& out, int base = 10) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return ec == std::errc() && end == text.data() + text.size();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The socket inodes among the open descriptors of `pid`.
std::vector<uint64_t> socketsOf(long pid) {
  std::vector<uint64_t> inodes;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return inodes;
  while (dirent* entry = readdir(dir.get())) {
    char target[64];
    std::string path = folder + "/" + entry->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof target)) continue;
    if (uint64_t inode = socketInode(std::string_view(target, static_cast<size_t>(n))))
      inodes.push_back(inode);
  }
  return inodes;
}

}  // namespace

std::vector<uint64_t> listeningInodes(std::string_view table, int port) {
  std::vector<uint64_t> inodes;
  while (!table.empty()) {
    size_t eol = table.find('\n');
    std::string_view line = table.substr(0, eol);
    table = eol == std::string_view::npos ? std::string_view() : table.substr(eol + 1);
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    std::vector<std::string_view> f = fieldsOf(line);
    if (f.size() < 10 || f[3] != kListen) continue;
    size_t colon = f[1].rfind(':');
    unsigned localPort = 0;
    uint64_t inode = 0;
    if (colon == std::string_view::npos || !parse(f[1].substr(colon + 1), localPort, 16)) continue;
    if (static_cast<int>(localPort) != port || !parse(f[9], inode) || inode == 0) continue;
    inodes.push_back(inode);
  }
  return inodes;
}

uint64_t socketInode(std::string_view link) {
  constexpr std::string_view open = "socket:[";
  if (link.size() <= open.size() + 1 || link.substr(0, open.size()) != open || link.back() != ']')
    return 0;
  uint64_t inode = 0;
  return parse(link.substr(open.size(), link.size() - open.size() - 1), inode) ? inode : 0;
}

PortHolders portHolders(long pid, int port) {
  std::vector<uint64_t> listeners = listeningInodes(fileText("/proc/net/tcp"), port);
  for (uint64_t inode : listeningInodes(fileText("/proc/net/tcp6"), port))
    listeners.push_back(inode);
  PortHolders holders;
  holders.any = !listeners.empty();
  if (!holders.any) return holders;
  std::vector<uint64_t> held = socketsOf(pid);
  holders.onlyPid = std::all_of(listeners.begin(), listeners.end(), [&](uint64_t inode) {
    return std::find(held.begin(), held.end(), inode) != held.end();
  });
  return holders;
}

PortHolders holdersInListing(std::string_view listing, long pid) {
  PortHolders holders;
  std::vector<std::string_view> pieces = fieldsOf(listing);
  holders.any = !pieces.empty();
  holders.onlyPid =
      holders.any && std::all_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
        long owner = 0;
        return parse(piece, owner) && owner == pid;
      });
  return holders;
}

}  // namespace ferrow
