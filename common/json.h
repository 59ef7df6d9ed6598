// Our JSON reader and writer. A `json::Value` is null, a boolean, a number, a
// text, an array, an object, or raw JSON text received from elsewhere (passed
// on in its own member order, compacted or re-indented with the rest).
//
// Writing (`json::write`): objects made with `Value::map()` (and objects read
// by `parse`) come out with their keys sorted; objects made with
// `Value::ordered()` keep the order their members were added in. Texts escape
// "<", ">", "&", U+2028 and U+2029 as \u003c..., other control characters as
// \b \t \n \f \r or \u00xx, and every byte of invalid UTF-8 as \ufffd.
// Numbers: integers exactly; doubles in their shortest round-trip form, plain
// between 1e-6 and 1e21, with an exponent outside ("1e-7", "1e+21").
// `WriteOptions::bridge()` is the style of the native bridge's records:
// compact, "/" written as "\/", no HTML escaping.
//
//   json::Value v = json::Value::ordered();
//   v.set("port", 8123).set("token", token);
//   std::string text = json::write(v, {.indent = 2});
//
// Reading (`parse`): RFC 8259, strict, or only the first value of the text
// (anything after it ignored) with `ParseMode::firstValue`. Containers nest
// at most 1000 levels (`kMaxDepth`). Duplicate member
// names keep the last value. Invalid UTF-8 in texts reads as U+FFFD. Integers
// that fit 64 bits are kept exactly beside their double value.
// `Fields` decodes the members of an object into typed variables the lenient
// way: names exactly or without regard to letter case, the later of two
// members winning, null counting as absent, other members ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace pallix::json {

// How deep containers may nest in a text that `parse` reads whole.
inline constexpr size_t kMaxDepth = 1000;

// What a text nested deeper than that fails with, beside its sentence, so
// that callers can say which limit was met.
const Error& errTooDeep();

class Value;

struct Member;

namespace detail {
class Formatter;
}

class Value {
 public:
  enum class Kind { null, boolean, number, string, array, object, raw };

  Value() {}              // null
  Value(std::nullptr_t);  // NOLINT: implicit by design
  Value(bool b);          // NOLINT
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I i);  // NOLINT
  Value(double d);                                                         // NOLINT
  Value(std::string s);                                                    // NOLINT
  Value(std::string_view s);                                               // NOLINT
  Value(const char* s);                                                    // NOLINT
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroyBody(); }

  static Value array();
  static Value array(std::vector<Value> items);
  static Value map();      // an object written with its keys sorted
  static Value ordered();  // an object written in the order members were set
  // JSON text kept as it is; fails unless `text` is exactly one JSON value
  // (white space around it allowed).
  static Result<Value> raw(std::string_view text);

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::null; }
  bool isBool() const { return kind_ == Kind::boolean; }
  bool isNumber() const { return kind_ == Kind::number; }
  bool isString() const { return kind_ == Kind::string; }
  bool isArray() const { return kind_ == Kind::array; }
  bool isObject() const { return kind_ == Kind::object; }
  bool isRaw() const { return kind_ == Kind::raw; }
  bool isOrdered() const { return kind_ == Kind::object && ordered_; }

  bool asBool() const { return bool_; }
  double asDouble() const { return kind_ == Kind::number ? number_.d : 0; }
  // The exact integer when the number is one that fits int64 (no fraction,
  // no exponent in its text when it was read), else nothing.
  std::optional<int64_t> asInt() const;
  std::optional<uint64_t> asUint() const;
  // A text's characters, or a raw value's JSON text; empty for every other
  // kind (null included), so where a wrong kind is a fault, ask isString()
  // first or decode with `Fields`, which says what it found instead.
  const std::string& asString() const;

  // Arrays. Entries of another kind of value: none (and a list of its own
  // that nothing else sees, to the non-const accessor).
  size_t size() const;  // entries of an array, members of an object
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  Value& push(Value v);

  // Objects; members of another kind of value as entries are above.
  const std::vector<Member>& members() const;
  std::vector<Member>& members();
  // Sets `key`, replacing an existing member of exactly that name in place.
  Value& set(std::string key, Value v);
  bool erase(std::string_view key);
  const Value* findExact(std::string_view key) const;
  // The lenient lookup: the last member named `key` exactly or without regard
  // to letter case (Unicode simple case folding).
  const Value* find(std::string_view key) const;

  // The value's JSON text as received, within the `source` it was read
  // from; empty for values not read by `parse`.
  std::string_view sourceIn(std::string_view source) const;

 private:
  friend class Parser;
  friend class detail::Formatter;  // the length read, a hint for writing
  void setInt(int64_t i);
  void setUint(uint64_t u);
  void setNegativeZero();
  // Makes this an empty value of `kind` (the body of a text, a list or an
  // object constructed).
  void become(Kind kind);
  void destroyBody();
  void takeBody(Value&& other);
  void copyBody(const Value& other);

  Kind kind_ = Kind::null;
  bool bool_ = false;
  bool ordered_ = false;
  // negZero: the literal "-0", a whole number (0) that reads back as -0.0.
  enum class Exact : uint8_t { none, int64, uint64, negZero } exact_ = Exact::none;
  struct Number {
    double d = 0;
    uint64_t bits = 0;  // the exact integer (two's complement for int64)
  };
  // One body for the kind: a value is as small as its largest body, and a
  // tree of them is walked through less memory.
  union {
    Number number_{};   // null, boolean and number
    std::string text_;  // string and raw
    std::vector<Value> items_;
    std::vector<Member> members_;
  };
  size_t sourceOffset_ = 0;
  size_t sourceLength_ = 0;
};

