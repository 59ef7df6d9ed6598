// The action log "pallix-log.jsonl": one compact JSON object per consent
// decision, run request and Stop, appended to a private file in the state
// directory. Appends are serialised so each entry reaches the file as one
// whole line, in the order the writers took the lock. The file stays open
// between entries while its path still names the same file; one moved away or
// removed (or another state directory) is opened anew.
#pragma once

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
  std::string Answer;  // "allowed", "denied", "not answered" or "stopped"
  std::string By;      // left out when empty
};

// The entry as one line of the log, without its line feed.
std::string logLine(const logEntry& entry);

// RFC 3339 in local time with its offset ("Z" when the offset is zero),
// whole seconds.
std::string rfc3339(Clock::SystemTime t);

class ActionLog {
 public:
  // `stateDir` names the folder of the log anew on each entry; `note`
  // writes a line to the program's log.
  ActionLog(const Clock& clock, std::function<std::string()> stateDir,
            std::function<void(const std::string&)> note);

  // Appends the entry, stamping its time. A log that cannot be opened is
  // reported to the program's log; the entry is then lost.
  void writeLog(logEntry entry) EXCLUDES(mu_);

 private:
  const Clock& clock_;
  const std::function<std::string()> stateDir_;
  const std::function<void(const std::string&)> note_;

  // The action-log lock, and the open log it guards.
  Mutex mu_;
  struct Open {
    std::string path;
    UniqueFd fd;
    FileStamp stamp;  // which file `fd` is
  };
  Open open_ GUARDED_BY(mu_);

  // Whether open_ is still the file at `path`, which `now` was found to be.
  bool stillOpen(const std::string& path, const std::optional<FileStamp>& now) const REQUIRES(mu_);
};

}  // namespace pallix
