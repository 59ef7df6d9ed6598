// Voice-activity detection through the sherpa-onnx C library, loaded at run
// time with dlopen so that importing the module works on a machine without it.
// No header ships with the library: the few structs it takes are declared here
// from its 2.0.3 layout and always zero-filled, so every member we leave alone
// takes the library's own default (the silero window of 512 samples among
// them). Nothing here touches Python; callers release the GIL around it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace ferrow {

// The library's C structs, member for member.
struct SherpaSileroVadConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

struct SherpaVadConfig {
  SherpaSileroVadConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  SherpaSileroVadConfig ten_vad;  // same layout as silero_vad
};

struct SherpaSpeechSegment {
  int32_t start;
  float* samples;
  int32_t n;
};

// The library's default window_size for the silero model, used when the
// configuration leaves it at 0 (we never set it).
inline constexpr int kSileroWindow = 512;

// The settings a meeting channel's detector is made with; every other member of
// the configuration keeps the library's default.
struct VadSettings {
  std::string model;  // path of the silero model
  int sample_rate = 16000;
  float min_silence_duration = 0.6f;
  float min_speech_duration = 0.3f;
  float max_speech_duration = 20.0f;
  float buffer_size_in_seconds = 120.0f;
};

// The zero-filled configuration with `settings` applied. `settings.model` must
// outlive the returned struct (it points into it).
SherpaVadConfig vadConfig(const VadSettings& settings);

// The loaded library: one per path for the life of the process (it is never
// unloaded: onnxruntime keeps threads and static state).
class VadLibrary;

// The path the library is loaded from: FERROW_SHERPA_ONNX_LIB when set and not
// empty, else the library's file name for the dynamic loader to find.
std::string vadLibraryPath();

// Loads (once) the library at `path` and resolves the functions we use.
pallix::Result<const VadLibrary*> loadVadLibrary(const std::string& path);

// A finished speech segment: its first sample's number in the channel's
// numbering and its samples.
struct VadSegment {
  int64_t start = 0;
  std::vector<float> samples;
};

// One channel's detector. Not thread-safe: the session guards each with a
// mutex of its own.
class VoiceDetector {
 public:
  static pallix::Result<std::unique_ptr<VoiceDetector>> create(const VadLibrary& lib,
                                                               const VadSettings& settings);
  ~VoiceDetector();
  VoiceDetector(const VoiceDetector&) = delete;
  VoiceDetector& operator=(const VoiceDetector&) = delete;

  void accept(const float* samples, int32_t n);
  bool empty() const;
  VadSegment front() const;  // only when !empty()
  void pop();
  void flush();

 private:
  VoiceDetector(const VadLibrary& lib, void* handle) : lib_(lib), handle_(handle) {}
  const VadLibrary& lib_;
  void* handle_;
};

}  // namespace ferrow
