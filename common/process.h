// Running other programs: an argument vector (never a shell), optional text
// on standard input, standard output and standard error collected, a time
// limit and a stop question after which the program's whole process group is
// killed and reaped. A program started by `run` never outlives the call.
// `startDetached` starts one in a session of its own and does not wait.
//
//   RunOptions o;
//   o.input = wrapper;
//   o.timeout = std::chrono::seconds(30);
//   o.shouldStop = [&] { return stopPressedSince(start); };
//   auto r = run({"osascript", "-s", "s", "-"}, o);
//   if (!r.ok()) ...            // could not start
//   if (r->timedOut) ... else if (Error e = r->failure()) ...
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace pallix {

struct RunOptions {
  std::optional<std::string> input;                  // standard input; none: /dev/null
  bool mergeOutput = false;                          // standard error into `out` as well
  std::optional<std::chrono::milliseconds> timeout;  // then killed
  // Asked at once and then every `pollEvery` while the program runs; true
  // kills it.
  std::function<bool()> shouldStop;
  std::chrono::milliseconds pollEvery{200};
};

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;  // when it exited by itself
  int signal = 0;     // when a signal ended it
  bool timedOut = false;
  bool stopped = false;  // ended because `shouldStop` said so

  // None when it exited with status 0; else "exit status 2", "signal:
  // killed" and so on.
  Error failure() const;
};

// Starts `argv[0]` (looked up in PATH unless it holds a "/") in a process
// group of its own and waits for it. Fails only when it cannot be started.
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts `argv` in a new session with /dev/null for its standard streams and
// returns at once; a thread of ours reaps it when it ends.
Error startDetached(const std::vector<std::string>& argv);

}  // namespace pallix
