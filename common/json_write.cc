// Writing values and re-formatting JSON text, with one set of output rules.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/json.h"
#include "common/json_bytes.h"
#include "common/json_walk.h"
#include "common/utf8.h"

namespace pallix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appending to a string through a pointer, for writing a whole value: the
// string is lengthened ahead, by at least as much again each time, and cut
// back to what was written when the writing ends. (std::string's own appends
// are calls into the library, one for every comma.) Meanwhile the string
// holds more than was written; `flush` makes it exact and `resume` takes up
// what was appended to it since.
class Out {
 public:
  // `expected`: about how much is to be written, when known.
  Out(std::string& s, size_t expected) : s_(s), step_(std::max<size_t>(expected, 256)) { resume(); }
  ~Out() { flush(); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  void operator+=(char c) {
    *room(1) = c;
    ++at_;
  }
  void operator+=(std::string_view text) { append(text.data(), text.size()); }
  void append(const char* p, size_t n) {
    copy(room(n), p, n);
    at_ += n;
  }
  // Copies short pieces (most are) in a few moves of their own rather than
  // in a call.
  static void copy(char* to, const char* from, size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n / 2] = from[n / 2];
      to[n - 1] = from[n - 1];
    }
  }
  void append(size_t n, char c) {
    std::memset(room(n), c, n);
    at_ += n;
  }
  // Room for `n` more bytes, to be told of with `wrote`.
  char* room(size_t n) {
    if (end_ - at_ < n) grow(n);
    return data_ + at_;
  }
  void wrote(size_t n) { at_ += n; }
  void flush() { s_.resize(at_); }
  void resume() {
    at_ = s_.size();
    data_ = s_.data();
    end_ = at_;
  }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    s_.resize(at_ + std::max(n, step_));
    step_ *= 2;
    data_ = s_.data();
    end_ = s_.size();
  }

  std::string& s_;
  size_t step_;
  size_t at_ = 0, end_ = 0;  // written up to; room up to
  char* data_ = nullptr;
};

template <class Sink>
void appendUnicodeEscape(Sink& out, unsigned code) {
  const char escape[] = {
      '\\',           'u', kHex[(code >> 12) & 15], kHex[(code >> 8) & 15], kHex[(code >> 4) & 15],
      kHex[code & 15]};
  out.append(escape, sizeof escape);
}

// Which bytes a text's run may copy as they are: ASCII that needs no escape
// under the options. Bytes from 0x80 on are looked at as UTF-8. The word test
// below is the only list of the bytes to escape, on every machine.
struct Escapes {
  explicit Escapes(const WriteOptions& o)
      : html(o.escapeHtml), solidus(o.escapeSolidus), lineSeparators(o.escapeLineSeparators) {}
  // The end of the run of plain bytes from `p`.
  const unsigned char* plainEnd(const unsigned char* p, const unsigned char* end) const {
    using namespace detail::bytes;
    return p + detail::findByte(p, 0, static_cast<size_t>(end - p), [this](uint64_t x) {
             // '"' and '&' differ in one bit, as '<' and '>' do.
             const uint64_t quote =
                 html ? equal(x | kOnes * 4, '&') | equal(x | kOnes * 2, '>') : equal(x, '"');
             return high(x) | below(x, 0x20) | equal(x, '\\') | quote |
                    (solidus ? equal(x, '/') : 0);
           });
  }
  bool html, solidus, lineSeparators;
};

