// The resident app's consent machinery in one place: the action log, the
// grants, consent and the overlay, built over one desktop and one clock and
// torn down in the right order (the grants' ticker calls into the overlay,
// the overlay's timer into the grants).
#pragma once

#include <functional>
#include <string>

#include "common/clock.h"
#include "service/desk.h"
#include "service/oversight/action_log.h"
#include "service/oversight/consent.h"
#include "service/oversight/grants.h"
#include "service/oversight/overlay.h"
#include "service/tool_gate.h"

namespace pallix {

struct oversightConfig {
  desktopInterface* desk = nullptr;
  const Clock* clock = &realClock();
  std::function<std::string()> stateDir;         // the action log's folder
  std::function<bool()> asksBeforeReading;       // the person's setting
  std::function<void(const std::string&)> note;  // the program's log
};

class oversight : public toolGate {
 public:
  explicit oversight(oversightConfig config);
  ~oversight();
  oversight(const oversight&) = delete;
  oversight& operator=(const oversight&) = delete;

  actionLog& log() { return log_; }
  grantTable& grants() { return grants_; }
  consentGate& consent() { return consent_; }
  overlayView& overlay() { return overlay_; }

  // The dispatcher's gate: consent for the caller, the overlay's operating
  // state.
  Error permit(const caller& who, const std::string& tool, const desktopApp* app,
               const desktopArgs& args) override;
  void operating(const desktopApp& app, const std::string& doing) override;

 private:
  const oversightConfig config_;
  actionLog log_;
  grantTable grants_;
  consentGate consent_;
  overlayView overlay_;
};

}  // namespace pallix
