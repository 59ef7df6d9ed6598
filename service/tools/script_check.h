// The rules of the script tool that need no process: unwrapping a `tell` the
// caller wrote around the script for this same app, refusing scripts that
// would reach beyond the app, and the sentences for a failed run.
//
// A script is checked as written and as AppleScript reads it (its tokens,
// written back with single blanks), so a comment, a "¬", an odd white space
// or "<<" inside a refused phrase does not slip it past. Scripts loaded from
// elsewhere, the standard additions that reach past the app (files, the
// system, the network, volumes, the clipboard, choosers), naming an app by an
// expression and leaving the wrapper's `tell` are judged on the tokens alone,
// where words inside a text or between bars are not commands.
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

// Builds every expression of the checks; the resident app calls it at start
// so that the first script pays nothing and a bad expression shows at once.
void compileScriptRules();

}  // namespace pallix
