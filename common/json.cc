// Values, the lenient member lookup and the record decoder.
#include "common/json.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "common/json_walk.h"
#include "common/utf8.h"

namespace pallix::json {

// One Error is built on the first call and returned by reference each time, so every caller sees
// the same object.
const Error& errTooDeep() {
  static const Error e("too deep");
  return e;
}

Value::Value(const Value& other)
    : kind_(other.kind_),
      bool_(other.bool_),
      ordered_(other.ordered_),
      exact_(other.exact_),
      sourceOffset_(other.sourceOffset_),
      sourceLength_(other.sourceLength_) {
  copyBody(other);
}

// The body of `other`, into a value whose body is a Number.
void Value::copyBody(const Value& other) {
  // kind_ is already other's kind, so this picks the union member that other holds; placement new
  // is needed because only the default Number body was constructed here.
  switch (kind_) {
    case Kind::string:
    case Kind::raw:
      new (&text_) std::string(other.text_);
      break;
    case Kind::array:
      new (&items_) std::vector<Value>(other.items_);
      break;
    case Kind::object:
      new (&members_) std::vector<Member>(other.members_);
      break;
    default:
      number_ = other.number_;
      break;
  }
}

// The copy goes into a temporary before move assignment destroys anything, so assigning a value
// one of its own children still reads intact data.
Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this == &other) return *this;
  Value kept(std::move(other));  // `other` may live inside this value
  destroyBody();
  kind_ = kept.kind_;
  bool_ = kept.bool_;
  ordered_ = kept.ordered_;
  exact_ = kept.exact_;
  sourceOffset_ = kept.sourceOffset_;
  sourceLength_ = kept.sourceLength_;
  takeBody(std::move(kept));
  return *this;
}

// The old body is destroyed under the old kind, then an empty body of the new kind is constructed
// in the union.
void Value::become(Kind kind) {
  destroyBody();
  kind_ = kind;
  switch (kind) {
    case Kind::string:
    case Kind::raw:
      new (&text_) std::string();
      break;
    case Kind::array:
      new (&items_) std::vector<Value>();
      break;
    case Kind::object:
      new (&members_) std::vector<Member>();
      break;
    default:
      number_ = Number{};
      break;
  }
}

Value Value::array() { return array(std::vector<Value>()); }

// become must run first: items_ is a live vector only once the kind is array.
Value Value::array(std::vector<Value> items) {
  Value v;
  v.become(Kind::array);
  v.items_ = std::move(items);
  return v;
}

Value Value::map() {
  Value v;
  v.become(Kind::object);
  return v;
}

Value Value::ordered() {
  Value v = map();
  v.ordered_ = true;
  return v;
}

// Both forms are kept: -1 stores bits 0xFFFFFFFFFFFFFFFF (two's complement) and d = -1.0. kind_ is
// left to the caller.
void Value::setInt(int64_t i) {
  exact_ = Exact::int64;
  number_.bits = static_cast<uint64_t>(i);
  number_.d = static_cast<double>(i);
}

// Values up to INT64_MAX are stored as int64 so that asInt accepts them; only 2^63 and above take
// the uint64 form, which asUint alone returns.
void Value::setUint(uint64_t u) {
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    setInt(static_cast<int64_t>(u));
    return;
  }
  exact_ = Exact::uint64;
  number_.bits = u;
  number_.d = static_cast<double>(u);
}

void Value::setNegativeZero() {
  become(Kind::number);
  number_.d = -0.0;
  exact_ = Exact::negZero;
}

size_t Value::size() const {
  if (kind_ == Kind::array) return items_.size();
  if (kind_ == Kind::object) return members_.size();
  return 0;
}

const std::string& Value::asString() const {
  static const std::string none;
  return kind_ == Kind::string || kind_ == Kind::raw ? text_ : none;
}

const std::vector<Value>& Value::items() const {
  static const std::vector<Value> none;
  return kind_ == Kind::array ? items_ : none;
}

// For a non-array this returns a per-thread scratch list, emptied on every call, so push on a
// null, a text or an object changes nothing that can be read back.
std::vector<Value>& Value::items() {
  if (kind_ == Kind::array) return items_;
  static thread_local std::vector<Value> lost;
  lost.clear();
  return lost;
}

