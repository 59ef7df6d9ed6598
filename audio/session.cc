#include "audio/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "audio/archive.h"
#include "audio/arrays.h"
#include "audio/channel.h"
#include "audio/classes.h"
#include "audio/kept.h"
#include "audio/phrase.h"
#include "audio/vad.h"

namespace ferrow {

std::string meetingIdProblem(std::string_view id) {
  if (id.empty()) return "meeting_id must not be empty";
  if (id == "." || id == "..") return "meeting_id must not be \".\" or \"..\"";
  if (id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return "meeting_id must not hold \"/\", \"\\\" or NUL";
  return "";
}

std::string archiveFileName(double started, std::string_view channel) {
  return fmt::format("{}-{}.pcm", static_cast<long long>(std::trunc(started * 1000.0)), channel);
}

namespace {

using py::Ref;

// The channels, in the order every per-channel step visits them.
constexpr const char* kChannels[] = {"mic", "system"};
constexpr const char* kCapsule = "ferrow_audio.Session.channel";
// Latest loudness entries kept of the call channel.
constexpr Py_ssize_t kLoudnessKept = 600;

// ---- what stays native of a channel, held in `vads` as a capsule ----

// The channel's detector, the bookkeeping behind its published history, and
// what the session knows of call audio chunks that loudness blocks cannot
// cover whole: the size of the last chunk when it was one, whether the host
// has been told, and the message the worker is yet to give. The last three
// are used only while holding the GIL.
struct ChannelNative {
  explicit ChannelNative(std::unique_ptr<VoiceDetector> detector) : detector(std::move(detector)) {}
  GuardedDetector detector;
  KeptHistory kept;
  size_t unmeasuredChunk = 0;
  bool toldUnmeasured = false;
  std::string dueMessage;
};

Ref channelCapsule(std::unique_ptr<ChannelNative> channel) {
  Ref capsule = Ref::checked(PyCapsule_New(channel.get(), kCapsule, [](PyObject* capsule) {
    delete static_cast<ChannelNative*>(PyCapsule_GetPointer(capsule, kCapsule));
  }));
  channel.release();
  return capsule;
}

// The native side of the channel named `name` (KeyError for any other name)
// and the capsule that keeps it alive while it is used without the GIL.
struct ChannelRef {
  Ref capsule;
  ChannelNative* channel;
};
ChannelRef channelOf(PyObject* self, PyObject* name) {
  Ref capsule = Ref::checked(PyObject_GetItem(py::getAttr(self, "vads").get(), name));
  auto* channel = static_cast<ChannelNative*>(PyCapsule_GetPointer(capsule.get(), kCapsule));
  if (channel == nullptr) throw py::Error{};
  return {std::move(capsule), channel};
}

// self.<field>[channel]
Ref fieldOf(PyObject* self, const char* field, PyObject* channel) {
  return Ref::checked(PyObject_GetItem(py::getAttr(self, field).get(), channel));
}
void setFieldOf(PyObject* self, const char* field, PyObject* channel, PyObject* value) {
  py::check(PyObject_SetItem(py::getAttr(self, field).get(), channel, value));
}

// {"mic": make(), "system": make()}
template <class Make>
Ref perChannel(Make make) {
  Ref out = Ref::checked(PyDict_New());
  for (const char* name : kChannels)
    py::check(PyDict_SetItemString(out.get(), name, make(name).get()));
  return out;
}

// The whole part of LEAD_IN x RATE, as they stand now.
int64_t leadSamples(PyObject* module) {
  double rate = py::toDouble(global(module, "RATE").get());
  return static_cast<int64_t>(std::trunc(py::toDouble(global(module, "LEAD_IN").get()) * rate));
}

// ---- construction ----

std::string checkedMeetingId(PyObject* id) {
  if (!PyUnicode_Check(id)) py::raise(PyExc_TypeError, "meeting_id must be text");
  std::string text = py::utf8(id);
  if (std::string problem = meetingIdProblem(text); !problem.empty())
    py::raise(PyExc_ValueError, problem);
  return text;
}

// sherpa-onnx stands for the library the detectors come from.
const VadLibrary& importSherpa() {
  pallix::Result<const VadLibrary*> lib = [] {
    py::WithoutGil unlocked;
    return loadVadLibrary(vadLibraryPath());
  }();
  if (!lib.ok()) py::raise(PyExc_ImportError, lib.error().message());
  return **lib;
}

void makeDetectors(PyObject* self, PyObject* module, const VadLibrary& lib) {
  VadSettings settings;
  settings.model = py::strOf(global(module, "VAD_MODEL").get());
  settings.sample_rate = static_cast<int>(py::toLong(global(module, "RATE").get()));
  // The library reports a missing model by returning no detector; say which file.
  if (!std::filesystem::is_regular_file(settings.model))
    py::raise(PyExc_RuntimeError, "the voice-activity model is missing: " + settings.model);
  Ref vads = perChannel([&](const char*) {
    pallix::Result<std::unique_ptr<VoiceDetector>> detector = [&] {
      py::WithoutGil unlocked;
      return VoiceDetector::create(lib, settings);
    }();
    if (!detector.ok()) py::raise(PyExc_RuntimeError, detector.error().message());
    return channelCapsule(std::make_unique<ChannelNative>(std::move(detector).value()));
  });
  py::setAttr(self, "vads", vads.get());
  py::setAttr(self, "pending",
              perChannel([&](const char*) { return newFloats(module, 0).array; }).get());
  py::setAttr(self, "window", py::integer(kSileroWindow).get());
}

// The opener of the archive files: new ones are made private.
PyObject* openArchiveFile(PyObject*, PyObject* args) {
  return py::entry([&] {
    const char* path = nullptr;
    int flags = 0;
    if (!PyArg_ParseTuple(args, "si:opener", &path, &flags)) throw py::Error{};
    int fd = openPrivate(path, flags);
    if (fd < 0) {
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
      throw py::Error{};
    }
    return py::integer(fd);
  });
}

PyMethodDef archiveOpener = {"opener", openArchiveFile, METH_VARARGS, nullptr};

void openArchive(PyObject* self, PyObject* module, PyObject* meetingId, double started) {
  Ref folder = Ref::checked(PyNumber_TrueDivide(
      py::call(global(module, "Path").get(), {global(module, "AUDIO").get()}).get(), meetingId));
  std::string base = py::strOf(folder.get());
  if (PathFailure failed = makePrivateFolders(base); failed.err != 0) {
    errno = failed.err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, failed.path.c_str());
    throw py::Error{};
  }
  Ref opener = Ref::checked(PyCFunction_New(&archiveOpener, nullptr));
  Ref open = builtin("open");
  py::setAttr(
      self, "files",
      perChannel([&](const char* name) {
        Ref path = py::text(base + "/" + archiveFileName(started, name));
        return py::call(open.get(), {path.get(), py::text("ab").get()}, {{"opener", opener.get()}});
      }).get());
}

// Room: Speaker 1..N; room while unenrolled: Me, Speaker 1..N-1; call: Speaker A...
Ref voiceNames(long count, bool firstIsMe, bool letters) {
  Ref names = Ref::checked(PyList_New(0));
  for (long i = 0; i < count; ++i) {
    Ref name;
    if (firstIsMe && i == 0)
      name = py::text("Me");
    else if (letters)
      name = Ref::checked(PyUnicode_FromFormat("Speaker %c", int('A' + i)));
    else
      name = Ref::checked(PyUnicode_FromFormat("Speaker %ld", firstIsMe ? i : i + 1));
    py::check(PyList_Append(names.get(), name.get()));
  }
  return names;
}

void makeVoiceTables(PyObject* self, PyObject* module) {
  long most = static_cast<long>(py::toLong(global(module, "MAX_SPEAKERS").get()));
  Ref voices = global(module, "Voices");
  py::setAttr(self, "room", py::call(voices.get(), {voiceNames(most, false, false).get()}).get());
  py::setAttr(self, "room_unenrolled",
              py::call(voices.get(), {voiceNames(most, true, false).get()}).get());
  py::setAttr(self, "call", py::call(voices.get(), {voiceNames(most, false, true).get()}).get());
}

void startWorker(PyObject* self, PyObject* module) {
  py::setAttr(self, "queue", py::callMethod(global(module, "queue").get(), "Queue").get());
  Ref threading = global(module, "threading");
  py::setAttr(self, "feeding", py::callMethod(threading.get(), "Lock").get());
  Ref worker = py::callMethod(threading.get(), "Thread", {},
                              {{"target", py::getAttr(self, "_work").get()}, {"daemon", Py_True}});
  py::setAttr(self, "worker", worker.get());
  py::callMethod(worker.get(), "start");
}

int init(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entryStatus([&] {
    static const char* names[] = {"meeting_id", "whisper", "on_lines", "context",
                                  "language",   "log",     nullptr};
    PyObject *meetingId, *whisper, *onLines, *context, *language, *log;
    py::parseArgs(args, kw, "OOOOOO:Session", names, &meetingId, &whisper, &onLines, &context,
                  &language, &log);
    checkedMeetingId(meetingId);  // it names a folder: refused before anything is made
    PyObject* module = moduleOf(self);
    const VadLibrary& lib = importSherpa();
    py::setAttr(self, "meeting_id", meetingId);
    py::setAttr(self, "whisper", whisper);
    py::setAttr(self, "on_lines", onLines);
    py::setAttr(self, "context", context);
    py::setAttr(self, "log", log);
    py::setAttr(self, "language", language);
    makeDetectors(self, module, lib);
    Ref started = py::callMethod(global(module, "time").get(), "time");
    py::setAttr(self, "started", started.get());
    openArchive(self, module, meetingId, py::toDouble(started.get()));
    py::setAttr(self, "received", perChannel([](const char*) { return py::integer(0); }).get());
    py::setAttr(self, "kept",
                perChannel([&](const char*) { return newFloats(module, 0).array; }).get());
    py::setAttr(self, "last_end", perChannel([](const char*) { return py::integer(0); }).get());
    makeVoiceTables(self, module);
    py::setAttr(self, "recent_call", Ref::checked(PyList_New(0)).get());
    py::setAttr(self, "call_loud", Ref::checked(PyList_New(0)).get());
    startWorker(self, module);
    Ref active = py::getAttr(global(module, "Session").get(), "active");
    py::check(PySet_Add(active.get(), meetingId));
  });
}

// ---- feeding ----

// `raw` read as little-endian float32; a length that is not a multiple of 4
// is refused as NumPy refuses it.
std::vector<float> decodeSamples(PyObject* raw) {
  Py_buffer view;
  py::check(PyObject_GetBuffer(raw, &view, PyBUF_SIMPLE));
  std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
  if (view.len % 4 != 0)
    py::raise(PyExc_ValueError, "buffer size must be a multiple of element size");
  std::vector<float> samples(static_cast<size_t>(view.len / 4));
  if (view.len > 0) std::memcpy(samples.data(), view.buf, static_cast<size_t>(view.len));
  if constexpr (std::endian::native == std::endian::big) {
    for (float& s : samples) {
      uint32_t bits;
      std::memcpy(&bits, &s, 4);
      bits = __builtin_bswap32(bits);
      std::memcpy(&s, &bits, 4);
    }
  }
  return samples;
}

// The archive's bytes of a chunk: each sample as a little-endian 16-bit
// integer, whatever the host's byte order.
Ref archiveBytes(const std::vector<float>& samples) {
  Ref bytes =
      Ref::checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(samples.size() * 2)));
  char* out = PyBytes_AS_STRING(bytes.get());
  for (float sample : samples) {
    const uint16_t v = static_cast<uint16_t>(archiveSample(sample));
    *out++ = char(v & 0xff);
    *out++ = char(v >> 8);
  }
  return bytes;
}

