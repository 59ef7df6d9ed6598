// One meeting channel's recording state, free of Python so that a session can
// run it with the GIL released: the PCM archive file, the one-minute history,
// the samples waiting for a whole detector window, the detector, the sample
// counters, and the arithmetic that turns finished segments into phrases with
// a lead-in and call audio into loudness entries. Each Channel has one mutex;
// a feed and a finish on other threads therefore never use a detector, the
// history or the archive file at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/vad.h"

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
LeadRange leadRange(int64_t start, int64_t received, int64_t held, int64_t lastEnd, int64_t leadSamples);

// A loudness entry: the time of a 0.1-second block's first sample and whether
// its root mean square is above the threshold.
struct Loudness {
  double time = 0;
  bool loud = false;
};
inline constexpr int64_t kLoudnessBlock = 1600;
// The entries of one chunk: blocks from its first sample on; the last
// (n mod 1600) samples belong to no block.
std::vector<Loudness> loudnessBlocks(const float* samples, int64_t n, double t0, double rate, double threshold);

// The latest samples of a channel, at most `capacity` of them. The capacity
// follows KEPT, which a host may rebind between chunks.
class History {
 public:
  void setCapacity(int64_t capacity);
  void append(const float* samples, int64_t n);
  int64_t size() const { return size_; }
  // Copies the held samples [from, to) (0 = oldest) onto the end of `out`.
  void copy(int64_t from, int64_t to, std::vector<float>& out) const;

 private:
  std::vector<float> ring_;  // capacity_ slots; the oldest sample at head_
  int64_t capacity_ = 0;
  int64_t head_ = 0;
  int64_t size_ = 0;
};

// An archive file open for appending, with its own write buffer. Move-only;
// closes on destruction.
class ArchiveFile {
 public:
  // On failure `err` holds the errno of the open.
  static pallix::Result<ArchiveFile> open(const std::string& path, int& err);
  ArchiveFile(ArchiveFile&& other) noexcept;
  ArchiveFile& operator=(ArchiveFile&& other) noexcept;
  ~ArchiveFile();

  bool closed() const { return fd_ < 0; }
  const std::string& path() const { return path_; }
  pallix::Error write(const float* samples, int64_t n);
  // Flushes and closes; closing a closed file does nothing.
  pallix::Error close();

 private:
  explicit ArchiveFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  pallix::Error flush();
  int fd_ = -1;
  std::string path_;
  std::vector<char> buffer_;
};

// A phrase cut from a finished segment: the time of its first sample (lead-in
// included) and its samples.
struct Phrase {
  double start = 0;
  std::vector<float> samples;
};

// The module constants one feed or drain reads, looked up by the caller at the
// moment of use.
struct FeedConstants {
  double rate = 16000;
  int64_t kept = 960000;
  double callSoundingRms = 0.01;
  int64_t leadSamples = 16000;  // the whole part of LEAD_IN x RATE
};

// What one feed produced.
struct FeedOutcome {
  enum class Status { ok, closed, io } status = Status::ok;
  std::string message;             // for closed and io
  std::vector<Loudness> loudness;  // only for the system channel
};

class Channel {
 public:
  Channel(std::unique_ptr<VoiceDetector> detector, int window, bool measureLoudness)
      : detector_(std::move(detector)), window_(window), measureLoudness_(measureLoudness) {}

  // The archive file is opened after every detector exists.
  void attach(ArchiveFile file);

  // Archives, keeps, detects, counts and measures (system channel) one chunk,
  // in that order; draining is the caller's next step.
  FeedOutcome feed(const float* samples, int64_t n, double started, const FeedConstants& constants);
  // The phrases of the segments the detector has finished, in order.
  std::vector<Phrase> drain(double started, const FeedConstants& constants);
  // Ends the detector's input, so that speech in progress becomes a segment.
  void flush();
  pallix::Error close();

  // A copy of the state a host may look at: the samples waiting for a whole
  // detector window, the samples fed so far, the history, the end of the
  // last segment queued, and the archive file's path (empty before attach).
  struct View {
    std::vector<float> pending;
    int64_t received = 0;
    std::vector<float> kept;
    int64_t lastEnd = 0;
    std::string file;
  };
  View view() const;

 private:
  void detectLocked(const float* samples, int64_t n);

  mutable std::mutex mu_;  // guards everything below
  std::unique_ptr<VoiceDetector> detector_;
  const int window_;
  const bool measureLoudness_;
  std::unique_ptr<ArchiveFile> file_;
  History history_;
  std::vector<float> pending_;
  int64_t received_ = 0;
  int64_t lastEnd_ = 0;
};

}  // namespace ferrow
