// Whisper: keeps one local recognition server ("whisper-server") and sends it
// phrases to transcribe. It launches the server on first need, clears away a
// stale copy that still holds the port, waits until it answers, stops it on
// request and, from a reaper thread, when it has been idle while no meeting
// records. The class is made by addWhisper (classes.h); the pure pieces of
// the HTTP request and of the stale-server search live here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ferrow {

// The multipart form of a recognition request: "response_format",
// "language", "temperature", "prompt" and the WAV file "a.wav", each part
// opened by "--" and `boundary`, the whole closed by "--" boundary "--".
std::string multipartBody(std::string_view boundary, std::string_view language,
                          std::string_view prompt, std::string_view wav);

// The process id in one piece of lsof's output, when it may be signalled:
// ASCII digits only, a value above 1 that fits a pid and is not `self`.
std::optional<long> signalablePid(std::string_view piece, long self);

}  // namespace ferrow