// The samples still pending and the chunk after them go to the detector a
// whole window at a time; what makes no whole window stays pending.
void detect(PyObject* self, PyObject* module, PyObject* channel, GuardedDetector& detector,
            const std::vector<float>& samples) {
  int64_t window = py::toLong(py::getAttr(self, "window").get());
  if (window <= 0) py::raise(PyExc_ValueError, "window must be a positive number of samples");
  std::vector<float> waiting;
  {
    FloatView pending(module, fieldOf(self, "pending", channel).get());
    waiting.reserve(static_cast<size_t>(pending.size()) + samples.size());
    waiting.assign(pending.data(), pending.data() + pending.size());
  }
  waiting.insert(waiting.end(), samples.begin(), samples.end());
  const int64_t size = static_cast<int64_t>(waiting.size());
  const int64_t whole = size / window * window;
  {
    py::WithoutGil unlocked;
    detector.accept(waiting.data(), whole, window);
  }
  setFieldOf(self, "pending", channel,
             floatsOf(module, waiting.data() + whole, size - whole).get());
}

// One loudness entry per whole block of a call-audio chunk, the list then cut
// to its latest entries.
void measureCall(PyObject* self, PyObject* module, const std::vector<float>& samples, double t0,
                 double rate) {
  std::vector<Loudness> entries =
      loudnessBlocks(samples.data(), static_cast<int64_t>(samples.size()), t0, rate,
                     py::toDouble(global(module, "CALL_SOUNDING_RMS").get()));
  Ref loud = py::getAttr(self, "call_loud");
  for (const Loudness& entry : entries) {
    Ref pair =
        Ref::checked(PyTuple_Pack(2, py::number(entry.time).get(), py::boolean(entry.loud).get()));
    py::check(PyList_Append(loud.get(), pair.get()));
  }
  // Replaced, never cut in place: a reader walking the old list keeps it whole.
  Py_ssize_t length = PyObject_Length(loud.get());
  if (length < 0) throw py::Error{};
  if (length > kLoudnessKept)
    py::setAttr(
        self, "call_loud",
        Ref::checked(PySequence_GetSlice(loud.get(), length - kLoudnessKept, length)).get());
}

