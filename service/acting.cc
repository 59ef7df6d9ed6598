/*
 * Registers the person-like desktop tools on a dispatcher. Each tool is a lambda that passes the
 * caller, app and arguments on to its desktop* handler. The key and typing tools share
 * function-level statics: one keyDesk and the one process typist, built on first use and reused by
 * later dispatchers. The script and pointer tools capture values built on each call, so each
 * dispatcher's tools answer to the cutSince it was given.
 */
#include "service/acting.h"

#include "service/native.h"
#include "service/pointer.h"
#include "service/screen.h"
#include "service/script.h"
#include "service/script_check.h"
#include "service/scroll.h"

namespace pallix {

typist& processTypist() {
  static typist t(nativeKeyboard(), realClock());
  return t;
}

void addActingTools(dispatcher& desk, std::function<bool(Clock::SteadyTime)> cutSince) {
  compileScriptRules();
  // Being static, this is built on the first call only. The front test, focus step and key sender
  // it holds do not use cutSince.
  static const keyDesk keys{[](const desktopApp& app) { return inFront(app); },
                            [](int64_t pid, const std::string& path) {
                              (void)nAct(pid, path, "focus", "");
                            },
                            nativeKeyboard().key};
  desk.add("desktop_key", [](const caller&, const desktopApp& app, const desktopArgs& args) {
    return desktopKey(keys, app, args);
  });
  desk.add("desktop_type", [](const caller&, const desktopApp& app, const desktopArgs& args) {
    return desktopType(keys, processTypist(), app, args);
  });

  // Each dispatcher gets tools bound to its own Stop (tests make several).
  const scriptRunner scripts = nativeScriptRunner(cutSince);
  desk.add("desktop_script", [scripts](const caller&, const desktopApp& app, const desktopArgs& args) {
    return desktopScript(scripts, app, args);
  });

  // cutSince is moved from here, so this must come after every other use of it in this function.
  const pointerOps pointer = nativePointer(screen(), std::move(cutSince));
  desk.add("desktop_click", [pointer](const caller& who, const desktopApp& app, const desktopArgs& args) {
    return desktopClick(pointer, who, app, args);
  });
  desk.add("desktop_wait", [pointer](const caller& who, const desktopApp& app, const desktopArgs& args) {
    return desktopWait(pointer, who, app, args);
  });
  desk.add("desktop_drag", [pointer](const caller& who, const desktopApp& app, const desktopArgs& args) {
    return desktopDrag(pointer, who, app, args);
  });
  desk.add("desktop_hover", [pointer](const caller& who, const desktopApp& app, const desktopArgs& args) {
    return desktopHover(pointer, who, app, args);
  });
  desk.add("desktop_scroll", [pointer](const caller& who, const desktopApp& app, const desktopArgs& args) {
    return desktopScroll(pointer, who, app, args);
  });
}

}  // namespace pallix
