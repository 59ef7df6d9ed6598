#include "service/acting.h"

#include "service/native.h"
#include "service/script.h"
#include "service/script_check.h"

namespace pallix {

typist& processTypist() {
  static typist t(nativeKeyboard(), realClock());
  return t;
}

void addActingTools(dispatcher& desk, Overlay& overlay) {
  compileScriptRules();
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

  static const scriptRunner scripts =
      nativeScriptRunner([&overlay](Clock::SteadyTime since) { return overlay.cutSince(since); });
  desk.add("desktop_script", [](const caller&, const desktopApp& app, const desktopArgs& args) {
    return desktopScript(scripts, app, args);
  });
}

}  // namespace pallix