// The samples of a call-audio chunk past its last whole loudness block are
// never measured, so a host whose chunks are not multiples of a block leaves
// part of the call unheard by the echo test (all of it, with chunks shorter
// than a block). The host is told once per session, when a chunk follows one
// that left samples unmeasured: the last chunk of a meeting may well be short.
// Feeding only notes the message; the worker gives it (tellDue), so that no
// host code runs on a feeding thread.
void noteUnmeasured(ChannelNative& channel, size_t n) {
  size_t before = std::exchange(channel.unmeasuredChunk, n % kLoudnessBlock == 0 ? 0 : n);
  if (before == 0 || channel.toldUnmeasured) return;
  channel.toldUnmeasured = true;
  channel.dueMessage = fmt::format(
      "! Ferrow measures the call's loudness only in whole blocks of {0} samples: system audio fed "
      "in chunks "
      "of {1} samples leaves some unmeasured, and echo is then missed; feed chunks that are "
      "multiples of {0} "
      "samples",
      kLoudnessBlock, before);
}

bool isSystem(PyObject* channel) {
  return PyUnicode_Check(channel) && PyUnicode_CompareWithASCIIString(channel, "system") == 0;
}

void feedChunk(PyObject* self, PyObject* channel, PyObject* raw) {
  std::vector<float> samples = decodeSamples(raw);
  const int64_t n = static_cast<int64_t>(samples.size());
  PyObject* module = moduleOf(self);
  // A channel other than the two fails here, with KeyError, before anything
  // is written.
  py::callMethod(fieldOf(self, "files", channel).get(), "write", {archiveBytes(samples).get()});
  ChannelRef ch = channelOf(self, channel);
  Ref kept = ch.channel->kept.append(module, fieldOf(self, "kept", channel).get(), samples.data(),
                                     n, py::toLong(global(module, "KEPT").get()));
  setFieldOf(self, "kept", channel, kept.get());
  detect(self, module, channel, ch.channel->detector, samples);
  Ref received = fieldOf(self, "received", channel);
  double rate = py::toDouble(global(module, "RATE").get());
  double t0 =
      py::toDouble(py::getAttr(self, "started").get()) + py::toDouble(received.get()) / rate;
  setFieldOf(self, "received", channel,
             Ref::checked(PyNumber_Add(received.get(), py::integer(n).get())).get());
  if (isSystem(channel)) {
    measureCall(self, module, samples, t0, rate);
    // Noted before the chunk's phrases are queued: the worker, taking them,
    // finds the message due.
    noteUnmeasured(*ch.channel, samples.size());
  }
  py::callMethod(self, "_drain", {channel});  // this channel only
}

