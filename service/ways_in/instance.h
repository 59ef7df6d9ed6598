// One resident app per state directory, for the app's whole life: it holds an
// exclusive advisory lock (flock) on "pallix.lock" there from before it looks
// for another app until the process ends, and writes its process id into the
// file. A copy started meanwhile never serves and never writes "pallix.json",
// however slowly the first one answers; a client whose ping gets no answer
// learns from the lock that the app is there but busy, and starts no other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/fd.h"

namespace pallix {

// "pallix.lock" in the state directory.
std::string instanceLockPath();

// The lock taken for this process, held for the object's life (closing the
// file releases it).
class instanceLock {
 public:
  // Takes the lock on `path` (created 0600 when missing), trying for a
  // moment when it is held: a client looking at it holds it for an instant.
  explicit instanceLock(const std::string& path);

  // Whether this process holds the lock.
  bool held() const { return fd_.valid(); }
  // Why the lock could not be taken, when no other process holds it either.
  const Error& error() const { return error_; }
  // When another process holds it: its process id (0 when it wrote none).
  int64_t holder() const { return holder_; }

 private:
  UniqueFd fd_;
  Error error_;
  int64_t holder_ = 0;
};

// The process id of the process holding the lock on `path` now (0 when it
// wrote none), or nothing when none holds it or the file does not exist. It
// looks without ever waiting.
std::optional<int64_t> lockHolder(const std::string& path);

}  // namespace pallix
