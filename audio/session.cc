#include "audio/session.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/archive.h"
#include "audio/channel.h"
#include "audio/classes.h"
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

// ---- the channels, held in `vads` as capsules that own them ----

Ref channelCapsule(std::unique_ptr<Channel> channel) {
  Ref capsule = Ref::checked(PyCapsule_New(channel.get(), kCapsule, [](PyObject* capsule) {
    delete static_cast<Channel*>(PyCapsule_GetPointer(capsule, kCapsule));
  }));
  channel.release();
  return capsule;
}

// The channel named `name` (KeyError for any other name) and the capsule that
// keeps it alive while it is used without the GIL.
struct ChannelRef {
  Ref capsule;
  Channel* channel;
};
ChannelRef channelOf(PyObject* self, PyObject* name) {
  Ref capsule = Ref::checked(PyObject_GetItem(py::getAttr(self, "vads").get(), name));
  auto* channel = static_cast<Channel*>(PyCapsule_GetPointer(capsule.get(), kCapsule));
  if (channel == nullptr) throw py::Error{};
  return {std::move(capsule), channel};
}

// RATE, KEPT, CALL_SOUNDING_RMS and LEAD_IN as they stand now.
FeedConstants feedConstants(PyObject* module) {
  FeedConstants c;
  c.rate = py::toDouble(global(module, "RATE").get());
  c.kept = py::toLong(global(module, "KEPT").get());
  c.callSoundingRms = py::toDouble(global(module, "CALL_SOUNDING_RMS").get());
  c.leadSamples = static_cast<int64_t>(std::trunc(py::toDouble(global(module, "LEAD_IN").get()) * c.rate));
  return c;
}

// ---- phrase items onto the queue ----

Ref floatArray(PyObject* module, const std::vector<float>& samples) {
  Ref bytes = Ref::checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(samples.data()),
                                                         static_cast<Py_ssize_t>(samples.size() * sizeof(float))));
  Ref np = global(module, "np");
  return py::callMethod(np.get(), "frombuffer", {bytes.get(), py::getAttr(np.get(), "float32").get()});
}

// Puts the phrase items on the queue while the worker lives: once it has ended
// nobody takes them, and a long meeting must not grow the queue without bound.
void queuePhrases(PyObject* self, PyObject* channel, const std::vector<Phrase>& phrases) {
  if (phrases.empty()) return;
  if (!py::truthy(py::callMethod(py::getAttr(self, "worker").get(), "is_alive").get())) return;
  PyObject* module = moduleOf(self);
  Ref queue = py::getAttr(self, "queue");
  for (const Phrase& phrase : phrases) {
    Ref item = Ref::checked(PyTuple_Pack(3, channel, py::number(phrase.start).get(),
                                         floatArray(module, phrase.samples).get()));
    py::callMethod(queue.get(), "put", {item.get()});
  }
}

// ---- construction ----

std::string checkedMeetingId(PyObject* id) {
  if (!PyUnicode_Check(id)) py::raise(PyExc_TypeError, "meeting_id must be text");
  std::string text = py::utf8(id);
  if (std::string problem = meetingIdProblem(text); !problem.empty()) py::raise(PyExc_ValueError, problem);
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
  Ref vads = Ref::checked(PyDict_New());
  Ref pending = Ref::checked(PyDict_New());
  for (const char* name : kChannels) {
    pallix::Result<std::unique_ptr<VoiceDetector>> detector = [&] {
      py::WithoutGil unlocked;
      return VoiceDetector::create(lib, settings);
    }();
    if (!detector.ok()) py::raise(PyExc_RuntimeError, detector.error().message());
    auto channel = std::make_unique<Channel>(std::move(detector).value(), kSileroWindow,
                                             std::strcmp(name, "system") == 0);
    py::check(PyDict_SetItemString(vads.get(), name, channelCapsule(std::move(channel)).get()));
  }
  py::setAttr(self, "vads", vads.get());
  py::setAttr(self, "window", py::integer(kSileroWindow).get());
}

