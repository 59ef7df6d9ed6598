// What the catalogue's handlers run on: the desktop as the tools reach it
// and the tool families' shared state (the screenshot geometry, the woken
// trees, the clipboard restore). The resident app builds one with
// `nativeKit` and hands it to its dispatcher.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "service/desk.h"
#include "service/desktop_app.h"
#include "service/dictionary.h"
#include "service/keys.h"
#include "service/point.h"
#include "service/pointer.h"
#include "service/screen.h"
#include "service/script.h"
#include "service/tree.h"

namespace pallix {

struct toolKit {
  Desk* desk = nullptr;
  typist* typer = nullptr;
  screenReader* screen = nullptr;
  axReader* ax = nullptr;
  programRunner programs;
  keyDesk keys;
  scriptRunner scripts;
  pointerOps pointer;
  pointOps point;
};

// The process's typist: the native keyboard and clipboard, the real clock.
typist& processTypist();

// The kit on the native bridge, its Stop answered by `cutSince` (whether
// Stop was pressed after a moment).
toolKit nativeKit(Desk& desk, std::function<bool(Clock::SteadyTime)> cutSince);

}  // namespace pallix
