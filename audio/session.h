// Session: one meeting's recording pipeline in the ferrow_audio module. The
// host feeds two channels ("mic" and "system"); each chunk is archived as PCM,
// kept for a minute, given to that channel's voice-activity detector, and the
// finished segments become phrase items (with up to a second of lead-in) on a
// queue. A daemon worker transcribes each phrase, drops artefacts and echo,
// labels the speaker and hands the line to the host. The channels' state is in
// the session's ordinary attributes; the voice detectors (audio/channel.h) run
// with the GIL released.
#pragma once

#include <string>
#include <string_view>

#include "audio/py.h"

namespace ferrow {

// Why `id` cannot name a folder of the audio archive (empty, ".", "..", or
// holding "/", "\" or NUL), or an empty text when it can.
std::string meetingIdProblem(std::string_view id);

// The archive file name of a channel: the start time in whole milliseconds
// (truncated), "-", the channel and ".pcm".
std::string archiveFileName(double started, std::string_view channel);

// Gives the host, through the session's `log`, the messages that feeding has
// noted as due. Run by the worker, so that feeding never calls host code. A
// `log` that fails on one of these warnings of ours does not end the worker:
// the warning and the failure go to standard error.
void tellDue(PyObject* self);

}  // namespace ferrow
