// Integer members of the JSON objects the service decodes (tool arguments,
// "pallix.json"). A JSON "-0" has neither a fraction nor an exponent, so an
// integer member takes it as 0; the JSON reader itself keeps it as the
// double -0, which it writes back as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "common/json.h"

namespace pallix {

// Reads the integer member `name` of the object behind `fields` into `out`
// (an int64_t or an optional one), the way json::Fields::integer does, but
// with "-0" as 0. `source` is the JSON text the object was read from.
template <class Int>
  requires(std::is_same_v<Int, int64_t> || std::is_same_v<Int, std::optional<int64_t>>)
json::Fields& integerMember(json::Fields& fields, std::string_view source, std::string_view name, Int& out) {
  const json::Value* v = fields.member(name);
  if (v != nullptr && v->isNumber() && v->sourceIn(source) == "-0") {
    out = int64_t{0};
    return fields;
  }
  return fields.integer(name, out);
}

}  // namespace pallix
