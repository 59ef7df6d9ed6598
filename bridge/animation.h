// A step repeated at a fixed rate on the main queue, the way a repeating
// timer fires: each due time is the one before plus the period, so a step
// that runs late does not put the later ones back (they catch up). It keeps
// itself alive through its own timers; a step that returns false ends it
// (the owner decides, e.g. by a generation number), so no handle has to
// outlive the owner. What moves on screen is animated by time instead
// (platform/timing.h). Main thread only.
#pragma once

#include <functional>

namespace pallix::bridge {

// Runs step every `period` seconds, first after one period, until it
// returns false.
void repeat(double period, std::function<bool()> step);

}  // namespace pallix::bridge
