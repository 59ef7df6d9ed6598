// The program's name as people see it, and its version, as `version` prints
// it and "pallix.json" and the listings carry it.
#pragma once

#include <string_view>

namespace pallix {

inline constexpr char kDisplayName[] = "Ovrin Pallix";
inline constexpr std::string_view kVersion = "1.0.0";

}  // namespace pallix
