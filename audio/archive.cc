#include "audio/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ferrow {
namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_not_of('/');
  if (slash == std::string::npos) return "";
  slash = path.rfind('/', slash);
  if (slash == std::string::npos) return "";
  size_t end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

}  // namespace

PathFailure makePrivateFolders(const std::string& folder) {
  std::vector<std::string> missing;
  for (std::string at = folder; !at.empty() && !exists(at); at = parentOf(at))
    missing.push_back(at);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolder) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by someone else: theirs as it is
      return {errno, *it};
    }
    // The umask may have taken bits away; the mode is set as meant.
    if (::chmod(it->c_str(), kPrivateFolder) != 0) return {errno, *it};
  }
  return {};
}

int openPrivate(const std::string& path, int flags) {
  if (!(flags & O_CREAT)) return ::open(path.c_str(), flags);
  for (;;) {
    // Made here only when it is new, so that an existing file keeps its mode.
    int fd = ::open(path.c_str(), flags | O_EXCL, kPrivateFile);
    if (fd >= 0) {
      if (::fchmod(fd, kPrivateFile) != 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = ::open(path.c_str(), flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;  // removed between the two: try again
  }
}

}  // namespace ferrow
