// A move-only owner of one file descriptor, closed once when the owner goes
// (close is not retried on EINTR: the descriptor is gone either way).
#pragma once

#include <unistd.h>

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

// Writes all of `data` to `fd`, going on after partial writes and EINTR.
Error writeAll(int fd, std::string_view data);

// A sentence for the current errno: "<what>: <strerror>".
Error errnoError(std::string_view what);

}  // namespace pallix
