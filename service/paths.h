// The state directory: the one folder where every role keeps what outlives a
// process ("pallix.json", the settings, the logs, kept answers and
// screenshots), and the small functions that name and write files in it.
// The folder is worked out anew on every use; only the settings are kept,
// for as long as their file stays as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/json.h"

namespace pallix {

// OVRIN_PALLIX_STATE when set and not empty (used unchanged), else ".tolv" in
// HOME (relative to the working directory when HOME is empty).
std::string stateDir();

// `name` inside the state directory, the joined path cleaned lexically.
std::string statePath(std::string_view name);

// `path` cleaned lexically: doubled separators, "." and "dir/.." removed, no
// trailing separator; "." for an empty path.
std::string cleanPath(std::string_view path);

// Creates `dir` and its missing parents with mode 0700; existing folders keep
// their mode.
Error makePrivateDirs(const std::string& dir);

// Writes `bytes` to `path`, created or truncated, as a file of mode 0600.
// A symbolic link at `path` is refused rather than followed, and a file that
// already exists is made 0600 before anything is written to it.
Error writePrivateFile(const std::string& path, std::string_view bytes);

// The content of "pallix.json": where the resident app listens and its token.
struct Info {
  int64_t Port = 0;     // "port": TCP port on 127.0.0.1
  std::string Token;    // "token": 48 lowercase hexadecimal characters
  int64_t PID = 0;      // "pid"
  std::string Version;  // "version"
};

// The record as "pallix.json" holds it, members in the order above.
json::Value toJson(const Info& info);

// Reads and decodes "pallix.json". On failure the error comes with whatever
// members were decoded; callers take any error as "no resident app runs".
std::pair<Info, Error> readInfo();

// The whole content of the file at `path`.
Result<std::string> readFile(const std::string& path);

// Writes `value` indented by two spaces, without a final newline, as the
// private file `name` of the state directory (see writePrivateText).
Error writePrivate(std::string_view name, const json::Value& value);

// The content of "pallix-settings.json", written by the person, never by us.
struct Settings {
  std::optional<bool> AskBeforeReading;  // "ask_before_reading"; absent differs from false
};

// Whether calls that only read an app's controls pass through consent: the
// "ask_before_reading" boolean of "pallix-settings.json", read again whenever
// the file changed (another file, size, modification or change time; a file
// changed in the last two seconds every time); true whenever the file, its
// JSON or the member is missing or wrong.
bool asksBeforeReading();

// Writes `bytes` to `name` + ".tmp" in the state directory (0600) and renames
// it onto `name`, so readers see the old or the new file whole. Whatever was
// left at the temporary name is removed first (a link, not its target).
Error writePrivateText(std::string_view name, std::string_view bytes);

}  // namespace pallix