// The escapes of the ASCII bytes, each in a word of eight bytes.
struct AsciiEscapes {
  constexpr AsciiEscapes() {
    for (unsigned c = 0; c < 0x80; ++c) {
      char* at = text[c];
      at[0] = '\\';
      const char* simple = nullptr;
      switch (c) {
        case '"':
          simple = "\"";
          break;
        case '\\':
          simple = "\\";
          break;
        case '/':
          simple = "/";
          break;
        case '\b':
          simple = "b";
          break;
        case '\f':
          simple = "f";
          break;
        case '\n':
          simple = "n";
          break;
        case '\r':
          simple = "r";
          break;
        case '\t':
          simple = "t";
          break;
        default:
          break;
      }
      if (simple) {
        at[1] = *simple;
        size[c] = 2;
      } else {
        const char unicode[] = {'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        for (int i = 0; i < 5; ++i) at[1 + i] = unicode[i];
        size[c] = 6;
      }
    }
  }
  char text[0x80][8] = {};
  uint8_t size[0x80] = {};
};
constexpr AsciiEscapes kAsciiEscapes;

template <class Sink>
void appendEscapedByte(Sink& out, unsigned char c) {
  if constexpr (std::is_same_v<Sink, Out>) {
    std::memcpy(out.room(8), kAsciiEscapes.text[c], 8);
    out.wrote(kAsciiEscapes.size[c]);
  } else {
    out.append(kAsciiEscapes.text[c], kAsciiEscapes.size[c]);
  }
}

// The end of the run from `p` that a string's inside keeps as it stands:
// plain bytes, valid UTF-8 other than the line separators when those are
// escaped, and with `escaped` (the inside of a literal read from JSON text)
// the escapes already written. It ends at `end` or at a byte to be changed.
const unsigned char* keptEnd(const unsigned char* p, const unsigned char* end, const Escapes& o,
                             bool escaped) {
  for (;;) {
    p = o.plainEnd(p, end);
    if (p == end) return p;
    if (*p < 0x80) {
      if (!escaped || *p != '\\') return p;
      p += std::min<ptrdiff_t>(p + 1 < end && p[1] == 'u' ? 6 : 2, end - p);
      continue;
    }
    char32_t cp;
    const size_t n = utf8::decode(p, end, cp);
    if (n == 0 || ((cp == 0x2028 || cp == 0x2029) && o.lineSeparators)) return p;
    p += n;
  }
}

// Appends the inside of a string literal. With `escaped` the bytes are the
// inside of a literal read from JSON text, whose escapes are kept as they are.
template <class Sink>
void appendStringBody(Sink& out, std::string_view s, const Escapes& o, bool escaped) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const auto* run = p;
    p = keptEnd(p, end, o, escaped);
    out.append(reinterpret_cast<const char*>(run), p - run);
    if (p == end) break;
    // A byte to escape, invalid UTF-8 or an escaped line separator.
    char32_t cp;
    const size_t n = *p < 0x80 ? 0 : utf8::decode(p, end, cp);
    if (*p < 0x80) {
      appendEscapedByte(out, *p);
      ++p;
    } else if (n == 0) {
      out += "\\ufffd";
      ++p;
    } else {
      appendUnicodeEscape(out, cp);
      p += n;
    }
  }
}

// A text whose first `plain` bytes are kept as they stand and whose next one
// is not: apart, so that the common case below stays small.
template <class Sink>
[[gnu::noinline]] void appendChangedString(Sink& out, std::string_view s, size_t plain,
                                           const Escapes& o, bool escaped) {
  out += '"';
  out.append(s.data(), plain);
  appendStringBody(out, s.substr(plain), o, escaped);
  out += '"';
}

template <class Sink>
inline void appendString(Sink& out, std::string_view s, const Escapes& o, bool escaped) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t plain = static_cast<size_t>(o.plainEnd(p, p + s.size()) - p);
  if (plain != s.size()) return appendChangedString(out, s, plain, o, escaped);
  // Most texts are kept whole: quoted in one copy.
  if constexpr (std::is_same_v<Sink, Out>) {
    char* at = out.room(s.size() + 2);
    at[0] = '"';
    Out::copy(at + 1, s.data(), s.size());
    at[s.size() + 1] = '"';
    out.wrote(s.size() + 2);
  } else {
    out += '"';
    out += s;
    out += '"';
  }
}

// A number of one to four decimals below 1e11 (frames and sizes mostly):
// written from the nearest whole number of its smallest decimal that reads
// back as it, which takes the fewest digits when the fewest decimals do.
// False for any other number.
template <class Sink>
bool appendFewDecimals(Sink& out, double d) {
  static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000};
  const double a = std::fabs(d);
  if (!(a >= 1e-4 && a < 1e11)) return false;
  for (int k = 1; k <= 4; ++k) {
    const double scale = static_cast<double>(kScale[k]);
    const double r = a * scale;
    const auto m = static_cast<uint64_t>(r + 0.5);  // below 2^53: exact
    // m over scale can read back as `a` only when `r` lies within a few units
    // in its last place of m: most others are turned away without a division.
    if (std::fabs(r - static_cast<double>(m)) > r * 1e-9 || static_cast<double>(m) / scale != a)
      continue;
    char buf[32];
    char* at = buf;
    if (d < 0) *at++ = '-';
    at = std::to_chars(at, buf + sizeof buf, m / kScale[k]).ptr;
    *at++ = '.';
    uint64_t fraction = m % kScale[k];
    for (int i = k - 1; i >= 0; --i, fraction /= 10) at[i] = static_cast<char>('0' + fraction % 10);
    out.append(buf, static_cast<size_t>(at + k - buf));
    return true;
  }
  return false;
}

