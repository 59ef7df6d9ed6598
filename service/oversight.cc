#include "service/oversight.h"

#include <cstdio>

#include "service/native.h"
#include "service/paths.h"

namespace pallix {

Oversight::Oversight(OversightConfig config)
    : config_(std::move(config)),
      log_(*config_.timing, config_.stateDir, config_.note),
      grants_(config_.surface, *config_.timing, [this] { overlay_.refreshOverlay(); }),
      consent_(config_.surface, *config_.timing, grants_, log_, config_.asksBeforeReading),
      overlay_(config_.surface, *config_.timing, grants_, consent_, log_, config_.note) {}

Oversight::~Oversight() {
  // The ticker calls into the overlay and the overlay's timer into the
  // grants: both threads end before either object goes.
  grants_.shutdown();
  overlay_.shutdown();
}

Oversight& oversight() {
  // Never destroyed: requests may still wait on it while the process exits.
  static Oversight* const process = new Oversight(OversightConfig{
      nativeSurface(), &realTiming(), [] { return stateDir(); },
      [] { return asksBeforeReading(); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }});
  return *process;
}

void startOversight() {
  Oversight& o = oversight();
  onStop([&o](const std::string& source) { o.overlay().stopAll(source); });
  onBannerAnswer([&o](int ident, const std::string& word) { o.consent().bannerAnswered(ident, word); });
}

Error permit(const std::string& client, const std::string& grantId, const std::string& callerKey,
             const std::string& tool, const desktopApp* app, const desktopArgs& args) {
  return oversight().consent().permit(client, grantId, callerKey, tool, app, args);
}

Result<RunGrant> requestRun(const std::string& client, const std::string& grantId,
                            const std::string& callerKey, const std::string& name,
                            std::int64_t seconds) {
  return oversight().consent().requestRun(client, grantId, callerKey, name, seconds);
}

void operating(const desktopApp& app, const std::string& doing) {
  oversight().overlay().operating(app, doing);
}

Moment momentNow() { return oversight().timing().now(); }

bool cutSince(Moment since) { return oversight().overlay().cutSince(since); }

void stopAll(const std::string& source) { oversight().overlay().stopAll(source); }

bool granted(const std::string& key) { return granted(oversight().surface(), key); }

json::Value accessOf(const std::string& key, bool open) {
  return accessOf(oversight().surface(), key, open);
}

void checkPermissions() {
  checkPermissions(oversight().surface(),
                   [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
}

}  // namespace pallix
