// Shared by the units that show the program's own windows. Main thread only.
#pragma once

#include <functional>
#include <optional>

#include "platform/desktop.h"

namespace pallix::bridge {

// The access pill's frame while it is visible (the banner is placed below it).
std::optional<platform::Rect> accessPillFrame();

// Queues work onto the main thread; a failure to queue is dropped, as the
// interface has no way to report it.
void onMain(std::function<void()> work) noexcept;

// A window of this kind, shared with capture as the environment says, hidden.
platform::OwnWindow ownWindow(const char* kind, platform::Rect frame, int level);

}  // namespace pallix::bridge
