/*
 * Reads an XML property list into a Node tree and writes it back out in two forms. parse checks
 * for the binary magic, lets pugixml build the DOM with no entity handling, and requires exactly
 * one <plist> holding one value. valueOf then walks the elements recursively through dictOf,
 * arrayOf and scalarOf, with depth counted from 1. Scalar text goes through textOf, which decodes
 * the five XML entities and character references itself. lookup walks a colon path over the
 * finished tree, and printInto and toJson turn it into the Print listing and JSON.
 */
#include "platform/plist.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "common/base64.h"
#include "common/utf8.h"

namespace pallix::platform::plist {

namespace {

// Deeper than any real property list; it keeps the recursion below bounded.
constexpr int kMaxDepth = 256;

// No escapes: pugixml would leave an unknown entity such as "&ext;" in the
// text as it stands, so entities are decoded below, where any but XML's own
// is a fault. No DOCTYPE node is kept either: its internal subset is skipped
// whole and nothing it declares is ever used or fetched.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata;

// Every message about malformed content starts with the same clause, and readFile puts the path in
// front of it.
Error fault(std::string_view why) {
  return Error(fmt::format("it is not a valid property list: {}", why));
}

// One "&...;" reference at text[at]; appends what it stands for and answers
// the index past it.
Result<size_t> decodeEntity(std::string_view text, size_t at, std::string& out) {
  const size_t end = text.find(';', at);
  // The longest reference decoded here, a seven-digit decimal such as &#1114111;, spans 10 bytes
  // from & to ;, so a ';' further than 12 bytes away cannot end an entity.
  if (end == std::string_view::npos || end - at > 12)
    return fault("a \"&\" begins no entity (write &amp;)");
  const std::string_view name = text.substr(at + 1, end - at - 1);
  static constexpr std::pair<std::string_view, char> kOwn[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [word, c] : kOwn) {
    if (name == word) {
      out += c;
      return end + 1;
    }
  }
  // A lone "#" is not taken here and gets the unknown-entity fault below.
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    uint32_t cp = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    // The whole digit run must parse, and zero, values above U+10FFFF and the surrogate range D800
    // to DFFF are refused, as none is a scalar value UTF-8 may carry: &#65; appends 'A', while
    // &#xD800; is a fault.
    if (ec == std::errc() && p == digits.data() + digits.size() && !digits.empty() && cp != 0 &&
        cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
      utf8::append(out, cp);
      return end + 1;
    }
    return fault(fmt::format("&{}; is not a character", name));
  }
  return fault(fmt::format("the entity &{}; is not one of XML's own, and no other is read", name));
}

Result<std::string> decodeEntities(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    // With no '&' left, substr(i, npos) takes the rest of the text.
    out.append(text.substr(i, amp == std::string_view::npos ? amp : amp - i));
    if (amp == std::string_view::npos) break;
    Result<size_t> next = decodeEntity(text, amp, out);
    if (!next.ok()) return next.error();
    i = *next;
  }
  return out;
}

