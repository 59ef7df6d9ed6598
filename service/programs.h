// Where the service finds the platform's programs (open, screencapture,
// osascript, PlistBuddy, plutil). A build with stand-ins runs the ones built
// beside the program, found by the program's own name; otherwise the name is
// used as given (looked up in PATH unless it is a path).
#pragma once

#include <string>
#include <string_view>

namespace pallix {

std::string platformProgram(std::string_view name);

}  // namespace pallix
