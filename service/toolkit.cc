/*
 * Assembles the toolKit the resident app runs on from process-wide native singletons and native
 * function bindings. It compiles the script rules before the script runner is built.
 */
#include "service/toolkit.h"

#include "service/dispatcher.h"
#include "service/native.h"
#include "service/script_check.h"

namespace pallix {

typist& processTypist() {
  static typist t(nativeKeyboard(), realClock());
  return t;
}

toolKit nativeKit(Desk& desk, std::function<bool(Clock::SteadyTime)> cutSince) {
  compileScriptRules();
  toolKit kit;
  kit.desk = &desk;
  kit.typer = &processTypist();
  kit.screen = &screen();
  kit.ax = &nativeReader();
  kit.programs = nativePrograms();
  // Keys and point share inFront as their front-app check; focusing an element goes through nAct's
  // "focus" action, and its answer is dropped.
  kit.keys = {[](const desktopApp& app) { return inFront(app); },
              [](int64_t pid, const std::string& path) { (void)nAct(pid, path, "focus", ""); },
              nativeKeyboard().key};
  kit.scripts = nativeScriptRunner(cutSince);
  // cutSince is copied into the script runner first and only then moved here, so these two lines
  // must keep this order.
  kit.pointer = nativePointer(screen(), std::move(cutSince));
  kit.point = {[](const desktopApp& app) { return inFront(app); },
               [](const desktopApp& app, const desktopArgs& args) {
                 return nativeReader().matching(app, args);
               },
               nPoint};
  return kit;
}

}  // namespace pallix