// Runs `body` holding the host lock `lock`, released however `body` ends: a
// Python error, or a C++ one (out of memory) that `entry` turns into one.
// Left out of UBSan for its catch of a forced unwind, as `entry` is.
template <class Body>
__attribute__((no_sanitize("undefined"))) void holding(PyObject* lock, Body&& body) {
  py::callMethod(lock, "acquire");
  try {
    body();
  } catch (abi::__forced_unwind&) {
    throw;  // the interpreter is ending this thread: no Python call now
  } catch (...) {
    py::PendingError pending;  // the body's error wins over one of the release
    PyObject* released = PyObject_CallMethod(lock, "release", nullptr);
    Py_XDECREF(released);
    if (!released) PyErr_Clear();
    throw;
  }
  py::callMethod(lock, "release");
}

PyObject* feed(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"channel", "raw", nullptr};
    PyObject *channel, *raw;
    py::parseArgs(args, kw, "OO:feed", names, &channel, &raw);
    holding(py::getAttr(self, "feeding").get(), [&] {
      py::callMethod(self, "_feed", {channel, raw});
    });
    return py::none();
  });
}

PyObject* feedUnlocked(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"channel", "raw", nullptr};
    PyObject *channel, *raw;
    py::parseArgs(args, kw, "OO:_feed", names, &channel, &raw);
    feedChunk(self, channel, raw);
    return py::none();
  });
}

