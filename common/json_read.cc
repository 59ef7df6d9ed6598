// Reading JSON text into values, and the lexical pieces the walker shares.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>

#include "common/json.h"
#include "common/json_bytes.h"
#include "common/json_walk.h"
#include "common/utf8.h"

namespace pallix::json {
namespace detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char32_t hex4(std::string_view s, size_t at) {
  char32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 4) | static_cast<char32_t>(hexDigit(s[at + i]));
  return v;
}

// Answers the code point of the \u escape at `i` (pairing surrogates) and
// moves `i` past it.
char32_t unicodeEscape(std::string_view s, size_t& i) {
  const char32_t first = hex4(s, i + 2);
  i += 6;
  if (first < 0xD800 || first > 0xDFFF) return first;
  if (first <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
    const char32_t second = hex4(s, i + 2);
    if (second >= 0xDC00 && second <= 0xDFFF) {
      i += 6;
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  return kReplacement;
}

char simpleEscape(char c) {
  switch (c) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;  // " \ /
  }
}

// The end of the run of plain ASCII (no backslash) from `i`.
size_t plainAsciiEnd(const unsigned char* p, size_t i, size_t n) {
  return findByte(p, i, n, [](uint64_t x) { return bytes::high(x) | bytes::equal(x, '\\'); });
}

}  // namespace

void decodeString(std::string_view s, std::string& out) {
  const auto* base = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = plainAsciiEnd(base, 0, s.size());
  if (i == s.size()) {
    out.append(s);  // most texts: plain ASCII all through
    return;
  }
  out.reserve(out.size() + s.size());
  out.append(s.data(), i);
  while (i < s.size()) {
    // A run of plain ASCII is copied as it stands.
    const size_t end = plainAsciiEnd(base, i, s.size());
    out.append(s.data() + i, end - i);
    i = end;
    if (i == s.size()) break;
    const unsigned char b = base[i];
    if (b == '\\') {
      if (s[i + 1] == 'u') {
        utf8::append(out, unicodeEscape(s, i));
      } else {
        out += simpleEscape(s[i + 1]);
        i += 2;
      }
    } else {
      char32_t cp;
      const size_t n = utf8::decode(base + i, base + s.size(), cp);
      if (n == 0) {
        utf8::append(out, kReplacement);
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
    }
  }
}

namespace {

// The bytes a string literal cannot hold as they stand: the quote, the
// backslash and the control characters.
struct Special {
  constexpr Special() {
    for (unsigned c = 0; c < 0x20; ++c) is[c] = true;
    for (unsigned char c : {'"', '\\'}) is[c] = true;
  }
  bool is[256] = {};
};
constexpr Special kSpecial;

}  // namespace

namespace {

// The first position from `i` (below `n`) that holds a quote, a backslash or
// a control character, else `n`; the bytes passed over are or'ed into `seen`.
size_t specialFrom(const unsigned char* p, size_t i, size_t n, uint64_t& seen) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      const uint64_t x = bytes::load(p + i);
      if (const uint64_t m = bytes::equal(x, '"') | bytes::equal(x, '\\') | bytes::below(x, 0x20)) {
        const int k = std::countr_zero(m) / 8;
        seen |= x & ((uint64_t{1} << (8 * k)) - 1);
        return i + static_cast<size_t>(k);
      }
      seen |= x;
    }
  }
  for (; i < n; ++i) {
    if (kSpecial.is[p[i]]) return i;
    seen |= p[i];
  }
  return n;
}

// Checks the escape whose letter is at `i`; answers the position of its last
// character, or npos when it is malformed.
size_t escapeEnd(std::string_view text, size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  const char e = text[i];
  if (e == 'u') {
    if (i + 4 >= text.size()) return std::string_view::npos;
    for (size_t k = 1; k <= 4; ++k) {
      if (hexDigit(text[i + k]) < 0) return std::string_view::npos;
    }
    return i + 4;
  }
  return std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos ? std::string_view::npos
                                                                          : i;
}

}  // namespace

size_t scanString(std::string_view text, size_t pos, bool& plain) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  uint64_t seen = 0;
  bool escapes = false;
  for (size_t i = pos + 1;; ++i) {
    i = specialFrom(p, i, text.size(), seen);
    if (i == text.size()) return std::string_view::npos;
    const unsigned char c = p[i];
    if (c == '"') {
      plain = !escapes && !bytes::high(seen);
      return i + 1;
    }
    if (c < 0x20) return std::string_view::npos;
    escapes = true;
    i = escapeEnd(text, i + 1);
    if (i == std::string_view::npos) return i;
  }
}

