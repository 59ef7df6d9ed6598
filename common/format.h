// Text forms shared by the messages of the service: a quoted text (%q), a
// number rounded to a whole (%.0f), a duration ("20s", "1m30s"), the default
// for empty texts and white-space shortening. Everything else is fmt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pallix {

// %q: the text in double quotes; a backslash before " and \; \a \b \f \n \r
// \t \v; other non-printable characters as \xXX (below U+0080), \uXXXX or
// \UXXXXXXXX; each byte of invalid UTF-8 as \xXX; printable characters,
// letters beyond ASCII included, kept as they are. Only U+0020 of the
// spaces counts as printable.
std::string quotedText(std::string_view text);

// %.0f: rounded to a whole number, halves to even ("-0" for small negatives).
std::string wholeNumber(double v);

// Whole seconds below a minute ("20s"); minutes and seconds from a minute
// ("1m0s", "1m30s"); hours, minutes and seconds from an hour ("1h0m0s").
std::string duration(int64_t seconds);

// `a` unless it is empty, else `b`: the default for text values. (The name
// `or` is a keyword of C++.)
inline std::string orElse(std::string_view a, std::string_view b) {
  return std::string(a.empty() ? b : a);
}

// The text split at runs of white space (Unicode), empty pieces dropped and
// joined with single blanks; when that has more than `n` code points, its
// first n - 1 followed by "…". (The name `short` is a keyword of C++.)
std::string shorten(std::string_view text, size_t n);

// The text in lower case by Unicode's full rules.
std::string lowerCase(std::string_view text);

// White space (Unicode) trimmed from both ends.
std::string trimSpace(const std::string& text);

// Number of Unicode code points; each byte of invalid UTF-8 counts as one.
size_t codePoints(std::string_view text);

// The first `n` code points of `text` (all of it when shorter), never
// splitting a character.
std::string_view firstCodePoints(std::string_view text, size_t n);

}  // namespace pallix
