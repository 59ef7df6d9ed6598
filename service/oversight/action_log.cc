#include "service/oversight/action_log.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "common/fd.h"
#include "common/json.h"
#include "service/paths.h"

namespace pallix {
namespace {

constexpr char kLogName[] = "pallix-log.jsonl";

}  // namespace

std::string rfc3339(Clock::SystemTime t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  const long off = local.tm_gmtoff;
  if (off == 0) return std::string(stamp) + "Z";
  const long mag = off < 0 ? -off : off;
  return fmt::format("{}{}{:02d}:{:02d}", stamp, off < 0 ? '-' : '+', mag / 3600,
                     (mag % 3600) / 60);
}

std::string logLine(const logEntry& e) {
  json::Value v = json::Value::ordered();
  v.set("time", e.Time).set("client", e.Client).set("tool", e.Tool);
  if (!e.Target.empty()) v.set("target", e.Target);
  v.set("what", e.What).set("answer", e.Answer);
  if (!e.By.empty()) v.set("by", e.By);
  return json::write(v);
}

ActionLog::ActionLog(const Clock& clock, std::function<std::string()> stateDir,
                     std::function<void(const std::string&)> note)
    : clock_(clock), stateDir_(std::move(stateDir)), note_(std::move(note)) {}

bool ActionLog::stillOpen(const std::string& path, const std::optional<FileStamp>& now) const {
  return open_.fd.valid() && open_.path == path && now && now->sameFile(open_.stamp);
}

void ActionLog::writeLog(logEntry entry) {
  entry.Time = rfc3339(clock_.now());
  const std::string line = logLine(entry) + "\n";
  const std::string dir = stateDir_();
  const std::string path = (std::filesystem::path(dir) / kLogName).string();
  // Which file the path names is looked at before the lock, so that the
  // lock is held for little more than the write: the file may be moved away
  // at any moment, before the lock as well as under it.
  const std::optional<FileStamp> now = stampOf(path);

  MutexLock lock(mu_);
  if (!stillOpen(path, now)) {
    open_ = {};
    makePrivateDirs(dir);  // a failure shows in the open that follows
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    auto stamp = fd.valid() ? stampOf(fd.get()) : std::nullopt;
    if (!stamp) {
      note_("the allow/deny log could not be written: " + errnoError("open " + path).message());
      return;
    }
    open_ = {path, std::move(fd), *stamp};
  }
  // One write per entry keeps each line whole; a failed write is not reported.
  [[maybe_unused]] const ssize_t n = ::write(open_.fd.get(), line.data(), line.size());
}

}  // namespace pallix
