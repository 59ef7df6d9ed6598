#include "audio/channel.h"

#include "audio/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace ferrow {

using pallix::Error;
using pallix::Result;

namespace {

constexpr size_t kArchiveBuffer = 64 * 1024;

Error ioError(const std::string& what, const std::string& path, int err) {
  return Error(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

int16_t archiveSample(float sample) {
  if (std::isnan(sample)) return 0;
  float clipped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<int16_t>(clipped * 32767.0f);  // conversion truncates toward zero
}

LeadRange leadRange(int64_t start, int64_t received, int64_t held, int64_t lastEnd, int64_t leadSamples) {
  int64_t begin = start - (received - held);  // negative once the first sample left the history
  int64_t earliest = std::max(start - leadSamples, lastEnd);
  LeadRange range;
  range.to = std::clamp<int64_t>(begin, 0, held);
  range.from = std::clamp<int64_t>(begin - (start - earliest), 0, held);
  if (range.from > range.to) range.from = range.to;
  return range;
}

std::vector<Loudness> loudnessBlocks(const float* samples, int64_t n, double t0, double rate, double threshold) {
  std::vector<Loudness> out;
  for (int64_t i = 0; i + kLoudnessBlock <= n; i += kLoudnessBlock) {
    double sum = 0;
    for (int64_t k = i; k < i + kLoudnessBlock; ++k) sum += double(samples[k]) * double(samples[k]);
    double rms = std::sqrt(sum / double(kLoudnessBlock));
    out.push_back({t0 + double(i) / rate, rms > threshold});
  }
  return out;
}

void History::setCapacity(int64_t capacity) {
  capacity = std::max<int64_t>(capacity, 0);
  if (capacity == capacity_) return;
  int64_t keep = std::min(size_, capacity);
  std::vector<float> ring;
  ring.reserve(size_t(capacity));
  copy(size_ - keep, size_, ring);
  ring.resize(size_t(capacity));
  ring_ = std::move(ring);
  capacity_ = capacity;
  head_ = 0;
  size_ = keep;
}

void History::append(const float* samples, int64_t n) {
  if (capacity_ == 0) return;
  if (n >= capacity_) {  // only the chunk's tail stays
    std::copy(samples + (n - capacity_), samples + n, ring_.begin());
    head_ = 0;
    size_ = capacity_;
    return;
  }
  int64_t tail = (head_ + size_) % capacity_;
  int64_t first = std::min(n, capacity_ - tail);
  std::copy(samples, samples + first, ring_.begin() + tail);
  std::copy(samples + first, samples + n, ring_.begin());
  int64_t overflow = std::max<int64_t>(0, size_ + n - capacity_);
  head_ = (head_ + overflow) % capacity_;
  size_ = std::min(size_ + n, capacity_);
}

void History::copy(int64_t from, int64_t to, std::vector<float>& out) const {
  from = std::clamp<int64_t>(from, 0, size_);
  to = std::clamp<int64_t>(to, from, size_);
  out.reserve(out.size() + size_t(to - from));
  for (int64_t i = from; i < to;) {
    int64_t at = (head_ + i) % capacity_;
    int64_t run = std::min(to - i, capacity_ - at);
    out.insert(out.end(), ring_.begin() + at, ring_.begin() + at + run);
    i += run;
  }
}

Result<ArchiveFile> ArchiveFile::open(const std::string& path, int& err) {
  int fd = openPrivate(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  err = fd < 0 ? errno : 0;
  if (fd < 0) return ioError("the archive file could not be opened:", path, err);
  return ArchiveFile(fd, path);
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), buffer_(std::move(other.buffer_)) {}

ArchiveFile& ArchiveFile::operator=(ArchiveFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

ArchiveFile::~ArchiveFile() { close(); }

Error ArchiveFile::write(const float* samples, int64_t n) {
  if (closed()) return Error("write to closed file");
  // The chunk is converted into its place in one go, not appended byte by byte.
  const size_t at = buffer_.size();
  buffer_.resize(at + static_cast<size_t>(n) * 2);
  char* out = buffer_.data() + at;
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(archiveSample(samples[i]));
    *out++ = char(v & 0xff);  // little-endian whatever the host
    *out++ = char(v >> 8);
  }
  if (buffer_.size() >= kArchiveBuffer) return flush();
  return Error();
}

Error ArchiveFile::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int err = errno;
      buffer_.erase(buffer_.begin(), buffer_.begin() + long(done));
      return ioError("the archive file could not be written:", path_, err);
    }
    done += size_t(w);
  }
  buffer_.clear();
  return Error();
}

Error ArchiveFile::close() {
  if (closed()) return Error();
  Error flushed = flush();
  // No retry on EINTR: the descriptor is gone either way.
  int rc = ::close(std::exchange(fd_, -1));
  if (flushed) return flushed;
  if (rc < 0) return ioError("the archive file could not be closed:", path_, errno);
  return Error();
}

void Channel::attach(ArchiveFile file) {
  std::lock_guard lock(mu_);
  file_ = std::make_unique<ArchiveFile>(std::move(file));
}

void Channel::detectLocked(const float* samples, int64_t n) {
  // Whole windows only; the rest waits for the next chunk.
  int64_t i = 0;
  if (!pending_.empty()) {
    int64_t need = std::min<int64_t>(window_ - int64_t(pending_.size()), n);
    pending_.insert(pending_.end(), samples, samples + need);
    i = need;
    if (int64_t(pending_.size()) < window_) return;
    detector_->accept(pending_.data(), window_);
    pending_.clear();
  }
  for (; i + window_ <= n; i += window_) detector_->accept(samples + i, window_);
  pending_.assign(samples + i, samples + n);
}

FeedOutcome Channel::feed(const float* samples, int64_t n, double started, const FeedConstants& constants) {
  std::lock_guard lock(mu_);
  FeedOutcome out;
  Error written = file_ ? file_->write(samples, n) : Error("write to closed file");
  if (written) {
    out.status = file_ && !file_->closed() ? FeedOutcome::Status::io : FeedOutcome::Status::closed;
    out.message = written.message();
    return out;
  }
  history_.setCapacity(constants.kept);
  history_.append(samples, n);
  detectLocked(samples, n);
  double t0 = started + double(received_) / constants.rate;
  received_ += n;
  if (measureLoudness_) out.loudness = loudnessBlocks(samples, n, t0, constants.rate, constants.callSoundingRms);
  return out;
}

std::vector<Phrase> Channel::drain(double started, const FeedConstants& constants) {
  std::lock_guard lock(mu_);
  std::vector<Phrase> out;
  while (!detector_->empty()) {
    VadSegment seg = detector_->front();
    LeadRange lead = leadRange(seg.start, received_, history_.size(), lastEnd_, constants.leadSamples);
    lastEnd_ = seg.start + int64_t(seg.samples.size());
    Phrase phrase;
    int64_t leadLength = lead.to - lead.from;
    phrase.start = started + double(seg.start) / constants.rate - double(leadLength) / constants.rate;
    history_.copy(lead.from, lead.to, phrase.samples);
    phrase.samples.insert(phrase.samples.end(), seg.samples.begin(), seg.samples.end());
    out.push_back(std::move(phrase));
    detector_->pop();
  }
  return out;
}

void Channel::flush() {
  std::lock_guard lock(mu_);
  detector_->flush();
}

Error Channel::close() {
  std::lock_guard lock(mu_);
  return file_ ? file_->close() : Error();
}

Channel::View Channel::view() const {
  std::lock_guard lock(mu_);
  View v;
  v.pending = pending_;
  v.received = received_;
  history_.copy(0, history_.size(), v.kept);
  v.lastEnd = lastEnd_;
  if (file_) v.file = file_->path();
  return v;
}

}  // namespace ferrow
