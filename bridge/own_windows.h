// Shared by the units that show the program's own windows. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/views.h"

namespace pallix::bridge {

// The kinds of the program's windows, named once: the desktop's control
// channel finds windows by them, the simulated person looks for the kind its
// scene names, and snapshot files are named after them.
inline constexpr char kWindowBanner[] = "banner";
inline constexpr char kWindowMenu[] = "menu";
inline constexpr char kWindowGlow[] = "glow";
inline constexpr char kWindowOperatingPill[] = "pill";
inline constexpr char kWindowAccessPill[] = "access";
inline constexpr char kWindowHalo[] = "halo";

// A window of the program (banner, menu, pills, glow, halo): shared with
// screen capture as the environment says, and known to be alive or gone.
class OwnPanel : public platform::Window {
 public:
  OwnPanel(std::string kind, platform::Rect frame, int level);
  ~OwnPanel() override;
  const uint64_t serial;
};

// Refers to an own panel without owning it: empty once the panel is gone
// (the desktop closes its windows when it goes, and tests replace it), even
// when a new panel was made at the same address.
class PanelRef {
 public:
  PanelRef() = default;
  explicit PanelRef(OwnPanel* p) : p_(p), serial_(p ? p->serial : 0) {}
  OwnPanel* get() const;
  OwnPanel* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  OwnPanel* p_ = nullptr;
  uint64_t serial_ = 0;
};

// Hands the panel to the desktop and refers to it.
PanelRef addPanel(std::unique_ptr<OwnPanel> panel);

// Closes the panel once the event being handled is over (a click on one of
// its own buttons may be what closes it).
void closeLater(PanelRef panel);

// `qv_pill_frame`: the access pill's frame (AppKit coordinates) while it is
// visible; the banner is placed below it.
std::optional<platform::Rect> accessPillFrame();

// The main screen's visible frame in AppKit coordinates (origin at the
// bottom left of the primary screen).
platform::Rect mainVisibleFrame();

// Queues work onto the main thread; a failure to queue is dropped, as the
// interface has no way to report it.
void onMain(std::function<void()> work) noexcept;

}  // namespace pallix::bridge
