/*
 * Computes the banner's frames and texts as pure functions of sizes and words, with y growing
 * upward, so they can be tested without windows. Card contents hang down from the card's top edge
 * m, and the stack adds margins plus behind-cards for waiting requests. bannerFrame then positions
 * the stack so its card sits under the screen top or the access pill. One choice-word table drives
 * the menu rows, the Allow label and the result text.
 */
#include "bridge/banner_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pallix::bridge {

double cardHeight(double titleHeight, bool hasDetail) {
  // A detail line adds 18 to the fixed 108: a 20-point title gives 146 with a detail line and 128
  // without.
  return titleHeight + (hasDetail ? 18 : 0) + 108;
}

// Rows are measured down from the top edge m; the action row and bar are pinned to the bottom.
CardLayout cardLayout(double m, double t) {
  return {
      {14, m - 36, 16, 16},   // ring
      {36, m - 37, 274, 17},  // header
      {318, m - 42, 28, 28},  // icon tile
      {14, m - 50 - t, kTitleWidth, t},
      {14, m - 68 - t, kTitleWidth, 16},
      {14, 16, kTitleWidth, 28},  // action row
      {0, 0, kCardWidth, 2.5},    // countdown bar
  };
}

StackLayout stackLayout(double m, int waiting) {
  // There are at most two behind-cards; each adds 6 points of height and lifts the card by 6.
  const int k = std::clamp(waiting, 0, 2);
  StackLayout out;
  out.size = {kStackWidth, m + 56 + 6 * k};
  out.card = {28, 28 + 6.0 * k, kCardWidth, m};
  for (int j = k; j >= 1; j--) {
    // The deepest card sits at 28 and nearer ones at 34. Each level is 10 points narrower per side
    // and 0.25 more transparent; with k = 2 that gives {48, 28, 320} at 0.5, then {38, 34, 340} at
    // 0.75.
    double y = j == k ? 28 : 34;
    out.behind.push_back({{28 + 10.0 * j, y, kCardWidth - 20.0 * j, m}, 1 - 0.25 * j});
  }
  return out;
}

Rect bannerFrame(Rect visible, std::optional<Rect> pill, const StackLayout& stack) {
  double cardRight = visible.maxX() - 12;
  double cardTop = pill ? pill->y - 6 : visible.maxY() - 8;
  // Subtracting the card's max corner from the target corner gives the panel's origin.
  return {cardRight - stack.card.maxX(), cardTop - stack.card.maxY(), stack.size.w, stack.size.h};
}

ActionLayout layoutActions(double rowWidth, Size deny, Size allow, std::optional<Size> chevron,
                           double hintWidth) {
  ActionLayout out;
  double edge = rowWidth;
  if (chevron) {
    out.chevron = Rect{edge - chevron->w, 0, chevron->w, chevron->h};
    edge -= chevron->w;
  }
  out.allow = {edge - allow.w, 0, allow.w, allow.h};
  // Allow touches the chevron with no gap; 8 points separate Deny from Allow.
  edge -= allow.w + 8;
  out.deny = {edge - deny.w, 0, deny.w, deny.h};
  // The hint sits at x 0, so Deny's left edge must be at least the hint's width plus 10.
  out.hintHidden = out.deny.x < hintWidth + 10;
  return out;
}

double menuHeight(int rows) { return 24.0 * rows + 10; }

Rect menuFrame(Rect chevron, int rows) {
  double h = menuHeight(rows);
  // The right edge sits 4 points past the chevron's and the top 2 below its bottom: a chevron at x
  // 1400, width 26, y 700 gives x 1230 and y 592 for 4 rows.
  return {chevron.maxX() + 4 - kMenuWidth, chevron.y - 2 - h, kMenuWidth, h};
}

// Row 0 is the top row: 24-point rows counted down from h - 5, inset 5.
Rect menuRowFrame(int row, double h) { return {5, h - 5 - 24.0 * (row + 1), 190, 24}; }

const std::vector<ChoiceWord>& choiceWords() {
  // Order matters: the menu rows and toggleMenu's index both follow it, and allow, which has no
  // row, stays last.
  static const std::vector<ChoiceWord> words{
      {"once", "Once", "Allow once"},
      {"10m", "For 10 minutes", "Allow for 10 minutes"},
      {"1h", "For 1 hour", "Allow for 1 hour"},
      {"sonel", "Until Sonel restarts", "Allow until Sonel restarts"},
      {"allow", "", "Allow"},
  };
  return words;
}

std::vector<std::string> menuWords() {
  std::vector<std::string> out;
  for (const ChoiceWord& c : choiceWords())
    if (*c.row) out.emplace_back(c.word);
  return out;
}

std::string qvLabelFor(const std::string& word) {
  for (const ChoiceWord& c : choiceWords())
    if (word == c.word) return c.label;
  // Unknown words, such as deny, are labelled plain Allow.
  return "Allow";
}

std::string waitingNote(int waiting) {
  return waiting >= 1 ? fmt::format(" · {} more waiting", waiting) : "";
}

std::string headerText(const std::string& who, double age, const std::string& note) {
  // Flooring age keeps 9.99 reading "now".
  const long seconds = static_cast<long>(std::floor(age));
  std::string when = seconds < 10 ? "now" : fmt::format("{}s ago", seconds);
  return fmt::format("{} · {}{}", who, when, note);
}

std::string cardLabel(const std::string& who, const std::string& title, const std::string& detail) {
  return fmt::format("{} asks: {}{}", who, title, detail.empty() ? "" : ". " + detail);
}

std::string cardHelp(int total) {
  return fmt::format("Denied in {} seconds if not answered. Return allows, Escape denies.", total);
}

std::string resultText(const std::string& word) {
  if (word == "deny") return "Denied";
  if (word == "unanswered") return "Not answered, so denied";
  if (word == "once" || word == "allow") return "Allowed";
  // Other allow words drop the leading Allow from their label: "Allow for 1 hour" becomes "Allowed
  // for 1 hour".
  return "Allowed" + qvLabelFor(word).substr(std::string("Allow").size());
}

bool refused(const std::string& word) { return word == "deny" || word == "unanswered"; }

}  // namespace pallix::bridge
