// A scripted stand-in for the sherpa-onnx voice-activity C API, for tests that
// need exact segment numbers. The "model" path names a script, one line each:
//   segment START LENGTH READY   a segment of LENGTH samples from START becomes
//                                finished once READY samples have been accepted
//   flush START LENGTH           a segment that only flush finishes
//   delay_us N                   every call lingers N microseconds (widens races)
// Segment samples are the samples actually accepted. A few exported fake_vad_
// functions let a test read what the detector saw, through ctypes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SileroConfig {
  const char* model;
  float threshold, min_silence_duration, min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};
struct VadConfig {
  SileroConfig silero_vad;
  int32_t sample_rate, num_threads;
  const char* provider;
  int32_t debug;
  SileroConfig ten_vad;
};
struct Segment {
  int32_t start;
  float* samples;
  int32_t n;
};

struct Planned {
  int64_t start, length, ready;
  bool onFlush;
};

struct Detector {
  std::vector<Planned> plan;
  std::deque<Planned> finished;
  std::vector<float> heard;
  bool flushed = false;
  int delayUs = 0;
  std::atomic<int> inside{0};
};

std::mutex statsMu;
std::string lastConfig;
std::atomic<long> oddAccepts{0};
std::atomic<long> overlaps{0};

// Counts calls that find another call already inside the same detector.
class Visit {
 public:
  explicit Visit(Detector* d) : d_(d) {
    if (d_->inside.fetch_add(1) > 0) ++overlaps;
    if (d_->delayUs) std::this_thread::sleep_for(std::chrono::microseconds(d_->delayUs));
  }
  ~Visit() { d_->inside.fetch_sub(1); }

 private:
  Detector* d_;
};

void release(Detector* d) {
  for (auto it = d->plan.begin(); it != d->plan.end();) {
    bool due = it->onFlush ? d->flushed : int64_t(d->heard.size()) >= it->ready;
    if (due) {
      d->finished.push_back(*it);
      it = d->plan.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* SherpaOnnxCreateVoiceActivityDetector(
    const VadConfig* c, float buffer) {
  std::ifstream script(c->silero_vad.model ? c->silero_vad.model : "");
  if (!script) return nullptr;
  auto* d = new Detector;
  std::string word;
  while (script >> word) {
    if (word == "segment") {
      Planned p{0, 0, 0, false};
      script >> p.start >> p.length >> p.ready;
      d->plan.push_back(p);
    } else if (word == "flush") {
      Planned p{0, 0, 0, true};
      script >> p.start >> p.length;
      d->plan.push_back(p);
    } else if (word == "delay_us") {
      script >> d->delayUs;
    }
  }
  std::ostringstream text;
  text << "model=" << c->silero_vad.model << " threshold=" << c->silero_vad.threshold
       << " min_silence=" << c->silero_vad.min_silence_duration
       << " min_speech=" << c->silero_vad.min_speech_duration
       << " window=" << c->silero_vad.window_size
       << " max_speech=" << c->silero_vad.max_speech_duration << " sample_rate=" << c->sample_rate
       << " num_threads=" << c->num_threads
       << " provider=" << (c->provider ? c->provider : "(null)") << " debug=" << c->debug
       << " ten_vad=" << (c->ten_vad.model ? c->ten_vad.model : "(null)") << " buffer=" << buffer;
  std::lock_guard lock(statsMu);
  lastConfig = text.str();
  return d;
}

__attribute__((visibility("default"))) void SherpaOnnxDestroyVoiceActivityDetector(void* p) {
  delete static_cast<Detector*>(p);
}

__attribute__((visibility("default"))) void SherpaOnnxVoiceActivityDetectorAcceptWaveform(
    void* p, const float* s, int32_t n) {
  auto* d = static_cast<Detector*>(p);
  Visit visit(d);
  if (n != 512) ++oddAccepts;
  d->heard.insert(d->heard.end(), s, s + n);
  release(d);
}

__attribute__((visibility("default"))) int32_t SherpaOnnxVoiceActivityDetectorEmpty(void* p) {
  auto* d = static_cast<Detector*>(p);
  Visit visit(d);
  return d->finished.empty() ? 1 : 0;
}

__attribute__((visibility("default"))) const Segment* SherpaOnnxVoiceActivityDetectorFront(
    void* p) {
  auto* d = static_cast<Detector*>(p);
  Visit visit(d);
  const Planned& f = d->finished.front();
  int64_t end = std::min<int64_t>(f.start + f.length, int64_t(d->heard.size()));
  auto* seg = new Segment{int32_t(f.start), nullptr, int32_t(std::max<int64_t>(0, end - f.start))};
  seg->samples = new float[size_t(seg->n) + 1];
  if (seg->n > 0)
    std::memcpy(seg->samples, d->heard.data() + f.start, size_t(seg->n) * sizeof(float));
  return seg;
}

__attribute__((visibility("default"))) void SherpaOnnxDestroySpeechSegment(const Segment* seg) {
  delete[] seg->samples;
  delete seg;
}

__attribute__((visibility("default"))) void SherpaOnnxVoiceActivityDetectorPop(void* p) {
  auto* d = static_cast<Detector*>(p);
  Visit visit(d);
  d->finished.pop_front();
}

__attribute__((visibility("default"))) void SherpaOnnxVoiceActivityDetectorFlush(void* p) {
  auto* d = static_cast<Detector*>(p);
  Visit visit(d);
  d->flushed = true;
  release(d);
}

// For the tests, through ctypes.
__attribute__((visibility("default"))) int fake_vad_last_config(char* out, int size) {
  std::lock_guard lock(statsMu);
  std::snprintf(out, size_t(size), "%s", lastConfig.c_str());
  return int(lastConfig.size());
}
__attribute__((visibility("default"))) long fake_vad_odd_accepts() { return oddAccepts; }
__attribute__((visibility("default"))) long fake_vad_overlaps() { return overlaps; }
__attribute__((visibility("default"))) void fake_vad_reset() {
  oddAccepts = 0;
  overlaps = 0;
}

}  // extern "C"
