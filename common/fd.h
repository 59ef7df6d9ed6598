// A move-only owner of one file descriptor, closed once when the owner goes
// (close is not retried on EINTR: the descriptor is gone either way).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace pallix {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, going on after partial writes and EINTR; a
// failure is "<what>: <strerror>".
Error writeAll(int fd, std::string_view data, std::string_view what = "write");

// What tells one state of a file from another without reading it: which
// file it is, its size and its modification and change times.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool sameFile(const FileStamp& o) const { return dev == o.dev && ino == o.ino; }
  bool operator==(const FileStamp& o) const;
};

// The stamp of the file at `path` (links followed); nothing when it is missing
// or cannot be looked at.
std::optional<FileStamp> stampOf(const std::string& path);
// The stamp of an open file.
std::optional<FileStamp> stampOf(int fd);

// A sentence for the current errno: "<what>: <strerror>".
Error errnoError(std::string_view what);

}  // namespace pallix
