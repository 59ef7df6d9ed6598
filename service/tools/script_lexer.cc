#include "service/tools/script_lexer.h"

#include <unicode/uchar.h>

#include "common/utf8.h"

namespace pallix {
namespace {

constexpr char32_t kContinuation = U'\u00AC';  // ¬
constexpr char32_t kChevronOpen = U'\u00AB';   // «
constexpr char32_t kQuoteOpen = U'\u201C';     // “

struct codePoint {
  char32_t cp = 0;
  size_t len = 1;
  bool valid = false;
};

bool asciiWordChar(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
         cp == '_';
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Letters of any script make identifiers, as ASCII ones do.
bool wordChar(const codePoint& c) {
  if (!c.valid) return false;
  if (c.cp < 0x80) return asciiWordChar(c.cp);
  const auto cp = static_cast<UChar32>(c.cp);
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_isdigit(cp) ||
         (U_GET_GC_MASK(cp) & U_GC_M_MASK) != 0;
}

constexpr size_t kAskEvery = 1 << 15;  // steps between two questions to `cut`

class lexer {
 public:
  explicit lexer(std::string_view s) : s_(s.substr(0, kMostScriptBytes)) {}

  // The tokens are counted first and then read into room made to their
  // measure: a vector left to grow holds up to three times its tokens as it
  // moves them the last time, and tokens are most of what the check holds.
  std::vector<scriptToken> run(const std::function<bool()>& cut) {
    counting_ = true;
    // Asked again between the passes: a long text or comment is one step.
    if (!pass(cut) || (cut && cut())) return {};
    out_.reserve(count_);
    counting_ = false;
    pass(cut);
    if (!out_.empty() && out_.back().kind == scriptTokenKind::lineEnd) out_.pop_back();
    return std::move(out_);
  }

 private:
  // One reading of the whole script; false when `cut` ended it.
  bool pass(const std::function<bool()>& cut) {
    count_ = 0;
    size_t i = 0;
    for (size_t steps = 1; i < s_.size(); ++steps) {
      i = step(i);
      if (cut && steps % kAskEvery == 0 && cut()) return false;
    }
    return true;
  }

  codePoint at(size_t i) const {
    codePoint c;
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data());
    const size_t n = utf8::decode(p + i, p + s_.size(), c.cp);
    c.valid = n != 0;
    c.len = n == 0 ? 1 : n;
    return c;
  }

  bool startsWith(size_t i, std::string_view what) const {
    return s_.substr(i, what.size()) == what;
  }

  // The length of the line end at `i` (CR LF counts as one), 0 when none.
  size_t lineEnd(size_t i) const {
    if (startsWith(i, "\r\n")) return 2;
    if (s_[i] == '\r' || s_[i] == '\n') return 1;
    const codePoint c = at(i);
    return c.valid && (c.cp == U'\u2028' || c.cp == U'\u2029') ? c.len : 0;
  }

  bool space(size_t i) const {
    const codePoint c = at(i);
    return c.valid && u_isUWhiteSpace(static_cast<UChar32>(c.cp));
  }

  // Where a comment opening at `i` ends (a line comment stops before its line
  // end); `i` itself when none opens there.
  size_t comment(size_t i) const {
    if (startsWith(i, "--") || s_[i] == '#') {
      while (i < s_.size() && lineEnd(i) == 0) i += at(i).len;
      return i;
    }
    if (!startsWith(i, "(*")) return i;
    int depth = 0;
    while (i < s_.size()) {
      if (startsWith(i, "(*")) {
        ++depth;
        i += 2;
      } else if (startsWith(i, "*)")) {
        i += 2;
        if (--depth == 0) break;
      } else {
        ++i;
      }
    }
    return i;
  }

  // After "¬" the language ignores white space and comments up to the line
  // end, which it then takes as a blank.
  size_t continuation(size_t i) const {
    while (i < s_.size()) {
      if (const size_t n = lineEnd(i)) return i + n;
      if (space(i)) {
        i += at(i).len;
      } else if (const size_t end = comment(i); end != i) {
        i = end;
      } else {
        break;
      }
    }
    return i;
  }

  // The end of a run opened at `from` and closed by `close` (which is
  // consumed); a backslash takes the next byte along.
  size_t closedBy(size_t from, std::string_view close, size_t& inside) const {
    size_t j = from;
    while (j < s_.size()) {
      if (s_[j] == '\\' && j + 1 < s_.size()) {
        j += 2;
      } else if (startsWith(j, close)) {
        inside = j - from;
        return j + close.size();
      } else {
        ++j;
      }
    }
    inside = j - from;
    return j;
  }

  // A raw code closes with "»" or its two-character form, whichever it
  // was opened with.
  size_t rawCode(size_t from) {
    size_t j = from;
    while (j < s_.size() && !startsWith(j, "\u00BB") && !startsWith(j, ">>")) ++j;
    push(scriptTokenKind::rawCode, s_.substr(from, j - from));
    return j < s_.size() ? j + 2 : j;  // both closers are two bytes
  }

  size_t number(size_t i) {
    size_t j = i;
    while (j < s_.size() && digit(s_[j])) ++j;
    if (j + 1 < s_.size() && s_[j] == '.' && digit(s_[j + 1])) {
      ++j;
      while (j < s_.size() && digit(s_[j])) ++j;
    }
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && digit(s_[k])) {
        while (k < s_.size() && digit(s_[k])) ++k;
        j = k;
      }
    }
    push(scriptTokenKind::number, s_.substr(i, j - i));
    return j;
  }

