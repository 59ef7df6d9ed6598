// Secrets of the resident app: bearer tokens made from the system's secure
// random source, and their comparison in constant time so that the time a
// refusal takes says nothing about how much of a guess was right.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace pallix {

// `bytes` random bytes from getrandom(2), as lowercase hexadecimal.
Result<std::string> randomHex(std::size_t bytes);

// Whole-text equality whose running time depends only on the lengths.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace pallix
