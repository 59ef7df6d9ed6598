// The two macOS permissions the program needs, Accessibility and Screen
// Recording: reading them, letting macOS prompt for a missing one, opening
// its privacy page, the answer of the two permission tools, and the sentence
// that tells the assistant what to ask the person.
#pragma once

#include <functional>
#include <string>

#include "common/json.h"
#include "service/desk.h"

namespace pallix {

// "accessibility" or "screen_recording"; any other key is taken as the
// latter, as the bridge's screen check is asked for every other key.
bool granted(desktopInterface& desk, const std::string& key);

// "macOS has not given Ovrin Pallix Accessibility permission. Ask ..."
std::string missing(const std::string& key);

// The permission tools' answer: "app", "granted", "permission", and when not
// granted "next" and (with `open`) "opened". macOS is asked to prompt for a
// missing permission; with `open` its privacy page is opened too.
json::Value accessOf(desktopInterface& desk, const std::string& key, bool open);

// Logs both permissions through `note`, letting macOS prompt for the ones
// that are missing.
void checkPermissions(desktopInterface& desk, const std::function<void(const std::string&)>& note);

}  // namespace pallix
