// The program's version, as `version` prints it and "pallix.json" and the
// listings carry it.
#pragma once

#include <string_view>

namespace pallix {

inline constexpr std::string_view kVersion = "1.0.0";

}  // namespace pallix
