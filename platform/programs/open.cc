// Stand-in for the macOS `open` command, as far as the program uses it:
// `open [-g] [-j] <bundle.app>` starts the bundle's executable (the one file
// in Contents/MacOS) detached in a session of its own, with no terminal and
// its output discarded, and returns at once. `open <address>` (a settings
// page) is accepted and does nothing: there is no System Settings here.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The executable of a bundle: the only regular file in Contents/MacOS.
std::string executableOf(const fs::path& bundle) {
  std::error_code ec;
  std::string found;
  for (const auto& entry : fs::directory_iterator(bundle / "Contents" / "MacOS", ec)) {
    if (!entry.is_regular_file(ec)) continue;
    if (!found.empty()) return "";  // ambiguous
    found = entry.path().string();
  }
  return found;
}

int startDetached(const std::string& exe) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(exe.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "LSOpenURLsWithRole() failed for %s\n", exe.c_str());
    return 1;
  }
  // The child is never waited for: it lives on after this program ends and
  // is reaped by the system.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string target;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-g" || arg == "-j") continue;
    target = arg;
  }
  if (target.empty()) {
    std::fprintf(stderr, "Usage: open [-g] [-j] <app bundle or address>\n");
    return 1;
  }
  if (target.find("://") != std::string::npos || target.rfind("x-apple.", 0) == 0) return 0;
  std::error_code ec;
  if (!fs::is_directory(target, ec)) {
    std::fprintf(stderr, "The file %s does not exist.\n", target.c_str());
    return 1;
  }
  std::string exe = executableOf(target);
  if (exe.empty()) {
    std::fprintf(stderr, "The application %s cannot be opened.\n", target.c_str());
    return 1;
  }
  return startDetached(exe);
}
