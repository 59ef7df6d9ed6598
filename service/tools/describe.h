// The words a consent banner uses for one tool call: its headline (also the
// action log's "what" and the subject of a refusal) and its second line.
// Each catalogue row writes its own from the names below; consent asks the
// row through `describe`.
#pragma once

#include <string>
#include <vector>

#include "service/args.h"
#include "service/desktop_app.h"

namespace pallix {

struct callDescription {
  std::string title;   // the banner's headline, the log's "what"
  std::string detail;  // the banner's second line
};

// What a call names, in the forms the banner sentences use.
struct callNames {
  std::string app;      // the app's name, or "this Mac"
  std::string where;    // "the screen" or the app's name
  std::string thing;    // the control's name, else its role without "AX"
  std::string control;  // "Control at " + path, or empty
};
callNames namesOf(const desktopApp* app, const desktopArgs& args);

// The typographic quotes the banner puts round a value, shortened to 60.
std::string quote(const std::string& text);

// `parts` joined by `separator`.
std::string joined(const std::vector<std::string>& parts, const std::string& separator);

// The text up to its first newline.
std::string firstLine(const std::string& text);

}  // namespace pallix
