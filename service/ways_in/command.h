// The command line of `ovrin-pallix`: which role the first argument chooses,
// the usage checks of `call` and `grant`, and the whole dispatch that main()
// runs. The roles themselves are in roles.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace pallix {

enum class role { app, mcp, call, grant, tools, version, unknown };

// The role chosen by the arguments after the program's path. Only the first
// argument counts, compared exactly, case included.
role roleOf(std::span<const std::string_view> args);

// The integer at the start of `text`, read the way a formatted scan reads
// one: optional blanks and sign, then decimal digits, digits after "0x",
// "0o" or "0b", or octal digits after a leading "0" ("_" between digits
// allowed). The rest is ignored. None when no integer is there or it does
// not fit in 64 bits.
std::optional<std::int64_t> scanInteger(std::string_view text);

// The run-grant duration a second argument of `grant` asks for: its leading
// integer, else 600 seconds.
std::int64_t grantSeconds(std::string_view text);

struct grantCommand {
  std::string name;
  std::int64_t seconds = 600;
};
// Checks the arguments after "grant"; the error is the usage line.
Result<grantCommand> grantRequest(std::span<const std::string_view> args);

struct callCommand {
  std::string tool;
  std::string args;  // one JSON value
};
// Checks the arguments after "call": a tool name and at most one JSON value
// ("{}" when left out). The error is the line for standard error.
Result<callCommand> callRequest(std::span<const std::string_view> args);

// Writes `value` as JSON indented by two spaces and a newline on standard
// output.
void printJSON(const json::Value& value);

// What `tools` prints when the resident app cannot be asked: the catalogue's
// MCP tool objects, the instructions text and the version.
json::Value localListing();

// Runs the command the arguments (after the program's path) name and
// answers the process's exit status.
int runCommand(std::span<const std::string_view> args);

}  // namespace pallix