  size_t word(size_t i) {
    size_t j = i;
    while (j < s_.size()) {
      const codePoint c = at(j);
      if (!wordChar(c)) break;
      j += c.len;
    }
    push(scriptTokenKind::word, s_.substr(i, j - i));
    return j;
  }

  size_t enclosed(size_t from, scriptTokenKind kind, std::string_view close) {
    size_t inside = 0;
    const size_t end = closedBy(from, close, inside);
    push(kind, s_.substr(from, inside));
    return end;
  }

  size_t step(size_t i) {
    if (const size_t n = lineEnd(i)) {
      if (count_ > 0 && last_ != scriptTokenKind::lineEnd)
        push(scriptTokenKind::lineEnd, s_.substr(i, 0));
      return i + n;
    }
    if (space(i)) return i + at(i).len;
    if (const size_t end = comment(i); end != i) return end;
    const codePoint c = at(i);
    if (c.valid && c.cp == kContinuation) return continuation(i + c.len);
    if (s_[i] == '"') return enclosed(i + 1, scriptTokenKind::text, "\"");
    if (c.valid && c.cp == kQuoteOpen) return enclosed(i + c.len, scriptTokenKind::text, "\u201D");
    if (s_[i] == '|') return enclosed(i + 1, scriptTokenKind::barWord, "|");
    if (c.valid && c.cp == kChevronOpen) return rawCode(i + c.len);
    if (startsWith(i, "<<")) return rawCode(i + 2);
    if (digit(s_[i])) return number(i);
    if (wordChar(c)) return word(i);
    push(scriptTokenKind::symbol, s_.substr(i, c.len));
    return i + c.len;
  }

  void push(scriptTokenKind kind, std::string_view text) {
    ++count_;
    last_ = kind;
    if (!counting_) out_.push_back({text.data(), static_cast<uint32_t>(text.size()), kind});
  }

  std::string_view s_;
  bool counting_ = false;
  size_t count_ = 0;  // tokens read in this pass
  scriptTokenKind last_ = scriptTokenKind::lineEnd;
  std::vector<scriptToken> out_;
};

}  // namespace

std::vector<scriptToken> lexScript(std::string_view script, const std::function<bool()>& cut) {
  return lexer(script).run(cut);
}

namespace {

// Hands `put` the pieces of the tokens written back, in order; false when
// `cut` ended it.
template <class Put>
bool writeBack(const std::vector<scriptToken>& tokens, bool insides,
               const std::function<bool()>& cut, Put put) {
  bool lineStart = true;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (cut && (i + 1) % kAskEvery == 0 && cut()) return false;
    const scriptToken& t = tokens[i];
    if (t.kind == scriptTokenKind::lineEnd) {
      put("\n");
      lineStart = true;
      continue;
    }
    if (!lineStart) put(" ");
    lineStart = false;
    const std::string_view inside = insides ? t.text() : std::string_view();
    switch (t.kind) {
      case scriptTokenKind::text:
        put("\"");
        put(inside);
        put("\"");
        break;
      case scriptTokenKind::barWord:
        put("|");
        put(inside);
        put("|");
        break;
      case scriptTokenKind::rawCode:
        put("\u00AB");
        put(t.text());
        put("\u00BB");
        break;
      default:
        put(t.text());
        break;
    }
  }
  return true;
}

}  // namespace

// Measured first, so that the text is made once at its length.
std::string joinTokens(const std::vector<scriptToken>& tokens, bool insides,
                       const std::function<bool()>& cut) {
  size_t length = 0;
  if (!writeBack(tokens, insides, cut, [&](std::string_view piece) { length += piece.size(); }))
    return {};
  std::string out;
  out.reserve(length);
  writeBack(tokens, insides, cut, [&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace pallix
