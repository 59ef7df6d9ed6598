// The tool argument record: one record shared by all 21 tools, decoded once
// per call from the call's JSON arguments. Consent reads it to classify and
// describe a call; every tool reads the members it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace pallix {

// Members in the order of the record; each comment gives its JSON name. A
// member the call does not give keeps its empty value. `Window` and `Set` are
// optional because their absence differs from 0 and from an empty text.
struct desktopArgs {
  std::string App;                 // "app"
  std::string Doing;               // "doing"
  std::optional<int64_t> Window;   // "window"
  int64_t Depth = 0;               // "depth"
  int64_t Limit = 0;               // "limit"
  std::string Path;                // "path"
  std::string Role;                // "role"
  std::string Name;                // "name"
  int64_t Nth = 0;                 // "nth"
  std::string Action;              // "action"
  std::string Value;               // "value"
  std::string Text;                // "text"
  std::string Keys;                // "keys"
  double X = 0;                    // "x"
  double Y = 0;                    // "y"
  bool InShot = false;             // "in_screenshot"
  bool Right = false;              // "right"
  bool Double = false;             // "double"
  std::optional<std::string> Set;  // "set"
  bool Screen = false;             // "whole_screen"
  std::string Click;               // "click_text"
  bool Keys1 = false;              // "keystrokes"
  bool Open = false;               // "open"
  std::string Word;                // "word"
  std::string Label;               // "label"
  std::string Script;              // "script"
  std::vector<std::string> Menu;   // "menu"
  int64_t Seconds = 0;             // "seconds"
  std::string Gone;                // "gone"
  std::string FromText;            // "from_text"
  std::string ToText;              // "to_text"
  std::vector<double> From;        // "from"
  std::vector<double> To;          // "to"
  int64_t HoldMs = 0;              // "hold_ms"
  std::vector<double> Region;      // "region"
  std::string Near;                // "near"
  std::string Pattern;             // "pattern"
  std::string Direction;           // "direction"
  int64_t Amount = 0;              // "amount"
  std::string Until;               // "until"
};

// Decodes a call's raw arguments: one JSON object, null or nothing at all
// (every member then stays empty). Member names match exactly or without
// regard to letter case, the later of two wins, null leaves a member empty,
// unknown members are ignored. Anything else, a value of the wrong type, and
// a fraction, exponent or out-of-range number for an integer are faults.
Result<desktopArgs> decodeArgs(std::string_view raw);

// Refuses a text holding NUL, named by its argument: the desktop takes
// NUL-terminated text and would silently drop everything after it.
Error wholeText(const std::string& text, std::string_view argument);

// Refuses the first text of the record `args` (a menu's titles included)
// that holds NUL, named as the call `raw` names it: every text reaches the
// desktop NUL-terminated, and a path "0/1\0/5" cut there would act on
// another element than the one sent. Members the record does not have are
// ignored, as the decoding ignores them.
Error wholeTexts(const desktopArgs& args, std::string_view raw);

}  // namespace pallix
