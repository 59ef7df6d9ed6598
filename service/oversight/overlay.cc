#include "service/oversight/overlay.h"

#include <fmt/core.h>

namespace pallix {
namespace {

constexpr auto kOperatingFor = std::chrono::seconds(4);
// The refresh comes just after the deadline so that it finds it passed.
constexpr auto kRefreshAfter = std::chrono::milliseconds(4050);

}  // namespace

overlayView::overlayView(desktopInterface& desk, const Clock& clock, grantTable& grants,
                         consentGate& consent, actionLog& log,
                         std::function<void(const std::string&)> note)
    : desk_(desk),
      clock_(clock),
      grants_(grants),
      consent_(consent),
      log_(log),
      note_(std::move(note)) {
  timer_ = std::thread([this] { runTimer(); });
}

overlayView::~overlayView() { shutdown(); }

void overlayView::shutdown() {
  {
    MutexLock lock(mu_);
    shutdown_ = true;
  }
  timerSet_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void overlayView::operating(const desktopApp& app, const std::string& doing) {
  {
    MutexLock lock(mu_);
    const Clock::SteadyTime now = clock_.steady();
    deadline_ = now + kOperatingFor;
    label_ = doing.empty() ? "Ovrin is operating " + app.name : doing;
    timerDue_ = now + kRefreshAfter;  // replaces the pending one
  }
  timerSet_.notify_all();
  refreshOverlay();
}

void overlayView::refreshOverlay() {
  MutexLock lock(mu_);
  const bool busy = deadline_ && clock_.steady() < *deadline_;
  const std::string label = busy ? label_ : "";
  const bool on = busy || grants_.grantsActive();
  const bool changed = on != frame_;
  frame_ = on;
  // Passed on under the lock, so the desktop gets the switches in the order
  // they were decided: the glow is switched only on a change, and a switch
  // overtaken by an older one would leave it wrong until the next change.
  // Both calls only queue work for the main thread and never wait.
  if (changed) desk_.frameShow(on);
  desk_.overlayPill(label);  // an empty label hides the pill
}

// The operating timer: refreshes once after the last mark's deadline. A new
// mark moves the due time, so only the last timer started fires.
void overlayView::runTimer() {
  MutexLock lock(mu_);
  for (;;) {
    timerSet_.wait(lock.native(), [&]() REQUIRES(mu_) { return timerDue_ || shutdown_; });
    if (shutdown_) return;
    const Clock::SteadyTime due = *timerDue_;
    if (!clock_.waitUntil(lock.native(), timerSet_, due,
                          [&]() REQUIRES(mu_) { return shutdown_ || timerDue_ != due; })) {
      timerDue_.reset();
      lock.unlock();
      refreshOverlay();
      lock.lock();
    }
  }
}

bool overlayView::cutSince(Clock::SteadyTime since) {
  MutexLock lock(stopMu_);
  return stopTime_ && *stopTime_ > since;
}

void overlayView::stopAll(const std::string& source) {
  {
    MutexLock lock(stopMu_);
    stopTime_ = clock_.steady();
  }
  grants_.revokeAll();
  consent_.bannerAnswered(0, "deny");
  {
    MutexLock lock(mu_);
    deadline_.reset();  // the timer is left to run out
  }
  refreshOverlay();
  log_.writeLog(
      {"", "the person", "stop", "", "Stopped computer use (" + source + ")", "stopped", ""});
  note_(fmt::format("stopped from {}: every grant revoked", source));
}

}  // namespace pallix
