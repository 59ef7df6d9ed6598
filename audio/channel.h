// The native side of a meeting channel, free of Python: the archive's sample
// format, the arithmetic that turns finished segments into phrases with a
// lead-in and call audio into loudness entries, and the voice detector, which
// the session uses with the GIL released. The channel's state itself (archive
// file, history, pending samples, counters) lives in the session's attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/vad.h"
#include "common/mutex.h"

namespace ferrow {

// A float sample as the archive stores it: clipped to [-1, 1], scaled by 32767
// in single precision and truncated toward zero; NaN becomes 0.
int16_t archiveSample(float sample);

// The run [from, to) of the history that precedes a segment starting at sample
// `start` of a channel that has `received` samples of which the history holds
// the last `held`, when the previous segment ended at `lastEnd` and at most
// `leadSamples` may be taken. Empty (from == to) when nothing may be taken.
struct LeadRange {
  int64_t from = 0;
  int64_t to = 0;
};
LeadRange leadRange(int64_t start, int64_t received, int64_t held, int64_t lastEnd,
                    int64_t leadSamples);

// A loudness entry: the time of a 0.1-second block's first sample and whether
// its root mean square is above the threshold.
struct Loudness {
  double time = 0;
  bool loud = false;
};
inline constexpr int64_t kLoudnessBlock = 1600;
// The entries of one chunk: blocks from its first sample on; the last
// (n mod 1600) samples belong to no block.
std::vector<Loudness> loudnessBlocks(const float* samples, int64_t n, double t0, double rate,
                                     double threshold);

// A channel's voice detector behind a mutex of its own: `finish` takes no
// lock of the session, so a feed and a finish on two threads must not use the
// detector at once. Callers release the GIL around every call.
class GuardedDetector {
 public:
  explicit GuardedDetector(std::unique_ptr<VoiceDetector> detector)
      : detector_(std::move(detector)) {}

  // Gives the detector `n` samples, `window` at a time; `n` is a multiple of
  // `window`.
  void accept(const float* samples, int64_t n, int64_t window) EXCLUDES(mu_);
  // Takes the oldest finished segment, when there is one: read and dropped
  // at once, so that two threads draining never both take the same one.
  std::optional<VadSegment> take() EXCLUDES(mu_);
  // Ends the input, so that speech in progress becomes a finished segment.
  void flush() EXCLUDES(mu_);

 private:
  pallix::Mutex mu_;
  const std::unique_ptr<VoiceDetector> detector_ PT_GUARDED_BY(mu_);
};

}  // namespace ferrow
