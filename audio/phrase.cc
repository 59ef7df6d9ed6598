/*
 * Turns queued audio phrases into transcript line records for a Session. sessionWork takes
 * (channel, start, samples) items from the session's queue and calls `_phrase` on each; it passes
 * every record that is not None to `on_lines` as a one-element list, and a None item ends it.
 * `_phrase` transcribes through the session's `whisper`, using a prompt built from MIXED and the
 * host's context, and drops empty texts and artefacts. While ferrow_meet reports the meeting live,
 * `_meet_line` does the labelling. Otherwise system phrases are stored in `recent_call` and
 * labelled by the call table, and microphone phrases judged echo are dropped unless they match the
 * voiceprint. Echo is judged by `_call_sounding` over `call_loud` and by word overlap with
 * `recent_call`.
 */
#include "audio/phrase.h"

#include "audio/classes.h"
#include "audio/session.h"
#include "audio/voices.h"

namespace ferrow {
namespace {

using py::Ref;

// prompt keeps only the tail: a joined text of 1000 characters becomes its substring from 200 to
// 1000.
constexpr Py_ssize_t kPromptChars = 800;
constexpr double kEmbedSeconds = 0.5;  // shorter phrases get no embedding
// A phrase ending at 100 s keeps the remembered call phrases that end after 70 s.
constexpr double kRecentCallSeconds = 30;
// A microphone phrase over 10–12 s still meets a call phrase over 8.5–9.5 s, because 9.5 > 10 − 1.
constexpr double kEchoWiden = 1.0;  // seconds added on each side of a mic phrase

bool atLeast(double value, PyObject* limit) { return py::atLeast(py::number(value).get(), limit); }

// The opening text for the session's language ("en" for every language MIXED
// lacks), one blank and the host's context, stripped, then its last 800
// characters.
Ref prompt(PyObject* self, PyObject* module) {
  Ref mixed = global(module, "MIXED");
  // dict.get gives None for a language MIXED lacks, and that None selects the "en" text below.
  Ref opening = py::callMethod(mixed.get(), "get", {py::getAttr(self, "language").get()});
  if (opening.get() == Py_None)
    opening = Ref::checked(PyObject_GetItem(mixed.get(), py::text("en").get()));
  Ref context = py::call(py::getAttr(self, "context").get());
  // %S takes str() of both parts. strip then removes the blank when the context is empty.
  Ref joined = Ref::checked(PyUnicode_FromFormat("%S %S", opening.get(), context.get()));
  Ref text = py::callMethod(joined.get(), "strip");
  Py_ssize_t length = PyUnicode_GetLength(text.get());
  // A length of −1 means the text is not a str and an error is set.
  if (length < 0) throw py::Error{};
  if (length <= kPromptChars) return text;
  return Ref::checked(PyUnicode_Substring(text.get(), length - kPromptChars, length));
}

// Empty texts and recognition artefacts are dropped without a word.
bool isArtefact(PyObject* module, PyObject* text) {
  // An empty text (or any falsy one) is dropped before the pattern is tried.
  if (!py::truthy(text)) return true;
  // search matches anywhere in the text, so a long phrase that only contains a credit line is
  // dropped as a whole.
  Ref found = py::callMethod(global(module, "HALLUCINATIONS").get(), "search", {text});
  return found.get() != Py_None;
}

// The set of \w+ runs of the lower-cased text.
Ref wordsOf(PyObject* module, PyObject* text) {
  // Lower-casing first makes "Deploy" and "deploy" one word. The set counts each word once, so
  // `count` in wordsHeardOnCall is a number of distinct words.
  Ref lower = py::callMethod(text, "lower");
  Ref found =
      py::callMethod(global(module, "re").get(), "findall", {py::text("\\w+").get(), lower.get()});
  return Ref::checked(PySet_New(found.get()));
}

// The key `t` holds the phrase's start and never its end.
Ref lineRecord(const char* who, PyObject* label, PyObject* text, double start, PyObject* language) {
  Ref record = Ref::checked(PyDict_New());
  py::check(PyDict_SetItemString(record.get(), "speaker", py::text(who).get()));
  py::check(PyDict_SetItemString(record.get(), "label", label));
  py::check(PyDict_SetItemString(record.get(), "text", text));
  py::check(PyDict_SetItemString(record.get(), "t", py::number(start).get()));
  py::check(PyDict_SetItemString(record.get(), "lang", language));
  return record;
}

// Keeps the recent call phrases that end within 30 s of this one's end and
// appends it.
void rememberCallPhrase(PyObject* self, double start, double end, PyObject* words) {
  // A new list replaces the attribute rather than the old one being edited. Element 1 of each
  // entry is its end.
  Ref recent = py::getAttr(self, "recent_call");
  Ref kept = Ref::checked(PyList_New(0));
  Ref iterator = Ref::checked(PyObject_GetIter(recent.get()));
  // PyIter_Next gives null both at the end and on an error. The check after the loop tells the two
  // apart.
  while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref entryEnd = Ref::checked(PySequence_GetItem(entry.get(), 1));
    if (py::toDouble(entryEnd.get()) > end - kRecentCallSeconds)
      py::check(PyList_Append(kept.get(), entry.get()));
  }
  if (PyErr_Occurred()) throw py::Error{};
  // The (start, end, words) shape is the one wordsHeardOnCall insists on.
  Ref entry = Ref::checked(PyTuple_Pack(3, py::number(start).get(), py::number(end).get(), words));
  py::check(PyList_Append(kept.get(), entry.get()));
  py::setAttr(self, "recent_call", kept.get());
}

// Some recent call phrase overlapping the widened span shares enough words.
bool wordsHeardOnCall(PyObject* self, PyObject* module, double start, double end, PyObject* words) {
  // An empty word set is never echo by words, so the overlap scan is skipped.
  Py_ssize_t count = PyObject_Length(words);
  if (count < 0) throw py::Error{};
  if (count == 0) return false;
  double threshold = py::toDouble(global(module, "ECHO_WORDS").get());
  Ref recent = py::getAttr(self, "recent_call");
  Ref iterator = Ref::checked(PyObject_GetIter(recent.get()));
  while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
    Ref items = Ref::checked(PySequence_Tuple(entry.get()));
    if (PyTuple_GET_SIZE(items.get()) != 3)
      py::raise(PyExc_ValueError, "a recent call phrase is not (start, end, words)");
    double s = py::toDouble(PyTuple_GET_ITEM(items.get(), 0));
    double e = py::toDouble(PyTuple_GET_ITEM(items.get(), 1));
    // The two spans overlap once each is widened by kEchoWiden.
    if (!(s < end + kEchoWiden && e > start - kEchoWiden)) continue;
    // The set intersection, built with `&`, gives the words both phrases share.
    Ref both = Ref::checked(PyNumber_And(words, PyTuple_GET_ITEM(items.get(), 2)));
    Py_ssize_t shared = PyObject_Length(both.get());
    if (shared < 0) throw py::Error{};
    if (wordsAreEcho(shared, count, threshold)) return true;
  }
  if (PyErr_Occurred()) throw py::Error{};
  return false;
}

