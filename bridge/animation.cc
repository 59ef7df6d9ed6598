/*
 * Runs a step on the main queue at fixed due times. Each timer schedules the next at its due time
 * plus the period. The chained timers share one heap-held step until it returns false.
 */
#include "bridge/animation.h"

#include <algorithm>
#include <memory>

#include "platform/main_queue.h"
#include "platform/timing.h"

namespace pallix::bridge {

namespace {

using Clock = platform::MainQueue::Clock;

void stepAt(Clock::time_point due, Clock::duration period,
            std::shared_ptr<std::function<bool()>> step) {
  // A step that runs late gets a zero wait, so the missed steps run at once until the schedule
  // catches up.
  const auto wait = std::max(due - Clock::now(), Clock::duration::zero());
  platform::mainQueue().after(wait, [due, period, step] {
    if ((*step)()) stepAt(due + period, period, step);
  });
}

}  // namespace

void repeat(double period, std::function<bool()> step) {
  const Clock::duration every = platform::seconds(period);
  stepAt(Clock::now() + every, every, std::make_shared<std::function<bool()>>(std::move(step)));
}

}  // namespace pallix::bridge
