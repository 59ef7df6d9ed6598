// Property lists as the stand-in PlistBuddy and plutil read them: XML plists
// only (a binary one is refused with a sentence saying so), read through
// pugixml with no DTD, no external entity and no XInclude ever loaded, and
// only the XML's own five entities and character references decoded. The
// two programs share this reader and the two forms they print: PlistBuddy's
// "Print" listing and plutil's JSON.
//
//   Result<plist::Node> root = plist::readFile("Info.plist");
//   const plist::Node* sdef = plist::lookup(*root, ":OSAScriptingDefinition");
//   if (sdef) std::fputs(plist::printed(*sdef).c_str(), stdout);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace pallix::platform::plist {

struct Node {
  enum class Kind { dict, array, string, integer, real, boolean, date, data };
  Kind kind = Kind::string;
  // string: the text; integer: its canonical decimal digits (it fits in 64
  // bits, signed or unsigned); date: "YYYY-MM-DDTHH:MM:SSZ"; data: the bytes.
  std::string text;
  double real = 0;
  bool boolean = false;
  struct Member;                // a dict's key and value
  std::vector<Member> members;  // dict, in document order
  std::vector<Node> items;      // array
};

// Not std::pair, which must not be made of the incomplete Node above.
struct Node::Member {
  std::string key;
  Node value;
};

// A property list from the bytes of a file.
Result<Node> parse(std::string_view bytes);

// A property list from a file; the sentence says why it could not be read.
Result<Node> readFile(const std::string& path);

// The entry at a PlistBuddy entry path (":Key:Sub:0", an array entry by its
// index; ":" or "" the root); nullptr when there is none.
const Node* lookup(const Node& root, std::string_view entry);

// PlistBuddy's "Print" form of a value, ending in a newline: a scalar as
// itself, a dict or an array as "Dict {" / "Array {" with its entries
// indented by four blanks per level.
std::string printed(const Node& node);

// plutil's JSON form; fails on what JSON cannot hold (a real that is not a
// finite number). Dates are written as their ISO 8601 text and data as
// Base64.
Result<json::Value> toJson(const Node& node);

}  // namespace pallix::platform::plist