// The text content of a scalar element: its character data and CDATA
// sections joined; an element inside it is a fault.
Result<std::string> textOf(const pugi::xml_node& element) {
  std::string out;
  for (const pugi::xml_node& child : element.children()) {
    // CDATA is copied as it stands; only character data holds references to decode, since the
    // parse options leave entities undecoded.
    if (child.type() == pugi::node_cdata) {
      out += child.value();
    } else if (child.type() == pugi::node_pcdata) {
      Result<std::string> decoded = decodeEntities(child.value());
      if (!decoded.ok()) return decoded.error();
      out += *decoded;
    } else if (child.type() == pugi::node_element) {
      return fault(fmt::format("<{}> holds the element <{}>", element.name(), child.name()));
    }
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// from_chars must consume all of s, so "12x" and "" are refused; it skips no blanks and takes no
// leading '+', so callers trim and strip those first.
template <class T>
bool readWhole(std::string_view s, T& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// Whole numbers that fit 64 bits, signed or unsigned, kept as their digits.
Result<std::string> integerText(std::string_view raw) {
  std::string_view s = trimmed(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t i = 0;
  uint64_t u = 0;
  // Signed first, so "-5" stays "-5", while a value above INT64_MAX such as 18446744073709551615
  // fails there and is kept as unsigned; to_string makes the digits canonical, turning "007" into
  // "7".
  if (readWhole(s, i)) return std::to_string(i);
  if (readWhole(s, u)) return std::to_string(u);
  return fault(fmt::format("<integer> holds \"{}\", not a whole number of 64 bits", raw));
}

Result<double> realOf(std::string_view raw) {
  std::string_view s = trimmed(raw);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double d = 0;
  // from_chars also reads "inf" and "nan", which toJson later refuses.
  if (readWhole(s, d)) return d;
  return fault(fmt::format("<real> holds \"{}\", not a number", raw));
}

// "YYYY-MM-DDTHH:MM:SSZ", the only form XML property lists write.
bool isDate(std::string_view s) {
  // Checks only the shape: a day such as 02-30 passes here, and printedDate falls back to the
  // stored text for it.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  return true;
}

Result<std::string> dataOf(std::string_view raw) {
  std::string compact;
  // Base64 in property lists is often wrapped over lines and indented, so all blanks go before
  // decoding.
  for (char c : raw)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
  Result<std::string> bytes = base64Decode(compact);
  if (!bytes.ok()) return fault("<data> does not hold Base64");
  return bytes;
}

Result<Node> valueOf(const pugi::xml_node& element, int depth);

Result<Node> dictOf(const pugi::xml_node& element, int depth) {
  Node node;
  node.kind = Node::Kind::dict;
  for (pugi::xml_node key = element.first_child(); key; key = key.next_sibling()) {
    if (key.type() != pugi::node_element) continue;
    if (std::string_view(key.name()) != "key")
      return fault(fmt::format("<dict> holds <{}> where a <key> belongs", key.name()));
    Result<std::string> name = textOf(key);
    if (!name.ok()) return name.error();
    // The value is the next element sibling, past whitespace text; if that element is another
    // <key>, valueOf refuses it as not a property list value.
    pugi::xml_node value = key.next_sibling();
    while (value && value.type() != pugi::node_element) value = value.next_sibling();
    if (!value) return fault(fmt::format("the key \"{}\" has no value", *name));
    Result<Node> v = valueOf(value, depth + 1);
    if (!v.ok()) return v.error();
    // A repeated key keeps the first one's place in members but takes the later value.
    auto same = [&](const Node::Member& m) { return m.key == *name; };
    if (auto it = std::find_if(node.members.begin(), node.members.end(), same);
        it != node.members.end()) {
      it->value = std::move(*v);  // the later of two equal keys wins
    } else {
      node.members.push_back({std::move(*name), std::move(*v)});
    }
    // Moving key onto the value lets the loop's next_sibling step past it, so the next element
    // must again be a <key>.
    key = value;
  }
  return node;
}

Result<Node> arrayOf(const pugi::xml_node& element, int depth) {
  Node node;
  node.kind = Node::Kind::array;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() != pugi::node_element) continue;
    Result<Node> v = valueOf(child, depth + 1);
    if (!v.ok()) return v.error();
    node.items.push_back(std::move(*v));
  }
  return node;
}

Result<Node> scalarOf(const pugi::xml_node& element, std::string_view tag) {
  Result<std::string> text = textOf(element);
  if (!text.ok()) return text.error();
  Node node;
  if (tag == "string") {
    node.text = std::move(*text);
  } else if (tag == "integer") {
    node.kind = Node::Kind::integer;
    Result<std::string> digits = integerText(*text);
    if (!digits.ok()) return digits.error();
    node.text = std::move(*digits);
  } else if (tag == "real") {
    node.kind = Node::Kind::real;
    Result<double> d = realOf(*text);
    if (!d.ok()) return d.error();
    node.real = *d;
  } else if (tag == "true" || tag == "false") {
    if (!trimmed(*text).empty()) return fault(fmt::format("<{}> is not empty", tag));
    node.kind = Node::Kind::boolean;
    node.boolean = tag == "true";
  } else if (tag == "date") {
    node.kind = Node::Kind::date;
    node.text = std::string(trimmed(*text));
    if (!isDate(node.text))
      return fault(fmt::format("<date> holds \"{}\", not YYYY-MM-DDTHH:MM:SSZ", *text));
  } else if (tag == "data") {
    node.kind = Node::Kind::data;
    Result<std::string> bytes = dataOf(*text);
    if (!bytes.ok()) return bytes.error();
    node.text = std::move(*bytes);
  } else {
    return fault(fmt::format("<{}> is not a property list value", tag));
  }
  return node;
}

Result<Node> valueOf(const pugi::xml_node& element, int depth) {
  // parse starts at depth 1 and each dict or array level adds one, so at most 256 levels are read
  // before the recursion stops.
  if (depth > kMaxDepth) return fault(fmt::format("it nests deeper than {} levels", kMaxDepth));
  const std::string_view tag = element.name();
  if (tag == "dict") return dictOf(element, depth);
  if (tag == "array") return arrayOf(element, depth);
  return scalarOf(element, tag);
}

// The one element child of `parent`, or nullptr-like when there is not
// exactly one.
pugi::xml_node onlyElement(const pugi::xml_node& parent) {
  pugi::xml_node found;
  for (const pugi::xml_node& child : parent.children()) {
    if (child.type() != pugi::node_element) continue;
    // A second element makes the answer empty, the same as having none; text and other nodes are
    // not counted.
    if (found) return {};
    found = child;
  }
  return found;
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 4, ' '); }

// "Sat Dec 12 22:46:01 UTC 2026" for "2026-12-12T22:46:01Z".
std::string printedDate(const std::string& iso) {
  using namespace std::chrono;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    // isDate has made every one of these positions a digit, so each call parses its whole field.
    std::from_chars(iso.data() + at, iso.data() + at + n, v);
    return v;
  };
  const year_month_day ymd{year(num(0, 4)), month(static_cast<unsigned>(num(5, 2))),
                           day(static_cast<unsigned>(num(8, 2)))};
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const unsigned m = static_cast<unsigned>(ymd.month());
  if (!ymd.ok()) return iso;
  // c_encoding counts Sunday as 0, matching kDays, and iso.substr(11, 8) is the HH:MM:SS part.
  return fmt::format("{} {} {:02} {} UTC {}", kDays[weekday(sys_days(ymd)).c_encoding()],
                     kMonths[m - 1], static_cast<unsigned>(ymd.day()), iso.substr(11, 8),
                     iso.substr(0, 4));
}

