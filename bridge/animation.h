// Timed changes on the main queue: a step repeated at a fixed period, and an
// animation that runs a step with its progress for a while and then its end.
// Each keeps itself alive through its own timers; a step that returns false
// ends it (the owner decides, e.g. by comparing a generation number), so no
// handle has to outlive the owner. Main thread only.
#pragma once

#include <functional>

namespace pallix::bridge {

// Runs step every `period` seconds, first after one period, until it
// returns false.
void repeat(double period, std::function<bool()> step);

enum class Easing { linear, easeIn, easeInOut };
double ease(Easing easing, double t);

// Runs step(progress 0..1, eased) about 60 times a second for `seconds`,
// then done (when every step returned true). A duration of 0 or less runs
// the last step and done at once.
void animate(double seconds, Easing easing, std::function<bool(double)> step,
             std::function<void()> done = nullptr);

// A spring's displacement at time t from a start of `from` toward 0, and the
// time after which it stays within half a point.
double springAt(double from, double damping, double stiffness, double mass, double t);
double springSettles(double from, double damping, double stiffness, double mass);

}  // namespace pallix::bridge