const std::vector<Member>& Value::members() const {
  static const std::vector<Member> none;
  return kind_ == Kind::object ? members_ : none;
}

std::vector<Member>& Value::members() {
  if (kind_ == Kind::object) return members_;
  static thread_local std::vector<Member> lost;
  lost.clear();
  return lost;
}

Value& Value::push(Value v) {
  items().push_back(std::move(v));
  return *this;
}

// A linear scan looks for an exact-name match. Replacing in place keeps the member's position,
// which an ordered object writes out. A new key is appended; on a non-object, the scratch list
// absorbs it.
Value& Value::set(std::string key, Value v) {
  std::vector<Member>& members = this->members();
  for (Member& m : members) {
    if (m.key == key) {
      m.value = std::move(v);
      return *this;
    }
  }
  members.push_back(Member{std::move(key), std::move(v)});
  return *this;
}

bool Value::erase(std::string_view key) {
  std::vector<Member>& members = this->members();
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->key == key) {
      members.erase(it);
      return true;
    }
  }
  return false;
}

// Scans from the back, so that with duplicate names the last one wins, as parse keeps it.
const Value* Value::findExact(std::string_view key) const {
  const std::vector<Member>& members = this->members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

const Value* Value::find(std::string_view key) const {
  const std::vector<Member>& members = this->members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    // The plain comparison runs before folding. Scanning backwards, the last member that matches
    // either way wins: with "Name" then "name", find("NAME") returns the second.
    if (it->key == key || foldEqual(it->key, key)) return &it->value;
  }
  return nullptr;
}

std::string_view Value::sourceIn(std::string_view source) const {
  // A length of zero marks a value not read by parse; the bound check gives empty when the span
  // lies past the end of the source passed in.
  if (sourceLength_ == 0 || sourceOffset_ + sourceLength_ > source.size()) return {};
  return source.substr(sourceOffset_, sourceLength_);
}

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The next code point of `s` at `i`, folded; invalid bytes fold to U+FFFD.
UChar32 nextFolded(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  char32_t cp;
  const size_t n = utf8::decode(p + i, p + s.size(), cp);
  // utf8::decode gives 0 for an invalid byte. Stepping one byte makes each invalid byte one code
  // point folded as U+FFFD, so any two invalid bytes compare equal.
  i += n == 0 ? 1 : n;
  return u_foldCase(n == 0 ? 0xFFFD : static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT);
}

}  // namespace

// Walks both texts in step. A pair of ASCII bytes is compared without ICU; otherwise one code
// point is taken from each side and their simple folds are compared, so 'k' matches the Kelvin
// sign U+212A. The texts are equal only when both ends are reached together.
bool foldEqual(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (asciiLower(a[i]) != asciiLower(b[j])) return false;
      ++i, ++j;
      continue;
    }
    if (nextFolded(a, i) != nextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

const char* describe(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "a boolean";
    case Value::Kind::number:
      return "a number";
    case Value::Kind::string:
      return "a text";
    case Value::Kind::array:
      return "a list";
    case Value::Kind::object:
      return "an object";
    case Value::Kind::raw:
      return "JSON text";
  }
  return "a value";
}

namespace {
const Value& noMembers() {
  static const Value empty = Value::map();
  return empty;
}
}  // namespace

// Holds a reference to object, which must outlive the Fields. Null is accepted as having no
// members. Any other non-object records a fault at once, such as "the JSON value is a list, not an
// object", and every later decode then sees no members.
Fields::Fields(const Value& object, std::string_view source)
    : object_(object.isObject() ? object : noMembers()), source_(source) {
  if (!object.isObject() && !object.isNull()) {
    error_ = Error(std::string("the JSON value is ") + describe(object.kind()) + ", not an object");
  }
}

const Value* Fields::member(std::string_view name) const { return object_.find(name); }

const Value* Fields::present(std::string_view name) const {
  const Value* v = object_.find(name);
  return v && !v->isNull() ? v : nullptr;
}

