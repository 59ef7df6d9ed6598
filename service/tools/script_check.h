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
//
// The rule for the standard additions follows where a word stands, not what
// its argument is: a command of theirs is refused wherever a command can
// stand (a statement's head, after then or else, a value, an operand, inside
// parentheses or a list), unless the app's own dictionary defines a term as
// long or longer there (the app's terms come first inside its tell), or one
// word of theirs (alone or after get or set) names a property or element of
// an object (`of` follows: eof of document 1, script "Main" of document 1)
// or a label (`:` follows).
//
// The check takes time in proportion to the script's length, and it can be
// cut short: `cut`, asked now and then while it works, ends it when true.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/desktop_app.h"
#include "service/tools/script_terms.h"

namespace pallix {

// The inside of a `tell` to this app (by name or bundle id, any letter
// case), one-line or block form; else the script unchanged.
std::string unwrapTell(const std::string& script, const desktopApp& app);

// The terms of the app's own dictionary, read only when the script uses a
// word of the standard additions; none (an empty table) when no dictionary
// can be read.
using appTermsReader = std::function<termTable()>;

// The first refusal that applies, or none; `checkCut()` (by identity) when
// `cut` said so first.
Error checkScript(std::string_view script, const appTermsReader& appTerms = {},
                  const std::function<bool()>& cut = {});

// What checkScript answers when it was cut short.
const Error& checkCut();

// The sentence for a failed run of osascript, from its standard error.
Error scriptError(const desktopApp& app, const std::string& message);

// Builds every expression of the checks; the resident app calls it at start
// so that the first script pays nothing and a bad expression shows at once.
void compileScriptRules();

}  // namespace pallix