void openArchive(PyObject* self, PyObject* module, PyObject* meetingId, double started) {
  Ref folder = Ref::checked(PyNumber_TrueDivide(
      py::call(global(module, "Path").get(), {global(module, "AUDIO").get()}).get(), meetingId));
  std::string base = py::strOf(folder.get());
  if (PathFailure failed = makePrivateFolders(base); failed.err != 0) {
    errno = failed.err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, failed.path.c_str());
    throw py::Error{};
  }
  std::vector<ArchiveFile> files;
  for (const char* name : kChannels) {
    std::string path = base + "/" + archiveFileName(started, name);
    int err = 0;
    pallix::Result<ArchiveFile> file = ArchiveFile::open(path, err);
    if (!file.ok()) {
      errno = err;
      PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
      throw py::Error{};
    }
    files.push_back(std::move(file).value());
  }
  for (size_t i = 0; i < files.size(); ++i) {
    ChannelRef ch = channelOf(self, py::text(kChannels[i]).get());
    ch.channel->attach(std::move(files[i]));
  }
}

// Room: Speaker 1..N; room while unenrolled: Me, Speaker 1..N-1; call: Speaker A...
Ref voiceNames(long count, bool firstIsMe, bool letters) {
  Ref names = Ref::checked(PyList_New(0));
  for (long i = 0; i < count; ++i) {
    Ref name;
    if (firstIsMe && i == 0) name = py::text("Me");
    else if (letters) name = Ref::checked(PyUnicode_FromFormat("Speaker %c", int('A' + i)));
    else name = Ref::checked(PyUnicode_FromFormat("Speaker %ld", firstIsMe ? i : i + 1));
    py::check(PyList_Append(names.get(), name.get()));
  }
  return names;
}

void makeVoiceTables(PyObject* self, PyObject* module) {
  long most = static_cast<long>(py::toLong(global(module, "MAX_SPEAKERS").get()));
  Ref voices = global(module, "Voices");
  py::setAttr(self, "room", py::call(voices.get(), {voiceNames(most, false, false).get()}).get());
  py::setAttr(self, "room_unenrolled", py::call(voices.get(), {voiceNames(most, true, false).get()}).get());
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
    static const char* names[] = {"meeting_id", "whisper", "on_lines", "context", "language", "log", nullptr};
    PyObject *meetingId, *whisper, *onLines, *context, *language, *log;
    py::parseArgs(args, kw, "OOOOOO:Session", names, &meetingId, &whisper, &onLines, &context, &language, &log);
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
  if (view.len % 4 != 0) py::raise(PyExc_ValueError, "buffer size must be a multiple of element size");
  std::vector<float> samples(static_cast<size_t>(view.len / 4));
  std::memcpy(samples.data(), view.buf, static_cast<size_t>(view.len));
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

void appendLoudness(PyObject* self, const std::vector<Loudness>& entries) {
  Ref loud = py::getAttr(self, "call_loud");
  for (const Loudness& entry : entries) {
    Ref pair = Ref::checked(PyTuple_Pack(2, py::number(entry.time).get(), py::boolean(entry.loud).get()));
    py::check(PyList_Append(loud.get(), pair.get()));
  }
  // Replaced, never cut in place: a reader walking the old list keeps it whole.
  Py_ssize_t length = PyObject_Length(loud.get());
  if (length < 0) throw py::Error{};
  if (length > kLoudnessKept)
    py::setAttr(self, "call_loud", Ref::checked(PySequence_GetSlice(loud.get(), length - kLoudnessKept, length)).get());
}

void feedChunk(PyObject* self, PyObject* channelName, PyObject* raw) {
  std::vector<float> samples = decodeSamples(raw);
  ChannelRef ch = channelOf(self, channelName);
  PyObject* module = moduleOf(self);
  FeedConstants constants = feedConstants(module);
  double started = py::toDouble(py::getAttr(self, "started").get());
  FeedOutcome out;
  {
    py::WithoutGil unlocked;
    out = ch.channel->feed(samples.data(), static_cast<int64_t>(samples.size()), started, constants);
  }
  if (out.status == FeedOutcome::Status::closed) py::raise(PyExc_ValueError, out.message);
  if (out.status == FeedOutcome::Status::io) py::raise(PyExc_OSError, out.message);
  if (PyUnicode_Check(channelName) && PyUnicode_CompareWithASCIIString(channelName, "system") == 0)
    appendLoudness(self, out.loudness);
  py::callMethod(self, "_drain", {channelName});  // this channel only
}

// Runs `body` holding the host lock `lock`, released however `body` ends: a
// Python error, or a C++ one (out of memory) that `entry` turns into one.
template <class Body>
void holding(PyObject* lock, Body&& body) {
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
    holding(py::getAttr(self, "feeding").get(), [&] { py::callMethod(self, "_feed", {channel, raw}); });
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

PyObject* drain(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"channel", nullptr};
    PyObject* channel;
    py::parseArgs(args, kw, "O:_drain", names, &channel);
    ChannelRef ch = channelOf(self, channel);
    FeedConstants constants = feedConstants(moduleOf(self));
    double started = py::toDouble(py::getAttr(self, "started").get());
    std::vector<Phrase> phrases;
    {
      py::WithoutGil unlocked;
      phrases = ch.channel->drain(started, constants);
    }
    queuePhrases(self, channel, phrases);
    return py::none();
  });
}

