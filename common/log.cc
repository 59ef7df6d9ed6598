#include "common/log.h"

#include <fcntl.h>

#include <ctime>

namespace pallix {

Logger::Logger(const Clock& clock) : clock_(clock) {}

Error Logger::openFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open " + path);
  auto file = std::make_shared<const UniqueFd>(fd);
  MutexLock lock(mu_);
  file_ = std::move(file);
  return {};
}

void Logger::setStderr(int fd) {
  MutexLock lock(mu_);
  stderr_ = fd;
}

void Logger::write(std::string_view message) {
  const std::time_t t = std::chrono::system_clock::to_time_t(clock_.now());
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n).append(message);
  if (line.back() != '\n') line += '\n';

  // Copied under the lock, written after it: a slow destination must not
  // hold up threads that only want to change where lines go.
  int err;
  std::shared_ptr<const UniqueFd> file;
  {
    MutexLock lock(mu_);
    err = stderr_;
    file = file_;
  }
  if (err >= 0) (void)writeAll(err, line);
  if (file) (void)writeAll(file->get(), line);
}

Logger& logger() {
  static Logger instance;
  return instance;
}

}  // namespace pallix
