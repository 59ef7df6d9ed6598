// The JSON records the bridge hands to the service: Tree node, Tree result,
// Action result, Window entry, Clipboard result, the recognised line
// screenWord and the Region line. Each is built from plain facts read off the
// platform, so the rules (what is left out, rounding, cutting) live here once.
//
// Numbers the platform gives that are not finite (NaN, infinity) count as
// missing: they never reach the JSON writer or an integer conversion.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "platform/desktop.h"

namespace pallix::bridge {

// The finite value, else nothing.
std::optional<double> finite(std::optional<double> v);

// Rounded to the nearest whole number, halves away from zero; a missing or
// non-finite number is 0.
double whole(std::optional<double> v);

// A confidence rounded to two decimals (halves away from zero), as the
// single-precision number the records hold; a missing one is 0.
double confidence(std::optional<double> c);

// A value text cut to its first 400 UTF-16 code units followed by "…" when
// longer; a surrogate pair is never split (the cut then keeps 399 units).
std::string cutValue(const std::string& utf8);

// The text of an attribute: text as it is, a number as its decimal text, and
// nothing for anything else (a non-finite number included).
std::optional<std::string> attrText(const platform::AttrValue& v);

// What was read of one element for its Tree node.
struct NodeFacts {
  std::string path = {};
  // Texts of the attributes ("" when there is none).
  std::string role = {}, subrole = {}, title = {}, description = {}, help = {}, placeholder = {},
              identifier = {}, value = {};
  // "AXEnabled" and "AXFocused" when they are numbers; a missing one reads as
  // enabled and not focused.
  double enabled = 1, focused = 0;
  double x = 0, y = 0, width = 0, height = 0;  // a missing one is 0
  std::vector<std::string> actions = {};
};

// The Tree node as a value (for the Action result).
json::Value treeNode(const NodeFacts& f);

// What a tree read found: the window list's count and the walked elements.
struct TreeFacts {
  int windows = 0;
  std::vector<NodeFacts> nodes = {};
};

// The Tree result as the bridge's JSON text, written straight from the facts
// (byte for byte what writing it as a value would give).
std::string treeText(const TreeFacts& tree);

// {"ok": false, "error": "nothing is at <path> any more: read the tree again"}
json::Value actionMissing(const std::string& path);
// ok when ax_error is 0, else the refusal sentence; with the element described
// again after the action ("element" is left out when `element` is null).
json::Value actionResult(int ax_error, const std::string& action, json::Value element);

json::Value windowEntry(std::optional<double> number, const std::optional<std::string>& title,
                        std::optional<double> x, std::optional<double> y,
                        std::optional<double> width, std::optional<double> height);

json::Value clipboardResult(const std::optional<std::string>& text);

// A box as the recogniser reports it: normalised to 0..1, origin bottom left.
struct NormBox {
  double x = 0, y = 0, w = 0, h = 0;
};

// The box in whole pixels, origin top left, of an area of width x height
// pixels whose top-left corner lies at (left, top) of the image.
json::Value pixelBox(const NormBox& b, double width, double height, double left = 0,
                     double top = 0);

struct WordFacts {
  std::string text;
  json::Value box;
};

json::Value screenWord(const std::string& text, json::Value box, std::vector<WordFacts> words,
                       std::optional<double> conf);
json::Value regionLine(std::vector<std::string> candidates, json::Value box,
                       std::optional<double> conf);

}  // namespace pallix::bridge