// A finished segment of the channel becomes a phrase item: the history just
// before it as lead-in (at most LEAD_IN, none from before the channel's
// previous phrase), then its samples.
void queueSegment(PyObject* self, PyObject* module, PyObject* channel, const VadSegment& segment) {
  Ref history = fieldOf(self, "kept", channel);
  FloatView held(module, history.get());
  int64_t received = py::toLong(fieldOf(self, "received", channel).get());
  int64_t lastEnd = py::toLong(fieldOf(self, "last_end", channel).get());
  LeadRange lead = leadRange(segment.start, received, held.size(), lastEnd, leadSamples(module));
  const int64_t length = static_cast<int64_t>(segment.samples.size());
  setFieldOf(self, "last_end", channel, py::integer(segment.start + length).get());
  const int64_t leadLength = lead.to - lead.from;
  NewFloats phrase = newFloats(module, leadLength + length);
  std::copy(held.data() + lead.from, held.data() + lead.to, phrase.data);
  std::copy(segment.samples.begin(), segment.samples.end(), phrase.data + leadLength);
  double rate = py::toDouble(global(module, "RATE").get());
  double start = py::toDouble(py::getAttr(self, "started").get()) + double(segment.start) / rate -
                 double(leadLength) / rate;
  // Once the worker has ended nobody takes the items, and a long meeting
  // must not grow the queue without bound.
  if (!py::truthy(py::callMethod(py::getAttr(self, "worker").get(), "is_alive").get())) return;
  Ref item = Ref::checked(PyTuple_Pack(3, channel, py::number(start).get(), phrase.array.get()));
  py::callMethod(py::getAttr(self, "queue").get(), "put", {item.get()});
}

