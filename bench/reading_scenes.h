// Scenes for the reading bench that nobody wrote by hand: lines of words
// drawn at random from the dictionaries of languages written in Latin
// letters (the hunspell packages' word lists), numbers of every form,
// identifiers mixing I, l and 1, lines of thin letters only and text too
// small to read, at every size, in windows of a screen of one or two pixels
// per point. The same seed makes the same scenes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/scene.h"

namespace pallix::bench {

// What a line shows: the words of a language ("cs", "vi" ...) or one of the
// kinds below.
inline constexpr const char* kNumbers = "numbers";
inline constexpr const char* kIdentifiers = "identifiers";
inline constexpr const char* kThin = "thin letters";
inline constexpr const char* kTiny = "tiny";  // below 4 points: nothing should be read

struct DrawnLine {
  std::string kind;
  double size = 0;  // points
  std::string text;
  platform::Rect frame;  // global points
  int window = 0;        // the window server's number
};

struct GeneratedScene {
  platform::Scene scene;
  std::vector<DrawnLine> lines;
};

// The languages whose word lists are installed, by code.
std::vector<std::string> languages();

// The sizes lines are drawn at, in points (those below 4 for kTiny only).
std::vector<double> lineSizes();

// The scenes of one seed on a screen of `scale` pixels per point: every
// language and kind at every size, laid out in as many screens as they
// take.
std::vector<GeneratedScene> generatedScenes(uint64_t seed, double scale);

}  // namespace pallix::bench
