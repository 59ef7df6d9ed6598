// Cutting down big answers before they are handed to the assistant. An answer
// over the size limit is kept whole in the state directory's "pallix" folder,
// then cut level by level (lists to their first entries, texts to their
// beginning, every cut marked) until it fits, with a "_trimmed" note saying
// how it was cut and where the whole answer is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pallix {

// Bytes of compact JSON an answer may have and still be handed over whole.
inline constexpr std::size_t kAnswerLimit = 400000;

// The answer to hand over for `raw`, the JSON answer of the tool `tool`.
std::string fitted(std::string_view tool, std::string_view raw);

// `value` with every list cut to its first `entries` entries and every text to
// its first `characters` code points, at every depth, each cut marked.
json::Value trim(const json::Value& value, std::size_t entries, std::size_t characters);

// Writes `raw` unchanged to "pallix/<tool>-<unix nanoseconds>.json" in the
// state directory (0600) and answers its path, or "(could not be kept)". Only
// a catalogue tool name is taken into the file name.
std::string keepWhole(std::string_view tool, std::string_view raw);

}  // namespace pallix
