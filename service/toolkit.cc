#include "service/toolkit.h"

#include "service/dispatcher.h"
#include "service/script_check.h"

namespace pallix {

toolKit::toolKit(Desk& d, const Clock& clock, std::function<bool(Clock::SteadyTime)> cutSince)
    : desk(d),
      screen(d),
      ax(d, screen.screenshotLock()),
      typer(d, clock),
      programs(nativePrograms()),
      scripts(nativeScriptRunner(cutSince)),
      pointer(pointerOn(d, screen, clock, cutSince)) {
  compileScriptRules();
  point.front = [&d](const desktopApp& app) { return inFront(app, d); };
  point.matching = [this](const desktopApp& app, const desktopArgs& args) {
    return ax.matching(app, args);
  };
  point.point = [&d](double x, double y, double w, double h, const std::string& label,
                     int64_t seconds) { d.point(x, y, w, h, label, seconds); };
}

}  // namespace pallix