// A microphone phrase is echo when the call was loud for most of it, or when
// most of its words were just heard on the call.
bool isEcho(PyObject* self, PyObject* module, double start, double end, PyObject* words) {
  // `_call_sounding` gives the share of loud call readings within this phrase's span.
  Ref sounding =
      py::callMethod(self, "_call_sounding", {py::number(start).get(), py::number(end).get()});
  if (atLeast(py::toDouble(sounding.get()), global(module, "ECHO_LOUD").get())) return true;
  return wordsHeardOnCall(self, module, start, end, words);
}

// The speaker embedding of a phrase of at least half a second, else none;
// speaker.Unavailable counts as none, and so does an embedding that is not
// all finite numbers: it is matched neither to the voiceprint nor to a voice.
Ref embeddingOf(PyObject* module, PyObject* samples, double seconds) {
  // A phrase of 7000 samples at 16000 lasts 0.4375 s, so it gets no embedding and no speaker call
  // is made.
  if (seconds < kEmbedSeconds) return py::none();
  Ref speaker = global(module, "speaker");
  // The samples as the one argument: a format of "O" would spread a tuple
  // over many arguments.
  PyObject* made = PyObject_CallMethodOneArg(speaker.get(), py::text("_embed").get(), samples);
  if (made) {
    Ref embedding = Ref::steal(made);
    return finiteEmbedding(module, embedding.get()) ? std::move(embedding) : py::none();
  }
  {
    // The failed call's error is held aside while Unavailable is looked up. It is dropped only
    // when it is speaker.Unavailable; otherwise it is pending again after the block and thrown
    // below.
    py::PendingError failure;  // looking Unavailable up must not meet the error
    PyObject* unavailable = PyObject_GetAttrString(speaker.get(), "Unavailable");
    bool expected = unavailable && PyErr_GivenExceptionMatches(failure.value(), unavailable);
    Py_XDECREF(unavailable);
    // Clears an error raised by the Unavailable lookup itself.
    PyErr_Clear();
    if (expected) failure.discard();
  }
  if (PyErr_Occurred()) throw py::Error{};
  return py::none();
}

// speaker.enrolled() is asked afresh at every call.
bool enrolled(PyObject* module) {
  return py::truthy(py::callMethod(global(module, "speaker").get(), "enrolled").get());
}

