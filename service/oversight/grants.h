// Grants let calls pass consent without a banner. A standing grant is given
// on a banner to one client for one target (an app's name or "this Mac"); a
// run grant is asked for by an automation and lets calls carrying its id act
// in any app for a while. Both live in memory only. This unit keeps both
// tables, answers whether a grant holds, ends every grant on Stop, writes the
// access pill's text and runs the ticker that refreshes it once a second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/mutex.h"
#include "service/desk.h"

namespace pallix {

struct grant {
  std::string who;     // client name, or the automation's name for a run grant
  std::string target;  // app name or "this Mac"; empty for a run grant
  Clock::SteadyTime until{};
  int sonelPID = 0;
  bool untilSonel = false;

  // `currentSonel` is the host app's process id now (0: not running).
  bool live(Clock::SteadyTime now, int currentSonel) const;
};

// A run's length from the seconds asked for: 0 or less means 10 minutes, and
// no run lasts more than 4 hours. Clamped as whole seconds, so a huge number
// never overflows a conversion.
std::chrono::seconds runDuration(std::int64_t seconds);

// A run's length in words for its banner: "1 hour", "4 hours", "90 minutes".
std::string span(std::chrono::seconds duration);

// "run_" and 48 lowercase hex digits from 24 random bytes.
std::string newRunId();

// The access pill's line for one live grant.
std::string pillLine(const grant& g, Clock::SteadyTime now);

class grantTable {
 public:
  // `onTick` runs after every pass of the ticker (the overlay's refresh).
  grantTable(desktopInterface& desk, const Clock& clock, std::function<void()> onTick);
  ~grantTable();
  grantTable(const grantTable&) = delete;
  grantTable& operator=(const grantTable&) = delete;

  bool holds(const std::string& client, const std::string& target) EXCLUDES(mu_);
  bool grantsActive() EXCLUDES(mu_);
  // Records a standing grant for "10m", "1h" or any other word (until the
  // host app restarts). No grant is stored, and false answered, when Stop
  // revoked every grant after `epoch` was read: an answer to a banner shown
  // before a Stop must not outlive it.
  bool give(const std::string& client, const std::string& target, const std::string& word,
            std::uint64_t epoch) EXCLUDES(mu_);
  // Stores a run grant under `id` unless Stop came after `epoch`.
  bool giveRun(const std::string& id, const std::string& name, Clock::SteadyTime until,
               std::uint64_t epoch) EXCLUDES(mu_);
  std::optional<std::string> runHolder(const std::string& id) EXCLUDES(mu_);
  void revokeAll() EXCLUDES(pillMu_, mu_);
  std::string pillText() EXCLUDES(mu_);
  // The count of revocations so far; read before a banner is shown.
  std::uint64_t epoch() EXCLUDES(mu_);
  // The ticker's hand-over: gives the pill `text`, made after `epoch` was
  // read, unless Stop came since then.
  void handOverPill(const std::string& text, std::uint64_t epoch) EXCLUDES(pillMu_, mu_);

  // Ends the ticker for good; the owner calls it before what onTick uses goes.
  void shutdown();

 private:
  void prune() REQUIRES(mu_);
  void startTicking() REQUIRES(mu_);
  bool anyLive() REQUIRES(mu_);
  void tick();

  desktopInterface& desk_;
  const Clock& clock_;
  const std::function<void()> onTick_;

  // Held while a text is handed to the access pill, so the ticker's check
  // of the epoch and its hand-over are one step against Stop's empty text.
  // Queueing the text does not block.
  Mutex pillMu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;  // the grant lock
  std::map<std::string, grant> standing_ GUARDED_BY(mu_);
  std::map<std::string, grant> runs_ GUARDED_BY(mu_);
  std::uint64_t epoch_ GUARDED_BY(mu_) = 0;
  bool ticking_ GUARDED_BY(mu_) = false;
  bool shutdown_ GUARDED_BY(mu_) = false;
  std::condition_variable wake_;
  std::thread ticker_;  // started last, ended by shutdown()
};

}  // namespace pallix
