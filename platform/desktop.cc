#include "platform/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/scene.h"
#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

std::unique_ptr<Desktop>& slot() {
  static std::unique_ptr<Desktop> d;
  return d;
}

std::once_flag made;

}  // namespace

Desktop& desktop() {
  std::call_once(made, [] {
    if (slot()) return;  // installed by a test
    Result<Scene> scene = startScene();
    if (!scene.ok()) {
      std::fprintf(stderr, "%s\n", scene.error().message().c_str());
      std::exit(1);
    }
    slot() = std::make_unique<SimDesktop>(std::move(scene).value());
  });
  return *slot();
}

std::unique_ptr<Desktop> replaceDesktop(std::unique_ptr<Desktop> d) {
  std::call_once(made, [] {});
  std::unique_ptr<Desktop> before = std::move(slot());
  slot() = std::move(d);
  return before;
}

// The interfaces by concern are all the process's desktop, so installing a
// desktop swaps every one of them.
namespace {
SimDesktop& simulated() { return dynamic_cast<SimDesktop&>(desktop()); }
}  // namespace

Accessibility& accessibility() { return simulated(); }
EventPoster& events() { return simulated(); }
WindowServer& windowServer() { return simulated(); }
OwnWindows& ownWindows() { return simulated(); }
DisplaySettings displaySettings() { return simulated().displaySettings(); }

}  // namespace pallix::platform