struct Member {
  std::string key;
  Value value;
};

// Defined here, where Member is complete.
inline void Value::destroyBody() {
  switch (kind_) {
    case Kind::string:
    case Kind::raw:
      text_.~basic_string();
      break;
    case Kind::array:
      items_.~vector();
      break;
    case Kind::object:
      members_.~vector();
      break;
    default:
      break;
  }
}

// The body of `other`, into a value whose body is a Number.
inline void Value::takeBody(Value&& other) {
  switch (kind_) {
    case Kind::string:
    case Kind::raw:
      new (&text_) std::string(std::move(other.text_));
      break;
    case Kind::array:
      new (&items_) std::vector<Value>(std::move(other.items_));
      break;
    case Kind::object:
      new (&members_) std::vector<Member>(std::move(other.members_));
      break;
    default:
      number_ = other.number_;
      break;
  }
}

inline Value::Value(Value&& other) noexcept
    : kind_(other.kind_),
      bool_(other.bool_),
      ordered_(other.ordered_),
      exact_(other.exact_),
      sourceOffset_(other.sourceOffset_),
      sourceLength_(other.sourceLength_) {
  takeBody(std::move(other));
}

inline Value::Value(std::nullptr_t) {}

inline std::optional<int64_t> Value::asInt() const {
  if (kind_ == Kind::number && exact_ == Exact::negZero) return 0;
  if (kind_ != Kind::number || exact_ != Exact::int64) return std::nullopt;
  return static_cast<int64_t>(number_.bits);
}

inline std::optional<uint64_t> Value::asUint() const {
  if (kind_ != Kind::number) return std::nullopt;
  if (exact_ == Exact::negZero) return 0;
  if (exact_ == Exact::uint64) return number_.bits;
  if (exact_ == Exact::int64 && static_cast<int64_t>(number_.bits) >= 0) return number_.bits;
  return std::nullopt;
}

inline Value::Value(bool b) : kind_(Kind::boolean), bool_(b) {}
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) inline Value::Value(I i)
    : kind_(Kind::number) {
  if constexpr (std::is_signed_v<I>) {
    setInt(static_cast<int64_t>(i));
  } else {
    setUint(static_cast<uint64_t>(i));
  }
}
inline Value::Value(double d) : kind_(Kind::number), number_{d, 0} {}
inline Value::Value(std::string s) : kind_(Kind::string), text_(std::move(s)) {}
inline Value::Value(std::string_view s) : kind_(Kind::string), text_(s) {}
inline Value::Value(const char* s) : kind_(Kind::string), text_(s) {}

// Comparing names the lenient way: equal after Unicode simple case folding.
bool foldEqual(std::string_view a, std::string_view b);

struct WriteOptions {
  int indent = 0;                    // 0: compact; else spaces per level
  bool escapeHtml = true;            // "<", ">", "&" as \u003c \u003e \u0026
  bool escapeLineSeparators = true;  // U+2028, U+2029
  bool escapeSolidus = false;        // "/" as "\/"

  // The native bridge's records: compact, solidus escaped, nothing else.
  static WriteOptions bridge() { return {0, false, false, true}; }
};

std::string write(const Value& v, const WriteOptions& options = {});