PyObject* drain(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"channel", nullptr};
    PyObject* channel;
    py::parseArgs(args, kw, "O:_drain", names, &channel);
    ChannelRef ch = channelOf(self, channel);
    PyObject* module = moduleOf(self);
    for (;;) {
      std::optional<VadSegment> segment;
      {
        py::WithoutGil unlocked;
        segment = ch.channel->detector.take();
      }
      if (!segment) break;
      queueSegment(self, module, channel, *segment);
    }
    return py::none();
  });
}

// ---- finish ----

// Closes every archive file, "mic" first, even when one fails; the first
// failure is the one raised, after `then` has run.
template <class Then>
void closeArchive(PyObject* self, Then then) {
  std::unique_ptr<py::PendingError> failed;
  for (const char* name : kChannels) {
    try {
      py::callMethod(fieldOf(self, "files", py::text(name).get()).get(), "close");
    } catch (const py::Error&) {
      if (!failed) failed = std::make_unique<py::PendingError>();
      PyErr_Clear();
    }
  }
  then();
  if (failed) {
    failed.reset();  // sets the failure again
    throw py::Error{};
  }
}

PyObject* finish(PyObject* self, PyObject*) {
  return py::entry([&] {
    PyObject* module = moduleOf(self);
    for (const char* name : kChannels) {
      Ref channelName = py::text(name);
      {
        ChannelRef ch = channelOf(self, channelName.get());
        py::WithoutGil unlocked;
        ch.channel->detector.flush();
      }
      py::callMethod(self, "_drain", {channelName.get()});
    }
    py::callMethod(py::getAttr(self, "queue").get(), "put", {Py_None});
    py::callMethod(py::getAttr(self, "worker").get(), "join", {py::integer(120).get()});
    // The id leaves `active` even when a file could not be closed cleanly.
    closeArchive(self, [&] {
      Ref active = py::getAttr(global(module, "Session").get(), "active");
      py::check(PySet_Discard(active.get(), py::getAttr(self, "meeting_id").get()));
    });
    return py::none();
  });
}

PyMethodDef methods[] = {
    {"feed", py::cfunction(feed), METH_VARARGS | METH_KEYWORDS,
     "feed($self, /, channel, raw)\n--\n\nArchives, keeps and detects one chunk of a channel's "
     "float32 samples."},
    {"_feed", py::cfunction(feedUnlocked), METH_VARARGS | METH_KEYWORDS,
     "_feed($self, /, channel, raw)\n--\n\nThe body of feed, run under the feeding lock."},
    {"_drain", py::cfunction(drain), METH_VARARGS | METH_KEYWORDS,
     "_drain($self, /, channel)\n--\n\nQueues the channel's finished speech segments as phrase "
     "items."},
    {"finish", py::cfunction(finish), METH_NOARGS,
     "finish($self, /)\n--\n\nFlushes both channels, ends the worker and closes the archive."},
    {"_work", py::cfunction(sessionWork), METH_NOARGS, "_work($self, /)\n--\n\nThe worker's body."},
    {"_call_sounding", py::cfunction(sessionCallSounding), METH_VARARGS | METH_KEYWORDS,
     "_call_sounding($self, /, start, end)\n--\n\nThe share of loud call-audio blocks between "
     "start and end."},
    {"_phrase", py::cfunction(sessionPhrase), METH_VARARGS | METH_KEYWORDS,
     "_phrase($self, /, channel, start, samples)\n--\n\nTranscribes, filters and labels one "
     "phrase."},
    {"_meet_line", py::cfunction(sessionMeetLine), METH_VARARGS | METH_KEYWORDS,
     "_meet_line($self, /, channel, start, end, text, words, language)\n--\n\nThe line of a phrase "
     "while the "
     "meeting is live."},
    {nullptr, nullptr, 0, nullptr},
};

