#include "bridge/animation.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

#include "platform/main_queue.h"

namespace pallix::bridge {

namespace {

using platform::mainQueue;
using Clock = platform::MainQueue::Clock;

Clock::duration span(double seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

constexpr double kFrame = 1.0 / 60;

struct Run {
  Clock::time_point start;
  double seconds;
  Easing easing;
  std::function<bool(double)> step;
  std::function<void()> done;
};

void frame(std::shared_ptr<Run> run) {
  const double elapsed = std::chrono::duration<double>(Clock::now() - run->start).count();
  const double t = run->seconds > 0 ? std::min(elapsed / run->seconds, 1.0) : 1.0;
  if (!run->step(ease(run->easing, t))) return;
  if (t >= 1) {
    if (run->done) run->done();
    return;
  }
  mainQueue().after(span(kFrame), [run] { frame(run); });
}

}  // namespace

void repeat(double period, std::function<bool()> step) {
  mainQueue().after(span(period), [period, step = std::move(step)] {
    if (step()) repeat(period, step);
  });
}

double ease(Easing easing, double t) {
  switch (easing) {
    case Easing::linear:
      return t;
    case Easing::easeIn:
      return t * t * t;
    case Easing::easeInOut:
      return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
  }
  return t;
}

void animate(double seconds, Easing easing, std::function<bool(double)> step,
             std::function<void()> done) {
  frame(
      std::make_shared<Run>(Run{Clock::now(), seconds, easing, std::move(step), std::move(done)}));
}

double springAt(double from, double damping, double stiffness, double mass, double t) {
  const double w0 = std::sqrt(stiffness / mass);
  const double zeta = damping / (2 * std::sqrt(stiffness * mass));
  if (zeta >= 1) return from * std::exp(-w0 * t) * (1 + w0 * t);
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  return from * std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
}

double springSettles(double from, double damping, double stiffness, double mass) {
  // The envelope decays as exp(-zeta w0 t); find where it falls under 0.5.
  const double w0 = std::sqrt(stiffness / mass);
  const double zeta = std::min(damping / (2 * std::sqrt(stiffness * mass)), 1.0);
  const double envelope = std::abs(from) / std::sqrt(1 - std::min(zeta * zeta, 0.99));
  return envelope <= 0.5 ? 0 : std::log(envelope / 0.5) / (zeta * w0);
}

}  // namespace pallix::bridge
