// Keys, typing and the clipboard: desktop_key presses one chord written as
// words ("cmd+shift+n"), desktop_type puts text into an app by pasting it
// (or key by key on request), and the clipboard "set" replaces the
// clipboard's text. A paste puts the person's own clipboard text back 3
// seconds after the last paste of a series, unless something else changed
// the clipboard meanwhile.
//
// Pastes take turns: between putting the text on the clipboard and pressing
// cmd+V no other paste, restore or caller's set may change the clipboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "common/error.h"
#include "common/json.h"
#include "common/mutex.h"
#include "service/args.h"
#include "service/desk.h"
#include "service/desktop_app.h"

namespace pallix {

// "cmd+shift+n", "⌘+⇧+n", "Page Down", ...: spaces removed, lower-cased,
// split at "+"; the last piece that is not a modifier names the key.
Result<keyChord> parseKeys(const std::string& keys);

// Types by paste or keystrokes and keeps the clipboard-restore state.
class typist {
 public:
  typist(desktopInterface& desk, const Clock& clock);
  ~typist();
  typist(const typist&) = delete;
  typist& operator=(const typist&) = delete;

  // "pasted" or "keystrokes".
  std::string typeText(int64_t pid, const std::string& text, bool keystrokes) EXCLUDES(turn_, mu_);
  // The caller's own clipboard text: any pending restore is dropped. A text
  // holding NUL is refused (see wholeText) and changes nothing.
  Error clipSetByCaller(const std::string& text) EXCLUDES(turn_, mu_);
  // The clipboard's plain text; empty when the result cannot be decoded.
  std::string clipText() const;

  // True while a person's clipboard text is held for restoring (tests).
  bool holding() const EXCLUDES(mu_);

 private:
  void runTimer() EXCLUDES(mu_);
  void putClipBack() REQUIRES(mu_);

  desktopInterface& desk_;
  const Clock& clock_;

  // Makes pastes and caller's sets take turns; guards no state of its own.
  Mutex turn_ ACQUIRED_BEFORE(mu_);

  mutable Mutex mu_;  // the clipboard lock
  bool saved_ GUARDED_BY(mu_) = false;
  std::string savedText_ GUARDED_BY(mu_);
  std::string pastedText_ GUARDED_BY(mu_);
  std::optional<Clock::SteadyTime> due_ GUARDED_BY(mu_);  // the pending restore
  bool shutdown_ GUARDED_BY(mu_) = false;
  std::condition_variable timerSet_;
  std::thread timer_;
};

Result<json::Value> desktopKey(desktopInterface& desk, const desktopApp& app,
                               const desktopArgs& args);
Result<json::Value> desktopType(desktopInterface& desk, typist& typer, const desktopApp& app,
                                const desktopArgs& args);

}  // namespace pallix
