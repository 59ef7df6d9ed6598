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

}  // namespace ferrow
