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
#include "service/screen.h"

namespace pallix {

// What the pointer tools need besides the screen; the resident app binds
// the native wrappers, tests a fake desktop.
struct pointerOps {
  screenReader* screen = nullptr;
  std::function<Error(const desktopApp&)> front;
  std::function<Error(double x, double y)> offPallix;
  std::function<bool(Clock::SteadyTime since)> cutSince;
  std::function<void(double x, double y, bool right, int64_t count)> click;
  std::function<void(double x1, double y1, double x2, double y2, int64_t holdMs)> drag;
  std::function<void(double x, double y)> hover;
  std::function<void(double x, double y, int64_t dx, int64_t dy)> scroll;
  std::function<void(std::chrono::milliseconds)> sleep;
  const Clock* clock = &realClock();
};

pointerOps nativePointer(screenReader& screen, std::function<bool(Clock::SteadyTime)> cutSince);

// The last screen text read, and whether two readings in a row agreed.
struct settled {
  std::string text;
  bool agreed = false;
};
settled settle(const pointerOps& ops, const caller& who, const desktopApp& app, bool wholeScreen,
               std::chrono::milliseconds longest);

Result<json::Value> desktopClick(const pointerOps& ops, const caller& who, const desktopApp& app,
                                 const desktopArgs& args);
Result<json::Value> desktopWait(const pointerOps& ops, const caller& who, const desktopApp& app,
                                const desktopArgs& args);
Result<json::Value> desktopDrag(const pointerOps& ops, const caller& who, const desktopApp& app,
                                const desktopArgs& args);
Result<json::Value> desktopHover(const pointerOps& ops, const caller& who, const desktopApp& app,
                                 const desktopArgs& args);

// Shared with desktop_scroll.
Error stoppedBetweenSteps(const pointerOps& ops, Clock::SteadyTime since);
json::Value pointValue(double x, double y);

}  // namespace pallix
