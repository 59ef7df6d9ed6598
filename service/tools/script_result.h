// Reading what `osascript -s s` prints: AppleScript values in their source
// form (numbers, quoted text, lists in braces, records of key: value pairs,
// true, false, missing value) become JSON. What has no JSON form (dates,
// object specifiers, «data ...») is kept as its text. The reader never fails:
// a result it cannot take apart whole is answered as one JSON text.
//
//   fromAppleScript(R"({name:"Ideas", |the count|:2})")  // {"name":"Ideas","the count":2}
#pragma once

#include <cstddef>
#include <string_view>

#include "common/json.h"

namespace pallix {

// Lists and records nested deeper than this are read as their text.
inline constexpr int kMostNesting = 64;

json::Value fromAppleScript(std::string_view text);

// A reader over one result text: the text and a byte position in it. Each
// operation reads at the position and moves it past what it read; none reads
// past the end.
class asReader {
 public:
  explicit asReader(std::string_view text) : text_(text) {}

  void space();
  json::Value value();
  std::string str();
  bool number(json::Value& out);  // false: the position is back where it was
  std::string bare();
  json::Value braces();
  bool key(std::string& out);  // false: no key; the position is back where it was

  bool atEnd() const { return pos_ >= text_.size(); }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void skipString();  // moves past a quoted string, as `str` reads it

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;  // braces being read
};

}  // namespace pallix