// The shortest digits that read back as `d`, laid out plainly or with an
// exponent as the usual encoders do: plain from 1e-6 up to 1e21.
template <class Sink>
void appendDouble(Sink& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no form for these
    return;
  }
  char buf[64];
  const double a = std::fabs(d);
  if (a < 9007199254740992.0) {
    // Below 2^53 a whole number is its own shortest form (its neighbours are
    // other whole numbers), so its integer digits are the answer; any other
    // comes out plainly with the shortest digits after its point.
    const auto whole = static_cast<int64_t>(d);  // in range: the cast only drops the fraction
    if (static_cast<double>(whole) == d && !(d == 0 && std::signbit(d))) {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, whole);
      out.append(buf, end - buf);
      return;
    }
    if (appendFewDecimals(out, d)) return;
    if (a == 0 || a >= 1e-6) {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      out.append(buf, end - buf);
      return;
    }
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, end - buf);
  if (a < 1e21 && a > 1) {
    // From 2^53 every double is whole: "-1.2345e+17" is its shortest digits
    // and zeros up to the point.
    if (s[0] == '-') {
      out += '-';
      s.remove_prefix(1);
    }
    const size_t e = s.find('e');
    int exponent = 0;
    std::from_chars(s.data() + e + 2, s.data() + s.size(), exponent);  // past "e+"
    const size_t digits = e > 1 ? e - 1 : 1;
    out += s[0];
    if (e > 1) out.append(s.data() + 2, e - 2);
    out.append(static_cast<size_t>(exponent) + 1 - digits, '0');
    return;
  }
  // "1e-07" -> "1e-7".
  const size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    s = std::string_view(buf, n - 1);
  }
  out += s;
}

template <class Sink>
void appendNumber(Sink& out, const Value& v) {
  char buf[32];
  if (v.asDouble() == 0 && std::signbit(v.asDouble())) {
    out += "-0";  // a "-0" read as the integer 0 is still written as it came
  } else if (auto i = v.asInt()) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, end - buf);
  } else if (auto u = v.asUint()) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *u);
    out.append(buf, end - buf);
  } else {
    appendDouble(out, v.asDouble());
  }
}

// The first eight bytes of a name as a number that orders as the bytes do
// (zeros after a shorter name): most names differ in them.
uint64_t prefixOf(const std::string& k) {
  const auto* p = reinterpret_cast<const unsigned char*>(k.data());
  if constexpr (std::endian::native == std::endian::little) {
    if (k.empty()) return 0;
    return __builtin_bswap64(k.size() >= 8 ? detail::bytes::load(p)
                                           : detail::bytes::loadShort(p, k.size()));
  } else {
    uint64_t prefix = 0;
    for (size_t i = 0; i < 8; ++i) prefix = prefix << 8 | (i < k.size() ? p[i] : 0);
    return prefix;
  }
}

// Visits an object's members by key. Objects side by side at one depth tend
// to have the same names in the same order: the order found for the last
// object at a depth is used again when the next one's names begin alike,
// member by member, and no two of them begin alike. Small objects are sorted
// without an allocation.
class KeyOrder {
 public:
  template <class Each>
  void visit(const std::vector<Member>& members, size_t depth, Each each) {
    const size_t n = members.size();
    if (n > kSmall) return visitLarge(members, each);
    if (depth >= last_.size()) last_.resize(depth + 1);
    Last& last = last_[depth];
    bool same = last.n == n;
    uint64_t prefix[kSmall];
    for (size_t i = 0; i < n; ++i) {
      prefix[i] = prefixOf(members[i].key);
      same = same && prefix[i] == last.prefix[i];
    }
    if (!same) sort(members, prefix, last);
    // Copied: writing the members may look at deeper objects, which may move
    // what `last` refers to.
    uint8_t order[kSmall];
    std::memcpy(order, last.order, n);
    for (size_t i = 0; i < n; ++i) each(members[order[i]]);
  }

