// The two environment settings of the program's windows, read anew at each
// use: OVRIN_PALLIX_APPEARANCE forces light or dark, OVRIN_PALLIX_CAPTURABLE
// lets screen capture see the windows. Only the exact words count.
#pragma once

#include "platform/desktop.h"

namespace pallix::bridge {

// "dark" or "light" exactly; anything else leaves the system's appearance.
platform::Appearance forcedAppearance();

enum class Sharing { none, readOnly };

// readOnly only when OVRIN_PALLIX_CAPTURABLE is exactly "1"; else excluded
// from capture.
Sharing qv_sharing();

}  // namespace pallix::bridge
