// AppleScript source read into tokens the way the language reads it, so that
// the script tool's checks look at what would run rather than at the letters
// written: comments and line continuations are gone, every Unicode white
// space separates, and the two-character chevrons are raw codes like « ».
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pallix {

enum class scriptTokenKind {
  word,     // an identifier or a reserved word, as written
  number,   // as written
  text,     // a text in quotes: the inside, escapes kept as written
  barWord,  // |an identifier|: the inside, escapes kept
  rawCode,  // «...» or <<...>>: the inside
  symbol,   // one operator or punctuation character, parentheses included
  lineEnd,  // the end of a statement's line (continuations already joined)
};

struct scriptToken {
  scriptTokenKind kind;
  std::string text;
};

// The tokens of `script`. Never fails: an unclosed text, bar word, raw code or
// comment runs to the end; bytes that are not UTF-8 stand as symbols.
// Consecutive line ends are one, and none leads. `cut`, when given, is asked
// now and then; when it says so the tokens read so far are answered.
std::vector<scriptToken> lexScript(std::string_view script, const std::function<bool()>& cut = {});

// The tokens written back with single blanks between them: texts in double
// quotes, bar words in bars, raw codes in « and », a line end as a line
// break. Without `insides`, every text and bar word is written empty ("" and
// ||): what is left are the words the language reads as its own.
std::string joinTokens(const std::vector<scriptToken>& tokens, bool insides = true);

}  // namespace pallix
