/*
 * Constructs the kit. Members are built in the header's declared order, so shots exists before ax
 * takes its lock, and cutSince and programs exist before scripts uses them.
 */
#include "service/tools/toolkit.h"

#include "service/tools/script_check.h"

namespace pallix {

toolKit::toolKit(desktopInterface& d, const Clock& time,
                 std::function<bool(Clock::SteadyTime)> stop)
    : desk(d),
      clock(time),
      cutSince(std::move(stop)),
      shots(d),
      ax(d, shots.screenshotLock()),
      typer(d, time),
      programs(nativePrograms()),
      scripts(nativeScriptRunner(cutSince, programs)) {
  compileScriptRules();
}

}  // namespace pallix
