// The action log "pallix-log.jsonl": one compact JSON object per consent
// decision, run request and Stop, appended to a private file in the state
// directory. Entries are written one at a time under the action-log lock, and
// each reaches the file whole or not at all: a write cut short is finished,
// and one that fails (a full disk, a file grown to its limit) is cut off the
// file again, so the file always ends after a whole entry and the next one
// starts a line of its own. Losing entries is said once in the program's log,
// and once more, with how many were lost, when writing works again. The file
// stays open between entries while its path still names the same file; one
// moved away or removed (or another state directory) is opened anew.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/fd.h"
#include "common/mutex.h"

namespace pallix {

struct logEntry {
  std::string Time;  // stamped by writeLog
  std::string Client;
  std::string Tool;
  std::string Target;  // left out when empty
  std::string What;
  std::string Answer;  // "allowed", "denied", "not answered", "withdrawn" or "stopped"
  std::string By;      // left out when empty
};

// The entry as one line of the log, without its line feed.
std::string logLine(const logEntry& entry);

// RFC 3339 in local time with its offset ("Z" when the offset is zero),
// whole seconds.
std::string rfc3339(Clock::SystemTime t);

class actionLog {
 public:
  // `stateDir` names the folder of the log anew on each entry; `note`
  // writes a line to the program's log.
  actionLog(const Clock& clock, std::function<std::string()> stateDir,
            std::function<void(const std::string&)> note);

  // Appends the entry, stamping its time. A log that cannot be opened is
  // reported to the program's log each time; the entry is then lost, like
  // one that cannot be written.
  void writeLog(logEntry entry) EXCLUDES(mu_);

 private:
  const Clock& clock_;
  const std::function<std::string()> stateDir_;
  const std::function<void(const std::string&)> note_;

  struct open {
    std::string path;
    UniqueFd fd;
    FileStamp stamp;  // which file `fd` is
    // Where the last whole entry ends, while a failed entry could not be cut
    // off: the next entry cuts the file there before it is written.
    std::optional<off_t> tornAt;
  };
  // The log at `path`: the one open when the path still names it, else
  // opened anew; null, and said in the program's log, when it cannot be.
  open* openFor(const std::string& dir, const std::string& path) REQUIRES(mu_);

  // The action-log lock, and the open log and count of lost entries it guards.
  Mutex mu_;
  std::optional<open> open_ GUARDED_BY(mu_);
  std::size_t lost_ GUARDED_BY(mu_) = 0;  // since writing last worked
};

}  // namespace pallix
