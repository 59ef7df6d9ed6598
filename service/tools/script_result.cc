/*
 * Turns the source-form result text into JSON by recursive descent over one shared position.
 * fromAppleScript makes an asReader and calls value, which picks str, braces, number or bare by
 * the first byte. braces tries key at its first element to choose a record or a list, and recurses
 * through value. A reader-wide depth count bounds that recursion. Anything left after the top
 * value makes the whole text one JSON string.
 */
#include "service/tools/script_result.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace pallix {
namespace {

bool white(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool numberChar(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps the nesting count right on every way out of a list or record.
class deeper {
 public:
  explicit deeper(int& depth) : depth_(depth) { ++depth_; }
  ~deeper() { --depth_; }
  deeper(const deeper&) = delete;
  deeper& operator=(const deeper&) = delete;

 private:
  int& depth_;
};

}  // namespace

json::Value fromAppleScript(std::string_view text) {
  if (text.empty()) return nullptr;
  asReader r(text);
  json::Value v = r.value();
  r.space();
  // For example "{a:1, 2}": key fails at "2", braces returns early, and the leftover "2}" turns
  // the whole result into text.
  if (!r.atEnd()) return json::Value(text);
  return v;
}

void asReader::space() {
  while (pos_ < text_.size() && white(text_[pos_])) ++pos_;
}

json::Value asReader::value() {
  space();
  if (atEnd()) return nullptr;
  const char c = text_[pos_];
  if (c == '"') return str();
  // Past the nesting bound a list is kept as its text, read flat by `bare`.
  if (c == '{' && depth_ < kMostNesting) return braces();
  if (c == '-' || (c >= '0' && c <= '9')) {
    json::Value n;
    if (number(n)) return n;
  }
  // A number that fails to parse lands here: "1-2" gives int and double parses that stop at "-",
  // so it becomes bare text.
  const std::string b = bare();
  if (b == "true") return true;
  if (b == "false") return false;
  if (b == "missing value") return nullptr;
  return b;
}

std::string asReader::str() {
  ++pos_;  // the opening quote
  std::string out;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    // A backslash as the last byte is no escape and is kept as itself.
    if (c == '\\' && pos_ + 1 < text_.size()) {
      const char n = text_[pos_ + 1];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
      pos_ += 2;
      continue;
    }
    ++pos_;
    if (c == '"') return out;
    out += c;
  }
  return out;  // the text ended inside the string
}

void asReader::skipString() {
  ++pos_;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '\\' && pos_ + 1 < text_.size()) {
      pos_ += 2;
      continue;
    }
    ++pos_;
    if (c == '"') return;
  }
}

bool asReader::number(json::Value& out) {
  size_t end = pos_;
  while (end < text_.size() && numberChar(text_[end])) ++end;
  const char* first = text_.data() + pos_;
  const char* last = text_.data() + end;
  int64_t i = 0;
  // Integers are tried first to stay exact; "12345678901234567890" overflows int64 and is read as
  // a double, while "1e400" overflows both and is read as text.
  auto [ip, ie] = std::from_chars(first, last, i);
  if (ie == std::errc() && ip == last) {
    out = i;
  } else {
    double d = 0;
    auto [dp, de] = std::from_chars(first, last, d);
    if (de != std::errc() || dp != last || first == last) return false;
    out = d;
  }
  pos_ = end;
  return true;
}

std::string asReader::bare() {
  const size_t start = pos_;
  int level = 0;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '"') {
      // Quoted strings are skipped whole, so commas and braces inside them end nothing.
      skipString();
      continue;
    }
    if (c == '{') {
      ++level;
    } else if (c == '}') {
      // A '}' at level 0 is left unread for the enclosing braces to close.
      if (level == 0) break;
      --level;
    } else if (c == ',' && level == 0) {
      break;
    }
    ++pos_;
  }
  return std::string(trimmed(text_.substr(start, pos_ - start)));
}

json::Value asReader::braces() {
  // At depth kMostNesting, value sends a '{' to bare instead, which balances the braces and keeps
  // the rest as one text.
  deeper in(depth_);
  ++pos_;  // "{"
  space();
  if (at('}')) {
    ++pos_;
    // "{}" could be either form; it is always answered as a list.
    return json::Value::array();  // never an empty record
  }
  std::string k;
  if (key(k)) {
    json::Value record = json::Value::map();
    for (;;) {
      record.set(k, value());  // a later equal key replaces an earlier one
      space();
      if (atEnd()) return record;
      if (at('}')) {
        ++pos_;
        return record;
      }
      // Whatever byte follows a value is skipped as the separator, not only a comma.
      ++pos_;  // the separator
      space();
      if (!key(k)) return record;
    }
  }
  json::Value list = json::Value::array();
  while (!atEnd()) {
    list.push(value());
    space();
    if (atEnd()) break;
    const bool closing = at('}');
    ++pos_;  // "}" or the separator
    if (closing) break;
  }
  return list;
}

bool asReader::key(std::string& out) {
  if (at('|')) {
    // A bar key needs ':' right after its closing bar, and its inside is kept untrimmed.
    const size_t bar = text_.find('|', pos_ + 1);
    if (bar == std::string_view::npos || bar + 1 >= text_.size() || text_[bar + 1] != ':')
      return false;
    out = std::string(text_.substr(pos_ + 1, bar - pos_ - 1));
    pos_ = bar + 2;
    return true;
  }
  size_t end = pos_;
  while (end < text_.size()) {
    const char c = text_[end];
    // Only `end` moves while scanning, so a failed key leaves the position where it was.
    if (c == ':' || c == ',' || c == '}' || c == '"' || c == '{') break;
    ++end;
  }
  if (end >= text_.size() || text_[end] != ':') return false;
  const std::string_view k = trimmed(text_.substr(pos_, end - pos_));
  if (k.empty()) return false;
  out = std::string(k);
  pos_ = end + 1;
  return true;
}

}  // namespace pallix
