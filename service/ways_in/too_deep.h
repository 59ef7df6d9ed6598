// The one sentence for arguments nested deeper than the JSON reader reads,
// said alike on the command line, in the HTTP answers and over MCP.
#pragma once

#include <string>

#include "common/json.h"

namespace pallix {

inline std::string argumentsTooDeep() {
  return "the arguments nest deeper than " + std::to_string(json::kMaxDepth) + " levels";
}

// Whether a reading of arguments failed for their depth alone.
inline bool tooDeep(const Error& readError) { return readError.is(json::errTooDeep()); }

}  // namespace pallix