 private:
  static constexpr size_t kSmall = 32;
  // The order found for the last object at a depth, for objects whose names
  // begin as `prefix` says; n is 0 when it is not to be used again.
  struct Last {
    size_t n = 0;
    uint64_t prefix[kSmall];
    uint8_t order[kSmall];
  };

  static void sort(const std::vector<Member>& members, const uint64_t* prefix, Last& last) {
    const size_t n = members.size();
    for (size_t i = 0; i < n; ++i) last.order[i] = static_cast<uint8_t>(i);
    auto before = [&](uint8_t a, uint8_t b) {
      return prefix[a] != prefix[b] ? prefix[a] < prefix[b] : members[a].key < members[b].key;
    };
    std::sort(last.order, last.order + n, before);
    last.n = n;
    for (size_t i = 0; i < n; ++i) last.prefix[i] = prefix[i];
    for (size_t i = 1; i < n; ++i)
      if (prefix[last.order[i]] == prefix[last.order[i - 1]]) last.n = SIZE_MAX;  // not again
  }

  template <class Each>
  static void visitLarge(const std::vector<Member>& members, Each each) {
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const Member& m : members) order.push_back(&m);
    std::sort(order.begin(), order.end(),
              [](const Member* a, const Member* b) { return a->key < b->key; });
    for (const Member* m : order) each(*m);
  }

  std::vector<Last> last_;  // by depth
};

}  // namespace

namespace detail {

// Punctuation and indentation, shared by values and re-formatted text.
class Formatter {
 public:
  Formatter(std::string& out, const WriteOptions& o) : out_(out), o_(o), escapes_(o) {}

  void beginValue() {
    if (afterKey_) {
      afterKey_ = false;
    } else {
      separate();
    }
  }
  void key(std::string_view s, bool escaped) {
    separate();
    appendString(out_, s, escapes_, escaped);
    out_ += ':';
    if (o_.indent > 0) out_ += ' ';
    afterKey_ = true;
  }
  void open(char bracket) {
    beginValue();
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  std::string& out() { return out_; }
  const Escapes& escapes() const { return escapes_; }
  bool compact() const { return o_.indent <= 0; }

  // Writes `v` where a value goes.
  void value(const Value& v);

 private:
  // Writes `v` where beginValue has been done; a container's entries and
  // members go straight in, without a round through open and close.
  void valueHere(Out& out, const Value& v);
  void entry(Out& out, bool first) {
    if (!first) out += ',';
    newline(out);
  }

  void separate() {
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  void newline() { newline(out_); }
  template <class Sink>
  void newline(Sink& out) {
    if (o_.indent <= 0) return;
    out += '\n';
    out.append(first_.size() * static_cast<size_t>(o_.indent), ' ');
  }

  std::string& out_;
  const WriteOptions o_;
  const Escapes escapes_;
  // Per open container: nothing written in it yet (bytes: vector<bool>'s bit
  // access showed up in every member written).
  std::vector<unsigned char> first_;
  bool afterKey_ = false;
  KeyOrder keyOrder_;
};

}  // namespace detail

namespace {

using detail::Formatter;

// Re-writes walked JSON text through a formatter.
class Reformatter {
 public:
  explicit Reformatter(Formatter& f) : f_(f) {}
  void open(char bracket, size_t) { f_.open(bracket); }
  void close(char bracket, size_t) { f_.close(bracket); }
  void key(std::string_view literal, bool) { f_.key(inside(literal), true); }
  void string(std::string_view literal, size_t, bool) {
    f_.beginValue();
    appendString(f_.out(), inside(literal), f_.escapes(), true);
  }
  Error number(std::string_view literal, size_t) {
    f_.beginValue();
    f_.out() += literal;
    return {};
  }
  void literal(std::string_view word, size_t) {
    f_.beginValue();
    f_.out() += word;
  }

