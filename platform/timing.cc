/*
 * Turns animation settings into the value shown at one instant: ease shapes a 0..1 fraction by a
 * curve, springAt gives a damped spring's displacement, and springSettles estimates when that
 * displacement stays under half a point. Animation::valueAt joins them by turning elapsed
 * steady-clock time into a fraction of one way, folded for reversal and repetition. Nothing is
 * kept between calls, so instants can be asked in any order.
 */
#include "platform/timing.h"

#include <algorithm>
#include <cmath>

namespace pallix::platform {

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

double ease(Curve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (curve) {
    case Curve::linear:
      return t;
    case Curve::easeIn:
      return t * t * t;
    case Curve::easeInOut:
      // Cubic in the first half and mirrored in the second; both halves meet at 0.5, and t = 0.75
      // gives 1 - 0.5^3 / 2 = 0.9375.
      return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
  }
  return t;
}

double springAt(double from, const Spring& s, double t) {
  const double w0 = std::sqrt(s.stiffness / s.mass);
  const double zeta = s.damping / (2 * std::sqrt(s.stiffness * s.mass));
  // Any zeta of 1 or more takes the critically damped form, which starts at from with zero
  // velocity.
  if (zeta >= 1) return from * std::exp(-w0 * t) * (1 + w0 * t);
  const double wd = w0 * std::sqrt(1 - zeta * zeta);
  return from * std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
}

double springSettles(double from, const Spring& s) {
  // The envelope decays as exp(-zeta w0 t); find where it falls under 0.5.
  const double w0 = std::sqrt(s.stiffness / s.mass);
  const double zeta = std::min(s.damping / (2 * std::sqrt(s.stiffness * s.mass)), 1.0);
  const double envelope = std::abs(from) / std::sqrt(1 - std::min(zeta * zeta, 0.99));
  // Capping zeta at 1 and zeta squared at 0.99 keeps the root above zero; the test's spring (22,
  // 260, 1) gives zeta ≈ 0.682 and zeta·w0 = 11, envelope ≈ 76.6, so ln(153.2) / 11 ≈ 0.46 s.
  return envelope <= 0.5 ? 0 : std::log(envelope / 0.5) / (zeta * w0);
}

Moment Animation::end() const { return start + seconds(duration * (autoreverses ? 2 : 1)); }

bool Animation::runningAt(Moment t) const { return forever || t < end(); }

double Animation::valueAt(Moment t) const {
  if (t < start) return from;
  if (!runningAt(t) || duration <= 0) return autoreverses ? from : to;
  const double elapsed = std::chrono::duration<double>(t - start).count();
  // Where in one way it is: 0..1, running back on the return way.
  double way = elapsed / duration;
  if (autoreverses) {
    way = std::fmod(way, 2.0);
    if (way > 1) way = 2 - way;
  } else {
    // Only a forever animation gets here with elapsed past duration: drift at 30 s gives 30 / 24 =
    // 1.25, folded to 0.25.
    way = std::fmod(way, 1.0);
  }
  if (spring) return to + springAt(from - to, *spring, way * duration);
  return from + (to - from) * ease(curve, way);
}

}  // namespace pallix::platform
