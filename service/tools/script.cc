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

// The app's own terms for the check: those of the dictionary desktop_dictionary
// reads, none when it has none or it cannot be read.
appTermsReader termsReader(const scriptRunner& runner, const desktopApp& app) {
  return [&]() {
    if (!runner.programs) return termTable{};
    auto doc = appSdef(app, runner.programs);
    return doc.ok() ? termsOf(*doc) : termTable{};
  };
}

}  // namespace

scriptRunner nativeScriptRunner(std::function<bool(Clock::SteadyTime)> cutSince,
                                programRunner programs) {
  return {platformProgram("osascript"), &realClock(), std::move(cutSince), std::move(programs)};
}

Result<json::Value> desktopScript(const scriptRunner& runner, const desktopApp& app,
                                  const desktopArgs& args) {
  const Clock::SteadyTime start = runner.clock->steady();
  const int64_t seconds =
      args.Seconds >= 1 && args.Seconds <= kMostSeconds ? args.Seconds : kDefaultSeconds;
  const Clock::SteadyTime deadline = start + std::chrono::seconds(seconds);
  const auto stopped = [&] { return runner.cutSince(start); };
  const auto overdue = [&] { return runner.clock->steady() >= deadline; };
  const auto overLimit = [&] {
    return Error("the script did not finish within " + duration(seconds));
  };
  const auto cutShort = [&] { return stopped() ? Error("stopped by the person") : overLimit(); };

  const std::string script = unwrapTell(trimSpace(args.Script), app);
  if (script.empty())
    return Error(
        "give the script: AppleScript in the app's own terms, e.g. `return name of current "
        "track`; read what it understands with desktop_dictionary");
  Error refused =
      checkScript(script, termsReader(runner, app), [&] { return stopped() || overdue(); });
  if (refused.is(checkCut())) return cutShort();
  if (refused) return refused;
  // Nothing is handed to osascript after Stop or past the time limit.
  if (stopped() || overdue()) return cutShort();

  RunOptions o;
  o.input = "tell application id " + quotedText(app.bundle) + "\n" + script + "\nend tell";
  o.timeout = std::chrono::ceil<std::chrono::milliseconds>(deadline - runner.clock->steady());
  o.shouldStop = stopped;
  o.pollEvery = std::chrono::milliseconds(200);
  auto ran = run({runner.program, "-s", "s", "-"}, o);

  if (stopped()) return Error("stopped by the person");
  if (ran.ok() && ran->timedOut) return overLimit();
  if (!ran.ok()) return scriptError(app, "");
  if (ran->failure()) return scriptError(app, trimSpace(ran->err));
  const std::string raw = trimSpace(ran->out);
  json::Value v = json::Value::map();
  v.set("app", app.name).set("raw", raw).set("value", fromAppleScript(raw));
  return v;
}

}  // namespace pallix