// The person's voice: an embedding, an enrolled voiceprint, and a score at or
// above speaker.THRESHOLD; asked in that order.
bool isMine(PyObject* module, PyObject* embedding) {
  // A missing embedding is decided first, so enrolled() is not asked for short phrases.
  if (embedding == Py_None || !enrolled(module)) return false;
  Ref speaker = global(module, "speaker");
  Ref np = global(module, "np");
  // The voiceprint is loaded from speaker.VOICEPRINT on each call. Its dot product with the
  // embedding is the score.
  Ref voiceprint =
      py::callMethod(np.get(), "load", {py::getAttr(speaker.get(), "VOICEPRINT").get()});
  double score = py::toDouble(py::callMethod(np.get(), "dot", {voiceprint.get(), embedding}).get());
  return atLeast(score, py::getAttr(speaker.get(), "THRESHOLD").get());
}

Ref systemLine(PyObject* self, double start, double end, PyObject* text, PyObject* words,
               PyObject* language, PyObject* embedding, double seconds) {
  // The phrase is remembered before labelling, so later microphone phrases can be checked against
  // its words.
  rememberCallPhrase(self, start, end, words);
  Ref label = py::callMethod(py::getAttr(self, "call").get(), "label",
                             {embedding, py::number(seconds).get()});
  return lineRecord("them", label.get(), text, start, language);
}

Ref micLine(PyObject* self, PyObject* module, double start, double end, PyObject* text,
            PyObject* words, PyObject* language, PyObject* embedding, double seconds) {
  // Both are asked every time. A match with the voiceprint outweighs echo, and echo without a
  // match drops the phrase.
  bool mine = isMine(module, embedding);
  bool echo = isEcho(self, module, start, end, words);
  if (echo && !mine) return py::none();
  Ref label = py::text("Me");
  if (!mine) {
    // Without an enrolled voiceprint, a separate table labels the room voices.
    const char* table = enrolled(module) ? "room" : "room_unenrolled";
    label = py::callMethod(py::getAttr(self, table).get(), "label",
                           {embedding, py::number(seconds).get()});
  }
  // A room table may itself answer "Me", and such a line is then recorded as the person's own.
  bool me = py::check(PyObject_RichCompareBool(label.get(), py::text("Me").get(), Py_EQ)) != 0;
  return lineRecord(me ? "me" : "room", label.get(), text, start, language);
}

bool isSystem(PyObject* channel) {
  // Any channel other than the str "system", a non-str included, is taken as the microphone.
  return PyUnicode_Check(channel) && PyUnicode_CompareWithASCIIString(channel, "system") == 0;
}

Ref phrase(PyObject* self, PyObject* channel, double start, PyObject* samples) {
  PyObject* module = moduleOf(self);
  Py_ssize_t count = PyObject_Length(samples);
  if (count < 0) throw py::Error{};
  // 24000 samples at a RATE of 16000 make 1.5 s.
  double seconds = double(count) / py::toDouble(global(module, "RATE").get());
  Ref asked = prompt(self, module);
  Ref result = py::callMethod(py::getAttr(self, "whisper").get(), "transcribe",
                              {samples, asked.get(), py::getAttr(self, "language").get()});
  // Any result that unpacks to exactly two items is accepted, a list included.
  Ref pair = Ref::checked(PySequence_Tuple(result.get()));
  if (PyTuple_GET_SIZE(pair.get()) != 2)
    py::raise(PyExc_ValueError, "transcribe must give back (text, language)");
  PyObject* text = PyTuple_GET_ITEM(pair.get(), 0);
  PyObject* language = PyTuple_GET_ITEM(pair.get(), 1);
  if (isArtefact(module, text)) return py::none();
  Ref words = wordsOf(module, text);
  double end = start + seconds;
  Ref meetingId = py::getAttr(self, "meeting_id");
  // While the meeting is live, labelling is left to `_meet_line` and no embedding is computed.
  if (py::truthy(
          py::callMethod(global(module, "ferrow_meet").get(), "live", {meetingId.get()}).get())) {
    return py::callMethod(
        self, "_meet_line",
        {channel, py::number(start).get(), py::number(end).get(), text, words.get(), language});
  }
  Ref embedding = embeddingOf(module, samples, seconds);
  if (isSystem(channel))
    return systemLine(self, start, end, text, words.get(), language, embedding.get(), seconds);
  return micLine(self, module, start, end, text, words.get(), language, embedding.get(), seconds);
}

// The text of an exception for the log line: str() of it, or "" when even
// that fails.
Ref errorText(PyObject* exception) {
  // When str() itself fails, its error is cleared so the log line can still be built.
  PyObject* text = exception ? PyObject_Str(exception) : nullptr;
  if (text) return Ref::steal(text);
  PyErr_Clear();
  return py::text("");
}

}  // namespace

bool wordsAreEcho(Py_ssize_t shared, Py_ssize_t words, double threshold) {
  // Three shared words out of five give 0.6, which meets a threshold of 0.6. Zero words give false
  // rather than a division by zero.
  return words > 0 && double(shared) / double(words) >= threshold;
}

