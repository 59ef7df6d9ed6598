// Stand-in for the macOS `open` command, as far as the program uses it:
// `open [-g] [-j] <bundle.app>` starts the bundle's executable (the one file
// in Contents/MacOS) detached in a session of its own, with no terminal and
// its output discarded, and returns at once. `open <address>` (a settings
// page) is accepted and does nothing: there is no System Settings here.
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/process.h"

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
  // The child is never waited for: it lives on after this program ends.
  if (pallix::Error err = pallix::startDetached({exe})) {
    std::fprintf(stderr, "LSOpenURLsWithRole() failed for %s: %s\n", target.c_str(),
                 err.message().c_str());
    return 1;
  }
  return 0;
}
