// AppleScript source read into tokens the way the language reads it, so that
// the script tool's checks look at what would run rather than at the letters
// written: comments and line continuations are gone, every Unicode white
// space separates, and the two-character chevrons are raw codes like « ».
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pallix {

enum class scriptTokenKind : uint8_t {
  word,     // an identifier or a reserved word, as written
  number,   // as written
  text,     // a text in quotes: the inside, escapes kept as written
  barWord,  // |an identifier|: the inside, escapes kept
  rawCode,  // «...» or <<...>>: the inside
  symbol,   // one operator or punctuation character, parentheses included
  lineEnd,  // the end of a statement's line (continuations already joined)
};

// The longest script the lexer reads: a token's length is kept in 32 bits.
inline constexpr size_t kMostScriptBytes = std::numeric_limits<uint32_t>::max();

// One token: where its text lies in the script it was read from, which must
// outlive it (a line end's text is empty). Two words, however long the text:
// nothing of the script is copied.
struct scriptToken {
  const char* begin;
  uint32_t size;
  scriptTokenKind kind;

  std::string_view text() const { return {begin, size}; }
};

// The tokens of `script`, at most kMostScriptBytes long (the rest is not
// read). Never fails: an unclosed text, bar word, raw code or comment runs to
// the end; bytes that are not UTF-8 stand as symbols. Consecutive line ends
// are one, and none leads. The answer holds no room beyond its tokens.
// `cut`, when given, is asked now and then; when it says so the lexer stops
// and answers a leading part of the tokens, perhaps none.
std::vector<scriptToken> lexScript(std::string_view script, const std::function<bool()>& cut = {});

// The tokens written back with single blanks between them: texts in double
// quotes, bar words in bars, raw codes in « and », a line end as a line
// break. Without `insides`, every text and bar word is written empty ("" and
// ||): what is left are the words the language reads as its own. `cut` as
// for lexScript: when it says so, a leading part of the text is answered.
std::string joinTokens(const std::vector<scriptToken>& tokens, bool insides = true,
                       const std::function<bool()>& cut = {});

}  // namespace pallix