PyObject* sessionWork(PyObject* self, PyObject*) {
  return py::entry([&] {
    // The queue object is fetched once; replacing the attribute later is not seen by a running
    // worker.
    Ref queue = py::getAttr(self, "queue");
    for (;;) {
      // get blocks until an item arrives. tellDue runs after every item, the ending None included.
      Ref item = py::callMethod(queue.get(), "get");
      tellDue(self);
      if (item.get() == Py_None) return py::none();
      Ref parts = Ref::checked(PySequence_Tuple(item.get()));
      if (PyTuple_GET_SIZE(parts.get()) != 3)
        py::raise(PyExc_ValueError, "a phrase item is not (channel, start, samples)");
      // The three parts go as three separate arguments, looked up as `_phrase` on self at each
      // item.
      PyObject* line =
          PyObject_CallMethod(self, "_phrase", "OOO", PyTuple_GET_ITEM(parts.get(), 0),
                              PyTuple_GET_ITEM(parts.get(), 1), PyTuple_GET_ITEM(parts.get(), 2));
      if (!line) {
        // Only ordinary errors are a phrase failure; anything else ends the worker.
        if (!py::errorIs(PyExc_Exception)) throw py::Error{};
        Ref message;
        {
          // The error is held aside so the message can be formatted with no error pending. It is
          // then dropped once the message exists.
          py::PendingError failure;
          message = Ref::checked(PyUnicode_FromFormat("! Ferrow could not transcribe a phrase: %U",
                                                      errorText(failure.value()).get()));
          failure.discard();
        }
        // An error of log itself ends the worker.
        py::call(py::getAttr(self, "log").get(), {message.get()});
        continue;
      }
      Ref record = Ref::steal(line);
      // Artefacts and echo come back as None and reach no one.
      if (record.get() == Py_None) continue;
      Ref lines = Ref::checked(PyList_New(0));
      py::check(PyList_Append(lines.get(), record.get()));
      py::call(py::getAttr(self, "on_lines").get(), {lines.get()});
    }
  });
}

PyObject* sessionPhrase(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"channel", "start", "samples", nullptr};
    PyObject *channel, *samples;
    double start;
    // "OdO" converts start to a C double, so any number object is accepted for it.
    py::parseArgs(args, kw, "OdO:_phrase", names, &channel, &start, &samples);
    return phrase(self, channel, start, samples);
  });
}

PyObject* sessionMeetLine(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"channel", "start", "end", "text", "words", "language", nullptr};
    PyObject *channel, *text, *words, *language;
    double start, end;
    py::parseArgs(args, kw, "OddOOO:_meet_line", names, &channel, &start, &end, &text, &words,
                  &language);
    PyObject* module = moduleOf(self);
    if (isSystem(channel)) {
      // System phrases are still remembered during a live meeting, so microphone echo can be
      // checked against them.
      rememberCallPhrase(self, start, end, words);
      Ref name = py::callMethod(global(module, "ferrow_meet").get(), "name_for",
                                {py::getAttr(self, "meeting_id").get(), py::number(start).get(),
                                 py::number(end).get(), text});
      // An empty or None name from the host falls back to "Speaker A".
      Ref label = py::truthy(name.get()) ? std::move(name) : py::text("Speaker A");
      return lineRecord("them", label.get(), text, start, language);
    }
    // In a live meeting, a microphone line that is not echo is always "Me", with no voiceprint
    // check.
    if (isEcho(self, module, start, end, words)) return py::none();
    return lineRecord("me", py::text("Me").get(), text, start, language);
  });
}

PyObject* sessionCallSounding(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"start", "end", nullptr};
    double start, end;
    py::parseArgs(args, kw, "dd:_call_sounding", names, &start, &end);
    // The list as found now: a replacement made meanwhile is not seen.
    Ref entries = py::getAttr(self, "call_loud");
    Ref iterator = Ref::checked(PyObject_GetIter(entries.get()));
    Py_ssize_t during = 0, loud = 0;
    while (Ref entry = Ref::steal(PyIter_Next(iterator.get()))) {
      // Each entry is (time, loud). Only times within [start, end], both ends included, count.
      double t = py::toDouble(Ref::checked(PySequence_GetItem(entry.get(), 0)).get());
      if (!(start <= t && t <= end)) continue;
      ++during;
      if (py::truthy(Ref::checked(PySequence_GetItem(entry.get(), 1)).get())) ++loud;
    }
    if (PyErr_Occurred()) throw py::Error{};
    // Four readings in the span with three loud give 0.75. A span with no readings gives 0.0,
    // which never counts as loud.
    return py::number(during == 0 ? 0.0 : double(loud) / double(during));
  });
}

}  // namespace ferrow