size_t scanNumber(std::string_view text, size_t pos) {
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  size_t i = pos;
  if (text[i] == '-') ++i;
  if (!digit(i)) return std::string_view::npos;
  if (text[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    if (!digit(++i)) return std::string_view::npos;
    while (digit(i)) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return std::string_view::npos;
    while (digit(i)) ++i;
  }
  return i;
}

namespace {

// Whether a number literal has neither a fraction nor an exponent.
bool integral(std::string_view literal) {
  return std::none_of(literal.begin(), literal.end(),
                      [](char c) { return c == '.' || c == 'e' || c == 'E'; });
}

// a + b, held at the ends of the range where it would overflow (which only
// two of one sign can).
long long saturatingAdd(long long a, long long b) {
  long long sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return a < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
}

// Whether an out-of-range literal is too large (rather than too small): its
// decimal exponent, counted from the first significant digit, is positive.
bool overflows(std::string_view literal) {
  const size_t e = literal.find_first_of("eE");
  const std::string_view mantissa = literal.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = literal.substr(e + 1);
    if (!ex.empty() && ex[0] == '+') ex.remove_prefix(1);
    auto [p, ec] = std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
    if (ec != std::errc()) return ex[0] != '-';
  }
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  const long long lead = first < point ? static_cast<long long>(point - first) - 1
                                       : -static_cast<long long>(first - point);
  return saturatingAdd(exponent, lead) > 0;
}

}  // namespace

// The double of a literal of at most 15 digits and 22 decimals, no exponent
// (most numbers in practice), else nothing: its digits as a whole number
// are exact in a double, and so is the power of ten, so one division
// rounds as reading the decimal does.
std::optional<double> plainDouble(std::string_view literal) {
  static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = literal[0] == '-';
  uint64_t digits = 0;
  int count = 0, decimals = -1;
  for (size_t i = negative ? 1 : 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '.') {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9' || ++count > 15) return std::nullopt;
    digits = digits * 10 + static_cast<uint64_t>(c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (decimals > 22) return std::nullopt;
  const double d = static_cast<double>(digits) / kTens[decimals < 0 ? 0 : decimals];
  return negative ? -d : d;
}

double doubleOf(std::string_view literal) {
  if (auto plain = plainDouble(literal)) return *plain;
  double d = 0;
  auto [p, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double: still a JSON number, so a member nobody reads
    // does not spoil the text; whoever reads it as a number is told it is
    // out of range. Too small rounds to zero.
    const double inf = std::numeric_limits<double>::infinity();
    if (overflows(literal)) return literal[0] == '-' ? -inf : inf;
    return literal[0] == '-' ? -0.0 : 0.0;
  }
  return d;
}

Error syntaxError(std::string_view text, size_t pos) {
  if (pos >= text.size()) return Error("the JSON text ends too early");
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c >= 0x21 && c < 0x7F) {
    return Error("the JSON text has an unexpected '" + std::string(1, static_cast<char>(c)) +
                 "' at byte " + std::to_string(pos));
  }
  static const char* hex = "0123456789abcdef";
  return Error(std::string("the JSON text has an unexpected byte 0x") + hex[c >> 4] + hex[c & 15] +
               " at byte " + std::to_string(pos));
}

Error malformed(const char* what, size_t pos) {
  return Error(std::string("the JSON text has a malformed ") + what + " at byte " +
               std::to_string(pos));
}

}  // namespace detail

// Builds values from what the walker meets. Each value is made in its place
// in the container around it: an open container stays where it is until it
// closes, since only the innermost one grows. A container's list is first
// made as long as the last one closed at its depth under the same member name
// (containers side by side tend to be alike), so most grow in one allocation.
class Parser {
 public:
  Parser(std::string_view text, const ParseOptions& options) : text_(text), options_(options) {}

