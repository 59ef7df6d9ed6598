// The line logger: one line per event, each beginning with the local date
// and time ("2006/01/02 15:04:05 "), written to standard error and, once a
// log file is opened, to that file too (standard error first). Each line is
// written with one write call per destination, so lines of different threads
// never interleave.
//
//   pallix::logger().openFile(statePath("pallix.log"));  // failure: stderr only
//   pallix::logLine("{} {} serving on 127.0.0.1:{}", "Ovrin Pallix", "1.0.0", port);
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"
#include "common/fd.h"
#include "common/mutex.h"

namespace pallix {

class Logger {
 public:
  explicit Logger(const Clock& clock = realClock());

  // Also writes every later line to the file at `path`, opened for
  // appending; a missing file is created with mode 0600, a symbolic link is
  // not followed.
  Error openFile(const std::string& path);
  // Where "standard error" lines go: a descriptor the logger does not own
  // (2 by default), or -1 for nowhere.
  void setStderr(int fd);

  // Writes `message` as one line (a newline is added unless it ends in one).
  void write(std::string_view message);

  template <class... A>
  void print(fmt::format_string<A...> format, A&&... args) {
    write(fmt::format(format, std::forward<A>(args)...));
  }

 private:
  const Clock& clock_;
  Mutex mu_;
  int stderr_ GUARDED_BY(mu_) = 2;
  std::shared_ptr<const UniqueFd> file_ GUARDED_BY(mu_);
};

// The process's logger.
Logger& logger();

template <class... A>
void logLine(fmt::format_string<A...> format, A&&... args) {
  logger().print(format, std::forward<A>(args)...);
}

}  // namespace pallix