void printInto(std::string& out, const Node& node, int depth) {
  switch (node.kind) {
    case Node::Kind::dict:
      // Entries go one per line at depth + 1 and the closing brace at depth; no newline follows
      // the brace, which the caller adds.
      out += "Dict {\n";
      for (const auto& [key, value] : node.members) {
        indent(out, depth + 1);
        out += key;
        out += " = ";
        printInto(out, value, depth + 1);
        out += '\n';
      }
      indent(out, depth);
      out += '}';
      return;
    case Node::Kind::array:
      out += "Array {\n";
      for (const Node& item : node.items) {
        indent(out, depth + 1);
        printInto(out, item, depth + 1);
        out += '\n';
      }
      indent(out, depth);
      out += '}';
      return;
    case Node::Kind::real:
      // Always six decimals: 1.5 prints as 1.500000.
      out += fmt::format("{:f}", node.real);
      return;
    case Node::Kind::boolean:
      out += node.boolean ? "true" : "false";
      return;
    case Node::Kind::date:
      out += printedDate(node.text);
      return;
    case Node::Kind::string:
    case Node::Kind::integer:
    case Node::Kind::data:
      out += node.text;
      return;
  }
}

}  // namespace

Result<Node> parse(std::string_view bytes) {
  // Binary property lists begin with the magic "bplist", so they are named as such rather than
  // reported as bad XML.
  if (bytes.substr(0, 6) == "bplist")
    return Error("it is a binary property list; only XML property lists can be read here");
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(bytes.data(), bytes.size(), kParseOptions, pugi::encoding_auto);
  if (!parsed) return fault(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  const pugi::xml_node root = onlyElement(doc);
  if (!root || std::string_view(root.name()) != "plist")
    return fault("its root is not one <plist> element");
  const pugi::xml_node value = onlyElement(root);
  if (!value) return fault("<plist> does not hold exactly one value");
  return valueOf(value, 1);
}

Result<Node> readFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a missing or inaccessible path from throwing.
  if (!std::filesystem::is_regular_file(path, ec))
    return Error(fmt::format("{} does not exist or is not a file", path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  // Inserting a streambuf that yields no characters sets failbit, so an empty file is also
  // reported here as unreadable.
  if (!(in && bytes << in.rdbuf())) return Error(fmt::format("{} could not be read", path));
  Result<Node> node = parse(bytes.str());
  if (!node.ok()) return Error(fmt::format("{}: {}", path, node.error().message()));
  return node;
}

const Node* lookup(const Node& root, std::string_view entry) {
  const Node* at = &root;
  // The leading ':' is optional, and ":" or "" leaves entry empty, so the root itself is returned.
  if (!entry.empty() && entry.front() == ':') entry.remove_prefix(1);
  while (!entry.empty()) {
    const size_t colon = entry.find(':');
    const std::string_view part = entry.substr(0, colon);
    entry = colon == std::string_view::npos ? std::string_view() : entry.substr(colon + 1);
    // next stays null for a missing key, for an array index that is not all digits or is past the
    // end ("-1", "x"), and for any part after a scalar, so ":Name:0" on a string gives nullptr.
    const Node* next = nullptr;
    if (at->kind == Node::Kind::dict) {
      for (const auto& [key, value] : at->members)
        if (key == part) next = &value;
    } else if (size_t index = 0; at->kind == Node::Kind::array && readWhole(part, index) &&
                                 index < at->items.size()) {
      next = &at->items[index];
    }
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

std::string printed(const Node& node) {
  std::string out;
  printInto(out, node, 0);
  out += '\n';
  return out;
}

Result<json::Value> toJson(const Node& node) {
  switch (node.kind) {
    case Node::Kind::dict: {
      json::Value out = json::Value::ordered();
      for (const auto& [key, value] : node.members) {
        Result<json::Value> v = toJson(value);
        if (!v.ok()) return v.error();
        out.set(key, std::move(*v));
      }
      return out;
    }
    case Node::Kind::array: {
      json::Value out = json::Value::array();
      for (const Node& item : node.items) {
        Result<json::Value> v = toJson(item);
        if (!v.ok()) return v.error();
        out.push(std::move(*v));
      }
      return out;
    }
    case Node::Kind::integer: {
      int64_t i = 0;
      uint64_t u = 0;
      // The text was made canonical when parsed, so it reads as int64 or, past INT64_MAX, as
      // uint64.
      if (readWhole(node.text, i)) return json::Value(i);
      readWhole(node.text, u);
      return json::Value(u);
    }
    case Node::Kind::real:
      // Only a real read from "inf" or "nan" text can get here.
      if (!std::isfinite(node.real))
        return Error(fmt::format("the real {} cannot be written as JSON", node.real));
      return json::Value(node.real);
    case Node::Kind::boolean:
      return json::Value(node.boolean);
    case Node::Kind::data:
      return json::Value(base64Encode(node.text));
    case Node::Kind::string:
    case Node::Kind::date:
      return json::Value(node.text);
  }
  return json::Value();
}

}  // namespace pallix::platform::plist