// Only the first fault is kept. A number is quoted as written in the source when it was read
// there, giving for example: "depth" takes an integer, not the number 2.50.
void Fields::fault(std::string_view name, const char* wanted, const Value& got) {
  if (error_) return;
  std::string was = describe(got.kind());
  if (got.isNumber()) {
    std::string_view text = got.sourceIn(source_);
    was = fmt::format("the number {}", text.empty() ? write(got) : std::string(text));
  }
  error_ = Error(fmt::format("\"{}\" takes {}, not {}", name, wanted, was));
}

Fields& Fields::text(std::string_view name, std::string& out) {
  if (const Value* v = present(name)) {
    if (v->isString()) {
      out = v->asString();
    } else {
      fault(name, "a text", *v);
    }
  }
  return *this;
}

Fields& Fields::text(std::string_view name, std::optional<std::string>& out) {
  std::string s;
  // Sets out only for a text; the call below, into a scratch string, then records a fault for any
  // other kind that is not null.
  if (const Value* v = present(name); v && v->isString()) out = v->asString();
  return text(name, s);  // records the fault, if any
}

// asInt gives nothing for a fraction, an exponent in the text that was read, or a value past
// int64, so each of these is a fault; a read "-0" gives 0.
Fields& Fields::integer(std::string_view name, int64_t& out) {
  if (const Value* v = present(name)) {
    if (auto i = v->asInt()) {
      out = *i;
    } else {
      fault(name, "an integer", *v);
    }
  }
  return *this;
}

Fields& Fields::integer(std::string_view name, std::optional<int64_t>& out) {
  int64_t i = 0;
  if (const Value* v = present(name); v && v->asInt()) out = *v->asInt();
  return integer(name, i);
}

Fields& Fields::number(std::string_view name, double& out) {
  if (const Value* v = present(name)) {
    if (v->isNumber() && std::isfinite(v->asDouble())) {
      out = v->asDouble();
    } else {
      fault(name, "a number", *v);
    }
  }
  return *this;
}

Fields& Fields::boolean(std::string_view name, bool& out) {
  if (const Value* v = present(name)) {
    if (v->isBool()) {
      out = v->asBool();
    } else {
      fault(name, "true or false", *v);
    }
  }
  return *this;
}

Fields& Fields::boolean(std::string_view name, std::optional<bool>& out) {
  bool b = false;
  if (const Value* v = present(name); v && v->isBool()) out = v->asBool();
  return boolean(name, b);
}

// Decodes into a local list and assigns out only at the end, so a fault leaves out as it was. Null
// entries are kept as empty texts: ["a", null] gives {"a", ""}.
Fields& Fields::texts(std::string_view name, std::vector<std::string>& out) {
  const Value* v = present(name);
  if (!v) return *this;
  if (!v->isArray()) {
    fault(name, "a list of texts", *v);
    return *this;
  }
  std::vector<std::string> got;
  for (const Value& item : v->items()) {
    if (!item.isString() && !item.isNull()) {
      fault(name, "a list of texts", item);
      return *this;
    }
    got.push_back(item.asString());
  }
  out = std::move(got);
  return *this;
}

Fields& Fields::numbers(std::string_view name, std::vector<double>& out) {
  const Value* v = present(name);
  if (!v) return *this;
  if (!v->isArray()) {
    fault(name, "a list of numbers", *v);
    return *this;
  }
  std::vector<double> got;
  for (const Value& item : v->items()) {
    if (item.isNumber() ? !std::isfinite(item.asDouble()) : !item.isNull()) {
      fault(name, "a list of numbers", item);
      return *this;
    }
    got.push_back(item.asDouble());
  }
  out = std::move(got);
  return *this;
}

Fields& Fields::raw(std::string_view name, std::string& out) {
  // Uses find rather than present, so a null member yields "null". The text as received keeps its
  // spacing and its number spelling; write covers values not read from the source.
  if (const Value* v = object_.find(name)) {
    std::string_view text = v->sourceIn(source_);
    out = text.empty() ? write(*v) : std::string(text);
  }
  return *this;
}

}  // namespace pallix::json
