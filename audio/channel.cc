/*
 * Turns float samples into the archive's 16-bit form, finds the run of a channel's history that
 * may lead into a segment, splits a chunk into 1600-sample loudness blocks and serializes every
 * use of a voice detector.
 */
#include "audio/channel.h"

#include <algorithm>
#include <cmath>

namespace ferrow {

// Example: 0.5 gives 16383.5, truncated to 16383; -3 clips to -1 and gives -32767, so -32768 never
// occurs.
int16_t archiveSample(float sample) {
  if (std::isnan(sample)) return 0;
  float clipped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<int16_t>(clipped * 32767.0f);  // conversion truncates toward zero
}

LeadRange leadRange(int64_t start, int64_t received, int64_t held, int64_t lastEnd,
                    int64_t leadSamples) {
  int64_t begin = start - (received - held);  // negative once the first sample left the history
  // Example: start 1000, received 1500, held 800 (samples 700 to 1499), lastEnd 0, leadSamples
  // 300: begin is 300, earliest is 700, so the range is [0, 300).
  int64_t earliest = std::max(start - leadSamples, lastEnd);
  LeadRange range;
  range.to = std::clamp<int64_t>(begin, 0, held);
  range.from = std::clamp<int64_t>(begin - (start - earliest), 0, held);
  // When lastEnd lies past start, from comes out past to and the range is emptied here.
  if (range.from > range.to) range.from = range.to;
  return range;
}

std::vector<Loudness> loudnessBlocks(const float* samples, int64_t n, double t0, double rate,
                                     double threshold) {
  std::vector<Loudness> out;
  for (int64_t i = 0; i + kLoudnessBlock <= n; i += kLoudnessBlock) {
    double sum = 0;
    for (int64_t k = i; k < i + kLoudnessBlock; ++k) sum += double(samples[k]) * double(samples[k]);
    double rms = std::sqrt(sum / double(kLoudnessBlock));
    out.push_back({t0 + double(i) / rate, rms > threshold});
  }
  return out;
}

void GuardedDetector::accept(const float* samples, int64_t n, int64_t window) {
  pallix::MutexLock lock(mu_);
  for (int64_t i = 0; i + window <= n; i += window)
    detector_->accept(samples + i, static_cast<int32_t>(window));
}

std::optional<VadSegment> GuardedDetector::take() {
  pallix::MutexLock lock(mu_);
  // Looking, reading and popping under one lock keeps each segment from being taken twice.
  if (detector_->empty()) return std::nullopt;
  VadSegment segment = detector_->front();
  detector_->pop();
  return segment;
}

void GuardedDetector::flush() {
  pallix::MutexLock lock(mu_);
  detector_->flush();
}

}  // namespace ferrow
