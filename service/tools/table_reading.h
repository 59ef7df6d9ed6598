// Reading grids and exact values off the screen, for apps whose controls the
// accessibility tree cannot reach (a remote desktop, a canvas): desktop_table
// rebuilds rows and columns from where the recognised words sit on a fresh
// screenshot; desktop_read reads one region again at three times its size and
// picks the reading that fits a pattern among the recogniser's alternatives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/caller.h"
#include "service/desktop_app.h"
#include "service/tools/screenshot.h"

namespace pallix {

// The table answer of recognised lines: {"rows": []} without words, else
// {"columns", "note", "rows"}. Never fails.
json::Value tableOf(const std::vector<screenWord>& lines);

// The lines whose box lies wholly inside region [x, y, w, h], edges included.
std::vector<screenWord> linesInside(const std::vector<screenWord>& lines,
                                    const std::vector<double>& region);

// The band that holds a label's line: from the label's left edge to the
// picture's right edge, 0.3 label heights above its top, 1.6 heights tall.
std::vector<double> bandOf(const box& label, double pictureWidth);

// Whether a region can be handed to the enlarged reading: four finite
// numbers, whatever part of the picture they cover.
bool readable(const std::vector<double>& region);

// One line of the enlarged reading.
struct regionLine {
  std::string Text;                       // "text"
  std::vector<std::string> Alternatives;  // "alternatives", best first
  box Box;                                // "box"
  double Confidence = 0;                  // "confidence"
};
Result<std::vector<regionLine>> regionLinesOf(std::string_view bridgeJson);

// The first non-empty leftmost match of `pattern` among the lines'
// alternatives, in order; fails with "pattern: ..." when it does not compile
// and with the nothing-fits sentence when no alternative gives one.
Result<std::string> valueIn(const std::vector<regionLine>& lines, const std::string& pattern);

Result<json::Value> desktopTable(shotReader& reader, const caller& who, const desktopApp& app,
                                 const desktopArgs& args);
Result<json::Value> desktopRead(shotReader& reader, const caller& who, const desktopApp& app,
                                const desktopArgs& args);

}  // namespace pallix
