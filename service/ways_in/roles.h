// The process roles that `ovrin-pallix` runs after the command line has been
// checked (command.h). Each answers the process's exit status.
#pragma once

#include <cstdint>
#include <string_view>

namespace pallix {

// The resident app: serves the tools on loopback and runs the desktop's event
// loop on the calling (main) thread. Returns only when another resident app
// already runs (0) or it cannot start (1).
int runApp();

// The MCP server on standard input and output; 0 when standard input ends.
int runMcp();

// One tool call with `args`, already checked to be one JSON value. 0 done,
// 1 failed or refused.
int runCall(std::string_view tool, std::string_view args);

// Asks the resident app for a run grant of `seconds` for the automation
// `name` (sent unchanged). 0 done, 1 failed or refused.
int runGrant(std::string_view name, std::int64_t seconds);

// Prints the resident app's catalogue, or the local listing when it cannot
// be asked. Always 0.
int runTools();

}  // namespace pallix