void declareTypes(PyObject* module, PyObject* type) {
  Ref text = builtin("str");
  Ref number = builtin("float");
  Ref bytes = builtin("bytes");
  Ref set = builtin("set");
  Ref array = py::getAttr(global(module, "np").get(), "ndarray");
  Ref recordOrNone = either(builtin("dict").get(), Py_None);
  Ref callable = global(module, "Callable");
  Ref records = Ref::checked(PyList_New(0));
  py::check(PyList_Append(records.get(), declaredType("list", "dict").get()));
  Ref nothing = Ref::checked(PyList_New(0));
  Declarations declared(module, type);
  declared.constructor({{"meeting_id", text.get()},
                        {"whisper", global(module, "Whisper").get()},
                        {"on_lines", subscript(callable.get(), {records.get(), Py_None}).get()},
                        {"context", subscript(callable.get(), {nothing.get(), text.get()}).get()},
                        {"language", text.get()}});
  for (const char* name : {"feed", "_feed"}) {
    declared.method(name, {{"channel", text.get()}, {"raw", bytes.get()}, {"return", Py_None}});
  }
  declared.method("_drain", {{"channel", text.get()}, {"return", Py_None}});
  for (const char* name : {"finish", "_work"}) declared.method(name, {{"return", Py_None}});
  declared.method("_call_sounding",
                  {{"start", number.get()}, {"end", number.get()}, {"return", number.get()}});
  declared.method("_phrase", {{"channel", text.get()},
                              {"start", number.get()},
                              {"samples", array.get()},
                              {"return", recordOrNone.get()}});
  declared.method("_meet_line", {{"channel", text.get()},
                                 {"start", number.get()},
                                 {"end", number.get()},
                                 {"text", text.get()},
                                 {"words", set.get()},
                                 {"language", text.get()},
                                 {"return", recordOrNone.get()}});
}

}  // namespace

namespace {

// Gives one warning of ours through the host's `log`. The warning is ours,
// not the meeting's: a `log` that fails on it (an ordinary error) ends
// nothing; the warning and that error are written to standard error instead.
void warn(PyObject* self, PyObject* message) {
  PyObject* logged = PyObject_CallOneArg(py::getAttr(self, "log").get(), message);
  if (logged) {
    Py_DECREF(logged);
    return;
  }
  if (!py::errorIs(PyExc_Exception)) throw py::Error{};
  py::PendingError failure;
  Ref kind = py::getAttr(reinterpret_cast<PyObject*>(Py_TYPE(failure.value())), "__name__");
  Ref why = Ref::steal(PyObject_Str(failure.value()));
  if (!why) {
    PyErr_Clear();
    why = py::text("");
  }
  failure.discard();
  PySys_FormatStderr("%U\n(log raised %U: %U on this warning; the meeting goes on)\n", message,
                     kind.get(), why.get());
}

}  // namespace

void tellDue(PyObject* self) {
  for (const char* name : kChannels) {
    ChannelRef ch = channelOf(self, py::text(name).get());
    if (ch.channel->dueMessage.empty()) continue;
    warn(self, py::text(std::exchange(ch.channel->dueMessage, {})).get());
  }
}

int addSession(PyObject* module) {
  return py::entryStatus([&] {
    Ref type = makeClass(module, "ferrow_audio.Session",
                         "Session(meeting_id, whisper, on_lines, context, language, log)\n--\n\n",
                         init, methods);
    // Meeting ids of the sessions that record now, shared by every Session.
    py::setAttr(type.get(), "active", Ref::checked(PySet_New(nullptr)).get());
    Ref annotations = Ref::checked(PyDict_New());
    py::check(PyDict_SetItemString(annotations.get(), "active", declaredType("set", "str").get()));
    py::setAttr(type.get(), "__annotations__", annotations.get());
    declareTypes(module, type.get());
    bind(module, "Session", type.get());
  });
}

}  // namespace ferrow
