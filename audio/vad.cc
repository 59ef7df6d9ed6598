/*
 * Binds the sherpa-onnx voice-activity detector at run time. loadVadLibrary opens a shared library
 * once per path, resolves its C functions into a VadLibrary table, and keeps that table in a
 * process-wide map for good. VoiceDetector::create builds a detector from the table and a
 * zero-filled configuration. Each detector forwards accept, empty, front, pop and flush through
 * its handle, and holds its table by reference, which stays valid because map entries are never
 * removed.
 */
#include "audio/vad.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace ferrow {

using pallix::Error;
using pallix::Result;

// A table of the library's functions, each null until resolveAll fills it; a table that
// loadVadLibrary hands out has every one set.
class VadLibrary {
 public:
  using Create = void* (*)(const SherpaVadConfig*, float);
  using Destroy = void (*)(void*);
  using Accept = void (*)(void*, const float*, int32_t);
  using Empty = int32_t (*)(void*);
  using Front = const SherpaSpeechSegment* (*)(void*);
  using Pop = void (*)(void*);
  using Flush = void (*)(void*);
  using DestroySegment = void (*)(const SherpaSpeechSegment*);

  Create create = nullptr;
  Destroy destroy = nullptr;
  Accept accept = nullptr;
  Empty empty = nullptr;
  Front front = nullptr;
  Pop pop = nullptr;
  Flush flush = nullptr;
  DestroySegment destroySegment = nullptr;
};

namespace {

// Looks the functions up in order; the fault names the first one missing.
Result<VadLibrary> resolveAll(void* handle) {
  VadLibrary lib;
  const char* missing = nullptr;
  auto need = [&]<class F>(const char* name, F& out) {
    if (missing) return;
    // dlsym answers null for a symbol the library lacks; the cast takes each field's own pointer
    // type from F.
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (!out) missing = name;
  };
  need("SherpaOnnxCreateVoiceActivityDetector", lib.create);
  need("SherpaOnnxDestroyVoiceActivityDetector", lib.destroy);
  need("SherpaOnnxVoiceActivityDetectorAcceptWaveform", lib.accept);
  need("SherpaOnnxVoiceActivityDetectorEmpty", lib.empty);
  need("SherpaOnnxVoiceActivityDetectorFront", lib.front);
  need("SherpaOnnxVoiceActivityDetectorPop", lib.pop);
  need("SherpaOnnxVoiceActivityDetectorFlush", lib.flush);
  need("SherpaOnnxDestroySpeechSegment", lib.destroySegment);
  if (missing) return Error(std::string("the sherpa-onnx library lacks ") + missing);
  return lib;
}

}  // namespace

SherpaVadConfig vadConfig(const VadSettings& settings) {
  SherpaVadConfig config{};  // zero-filled: the library's defaults
  config.silero_vad.model = settings.model.c_str();
  config.silero_vad.min_silence_duration = settings.min_silence_duration;
  config.silero_vad.min_speech_duration = settings.min_speech_duration;
  config.silero_vad.max_speech_duration = settings.max_speech_duration;
  config.sample_rate = settings.sample_rate;
  return config;
}

std::string vadLibraryPath() {
  const char* env = std::getenv("FERROW_SHERPA_ONNX_LIB");
  // An empty variable counts as unset, so the bare file name goes to the dynamic loader's search.
  if (env && *env) return env;
  return "libsherpa-onnx-c-api.so";
}

Result<const VadLibrary*> loadVadLibrary(const std::string& path) {
  static std::mutex mu;
  // The map is never freed, so the tables outlive static destruction, and pointers handed out stay
  // valid because std::map does not move its nodes when it inserts.
  static std::map<std::string, VadLibrary>* loaded = new std::map<std::string, VadLibrary>;
  std::lock_guard lock(mu);
  if (auto it = loaded->find(path); it != loaded->end()) return &it->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    // dlerror may answer null; the path goes into the message then.
    return Error("sherpa-onnx could not be loaded: " + std::string(why ? why : path));
  }
  Result<VadLibrary> lib = resolveAll(handle);
  if (!lib.ok()) {
    // A library that lacks a function is closed and not recorded, so a later call with the same
    // path tries again.
    dlclose(handle);
    return lib.error();
  }
  return &loaded->emplace(path, std::move(lib).value()).first->second;
}

Result<std::unique_ptr<VoiceDetector>> VoiceDetector::create(const VadLibrary& lib,
                                                             const VadSettings& settings) {
  SherpaVadConfig config = vadConfig(settings);
  void* handle = lib.create(&config, settings.buffer_size_in_seconds);
  if (!handle) return Error("the voice-activity detector could not be made from " + settings.model);
  return std::unique_ptr<VoiceDetector>(new VoiceDetector(lib, handle));
}

// Copying is deleted, so each handle has one owner and is destroyed once.
VoiceDetector::~VoiceDetector() { lib_.destroy(handle_); }

void VoiceDetector::accept(const float* samples, int32_t n) { lib_.accept(handle_, samples, n); }

bool VoiceDetector::empty() const { return lib_.empty(handle_) != 0; }

VadSegment VoiceDetector::front() const {
  const SherpaSpeechSegment* seg = lib_.front(handle_);
  VadSegment out;
  if (!seg) return out;
  out.start = seg->start;
  // The samples are copied out before the segment is destroyed, so the VadSegment owns its data; a
  // null segment yields start 0 and no samples, and the 32-bit start widens to 64 bits.
  if (seg->samples && seg->n > 0) out.samples.assign(seg->samples, seg->samples + seg->n);
  lib_.destroySegment(seg);
  return out;
}

void VoiceDetector::pop() { lib_.pop(handle_); }

void VoiceDetector::flush() { lib_.flush(handle_); }

}  // namespace ferrow
