/*
 * Text helpers for sentences: quoting with escapes, whole numbers and durations, collapsing and
 * cutting white space, lower-casing, and counting by code point. Every walk over text goes through
 * forEachCodePoint. It decodes UTF-8 with utf8::decode and passes an invalid byte on its own with
 * length 0, so bad input is escaped or kept byte by byte rather than dropped. Character classes
 * come from ICU.
 */
#include "common/format.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "common/utf8.h"

namespace pallix {
namespace {

// Letters, marks, numbers, punctuation and symbols, and the ASCII space.
bool printable(char32_t cp) {
  // The ASCII space is the only separator kept as it is; other spaces, such as the no-break space,
  // are escaped.
  if (cp == ' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  // Other control characters take the four-digit form like every
  // non-printable character of the Basic Multilingual Plane.
  if (cp < 0x10000) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
  } else {
    fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(cp));
  }
}

// Walks the code points of `text`; an invalid byte comes as itself with
// length 0 so that callers can tell it apart.
template <class F>
void forEachCodePoint(std::string_view text, F f) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t cp;
    const size_t n = utf8::decode(p, end, cp);
    // An invalid byte is passed as its own value and the walk moves one byte, so decoding starts
    // again at the next byte.
    if (!f(n == 0 ? *p : cp, n, reinterpret_cast<const char*>(p))) return;
    p += n == 0 ? 1 : n;
  }
}

}  // namespace

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  forEachCodePoint(text, [&](char32_t cp, size_t n, const char* at) {
    if (n == 0) {
      // An invalid byte shows as \x with two hex digits; a lone 0xff byte becomes \xff.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(at, n);
    } else {
      appendEscaped(out, cp);
    }
    return true;
  });
  out += '"';
  return out;
}

std::string wholeNumber(double v) { return fmt::format("{:.0f}", v); }

std::string duration(int64_t seconds) {
  const char* sign = seconds < 0 ? "-" : "";
  // Negating as unsigned keeps INT64_MIN from overflowing.
  const uint64_t s =
      seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  if (s < 60) return fmt::format("{}{}s", sign, s);
  if (s < 3600) return fmt::format("{}{}m{}s", sign, s / 60, s % 60);
  // Example: 3725 gives 1h2m5s and -75 gives -1m15s.
  return fmt::format("{}{}h{}m{}s", sign, s / 3600, s / 60 % 60, s % 60);
}

std::string shorten(std::string_view text, size_t n) {
  std::string joined;
  size_t count = 0;
  bool gap = false;
  forEachCodePoint(text, [&](char32_t cp, size_t len, const char* at) {
    if (len != 0 && u_isUWhiteSpace(static_cast<UChar32>(cp))) {
      // A run of white space becomes one pending gap, and none at the start; a trailing gap is
      // never written, because only a later character writes it.
      gap = !joined.empty();
      return true;
    }
    if (gap) {
      joined += ' ';
      ++count;
      gap = false;
    }
    joined.append(at, len == 0 ? 1 : len);
    ++count;
    return true;
  });
  if (count <= n) return joined;
  // With n at zero there is no room even for the ellipsis.
  if (n == 0) return "";
  // One place is kept for the ellipsis: shorten("a b c", 3) joins to 5 code points and gives "a "
  // plus the ellipsis.
  std::string cut(firstCodePoints(joined, n - 1));
  return cut + "\u2026";
}

std::string lowerCase(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

size_t codePoints(std::string_view text) {
  size_t count = 0;
  forEachCodePoint(text, [&](char32_t, size_t, const char*) { return ++count, true; });
  return count;
}

std::string_view firstCodePoints(std::string_view text, size_t n) {
  size_t bytes = 0, count = 0;
  forEachCodePoint(text, [&](char32_t, size_t len, const char*) {
    // Stops before code point n+1, so bytes covers exactly n code points or the whole text.
    if (count == n) return false;
    ++count;
    bytes += len == 0 ? 1 : len;
    return true;
  });
  return text.substr(0, bytes);
}

namespace {

// Whether a white-space character starts at `i`; `next` is where the next
// character starts (invalid bytes count one by one and are not space).
bool isSpaceAt(const std::string& text, std::size_t i, std::size_t& next) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  char32_t cp = 0;
  const std::size_t len = utf8::decode(p + i, p + text.size(), cp);
  next = i + (len == 0 ? 1 : len);
  return len != 0 && u_isUWhiteSpace(static_cast<UChar32>(cp));
}

}  // namespace

std::string trimSpace(const std::string& text) {
  std::size_t begin = 0, next = 0;
  while (begin < text.size() && isSpaceAt(text, begin, next)) begin = next;
  std::size_t end = begin;  // one past the last byte that is not white space
  for (std::size_t i = begin; i < text.size(); i = next)
    if (!isSpaceAt(text, i, next)) end = next;
  return text.substr(begin, end - begin);
}

}  // namespace pallix
