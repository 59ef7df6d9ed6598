// The resident app's start-up: its log file, the single-instance rule (the
// state directory's lock, held for the app's whole life, see instance.h,
// and the ping of the app "pallix.json" names), the token, the listener,
// the consent and overlay pieces wired to the native bridge, and finally the
// main thread handed to the event loop.
#pragma once

namespace pallix {

// Creates the state directory (0700) and sends the program's log to
// "pallix.log" too (0600); when it cannot, lines go to standard error only.
void openLogFile();

}  // namespace pallix
