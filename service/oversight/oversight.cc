/*
 * Builds the action log, grants, consent gate and overlay over the config's one desktop and clock,
 * and serves as the dispatcher's gate by passing permission checks to consent and operating marks
 * to the overlay.
 */
#include "service/oversight/oversight.h"

namespace pallix {

// Members are built in declaration order, so each later one is handed the earlier ones it takes.
oversight::oversight(oversightConfig config)
    : config_(std::move(config)),
      log_(*config_.clock, config_.stateDir, config_.note),
      grants_(*config_.desk, *config_.clock, [this] { overlay_.refreshOverlay(); }),
      consent_(*config_.desk, *config_.clock, grants_, log_, config_.asksBeforeReading),
      overlay_(*config_.desk, *config_.clock, grants_, consent_, log_, config_.note) {}

Error oversight::permit(const caller& who, const std::string& tool, const desktopApp* app,
                        const desktopArgs& args) {
  // The caller's fields are passed as they are, and consent's Error goes back unchanged.
  return consent_.permit(who.who, who.grant, who.key, tool, app, args, who.gone);
}

void oversight::operating(const desktopApp& app, const std::string& doing) {
  overlay_.operating(app, doing);
}

oversight::~oversight() {
  // Both threads end before either object they call goes.
  grants_.shutdown();
  overlay_.shutdown();
}

}  // namespace pallix