  void open(char bracket, size_t pos) {
    ++level_;
    if (shallow()) {
      if (level_ == options_.rawFromLevel) rawStart_ = pos;
      return;
    }
    const bool named = !open_.empty() && open_.back().value->isObject();
    Value& v = slot(pos, 0);
    if (bracket == '{') {
      v.kind_ = Value::Kind::object;
      new (&v.members_) std::vector<Member>();
    } else {
      v.kind_ = Value::Kind::array;
      new (&v.items_) std::vector<Value>();
    }
    open_.push_back({&v, hintSlot(named ? lastKey_ : 0)});
  }
  void close(char, size_t endPos) {
    if (shallow()) {
      if (level_-- == options_.rawFromLevel) placeRaw(endPos);
      return;
    }
    --level_;
    const Open top = open_.back();
    open_.pop_back();
    Value& v = *top.value;
    v.sourceLength_ = endPos - v.sourceOffset_;
    if (v.isObject()) {
      fit(v.members_, hints_[top.hint]);
      dropDuplicates(v.members_);
    } else {
      fit(v.items_, hints_[top.hint]);
    }
  }
  void key(std::string_view literal, bool plain) {
    if (shallow()) return;
    const Open& in = open_.back();
    std::vector<Member>& members = in.value->members_;
    if (members.empty()) members.reserve(hints_[in.hint]);
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    // Made from its name, not made empty and then named: an empty Member is
    // zeroed whole first.
    if (plain) {
      members.push_back(Member{std::string(inside), Value()});
    } else {
      std::string key;
      detail::decodeString(inside, key);
      members.push_back(Member{std::move(key), Value()});
    }
    lastKey_ =
        1 + inside.size() * 31 + (inside.empty() ? 0 : static_cast<unsigned char>(inside.back()));
  }
  void string(std::string_view literal, size_t pos, bool plain) {
    if (shallow()) return;
    Value& v = slot(pos, literal.size());
    v.kind_ = Value::Kind::string;
    const std::string_view inside = literal.substr(1, literal.size() - 2);
    if (plain) {
      new (&v.text_) std::string(inside);
    } else {
      new (&v.text_) std::string();
      detail::decodeString(inside, v.text_);
    }
  }
  Error number(std::string_view literal, size_t pos) {
    if (shallow()) return {};
    Value& v = slot(pos, literal.size());
    v.kind_ = Value::Kind::number;
    if (!quickNumber(literal, v)) readNumber(literal, v);
    return {};
  }
  void literal(std::string_view word, size_t pos) {
    if (shallow()) return;
    Value& v = slot(pos, word.size());
    if (word[0] != 'n') {
      v.kind_ = Value::Kind::boolean;
      v.bool_ = word[0] == 't';
    }
  }

  // The deepest level the walk must allow.
  size_t maxDepth() const {
    return options_.rawFromLevel ? std::numeric_limits<size_t>::max() : detail::kMaxDepth;
  }

  Value result() { return std::move(result_); }

 private:
  // An open container, and where the length of its list is remembered.
  struct Open {
    Value* value;
    size_t hint;
  };
  static constexpr size_t kHints = 256;

  // The remembered length for a container opened at the current depth, under
  // a member whose name hashes to `name` (0: not a member).
  size_t hintSlot(size_t name) const { return (name * 0x9E3779B1u + open_.size() * 97) % kHints; }

  // The null value, spanning `length` bytes from `pos`, that the next value
  // read is to become: the result, the next entry of the innermost array or
  // the value of the member last named.
  Value& slot(size_t pos, size_t length) {
    Value* v = &result_;
    if (!open_.empty()) {
      const Open& in = open_.back();
      if (in.value->isObject()) {
        v = &in.value->members_.back().value;
      } else {
        std::vector<Value>& items = in.value->items_;
        if (items.empty()) items.reserve(hints_[in.hint]);
        v = &items.emplace_back();
      }
    }
    v->sourceOffset_ = pos;
    v->sourceLength_ = length;
    return *v;
  }

  // Notes a closed list's length for the next like it, and gives back room it
  // was made too long for.
  template <class T>
  static void fit(std::vector<T>& list, size_t& last) {
    last = list.size();
    if (list.capacity() > 2 * list.size() + 4) list.shrink_to_fit();
  }

  // Inside a container kept raw (or opening one).
  bool shallow() const { return options_.rawFromLevel && level_ >= options_.rawFromLevel; }

  void placeRaw(size_t endPos) {
    Value& v = slot(rawStart_, endPos - rawStart_);
    v.become(Value::Kind::raw);
    v.text_.assign(text_.substr(rawStart_, endPos - rawStart_));
  }

