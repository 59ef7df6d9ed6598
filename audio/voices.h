// Voices: online speaker clustering. A table of up to MAX_SPEAKERS voices,
// each a unit-length centroid of the embeddings merged into it and a display
// name taken in order from the list the table was made with. The class itself
// is made by addVoices (classes.h); the pure rules live here.
#pragma once

#include <vector>

#include "audio/py.h"

namespace ferrow {

// The voice with the highest finite score, the lowest number on a tie; -1
// when no voice has a finite score (or there is no voice). A score that is not
// a finite number never wins: one bad comparison must not capture every later
// phrase.
int bestVoice(const std::vector<double>& scores);

// Whether `embedding` (a NumPy array, or None) can tell a voice: it is there
// and every value in it is a finite number. An embedder given damaged audio
// may answer NaN or infinity, which would compare as anything.
bool finiteEmbedding(PyObject* module, PyObject* embedding);

}  // namespace ferrow
