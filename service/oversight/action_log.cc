#include "service/oversight/action_log.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <ctime>

#include "common/fd.h"
#include "common/json.h"
#include "service/paths.h"

namespace pallix {
namespace {

constexpr char kLogName[] = "pallix-log.jsonl";

// Appends `line` to the file open for appending at `fd`, whole or not at all:
// what a failed write left of it is cut off again, so the file ends after a
// whole entry. When even that fails, `tornAt` keeps where the file must end,
// and the next line first cuts it there.
Error appendWhole(int fd, std::optional<off_t>& tornAt, std::string_view line,
                  const std::string& path) {
  if (tornAt) {
    if (::ftruncate(fd, *tornAt) != 0) return errnoError("truncate " + path);
    tornAt.reset();
  }
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return errnoError("seek " + path);
  Error e = writeAll(fd, line, "write " + path);
  if (e && ::ftruncate(fd, end) != 0) tornAt = end;
  return e;
}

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

actionLog::actionLog(const Clock& clock, std::function<std::string()> stateDir,
                     std::function<void(const std::string&)> note)
    : clock_(clock), stateDir_(std::move(stateDir)), note_(std::move(note)) {}

void actionLog::writeLog(logEntry entry) {
  entry.Time = rfc3339(clock_.now());
  const std::string line = logLine(entry) + "\n";
  const std::string dir = stateDir_();
  const std::string path = dir + "/" + kLogName;
  MutexLock lock(mu_);
  open* file = openFor(dir, path);
  if (!file) {
    ++lost_;  // said by openFor, each time
    return;
  }
  // The decision stands whatever happens here: a lost entry is only said.
  if (Error e = appendWhole(file->fd.get(), file->tornAt, line, path)) {
    if (lost_++ == 0)
      note_(fmt::format(
          "the allow/deny log could not be written: {}; entries are lost until it can be "
          "written again",
          e.message()));
    return;
  }
  if (lost_ > 0)
    note_(fmt::format("the allow/deny log can be written again; {} {} lost", lost_,
                      lost_ == 1 ? "entry was" : "entries were"));
  lost_ = 0;
}

actionLog::open* actionLog::openFor(const std::string& dir, const std::string& path) {
  // The file may be moved away or replaced at any moment; whichever file the
  // path names now is the one written.
  const std::optional<FileStamp> now = stampOf(path);
  if (open_ && open_->path == path && now && now->sameFile(open_->stamp)) return &*open_;
  open_.reset();
  (void)makePrivateDirs(dir);  // a failure shows in the open that follows
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  auto stamp = fd.valid() ? stampOf(fd.get()) : std::nullopt;
  if (!stamp) {
    note_("the allow/deny log could not be written: " + errnoError("open " + path).message());
    return nullptr;
  }
  open_.emplace(open{path, std::move(fd), *stamp, std::nullopt});
  return &*open_;
}

}  // namespace pallix