// ---- the channels' state, read-only for the host ----

// {"mic": pick(view of mic), "system": pick(view of system)}, built from one
// copy of each channel's state taken under its lock.
template <class Pick>
PyObject* perChannel(PyObject* self, Pick pick) {
  return py::entry([&] {
    PyObject* module = moduleOf(self);
    Ref out = Ref::checked(PyDict_New());
    for (const char* name : kChannels) {
      ChannelRef ch = channelOf(self, py::text(name).get());
      Channel::View view;
      {
        py::WithoutGil unlocked;
        view = ch.channel->view();
      }
      py::check(PyDict_SetItemString(out.get(), name, pick(module, view).get()));
    }
    return out;
  });
}

PyObject* pendingOf(PyObject*, PyObject* self) {
  return perChannel(self, [](PyObject* m, const Channel::View& v) { return floatArray(m, v.pending); });
}
PyObject* receivedOf(PyObject*, PyObject* self) {
  return perChannel(self, [](PyObject*, const Channel::View& v) { return py::integer(v.received); });
}
PyObject* keptOf(PyObject*, PyObject* self) {
  return perChannel(self, [](PyObject* m, const Channel::View& v) { return floatArray(m, v.kept); });
}
PyObject* lastEndOf(PyObject*, PyObject* self) {
  return perChannel(self, [](PyObject*, const Channel::View& v) { return py::integer(v.lastEnd); });
}
PyObject* filesOf(PyObject*, PyObject* self) {
  return perChannel(self, [](PyObject* m, const Channel::View& v) {
    return py::call(global(m, "Path").get(), {py::text(v.file).get()});
  });
}

// Getters of the fields whose state lives in C++, made read-only properties
// of the class; each answers a fresh copy.
PyMethodDef getters[] = {
    {"pending", pendingOf, METH_O, "Per channel, the samples not yet given to the detector (a copy)."},
    {"files", filesOf, METH_O, "Per channel, the path of its archive file."},
    {"received", receivedOf, METH_O, "Per channel, the number of samples fed so far."},
    {"kept", keptOf, METH_O, "Per channel, its latest samples, at most KEPT (a copy)."},
    {"last_end", lastEndOf, METH_O, "Per channel, the sample just past the last segment queued."},
    {nullptr, nullptr, 0, nullptr},
};

