/*
 * Keeps standing grants, keyed by client and target, and run grants, keyed by run id, in two maps
 * under mu_, and drops expired entries whenever a query prunes. give and giveRun refuse an epoch
 * older than the one revokeAll last bumped. A stored grant wakes a ticker thread. Once a second,
 * the ticker builds the pill text, hands it over unless the epoch moved, and runs onTick. It
 * sleeps again after a pass hands over an empty text while nothing is live.
 */
#include "service/oversight/grants.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "service/oversight/token.h"

namespace pallix {
namespace {

constexpr std::int64_t kDefaultRunSeconds = 10 * 60;
constexpr std::int64_t kLongestRunSeconds = 4 * 60 * 60;

// The NUL keeps pairs apart that would join to the same text: ("A", "B") becomes "A\0B" while
// ("AB", "") becomes "AB\0".
std::string key(const std::string& client, const std::string& target) {
  std::string k = client;
  k.push_back('\0');
  k += target;
  return k;
}

// Whole seconds left, halves rounded away from zero.
std::int64_t secondsLeft(Clock::SteadyTime until, Clock::SteadyTime now) {
  // Rounding, not truncation: 59.5 s left gives 60, shown as 1:00, while 59.499 s gives 59.
  const double left = std::chrono::duration<double>(until - now).count();
  return static_cast<std::int64_t>(std::llround(left));
}

}  // namespace

bool grant::live(Clock::SteadyTime now, int currentSonel) const {
  // A pid of 0 recorded at grant time means the host was not running, so the grant lasts until
  // revokeAll. Otherwise it lives only while the current pid matches, so a quit (0) or a restart
  // (new pid) ends it.
  if (untilSonel) return sonelPID == 0 || currentSonel == sonelPID;
  return now < until;
}

std::chrono::seconds runDuration(std::int64_t seconds) {
  if (seconds <= 0) seconds = kDefaultRunSeconds;
  return std::chrono::seconds(std::min(seconds, kLongestRunSeconds));
}

std::string span(std::chrono::seconds duration) {
  const auto s = duration.count();
  // Only exact multiples of an hour use hours, and 0 s reads "0 hours". Anything else rounds to
  // minutes: 89 s is 1.48 and gives 1, while 7230 s is 120.5 and gives 121.
  if (s % 3600 == 0) {
    const auto hours = s / 3600;
    return fmt::format("{} hour{}", hours, hours == 1 ? "" : "s");
  }
  const auto minutes = std::llround(static_cast<double>(s) / 60.0);
  return fmt::format("{} minutes", minutes);
}

std::string newRunId() {
  // The kernel's generator does not fail once seeded; an id from too few
  // random bytes would be guessable, so give up rather than go on.
  Result<std::string> hex = randomHex(24);
  if (!hex.ok()) std::abort();
  return "run_" + *hex;
}

std::string pillLine(const grant& g, Clock::SteadyTime now) {
  std::string left = "until Sonel restarts";
  if (!g.untilSonel) {
    // Clamped at 0 so a just-expired grant shows 0:00. Minutes are never folded into hours, so an
    // hour shows 60:00.
    const auto s = std::max<std::int64_t>(0, secondsLeft(g.until, now));
    left = fmt::format("{}:{:02d} left", s / 60, s % 60);
  }
  const std::string& target = g.target.empty() ? std::string("any app") : g.target;
  return g.who + " can use " + target + " \u00b7 " + left;
}

grantTable::grantTable(desktopInterface& desk, const Clock& clock, std::function<void()> onTick)
    : desk_(desk), clock_(clock), onTick_(std::move(onTick)) {
  ticker_ = std::thread([this] { tick(); });
}

grantTable::~grantTable() { shutdown(); }

void grantTable::shutdown() {
  {
    MutexLock lock(mu_);
    shutdown_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void grantTable::prune() {
  const Clock::SteadyTime now = clock_.steady();
  std::optional<int> sonel;  // asked at most once per pruning
  auto sweep = [&](std::map<std::string, grant>& table) {
    for (auto it = table.begin(); it != table.end();) {
      int current = 0;
      if (it->second.untilSonel) {
        if (!sonel) sonel = desk_.sonelPid();
        current = *sonel;
      }
      it = it->second.live(now, current) ? std::next(it) : table.erase(it);
    }
  };
  sweep(standing_);
  sweep(runs_);
}

bool grantTable::anyLive() {
  prune();
  return !standing_.empty() || !runs_.empty();
}

bool grantTable::holds(const std::string& client, const std::string& target) {
  MutexLock lock(mu_);
  prune();
  return standing_.count(key(client, target)) != 0;
}

bool grantTable::grantsActive() {
  MutexLock lock(mu_);
  return anyLive();
}

bool grantTable::give(const std::string& client, const std::string& target, const std::string& word,
                      std::uint64_t epoch) {
  grant g{client, target, {}, 0, false};
  if (word == "1h") {
    g.until = clock_.steady() + std::chrono::hours(1);
  } else if (word == "10m") {
    g.until = clock_.steady() + std::chrono::minutes(10);
  } else {
    g.untilSonel = true;
    g.sonelPID = desk_.sonelPid();  // asked before the lock is taken
  }
  MutexLock lock(mu_);
  if (epoch != epoch_) return false;
  // operator[] assignment replaces any earlier grant for the same pair, so a "1h" after a "10m"
  // extends it.
  standing_[key(client, target)] = std::move(g);
  startTicking();
  return true;
}

bool grantTable::giveRun(const std::string& id, const std::string& name, Clock::SteadyTime until,
                         std::uint64_t epoch) {
  MutexLock lock(mu_);
  if (epoch != epoch_) return false;
  runs_[id] = grant{name, "", until, 0, false};
  startTicking();
  return true;
}

std::optional<std::string> grantTable::runHolder(const std::string& id) {
  MutexLock lock(mu_);
  prune();
  auto it = runs_.find(id);
  if (it == runs_.end()) return std::nullopt;
  return it->second.who;
}

void grantTable::revokeAll() {
  // pillMu_ is held across both the epoch bump and the empty text. A concurrent handOverPill
  // either finishes first and is overwritten by "", or runs after, sees the new epoch and drops
  // its text.
  MutexLock handing(pillMu_);
  {
    MutexLock lock(mu_);
    standing_.clear();
    runs_.clear();
    ++epoch_;
  }
  desk_.pillSet("");
}

void grantTable::handOverPill(const std::string& text, std::uint64_t epoch) {
  MutexLock handing(pillMu_);
  // A Stop after the text was made has emptied the pill: a text of revoked
  // grants must not come back after it.
  if (this->epoch() == epoch) desk_.pillSet(text);
}

std::uint64_t grantTable::epoch() {
  MutexLock lock(mu_);
  return epoch_;
}

std::string grantTable::pillText() {
  std::vector<std::string> lines;
  {
    MutexLock lock(mu_);
    prune();
    const Clock::SteadyTime now = clock_.steady();
    for (const auto& [k, g] : standing_) lines.push_back(pillLine(g, now));
    for (const auto& [k, g] : runs_) lines.push_back(pillLine(g, now));
  }
  if (lines.empty()) return "";
  // Sorting makes the shown line independent of key order; with three grants the text is the first
  // line plus "(+2 more)".
  std::sort(lines.begin(), lines.end());
  if (lines.size() == 1) return lines[0];
  return fmt::format("{} (+{} more)", lines[0], lines.size() - 1);
}

void grantTable::startTicking() {
  if (ticking_) return;
  ticking_ = true;
  wake_.notify_all();
}

// The ticker: idle until a grant starts it, then once a second it refreshes
// the access pill and the overlay, until a pass finds no live grant.
void grantTable::tick() {
  MutexLock lock(mu_);
  for (;;) {
    wake_.wait(lock.native(), [&]() REQUIRES(mu_) { return ticking_ || shutdown_; });
    if (shutdown_) return;
    // Due one second after this pass began, so the time a pass takes does not shift the cadence.
    const Clock::SteadyTime next = clock_.steady() + std::chrono::seconds(1);
    const std::uint64_t epoch = epoch_;
    // mu_ is released because pillText takes it again, handOverPill must take pillMu_ before mu_,
    // and onTick runs unlocked.
    lock.unlock();
    const std::string text = pillText();
    handOverPill(text, epoch);
    if (onTick_) onTick_();
    lock.lock();
    // A grant given while the empty text was being found keeps the ticker on.
    if (text.empty() && !anyLive()) {
      // Only a pass that handed over an empty text stops the ticker, so the pill is hidden before
      // it sleeps. A text still showing a just-expired grant earns one more pass.
      ticking_ = false;
      continue;
    }
    // Waits until next or shutdown. A give meanwhile does not cut this short, since ticking_ is
    // already true.
    clock_.waitUntil(lock.native(), wake_, next, [&]() REQUIRES(mu_) { return shutdown_; });
  }
}

}  // namespace pallix
