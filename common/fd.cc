/*
 * Implements the descriptor helpers: a write loop that goes on after partial writes and EINTR,
 * file stamps built from stat or fstat and compared field by field, and the errno sentence used
 * for failures.
 */
#include "common/fd.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace pallix {

Error writeAll(int fd, std::string_view data, std::string_view what) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errnoError(what);
    }
    // A short write leaves the rest of data for the next pass.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileStamp stampFrom(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
  return sameFile(o) && size == o.size && sameTime(mtime, o.mtime) && sameTime(ctime, o.ctime);
}

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stampFrom(st);
}

std::optional<FileStamp> stampOf(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stampFrom(st);
}

Error errnoError(std::string_view what) {
  // errno is saved before anything else can change it.
  const int e = errno;
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = strerror_r(e, buf, sizeof buf);
  std::string sentence = std::string(what) + ": " + text;
  // "No such file" -> "no such file": it ends a sentence that began earlier.
  const size_t at = what.size() + 2;
  // The bound check covers a strerror text that is empty.
  if (at < sentence.size() && sentence[at] >= 'A' && sentence[at] <= 'Z') sentence[at] += 'a' - 'A';
  return Error(sentence);
}

}  // namespace pallix
