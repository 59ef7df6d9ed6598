// The rules of the script tool that need no process: unwrapping a `tell` the
// caller wrote around the script for this same app, refusing scripts that
// would reach beyond the app, and the sentences for a failed run.
//
// A script is checked as written and as AppleScript reads it (line
// continuations joined, comments blanked), so a comment or a "¬" inside a
// refused phrase does not slip it past. The rules about addressing an app by
// an expression and about leaving the wrapper's `tell` are checked on the
// code alone (texts in quotes emptied), where words inside a text are not
// commands.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "service/desktop_app.h"

namespace pallix {

// The inside of a `tell` to this app (by name or bundle id, any letter
// case), one-line or block form; else the script unchanged.
std::string unwrapTell(const std::string& script, const desktopApp& app);

// The first refusal that applies, in table order, or none.
Error checkScript(std::string_view script);

// The sentence for a failed run of osascript, from its standard error.
Error scriptError(const desktopApp& app, const std::string& message);

// The two further readings of a script: `normal` as AppleScript reads it
// (continuations joined, comments blanked), `code` the same with the insides
// of texts in quotes removed.
struct scriptReadings {
  std::string normal;
  std::string code;
};
scriptReadings readScript(std::string_view script);

// Builds every expression of the checks; the resident app calls it at start
// so that the first script pays nothing and a bad expression shows at once.
void compileScriptRules();

}  // namespace pallix
