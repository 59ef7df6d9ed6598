// The operating state and Stop. The operating state says the assistant is
// working in an app right now: the glow along the screen edges and the
// operating pill follow it and the live grants. Stop, pressed on either pill,
// ends every grant, refuses the banner on screen, clears the operating state
// and is written to the action log; tools that poll `cutSince` end too.
//
// Lock order: the overlay lock comes before the grant lock (the refresh asks
// whether a grant lives while holding it, and hands the glow and the pill to
// the desktop, which only queues them, before letting it go). The stop lock
// is never held together with another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/mutex.h"
#include "service/desk.h"
#include "service/desktop_app.h"
#include "service/oversight/action_log.h"
#include "service/oversight/consent.h"
#include "service/oversight/grants.h"

namespace pallix {

class overlayView {
 public:
  overlayView(desktopInterface& desk, const Clock& clock, grantTable& grants, consentGate& consent,
              actionLog& log, std::function<void(const std::string&)> note);
  ~overlayView();
  overlayView(const overlayView&) = delete;
  overlayView& operator=(const overlayView&) = delete;

  // Marks 4 seconds of operating in `app`, labelled `doing` or, when that is
  // empty, "Ovrin is operating " and the app's name.
  void operating(const desktopApp& app, const std::string& doing) EXCLUDES(mu_);
  // Brings the glow and the operating pill in line with the state.
  void refreshOverlay() EXCLUDES(mu_);
  // True when Stop was pressed after `since`.
  bool cutSince(Clock::SteadyTime since) EXCLUDES(stopMu_);
  // Stop, from `source` ("the overlay's Stop" or "the access pill's Stop").
  void stopAll(const std::string& source) EXCLUDES(mu_, stopMu_);

  // Ends the operating timer for good; the owner calls it before the grants go.
  void shutdown() EXCLUDES(mu_);

 private:
  void runTimer() EXCLUDES(mu_);

  desktopInterface& desk_;
  const Clock& clock_;
  grantTable& grants_;
  consentGate& consent_;
  actionLog& log_;
  const std::function<void(const std::string&)> note_;

  Mutex mu_;  // the overlay lock
  std::optional<Clock::SteadyTime> deadline_ GUARDED_BY(mu_);
  std::string label_ GUARDED_BY(mu_);
  // The one pending refresh after a mark.
  std::optional<Clock::SteadyTime> timerDue_ GUARDED_BY(mu_);
  bool frame_ GUARDED_BY(mu_) = false;  // the glow was last switched on
  bool shutdown_ GUARDED_BY(mu_) = false;
  std::condition_variable timerSet_;
  std::thread timer_;

  Mutex stopMu_;  // the stop lock
  std::optional<Clock::SteadyTime> stopTime_ GUARDED_BY(stopMu_);
};

}  // namespace pallix
