// The tools that act on apps the way a person does (keys, typing, scripts,
// clicking, waiting, dragging, hovering and scrolling), added to the
// resident app's dispatcher with the native bridge, the screen reader and
// Stop behind them.
#pragma once

#include <functional>

#include "service/dispatcher.h"
#include "service/keys.h"
#include "common/clock.h"

namespace pallix {

// The process's typist: the native keyboard and clipboard, the real clock.
typist& processTypist();

// `cutSince` answers whether Stop was pressed after a moment (the overlay's).
void addActingTools(dispatcher& desk, std::function<bool(Clock::SteadyTime)> cutSince);

}  // namespace pallix
