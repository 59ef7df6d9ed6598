// The worker side of Session: what happens to a phrase item once it is queued.
// `_work` takes the items one at a time; `_phrase` has each transcribed, drops
// empty texts, recognition artefacts and microphone echo, labels the speaker
// with the session's voice tables (or, while the meeting is live, with the
// host's names) and gives back the line record that `_work` hands to the host.
#pragma once

#include "audio/py.h"

namespace ferrow {

// The methods _work, _phrase, _meet_line and _call_sounding of Session.
PyObject* sessionWork(PyObject* self, PyObject* unused);
PyObject* sessionPhrase(PyObject* self, PyObject* args, PyObject* kw);
PyObject* sessionMeetLine(PyObject* self, PyObject* args, PyObject* kw);
PyObject* sessionCallSounding(PyObject* self, PyObject* args, PyObject* kw);

// Whether `shared` of a phrase's `words` words make it echo of a call phrase.
bool wordsAreEcho(Py_ssize_t shared, Py_ssize_t words, double threshold);

// Takes the Python error that is set for the life of the guard and sets it
// again at its end, so clean-up that calls into Python cannot lose it.
class PendingError {
 public:
  PendingError();
  ~PendingError();
  PendingError(const PendingError&) = delete;
  PendingError& operator=(const PendingError&) = delete;
  // The exception object (borrowed); null when no error was set.
  PyObject* value() const;
  // Drops the error instead of setting it again.
  void discard();

 private:
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* exception_;
#else
  PyObject *type_, *value_, *trace_;
#endif
};

}  // namespace ferrow
