// Voices: online speaker clustering. A table of up to MAX_SPEAKERS voices,
// each a unit-length centroid of the embeddings merged into it and a display
// name taken in order from the list the table was made with. The class itself
// is made by addVoices (classes.h); the pure rules live here.
#pragma once

#include <vector>

namespace ferrow {

// The voice with the highest score, the lowest number on a tie, the first
// that is not a number when one is not (as NumPy's argmax); -1 when there is
// no voice.
int bestVoice(const std::vector<double>& scores);

}  // namespace ferrow
