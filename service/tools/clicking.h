// The tools that work an app through the screen the way a person does:
// desktop_click (at words on screen, a pixel of the last screenshot or a
// screen point), desktop_wait (for words to appear or go, or for the screen
// to stop changing), desktop_drag and desktop_hover; and `settle`, which
// re-reads the screen until it stops changing. desktop_scroll (scroll.h)
// shares their desktop.
//
// Every point is checked against the program's own windows right before the
// input is posted (a banner or pill may have come up while the screen was
// read), and Stop is looked at between the steps of a gesture.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/caller.h"
#include "service/desktop_app.h"
#include "service/tools/screenshot.h"

namespace pallix {

class toolKit;

// The last screen text read, and whether two readings in a row agreed.
struct settled {
  std::string text;
  bool agreed = false;
};
settled settle(toolKit& kit, const caller& who, const desktopApp& app, bool wholeScreen,
               std::chrono::milliseconds longest);

Result<json::Value> desktopClick(toolKit& kit, const caller& who, const desktopApp& app,
                                 const desktopArgs& args);
Result<json::Value> desktopWait(toolKit& kit, const caller& who, const desktopApp& app,
                                const desktopArgs& args);
Result<json::Value> desktopDrag(toolKit& kit, const caller& who, const desktopApp& app,
                                const desktopArgs& args);
Result<json::Value> desktopHover(toolKit& kit, const caller& who, const desktopApp& app,
                                 const desktopArgs& args);

// Shared with desktop_scroll.
Error stoppedBetweenSteps(toolKit& kit, Clock::SteadyTime since);
json::Value pointValue(double x, double y);

}  // namespace pallix
