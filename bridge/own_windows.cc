/*
 * Tracks which of the program's panels are alive by a serial given at construction and dropped at
 * destruction. PanelRef pairs a pointer with that serial, so get() returns null once its panel is
 * destroyed, even if a new panel reuses the address. The file also adds helpers that hand panels
 * to the desktop, close them on a later turn of the main queue, and queue work without throwing.
 */
#include "bridge/own_windows.h"

#include <set>

#include "bridge/settings.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"

namespace pallix::bridge {

namespace {
// Serials of the panels that exist; main thread only. Never destroyed: the
// desktop may close its windows while the process exits.
std::set<uint64_t>& live() {
  static auto* serials = new std::set<uint64_t>;
  return *serials;
}
// Serials start at 1, so a default PanelRef's serial of 0 never matches a live panel.
uint64_t next = 1;
}  // namespace

OwnPanel::OwnPanel(std::string kind, platform::Rect frame, int level)
    : Window(std::move(kind), frame, level), serial(next++) {
  // A panel can be captured only when the sharing setting is read-only.
  capturable = qv_sharing() == Sharing::readOnly;
  live().insert(serial);
}

OwnPanel::~OwnPanel() { live().erase(serial); }

// Both a non-null pointer and a live serial are needed to return the panel.
OwnPanel* PanelRef::get() const { return p_ && live().count(serial_) ? p_ : nullptr; }

PanelRef addPanel(std::unique_ptr<OwnPanel> panel) {
  return PanelRef(static_cast<OwnPanel*>(platform::ownWindows().add(std::move(panel))));
}

void closeLater(PanelRef panel) {
  if (OwnPanel* p = panel.get()) p->orderOut();
  // The close runs on a later turn of the main queue and checks the reference again, since the
  // panel may be gone by then.
  platform::mainQueue().post([panel] {
    if (OwnPanel* p = panel.get()) platform::ownWindows().close(p);
  });
}

platform::Rect mainVisibleFrame() {
  const auto screens = platform::desktop().screens();
  // The front screen's visible frame is flipped with its own height, which is the primary's
  // height.
  return platform::flip(screens.front().visible, screens.front().frame.h);
}

void onMain(std::function<void()> work) noexcept {
  try {
    platform::mainQueue().post(std::move(work));
  } catch (...) {
  }
}

}  // namespace pallix::bridge
