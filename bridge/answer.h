// How the bridge hands JSON to the service: malloc'ed NUL-terminated text,
// never absent, in the bridge's own style (compact, "\/" for a solidus).
#pragma once

#include <string_view>

#include "common/json.h"

namespace pallix::bridge {

// v as newly allocated JSON text, or a newly allocated "null" when it cannot
// be written.
char* qv_json(const json::Value& v) noexcept;

// A malloc'ed copy of fixed JSON text such as "[]" (abort when memory is gone:
// the interface promises never to answer NULL).
char* qvAnswer(std::string_view text) noexcept;

}  // namespace pallix::bridge
