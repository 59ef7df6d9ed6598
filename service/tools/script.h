// The desktop_script tool: AppleScript run by osascript inside a `tell` to
// one app, with a time limit, ended early by Stop, its error numbers turned
// into sentences and its result read into JSON. The time limit and Stop
// count from the call's start: the check before the run is inside both, and
// nothing reaches osascript once Stop was pressed.
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/desktop_app.h"
#include "service/tools/dictionary.h"

namespace pallix {

struct scriptRunner {
  std::string program;  // osascript
  const Clock* clock = &realClock();
  // True when Stop was pressed after the moment.
  std::function<bool(Clock::SteadyTime)> cutSince;
  // Runs PlistBuddy to find the app's dictionary; none: no dictionary.
  programRunner programs;
};

// The runner of the resident app: the platform's osascript, and its
// programs to read dictionaries.
scriptRunner nativeScriptRunner(std::function<bool(Clock::SteadyTime)> cutSince,
                                programRunner programs);

// {"app", "raw", "value"} or the sentence of what went wrong. Reads
// "script" and "seconds".
Result<json::Value> desktopScript(const scriptRunner& runner, const desktopApp& app,
                                  const desktopArgs& args);

}  // namespace pallix