// Writes JSON text piece by piece by the rules of `write` (which writes
// through it): the caller opens and closes the containers and gives an
// object's members in the order they are to appear; commas, indentation and
// escapes come by themselves. Text that needs no Value built first.
//
//   json::Writer w(out, json::WriteOptions::bridge());
//   w.beginObject().key("path").string("0.1").key("windows").integer(2).endObject();
class Writer {
 public:
  explicit Writer(std::string& out, const WriteOptions& options = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);  // in an object, before each value
  Writer& string(std::string_view text);
  Writer& number(double d);  // as a Value holding d is written; not finite: null
  Writer& integer(int64_t i);
  Writer& boolean(bool b);
  Writer& null();
  Writer& value(const Value& v);

 private:
  std::unique_ptr<detail::Formatter> f_;
};

// JSON text re-written compact or indented with its members in their own
// order; fails when `text` is not one JSON value.
Result<std::string> reformat(std::string_view text, const WriteOptions& options = {});

// True when `text` is exactly one JSON value (white space around it allowed).
bool valid(std::string_view text);

enum class ParseMode {
  whole,       // the text must be one value, white space around it allowed
  firstValue,  // the first value of the text; whatever follows is ignored
};

struct ParseOptions {
  ParseMode mode = ParseMode::whole;
  bool numbersAsDouble = false;  // every number read as a double only
  // 0: every value is built, and containers nest at most 1000 levels. n > 0:
  // containers at level n and below (the outermost value is level 1) are
  // kept as raw values holding their text, checked for syntax but nested as
  // deep as they like; a shallow look at a text too deep to read whole.
  size_t rawFromLevel = 0;
};

Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// What a walk over JSON text meets, in the text's order, for a reader that
// keeps a little of a large text and builds no values (`scan`). Literals come
// as they stand in the text, quotes included; `textOf` and `numberOf` read
// them as `parse` would.
class Events {
 public:
  virtual ~Events() = default;
  virtual void open(char bracket) = 0;  // '{' or '['
  virtual void close(char bracket) = 0;
  virtual void key(std::string_view literal) = 0;
  virtual void string(std::string_view literal) = 0;
  virtual void number(std::string_view literal) = 0;
  virtual void literal(std::string_view word) = 0;  // "true", "false" or "null"
};

// Walks a text that must be exactly one value under the rules of `parse`
// (white space around it allowed, nesting at most kMaxDepth levels), telling
// `events` what it meets. When it fails, what was told is to be disregarded.
Error scan(std::string_view text, Events& events);

// A string literal met by `scan`, decoded into `out` (replacing what it
// held): escapes resolved, lone surrogates and invalid UTF-8 as U+FFFD.
void textOf(std::string_view literal, std::string& out);
// A number literal met by `scan`: the double `Value::asDouble` gives for it
// once parsed (infinite when too large for a double).
double numberOf(std::string_view literal);

// Decodes the members of one object into typed variables. A member missing
// or null leaves its variable as it is; a member of the wrong type records a
// fault (the first one is kept) and leaves the variable as it is, and the
// others go on being decoded. `source` is the text the object was read from,
// needed only by `raw`.
//
//   json::Fields f(*value, text);
//   f.text("app", args.app).integer("depth", args.depth);
//   if (f.error()) ...
class Fields {
 public:
  // `object` may be an object or null (no members); anything else is a fault.
  explicit Fields(const Value& object, std::string_view source = {});

  Fields& text(std::string_view name, std::string& out);
  Fields& text(std::string_view name, std::optional<std::string>& out);
  Fields& integer(std::string_view name, int64_t& out);
  Fields& integer(std::string_view name, std::optional<int64_t>& out);
  Fields& number(std::string_view name, double& out);
  Fields& boolean(std::string_view name, bool& out);
  Fields& boolean(std::string_view name, std::optional<bool>& out);
  Fields& texts(std::string_view name, std::vector<std::string>& out);
  Fields& numbers(std::string_view name, std::vector<double>& out);
  // The member's JSON text as received ("null" for a null); left as it is
  // when the member is missing.
  Fields& raw(std::string_view name, std::string& out);
  // The member itself, null included; nullptr when missing.
  const Value* member(std::string_view name) const;

  const Error& error() const { return error_; }

 private:
  const Value* present(std::string_view name) const;  // missing or null: nullptr
  void fault(std::string_view name, const char* wanted, const Value& got);

  const Value& object_;
  std::string_view source_;
  Error error_;
};

// "a text", "a number", ... for fault sentences.
const char* describe(Value::Kind kind);

}  // namespace pallix::json