 private:
  static std::string_view inside(std::string_view literal) {
    return literal.substr(1, literal.size() - 2);
  }
  Formatter& f_;
};

// Only checks the syntax.
struct Checker {
  void open(char, size_t) {}
  void close(char, size_t) {}
  void key(std::string_view, bool) {}
  void string(std::string_view, size_t, bool) {}
  Error number(std::string_view, size_t) { return {}; }
  void literal(std::string_view, size_t) {}
};

// Whether compacting valid JSON `text` under `o` gives `text` itself: no
// white space outside its strings, and nothing in its strings that the
// output rules escape (escapes already written are kept as they are).
bool compactAsItStands(std::string_view text, const Escapes& o) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p++;
    if (detail::isSpace(static_cast<char>(c))) return false;
    if (c != '"') continue;
    // Inside a string: kept up to its closing quote, or changed.
    p = keptEnd(p, end, o, true);
    if (p == end || *p != '"') return false;
    ++p;
  }
  return true;
}

// Raw text through the formatter; text that would come out as it stands is
// copied whole.
void appendRaw(Formatter& f, std::string_view text) {
  if (f.compact() && compactAsItStands(text, f.escapes())) {
    f.beginValue();
    // With room for the brackets that close around it: a big text is not
    // copied again for the next byte.
    std::string& out = f.out();
    if (out.capacity() < out.size() + text.size()) out.reserve(out.size() + text.size() + 64);
    out += text;
    return;
  }
  Reformatter r(f);
  (void)detail::walkWhole(text, r);  // checked when it was made
}

}  // namespace

namespace detail {

void Formatter::value(const Value& v) {
  if (v.isRaw()) return appendRaw(*this, v.asString());
  beginValue();
  // A value read from text comes out about as long as it came in.
  Out out(out_, v.sourceLength_ + 64);
  valueHere(out, v);
}

void Formatter::valueHere(Out& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::number:
      appendNumber(out, v);
      return;
    case Value::Kind::string:
      appendString(out, v.text_, escapes_, false);
      return;
    case Value::Kind::raw:
      // Raw text re-written goes through open and close like any text: the
      // value stands where a value goes already.
      out.flush();
      afterKey_ = true;
      appendRaw(*this, v.asString());
      out.resume();
      return;
    case Value::Kind::array: {
      out += '[';
      first_.push_back(false);
      bool first = true;
      for (const Value& item : v.items_) {
        entry(out, first);
        first = false;
        valueHere(out, item);
      }
      first_.pop_back();
      if (!first) newline(out);
      out += ']';
      return;
    }
    case Value::Kind::object: {
      out += '{';
      first_.push_back(false);
      bool first = true;
      auto member = [&](const Member& m) {
        entry(out, first);
        first = false;
        appendString(out, m.key, escapes_, false);
        out += ':';
        if (o_.indent > 0) out += ' ';
        valueHere(out, m.value);
      };
      if (v.isOrdered()) {
        for (const Member& m : v.members_) member(m);
      } else {
        keyOrder_.visit(v.members_, first_.size(), member);
      }
      first_.pop_back();
      if (!first) newline(out);
      out += '}';
      return;
    }
  }
}

}  // namespace detail

Writer::Writer(std::string& out, const WriteOptions& options)
    : f_(std::make_unique<Formatter>(out, options)) {}

Writer::~Writer() = default;

Writer& Writer::beginObject() {
  f_->open('{');
  return *this;
}

Writer& Writer::endObject() {
  f_->close('}');
  return *this;
}

Writer& Writer::beginArray() {
  f_->open('[');
  return *this;
}

Writer& Writer::endArray() {
  f_->close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  f_->key(name, false);
  return *this;
}

Writer& Writer::string(std::string_view text) {
  f_->beginValue();
  appendString(f_->out(), text, f_->escapes(), false);
  return *this;
}

Writer& Writer::number(double d) {
  f_->beginValue();
  appendDouble(f_->out(), d);
  return *this;
}

Writer& Writer::integer(int64_t i) {
  f_->beginValue();
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  f_->out().append(buf, end - buf);
  return *this;
}

Writer& Writer::boolean(bool b) {
  f_->beginValue();
  f_->out() += b ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  f_->beginValue();
  f_->out() += "null";
  return *this;
}

Writer& Writer::value(const Value& v) {
  f_->value(v);
  return *this;
}

std::string write(const Value& v, const WriteOptions& options) {
  std::string out;
  Writer(out, options).value(v);
  return out;
}

Result<std::string> reformat(std::string_view text, const WriteOptions& options) {
  std::string out;
  out.reserve(text.size());
  Formatter f(out, options);
  Reformatter r(f);
  if (Error e = detail::walkWhole(text, r)) return e;
  return out;
}

bool valid(std::string_view text) {
  Checker c;
  return detail::walkWhole(text, c).ok();
}

Result<Value> Value::raw(std::string_view text) {
  Checker c;
  if (Error e = detail::walkWhole(text, c)) return e;
  Value v;
  v.become(Kind::raw);
  v.text_.assign(text);
  return v;
}

}  // namespace pallix::json
