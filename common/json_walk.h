// The JSON grammar, walked once for every use: reading values, checking raw
// text and re-formatting it. `walk` checks strict RFC 8259 syntax without
// recursion and tells a handler what it meets; the handler decides what to
// build. Internal to the json unit.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace pallix::json::detail {

// Containers nested deeper than json::kMaxDepth are refused: values are
// destroyed and written recursively, and a hostile text must not exhaust the
// stack.
using json::kMaxDepth;

// Decodes the inside of a JSON string literal (escapes checked already).
// Lone surrogates and invalid UTF-8 become U+FFFD.
void decodeString(std::string_view inside, std::string& out);

// A number literal's double as from_chars reads it; too large for a double
// gives an infinity of its sign, too small a zero of its sign.
double doubleOf(std::string_view literal);

Error syntaxError(std::string_view text, size_t pos);
Error malformed(const char* what, size_t pos);

// Most bytes are above the space, which one comparison tells.
inline bool isSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

inline size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  return pos;
}

// Scans a string literal starting at the quote at `pos`; answers the position
// after the closing quote, or npos when it is malformed. `plain`: the literal
// holds no escape and no byte from 0x80 on, so its inside is its text.
size_t scanString(std::string_view text, size_t pos, bool& plain);
// Scans a number at `pos`; npos when malformed.
size_t scanNumber(std::string_view text, size_t pos);

// The literal true, false or null at `pos`, else nothing.
inline std::string_view literalAt(std::string_view text, size_t pos) {
  const char* p = text.data() + pos;
  const size_t left = text.size() - pos;
  switch (*p) {
    case 't':
      return left >= 4 && std::memcmp(p, "true", 4) == 0 ? "true" : std::string_view();
    case 'f':
      return left >= 5 && std::memcmp(p, "false", 5) == 0 ? "false" : std::string_view();
    case 'n':
      return left >= 4 && std::memcmp(p, "null", 4) == 0 ? "null" : std::string_view();
    default:
      return {};
  }
}

// Handler concept:
//   void open(char bracket, size_t pos);          '{' or '['
//   void close(char bracket, size_t endPos);      endPos: after the bracket
//   void key(std::string_view literal, bool plain);  with its quotes; plain
//   void string(std::string_view literal, size_t pos, bool plain);  as scanString says
//   Error number(std::string_view literal, size_t pos);
//   void literal(std::string_view word, size_t pos);  true, false, null
//
// Walks one value starting at `pos` (white space before it allowed) and
// leaves `pos` just after it. Containers nest at most `maxDepth` levels; a
// handler that builds nothing recursive may allow more (the walk itself keeps
// its stack on the heap).
template <class H>
Error walk(std::string_view text, size_t& pos, H& h, size_t maxDepth = kMaxDepth) {
  std::vector<char> stack;
  for (;;) {
    // A value.
    pos = skipSpace(text, pos);
    if (pos >= text.size()) return syntaxError(text, pos);
    const char c = text[pos];
    if (c == '{' || c == '[') {
      if (stack.size() >= maxDepth) {
        return Error::wrap(
            "the JSON text nests deeper than " + std::to_string(maxDepth) + " levels",
            json::errTooDeep());
      }
      h.open(c, pos);
      pos = skipSpace(text, pos + 1);
      const char closer = c == '{' ? '}' : ']';
      if (pos < text.size() && text[pos] == closer) {
        h.close(closer, ++pos);
      } else {
        stack.push_back(c);
        if (c == '[') continue;
        goto key;  // NOLINT: the grammar's one back edge
      }
    } else if (c == '"') {
      bool plain;
      const size_t end = scanString(text, pos, plain);
      if (end == std::string_view::npos) return malformed("string", pos);
      h.string(text.substr(pos, end - pos), pos, plain);
      pos = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      const size_t end = scanNumber(text, pos);
      if (end == std::string_view::npos) return malformed("number", pos);
      if (Error e = h.number(text.substr(pos, end - pos), pos)) return e;
      pos = end;
    } else {
      const std::string_view word = literalAt(text, pos);
      if (word.empty()) return syntaxError(text, pos);
      h.literal(word, pos);
      pos += word.size();
    }
    // After a value: a comma, or the end of one or more containers.
    for (;;) {
      if (stack.empty()) return {};
      pos = skipSpace(text, pos);
      if (pos >= text.size()) return syntaxError(text, pos);
      const char top = stack.back();
      if (text[pos] == ',') {
        ++pos;
        break;
      }
      if (text[pos] != (top == '{' ? '}' : ']')) return syntaxError(text, pos);
      stack.pop_back();
      h.close(text[pos], pos + 1);
      ++pos;
    }
    if (stack.back() == '[') continue;
  key:
    pos = skipSpace(text, pos);
    if (pos >= text.size() || text[pos] != '"') return syntaxError(text, pos);
    {
      bool plain;
      const size_t end = scanString(text, pos, plain);
      if (end == std::string_view::npos) return malformed("string", pos);
      h.key(text.substr(pos, end - pos), plain);
      pos = skipSpace(text, end);
    }
    if (pos >= text.size() || text[pos] != ':') return syntaxError(text, pos);
    ++pos;
  }
}

// Walks exactly one value with white space around it and nothing else.
template <class H>
Error walkWhole(std::string_view text, H& h, size_t maxDepth = kMaxDepth) {
  size_t pos = 0;
  if (Error e = walk(text, pos, h, maxDepth)) return e;
  pos = skipSpace(text, pos);
  if (pos != text.size()) return syntaxError(text, pos);
  return {};
}

}  // namespace pallix::json::detail
