// Standard Base64 (RFC 4648, with padding, no line breaks), as MCP image
// blocks carry pictures.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace pallix {

std::string base64Encode(std::string_view bytes);

// Fails on anything but whole, padded, standard Base64 (white space included).
Result<std::string> base64Decode(std::string_view text);

}  // namespace pallix
