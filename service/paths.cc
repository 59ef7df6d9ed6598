#include "service/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "common/fd.h"
#include "common/mutex.h"

namespace pallix {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "op path: reason" for the current errno, or for `err` when given.
Error systemError(std::string_view op, std::string_view path, int err = 0) {
  if (err) errno = err;
  return errnoError(std::string(op) + " " + std::string(path));
}

}  // namespace

std::string stateDir() {
  std::string dir = env("OVRIN_PALLIX_STATE");
  if (!dir.empty()) return dir;
  std::string home = env("HOME");
  return home.empty() ? ".tolv" : cleanPath(home + "/.tolv");
}

std::string statePath(std::string_view name) {
  return cleanPath(stateDir() + "/" + std::string(name));
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);  // a rooted path cannot climb above "/"
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Error makePrivateDirs(const std::string& dir) {
  std::string path = cleanPath(dir);
  // Make each missing folder from the top down.
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return systemError("mkdir", prefix, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

Error writePrivateFile(const std::string& path, std::string_view bytes) {
  // The file may hold the bearer token: a link planted at its name is not
  // followed, and a file left behind with a looser mode is closed up before
  // the new content goes in.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return systemError("open", path);
  if (::fchmod(fd.get(), 0600) != 0) return systemError("chmod", path);
  if (Error e = writeAll(fd.get(), bytes)) return Error(path + ": " + e.message());
  if (::close(fd.release()) != 0) return systemError("close", path);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return systemError("open", path);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return systemError("read", path, errno ? errno : EIO);
  return content.str();
}

json::Value toJson(const Info& info) {
  json::Value v = json::Value::ordered();
  v.set("port", info.Port)
      .set("token", info.Token)
      .set("pid", info.PID)
      .set("version", info.Version);
  return v;
}

std::pair<Info, Error> readInfo() {
  Info info;
  Result<std::string> content = readFile(statePath("pallix.json"));
  if (!content.ok()) return {info, content.error()};
  Result<json::Value> value = json::parse(*content);
  if (!value.ok()) return {info, value.error()};
  json::Fields f(*value, *content);
  f.integer("port", info.Port).text("token", info.Token);
  f.integer("pid", info.PID).text("version", info.Version);
  return {info, f.error()};
}

Error writePrivate(std::string_view name, const json::Value& value) {
  return writePrivateText(name, json::write(value, {.indent = 2}));
}

namespace {

bool readAsksBeforeReading(const std::string& path) {
  Result<std::string> content = readFile(path);
  if (!content.ok()) return true;
  Result<json::Value> value = json::parse(*content);
  if (!value.ok()) return true;
  // A member of another type is a decoding fault that leaves the setting
  // unset, which means asking.
  Settings settings;
  json::Fields(*value, *content).boolean("ask_before_reading", settings.AskBeforeReading);
  return settings.AskBeforeReading.value_or(true);
}

// The setting as last read, with the stamp its file had just before.
class settingsCache {
 public:
  bool asks(const std::string& path) EXCLUDES(mu_) {
    const std::optional<FileStamp> stamp = stampOf(path);
    {
      MutexLock lock(mu_);
      if (known_ && path_ == path && stamp_ == stamp) return asks_;
    }
    const bool asks = readAsksBeforeReading(path);
    MutexLock lock(mu_);
    // A file changed within the last two seconds may change again without its
    // stamp showing it (times are coarse): such a file is read every time.
    known_ = !stamp || !recent(stamp->mtime);
    path_ = path;
    stamp_ = stamp;
    asks_ = asks;
    return asks;
  }

 private:
  static bool recent(const timespec& t) { return std::time(nullptr) - t.tv_sec < 2; }

  Mutex mu_;
  bool known_ GUARDED_BY(mu_) = false;
  std::string path_ GUARDED_BY(mu_);
  std::optional<FileStamp> stamp_ GUARDED_BY(mu_);
  bool asks_ GUARDED_BY(mu_) = true;
};

}  // namespace

bool asksBeforeReading() {
  static settingsCache cache;
  return cache.asks(statePath("pallix-settings.json"));
}

Error writePrivateText(std::string_view name, std::string_view bytes) {
  if (Error e = makePrivateDirs(stateDir())) return e;
  std::string target = statePath(name);
  std::string temporary = target + ".tmp";
  // The temporary name is ours alone: whatever a crash or anyone else left
  // there makes way (a link is removed, its target left alone) so that a
  // leftover never stops the file from being written.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return systemError("remove", temporary);
  if (Error e = writePrivateFile(temporary, bytes)) return e;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return systemError("rename", temporary);
  return {};
}

}  // namespace pallix
