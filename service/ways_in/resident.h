// The resident app's start-up: its log file, the single-instance rule (an
// advisory lock on a file of the state directory makes the check and the
// writing of "pallix.json" one critical section across processes), the
// token, the listener, the consent and overlay pieces wired to the native
// bridge, and finally the main thread handed to the event loop.
#pragma once

#include <string>

#include "common/error.h"

namespace pallix {

// An exclusive advisory lock on a file, held for the object's life.
class instanceLock {
 public:
  explicit instanceLock(const std::string& path);
  ~instanceLock();
  instanceLock(const instanceLock&) = delete;
  instanceLock& operator=(const instanceLock&) = delete;
  const Error& error() const { return error_; }

 private:
  int fd_ = -1;
  Error error_;
};

// Creates the state directory (0700) and sends the program's log to
// "pallix.log" too (0600); when it cannot, lines go to standard error only.
void openLogFile();

}  // namespace pallix
