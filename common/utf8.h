// UTF-8 decoding and encoding shared by the JSON code and the text forms.
// Every byte that does not begin a valid sequence counts on its own, so a
// caller can replace invalid input byte by byte.
#pragma once

#include <cstddef>
#include <string>

namespace pallix::utf8 {

// Decodes one sequence at `p` (p < end); answers its length, or 0 when the
// bytes there are not valid UTF-8 (overlong forms, surrogates and values
// above U+10FFFF included).
size_t decode(const unsigned char* p, const unsigned char* end, char32_t& cp);

// Appends `cp` encoded as UTF-8.
void append(std::string& out, char32_t cp);

}  // namespace pallix::utf8
