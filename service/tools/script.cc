#include "service/tools/script.h"

#include "common/format.h"
#include "common/process.h"
#include "service/programs.h"
#include "service/tools/script_check.h"
#include "service/tools/script_result.h"

namespace pallix {
namespace {

constexpr int64_t kDefaultSeconds = 30;
constexpr int64_t kMostSeconds = 120;

}  // namespace

scriptRunner nativeScriptRunner(std::function<bool(Clock::SteadyTime)> cutSince) {
  return {platformProgram("osascript"), &realClock(), std::move(cutSince)};
}

Result<json::Value> desktopScript(const scriptRunner& runner, const desktopApp& app,
                                  const desktopArgs& args) {
  const std::string script = unwrapTell(trimSpace(args.Script), app);
  if (script.empty())
    return Error(
        "give the script: AppleScript in the app's own terms, e.g. `return name of current "
        "track`; read what it understands with desktop_dictionary");
  if (Error refused = checkScript(script)) return refused;
  const int64_t seconds =
      args.Seconds >= 1 && args.Seconds <= kMostSeconds ? args.Seconds : kDefaultSeconds;

  RunOptions o;
  o.input = "tell application id " + quotedText(app.bundle) + "\n" + script + "\nend tell";
  o.timeout = std::chrono::seconds(seconds);
  const Clock::SteadyTime start = runner.clock->steady();
  o.shouldStop = [&] { return runner.cutSince(start); };
  o.pollEvery = std::chrono::milliseconds(200);
  auto ran = run({runner.program, "-s", "s", "-"}, o);

  if (runner.cutSince(start)) return Error("stopped by the person");
  if (ran.ok() && ran->timedOut)
    return Error("the script did not finish within " + duration(seconds));
  if (!ran.ok()) return scriptError(app, "");
  if (ran->failure()) return scriptError(app, trimSpace(ran->err));
  const std::string raw = trimSpace(ran->out);
  json::Value v = json::Value::map();
  v.set("app", app.name).set("raw", raw).set("value", fromAppleScript(raw));
  return v;
}

}  // namespace pallix
