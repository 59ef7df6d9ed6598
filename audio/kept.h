// A channel's history as the host sees it in the session's `kept`: a float32
// array of the channel's latest samples, a new one after every chunk. Copying
// a minute of audio for every chunk of 20 ms would cost more than detecting
// voice in it, so the arrays published are views into a backing array twice
// the history's length: a chunk is written past the end of every view already
// published (none of them changes), and only when the backing is full are the
// latest samples copied to a fresh one. A host that rebinds the history is
// followed: its array becomes the history that the next chunk extends.
#pragma once

#include <cstdint>

#include "audio/py.h"

namespace ferrow {

class KeptHistory {
 public:
  // The history after `samples` were appended to `current` (what `kept`
  // holds for the channel now), cut to its last `limit` samples.
  py::Ref append(PyObject* module, PyObject* current, const float* samples, int64_t n,
                 int64_t limit);

 private:
  py::Ref backing_;        // float32 array; null before the first chunk
  float* data_ = nullptr;  // backing_'s samples
  int64_t capacity_ = 0;
  py::Ref published_;  // the view last published: backing_[begin_:end_]
  int64_t begin_ = 0;
  int64_t end_ = 0;
};

}  // namespace ferrow
