// Text recognition shaped like the platform's recogniser: an image in, text
// observations out, each with up to N candidate texts, a confidence from 0 to
// 1, a box normalised to the image with the origin at the bottom left, and
// the box of any character range of a candidate. Tesseract does the reading
// here (a few engines made when needed, shared by every thread, and ended
// when idle). Any thread.
//
//   auto lines = recognizeText(image, 1);
//   for (const TextObservation& o : *lines)
//     if (auto box = o.candidates[0].boxFor(0, 5)) ...
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/geometry.h"
#include "platform/image.h"

namespace pallix::platform {

struct RecognizedText {
  std::string text;       // UTF-8
  double confidence = 0;  // 0..1
  // The box of the characters in [begin, end) (byte offsets of text, on
  // character boundaries): normalised, bottom-left origin; none when the
  // range is empty or has no boxes (white space only).
  std::optional<Rect> boxFor(size_t begin, size_t end) const;

  // One normalised box per byte of text that starts a character; white space
  // has none. Filled by the recogniser.
  std::vector<std::optional<Rect>> char_boxes;
};

struct TextObservation {
  Rect box;                                // normalised, bottom-left origin
  std::vector<RecognizedText> candidates;  // best first, at most the asked number
};

// Accurate recognition, language correction off, the letters of the Latin
// script (those of English and of the other languages written in it).
// A failure of the engine is an error; an image without text gives no
// observations.
Result<std::vector<TextObservation>> recognizeText(const Image& image, int max_candidates);

// Starts loading the recogniser's models on a thread of its own and returns
// at once. Loading a model's word lists takes a few hundred MB for a moment:
// taken while the process is still idle rather than on top of its first
// readings. Once is enough; later calls do nothing.
void prepareTextRecognition();

}  // namespace pallix::platform