void addGetters(PyObject* type) {
  Ref property = builtin("property");
  for (PyMethodDef* def = getters; def->ml_name; ++def) {
    Ref fget = Ref::checked(PyCFunction_New(def, nullptr));
    Ref made = py::call(property.get(), {fget.get(), Py_None, Py_None, py::text(def->ml_doc).get()});
    py::setAttr(type, def->ml_name, made.get());
  }
}

// ---- finish ----

PyObject* finish(PyObject* self, PyObject*) {
  return py::entry([&] {
    PyObject* module = moduleOf(self);
    for (const char* name : kChannels) {
      Ref channelName = py::text(name);
      {
        ChannelRef ch = channelOf(self, channelName.get());
        py::WithoutGil unlocked;
        ch.channel->flush();
      }
      py::callMethod(self, "_drain", {channelName.get()});
    }
    py::callMethod(py::getAttr(self, "queue").get(), "put", {Py_None});
    py::callMethod(py::getAttr(self, "worker").get(), "join", {py::integer(120).get()});
    pallix::Error closed;
    for (const char* name : kChannels) {
      ChannelRef ch = channelOf(self, py::text(name).get());
      py::WithoutGil unlocked;
      pallix::Error e = ch.channel->close();
      if (!closed) closed = e;
    }
    // The id leaves `active` even when a file could not be closed cleanly.
    Ref active = py::getAttr(global(module, "Session").get(), "active");
    py::check(PySet_Discard(active.get(), py::getAttr(self, "meeting_id").get()));
    if (closed) py::raise(PyExc_OSError, closed.message());
    return py::none();
  });
}

PyMethodDef methods[] = {
    {"feed", py::cfunction(feed), METH_VARARGS | METH_KEYWORDS,
     "feed($self, /, channel, raw)\n--\n\nArchives, keeps and detects one chunk of a channel's float32 samples."},
    {"_feed", py::cfunction(feedUnlocked), METH_VARARGS | METH_KEYWORDS,
     "_feed($self, /, channel, raw)\n--\n\nThe body of feed, run under the feeding lock."},
    {"_drain", py::cfunction(drain), METH_VARARGS | METH_KEYWORDS,
     "_drain($self, /, channel)\n--\n\nQueues the channel's finished speech segments as phrase items."},
    {"finish", py::cfunction(finish), METH_NOARGS,
     "finish($self, /)\n--\n\nFlushes both channels, ends the worker and closes the archive."},
    {"_work", py::cfunction(sessionWork), METH_NOARGS, "_work($self, /)\n--\n\nThe worker's body."},
    {"_call_sounding", py::cfunction(sessionCallSounding), METH_VARARGS | METH_KEYWORDS,
     "_call_sounding($self, /, start, end)\n--\n\nThe share of loud call-audio blocks between start and end."},
    {"_phrase", py::cfunction(sessionPhrase), METH_VARARGS | METH_KEYWORDS,
     "_phrase($self, /, channel, start, samples)\n--\n\nTranscribes, filters and labels one phrase."},
    {"_meet_line", py::cfunction(sessionMeetLine), METH_VARARGS | METH_KEYWORDS,
     "_meet_line($self, /, channel, start, end, text, words, language)\n--\n\nThe line of a phrase while the "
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
  declared.method("_call_sounding", {{"start", number.get()}, {"end", number.get()}, {"return", number.get()}});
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

int addSession(PyObject* module) {
  return py::entryStatus([&] {
    Ref type = makeClass(module, "ferrow_audio.Session",
                         "Session(meeting_id, whisper, on_lines, context, language, log)\n--\n\n", init, methods);
    // Meeting ids of the sessions that record now, shared by every Session.
    py::setAttr(type.get(), "active", Ref::checked(PySet_New(nullptr)).get());
    Ref annotations = Ref::checked(PyDict_New());
    py::check(PyDict_SetItemString(annotations.get(), "active", declaredType("set", "str").get()));
    py::setAttr(type.get(), "__annotations__", annotations.get());
    declareTypes(module, type.get());
    addGetters(type.get());
    bind(module, "Session", type.get());
  });
}

}  // namespace ferrow
