/*
 * Reads the two window settings from the environment on every call, so a change takes effect at
 * the next use; only the exact words "dark", "light" and "1" have any effect.
 */
#include "bridge/settings.h"

#include <cstdlib>
#include <string_view>

namespace pallix::bridge {

namespace {
// An unset variable reads as the empty view, which matches none of the words checked below.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
}  // namespace

platform::Appearance forcedAppearance() {
  std::string_view word = env("OVRIN_PALLIX_APPEARANCE");
  if (word == "dark") return platform::Appearance::dark;
  if (word == "light") return platform::Appearance::light;
  return platform::Appearance::system;
}

Sharing qv_sharing() {
  return env("OVRIN_PALLIX_CAPTURABLE") == "1" ? Sharing::readOnly : Sharing::none;
}

}  // namespace pallix::bridge
