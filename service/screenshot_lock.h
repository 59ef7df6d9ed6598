// The screenshot lock: the one lock that guards the screenshot geometry kept
// per caller and the set of apps whose accessibility tree was switched on. It
// is held only to store or read one entry, except across the bridge's wake
// call; no other lock is taken while it is held.
#pragma once

#include <mutex>

namespace pallix {

std::mutex& screenshotLock();

}  // namespace pallix
