// The consent banner's geometry and words: the card and its contents, the
// cards behind it for requests waiting, where the panel goes, the action row,
// the duration menu, and the texts the banner shows. Pure functions in
// AppKit's coordinates (origin at the bottom left, y up).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace pallix::bridge {

using platform::Rect;
using platform::Size;

inline constexpr double kCardWidth = 360;
inline constexpr double kTitleWidth = 332;
inline constexpr double kStackWidth = 416;
inline constexpr int kShortestCountdown = 5;

// Card height for a title of height T, with or without a detail line.
double cardHeight(double titleHeight, bool hasDetail);

// The card's contents, in the card's coordinates.
struct CardLayout {
  Rect ring, header, icon, title, detail, actions, bar;
};
CardLayout cardLayout(double cardHeight, double titleHeight);

// A card behind the banner card, one per waiting request up to two.
struct BehindCard {
  Rect frame;
  double alpha = 1;
};
struct StackLayout {
  Size size;                       // the stack view and the panel
  Rect card;                       // the banner card in the stack
  std::vector<BehindCard> behind;  // back to front
};
// A negative count of waiting requests counts as none.
StackLayout stackLayout(double cardHeight, int waiting);

// The panel's frame for a stack of this size: the card's right edge 12
// points inside the visible frame's right edge, its top 6 points below the
// access pill (when shown) or 8 below the visible frame's top.
Rect bannerFrame(Rect visibleFrame, std::optional<Rect> accessPill, const StackLayout& stack);

// The action row laid out from its right edge: chevron (when any), Allow
// touching it, 8 points, Deny. The hint shows only when it fits left of Deny
// with 10 points to spare.
struct ActionLayout {
  Rect deny, allow;
  std::optional<Rect> chevron;
  bool hintHidden = false;
};
ActionLayout layoutActions(double rowWidth, Size deny, Size allow, std::optional<Size> chevron,
                           double hintWidth);

// The duration menu: its frame below the chevron (the chevron's frame in the
// same global coordinates) and its rows, top to bottom, in its own.
inline constexpr double kMenuWidth = 200;
double menuHeight(int rows);
Rect menuFrame(Rect chevronOnScreen, int rows);
Rect menuRowFrame(int row, double menuHeight);

// One consent choice word: its menu row ("" for none) and the Allow label.
struct ChoiceWord {
  const char* word;
  const char* row;
  const char* label;
};
const std::vector<ChoiceWord>& choiceWords();
// The four words the duration menu offers, in order.
std::vector<std::string> menuWords();

std::string qvLabelFor(const std::string& word);
// " · N more waiting" for 1 or more, else "".
std::string waitingNote(int waiting);
// "who · now" for the first 10 seconds, then "who · Ns ago", then the note.
std::string headerText(const std::string& who, double age, const std::string& note);
// The card's accessibility label and help.
std::string cardLabel(const std::string& who, const std::string& title, const std::string& detail);
std::string cardHelp(int totalSeconds);
// What the result row says for an answer, and whether it is a refusal.
std::string resultText(const std::string& word);
bool refused(const std::string& word);

}  // namespace pallix::bridge
