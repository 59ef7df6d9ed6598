// The resident app's consent machinery in one place: the action log, the
// grants, consent and the overlay, built over one Surface and one clock and
// torn down in the right order. The free functions below act on the
// process-wide one, bound to the native bridge and the real clocks; tests
// build their own Oversight over a fake surface and a ManualTiming.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/error.h"
#include "common/json.h"
#include "service/access.h"
#include "service/actionlog.h"
#include "service/args.h"
#include "service/consent.h"
#include "service/desktop_app.h"
#include "service/grants.h"
#include "service/overlay.h"
#include "service/surface.h"
#include "service/timing.h"

namespace pallix {

struct OversightConfig {
  Surface surface;
  const Timing* timing = &realTiming();
  std::function<std::string()> stateDir;       // the action log's folder
  std::function<bool()> asksBeforeReading;     // the person's setting
  std::function<void(const std::string&)> note;  // the program's log
};

class Oversight {
 public:
  explicit Oversight(OversightConfig config);
  ~Oversight();
  Oversight(const Oversight&) = delete;
  Oversight& operator=(const Oversight&) = delete;

  const Surface& surface() const { return config_.surface; }
  const Timing& timing() const { return *config_.timing; }
  ActionLog& log() { return log_; }
  Grants& grants() { return grants_; }
  Consent& consent() { return consent_; }
  Overlay& overlay() { return overlay_; }

 private:
  const OversightConfig config_;
  ActionLog log_;
  Grants grants_;
  Consent consent_;
  Overlay overlay_;
};

// The resident app's own, bound to the bridge. startOversight builds it and
// hands the bridge's Stop and banner-answer callbacks to it; the resident
// app calls it once before the event loop runs. The functions below build it
// on first use too.
Oversight& oversight();
void startOversight();

Error permit(const std::string& client, const std::string& grantId, const std::string& callerKey,
             const std::string& tool, const desktopApp* app, const desktopArgs& args);
Result<RunGrant> requestRun(const std::string& client, const std::string& grantId,
                            const std::string& callerKey, const std::string& name,
                            std::int64_t seconds);
void operating(const desktopApp& app, const std::string& doing);
// The moment to hand to cutSince later: now on the clock Stop is timed by.
Moment momentNow();
bool cutSince(Moment since);
void stopAll(const std::string& source);
bool granted(const std::string& key);
json::Value accessOf(const std::string& key, bool open);
void checkPermissions();

}  // namespace pallix