  // The later of two members of one name wins, and takes the later place,
  // so that lookups from the end still see the members in their order.
  static void dropDuplicates(std::vector<Member>& members) {
    if (members.size() < 2 || !hasDuplicate(members)) return;
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].key < members[b].key; });
    std::vector<bool> dead(members.size(), false);
    bool any = false;
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      if (members[order[i]].key == members[order[i + 1]].key) dead[order[i]] = any = true;
    }
    if (!any) return;
    size_t kept = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (dead[i]) continue;
      // A member that stays where it is is not moved onto itself: a
      // self-move leaves a string or a vector empty.
      if (kept != i) members[kept] = std::move(members[i]);
      ++kept;
    }
    members.resize(kept);
  }

  // A name's length and its first and last eight bytes in one number: names
  // that differ in it differ.
  static uint64_t fingerprint(const std::string& key) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const size_t n = key.size();
    if (n == 0) return 0;
    if (n < 8) return detail::bytes::loadShort(p, n) * 31 + n;
    return (detail::bytes::load(p) * 31 + detail::bytes::load(p + n - 8)) * 31 + n;
  }

  // Whether two members may share a name; a small object is checked pair by
  // pair, without the allocations of the sort.
  static bool hasDuplicate(const std::vector<Member>& members) {
    constexpr size_t kSmall = 16;
    const size_t n = members.size();
    if (n > kSmall) return true;  // let the sort decide
    uint64_t prints[kSmall];
    for (size_t i = 0; i < n; ++i) {
      prints[i] = fingerprint(members[i].key);
      for (size_t j = 0; j < i; ++j)
        if (prints[i] == prints[j] && members[i].key == members[j].key) return true;
    }
    return false;
  }

  // Integers of at most 18 digits and plain decimals of at most 15 digits
  // (most numbers in practice) as readNumber reads them, in one pass; false
  // for any other number.
  bool quickNumber(std::string_view literal, Value& v) const {
    const char* p = literal.data();
    const char* end = p + literal.size();
    const bool negative = *p == '-';
    p += negative;
    uint64_t digits = 0;
    const char* start = p;
    while (p < end && *p >= '0' && *p <= '9')
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    size_t count = static_cast<size_t>(p - start);
    if (p == end) {
      if (!options_.numbersAsDouble && count <= 18) {
        if (negative && digits == 0) {
          v.setNegativeZero();
        } else {
          v.setInt(negative ? -static_cast<int64_t>(digits) : static_cast<int64_t>(digits));
        }
        return true;
      }
      return options_.numbersAsDouble && count <= 15 && setDecimal(v, digits, 0, negative);
    }
    if (*p != '.') return false;
    const char* fraction = ++p;
    while (p < end && *p >= '0' && *p <= '9')
      digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    count += static_cast<size_t>(p - fraction);
    return p == end && count <= 15 &&
           setDecimal(v, digits, static_cast<size_t>(p - fraction), negative);
  }

  // `digits` (exact in a double) over ten to the `decimals` (at most 22,
  // exact too): one division rounds as reading the decimal does.
  static bool setDecimal(Value& v, uint64_t digits, size_t decimals, bool negative) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (decimals > 22) return false;
    const double d = static_cast<double>(digits) / kTens[decimals];
    v.number_.d = negative ? -d : d;
    return true;
  }

  void readNumber(std::string_view literal, Value& v) const {
    const bool integral = detail::integral(literal);
    if (!options_.numbersAsDouble && integral && literal == "-0") {
      v.setNegativeZero();  // no fraction, no exponent: the integer 0
      return;
    }
    if (!options_.numbersAsDouble && integral) {
      const char* end = literal.data() + literal.size();
      int64_t i;
      if (std::from_chars(literal.data(), end, i).ec == std::errc()) return v.setInt(i);
      uint64_t u;
      if (std::from_chars(literal.data(), end, u).ec == std::errc()) return v.setUint(u);
    }
    v.number_.d = detail::doubleOf(literal);
  }

  const std::string_view text_;
  const ParseOptions& options_;
  size_t level_ = 0;        // containers open around the walk
  size_t rawStart_ = 0;     // where the container kept raw began
  size_t lastKey_ = 0;      // the last member name read, hashed
  std::vector<Open> open_;  // the open containers, innermost last
  size_t hints_[kHints] = {};
  Value result_;
};

namespace {

// Tells an Events what the walker meets.
class Teller {
 public:
  explicit Teller(Events& events) : events_(events) {}
  void open(char bracket, size_t) { events_.open(bracket); }
  void close(char bracket, size_t) { events_.close(bracket); }
  void key(std::string_view literal, bool) { events_.key(literal); }
  void string(std::string_view literal, size_t, bool) { events_.string(literal); }
  Error number(std::string_view literal, size_t) {
    events_.number(literal);
    return {};
  }
  void literal(std::string_view word, size_t) { events_.literal(word); }

 private:
  Events& events_;
};

}  // namespace

Error scan(std::string_view text, Events& events) {
  Teller teller(events);
  return detail::walkWhole(text, teller);
}

void textOf(std::string_view literal, std::string& out) {
  out.clear();
  detail::decodeString(literal.substr(1, literal.size() - 2), out);
}

double numberOf(std::string_view literal) {
  // An integer as parse keeps it exactly, then converted (rounded to the
  // nearest double, as reading the literal as a double would be). An integer
  // literal is read whole; a fraction or an exponent stops the reading short.
  int64_t i;
  const char* end = literal.data() + literal.size();
  auto [p, ec] = std::from_chars(literal.data(), end, i);
  if (ec == std::errc() && p == end)
    return i == 0 && literal[0] == '-' ? -0.0 : static_cast<double>(i);
  return detail::doubleOf(literal);
}

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  Parser parser(text, options);
  size_t pos = 0;
  Error e = options.mode == ParseMode::whole ? detail::walkWhole(text, parser, parser.maxDepth())
                                             : detail::walk(text, pos, parser, parser.maxDepth());
  if (e) return e;
  return parser.result();
}

}  // namespace pallix::json
