// Terms as AppleScript reads them: a term is one or more words ("open for
// access", "read status"), known without regard to letter case, with the
// article "the" read over between its words, the longest one that starts at
// a word taken first. The script check keeps two tables of them: the
// standard additions' commands and the terms of the app's own dictionary.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/tools/script_lexer.h"
#include "service/tools/sdef.h"

namespace pallix {

// Token `k` as terms are compared: a word lower-cased; empty for every other
// token (a text, a bar word, a symbol, a line end), which no term's word is,
// and past the end.
std::string termWord(std::span<const scriptToken> tokens, size_t k);

class termTable {
 public:
  // No term is longer (a dictionary has none near it); a longer one is left
  // out, which makes the check that uses the table stricter, never looser.
  static constexpr size_t kMostWords = 8;

  // `term` is its words separated by blanks; `tag` is the caller's (0 or
  // more), answered with each match.
  void add(std::string_view term, int tag);
  bool empty() const { return prefixes_.empty(); }

  struct match {
    size_t words = 0;  // 0: no term starts there
    size_t end = 0;    // the index just past its last word
    int tag = -1;
  };
  // The longest term whose first word is token `k`. The cost is that of the
  // words compared, at most kMostWords of them.
  match longestAt(std::span<const scriptToken> tokens, size_t k) const;

 private:
  // Every term and every leading part of one, its words joined by single
  // blanks: the term's tag, or -1 for a part that is no term itself.
  std::unordered_map<std::string, int> prefixes_;
};

// Every name the dictionary defines: commands and their parameters, classes
// and their extensions, properties, elements, enumerations and their values.
termTable termsOf(const sdefDoc& doc);

}  // namespace pallix
