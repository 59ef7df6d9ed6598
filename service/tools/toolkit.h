// What the catalogue's handlers run on: the desktop and the tool families'
// shared state over it (the screenshot geometry, the woken trees, the
// clipboard restore), with Stop as the overlay answers it. The resident app
// builds one over its bridgeDesk and hands it to its dispatcher; tests build
// one over a fakeDesk.
#pragma once

#include <functional>

#include "common/clock.h"
#include "service/desk.h"
#include "service/tools/dictionary.h"
#include "service/tools/keys.h"
#include "service/tools/screenshot.h"
#include "service/tools/script.h"
#include "service/tools/tree.h"

namespace pallix {

class toolKit {
 public:
  // `cutSince` answers whether Stop was pressed after a moment.
  toolKit(desktopInterface& desk, const Clock& clock,
          std::function<bool(Clock::SteadyTime)> cutSince);
  toolKit(const toolKit&) = delete;
  toolKit& operator=(const toolKit&) = delete;

  desktopInterface& desk;
  const Clock& clock;
  const std::function<bool(Clock::SteadyTime)> cutSince;  // Stop pressed after a moment
  shotReader shots;
  axReader ax;  // its woken set under the screenshot lock
  typist typer;
  programRunner programs;
  scriptRunner scripts;
};

}  // namespace pallix
