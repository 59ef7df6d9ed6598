/*
 * Tests for the JSON unit under gtest. They cover the writer's escaping in each option style,
 * number forms, member order, indentation and raw values. They also cover reformat and valid; the
 * reader's two modes, strict syntax, numbers, string decoding, duplicate and lenient names, source
 * spans, depth and shallow reads; decoding through Fields; and random round trips. Most checks
 * compare written text, so a change to the writer's output form shows up across many tests.
 * Several tests move a byte across every offset of a longer text, because the reader and the
 * writer look at eight bytes at a time and treat the last few apart.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pallix::json {
namespace {

// One string for either outcome: the written value, or the error's message after "error: ". A test
// can then state what it expects with one comparison in both cases; the mode defaults to whole.
std::string parsedOrError(std::string_view text, ParseMode mode = ParseMode::whole) {
  auto v = parse(text, {.mode = mode});
  return v.ok() ? write(*v) : "error: " + v.error().message();
}

TEST(JsonWrite, EscapesTexts) {
  struct Case {
    std::string in;
    std::string service;  // default options
    std::string bridge;   // the native bridge's style
  } cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"\u2028|\u2029", R"("\u2028|\u2029")", "\"\u2028|\u2029\""},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f\x7f", 4),
       R"("\u0000\u0001\u001f)"
       "\x7f\"",
       R"("\u0000\u0001\u001f)"
       "\x7f\""},
      {"q\"b\\", R"("q\"b\\")", R"("q\"b\\")"},
      {"a/b", R"("a/b")", R"("a\/b")"},
      {"é 日本 😀", "\"é 日本 😀\"", "\"é 日本 😀\""},
      // Invalid UTF-8, one replacement per byte.
      {"a\xff"
       "b",
       R"("a\ufffdb")", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // cut short
      {"\xc0\x80", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},                  // overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80z", R"("\ufffdz")", R"("\ufffdz")"},
  };
  // Each case is written in both styles, with the input added to any failure message.
  for (const Case& c : cases) {
    EXPECT_EQ(write(Value(c.in)), c.service) << c.in;
    EXPECT_EQ(write(Value(c.in), WriteOptions::bridge()), c.bridge) << c.in;
  }
}

// Which ASCII bytes each style escapes, every one of them looked at, alone and
// among plain ones (the writer tests words of eight bytes and the rest apart).
TEST(JsonWrite, EscapesExactlyItsBytes) {
  // The printable bytes each style escapes; a byte below 0x20 is escaped by every style and is not
  // listed.
  struct Case {
    WriteOptions options;
    std::string printable;  // escaped besides the control characters 0x00-0x1f
  } cases[] = {
      {{}, "\"\\<>&"},
      {WriteOptions::bridge(), "\"\\/"},
      {{.escapeHtml = false}, "\"\\"},
      {{.escapeSolidus = true}, "\"\\<>&/"},
  };
  // Only bytes below 0x80 are tried, so that UTF-8 replacement plays no part in whether the output
  // differs.
  for (const Case& c : cases) {
    for (int byte = 0; byte < 0x80; ++byte) {
      const bool escaped =
          byte < 0x20 || c.printable.find(static_cast<char>(byte)) != std::string::npos;
      // Alone, the byte is a one-byte text, all tail. Between two runs of eleven 'x' it stands at
      // offset 11 of 23, inside the second full word.
      for (const std::string& around : {std::string(), std::string(11, 'x')}) {
        const std::string in = around + static_cast<char>(byte) + around;
        // An unescaped byte writes as the input between quotes; any difference from that means the
        // byte was escaped.
        EXPECT_EQ(write(Value(in), c.options) != "\"" + in + "\"", escaped)
            << "byte " << byte << " among " << around.size() << " plain ones, escapes \""
            << c.printable << "\"";
      }
    }
  }
}

// A byte to escape is found wherever it stands in a run of plain ones, in
// a text and in raw text.
TEST(JsonWrite, EscapesAtEveryOffset) {
  struct Special {
    char byte;
    std::string service, bridge;
  } specials[] = {
      {'<', "\\u003c", "<"},          {'>', "\\u003e", ">"},          {'&', "\\u0026", "&"},
      {'"', "\\\"", "\\\""},          {'\\', "\\\\", "\\\\"},         {'/', "/", "\\/"},
      {'\x01', "\\u0001", "\\u0001"}, {'\xff', "\\ufffd", "\\ufffd"},
  };
  // Lengths 1 to 20 cover a tail alone, a full word and a tail, and two full words and a four-byte
  // tail, so the byte is met in each place a word or a tail can hold it.
  for (const Special& sp : specials) {
    for (size_t length = 1; length <= 20; ++length) {
      for (size_t at = 0; at < length; ++at) {
        std::string in(length, 'x');
        in[at] = sp.byte;
        // With length 3 and at 1, in is "x<x": before is "\"x" and after is "x\"", and the
        // expected text is before, the escape, then after.
        const std::string before = std::string("\"").append(in, 0, at),
                          after = in.substr(at + 1) + "\"";
        EXPECT_EQ(write(Value(in)), before + sp.service + after)
            << sp.byte << " " << length << " " << at;
        EXPECT_EQ(write(Value(in), WriteOptions::bridge()), before + sp.bridge + after)
            << sp.byte << " " << at;
      }
    }
  }

  for (size_t at = 0; at < 10; ++at) {
    std::string in(10, 'x');
    in[at] = '<';
    const std::string quoted = "\"" + in + "\"";
    const std::string escaped =
        std::string("\"").append(in, 0, at).append("\\u003c").append(in, at + 1) + "\"";
    EXPECT_EQ(write(Value(in)), escaped) << at;
    auto raw = Value::raw(quoted);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(write(*raw), escaped) << at;
    EXPECT_EQ(write(*raw, WriteOptions::bridge()), quoted) << at;
  }
}

// Integers are kept exactly and doubles take their shortest digits. Plain form holds from 1e-6 up
// to 1e20, and exponent form is used outside that range (1e-7, 1e21). 9007199254740993 is 2^53 +
// 1, which no double holds, so it stays an integer. NaN and infinity have no JSON form and write
// as null.
TEST(JsonWrite, NumberForms) {
  struct Case {
    Value v;
    std::string out;
  } cases[] = {
      {1, "1"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e100, "1e+100"},
      {1e-10, "1e-10"},
      {0.1, "0.1"},
      {1440, "1440"},
      {1440.0, "1440"},
      {-2.5, "-2.5"},
      {123456789.125, "123456789.125"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {9007199254740993LL, "9007199254740993"},  // not a double: kept exactly
      {-123.0, "-123"},
      {9007199254740991.0, "9007199254740991"},  // 2^53 - 1
      {9007199254740992.0, "9007199254740992"},  // 2^53
      {18014398509481988.0, "18014398509481988"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  // The expected text labels any failure.
  for (const Case& c : cases) EXPECT_EQ(write(c.v), c.out) << c.out;
}

// A map writes its members sorted by bytes, so "Mid" (uppercase M, 0x4D) comes before "alpha".
// Setting "alpha" again replaces 2 with 4 rather than adding a member.
TEST(JsonWrite, MapsSortAndOrderedObjectsKeepOrder) {
  Value map = Value::map();
  map.set("zeta", 1).set("alpha", 2).set("Mid", 3).set("alpha", 4);
  EXPECT_EQ(write(map), R"({"Mid":3,"alpha":4,"zeta":1})");

  // An ordered object keeps the order of its sets.
  Value record = Value::ordered();
  record.set("port", 8123).set("token", "ab").set("pid", 7).set("version", "1.0.0");
  EXPECT_EQ(write(record), R"({"port":8123,"token":"ab","pid":7,"version":"1.0.0"})");

  // Each object keeps its own rule when nested: the map inside the ordered object is still sorted,
  // and the record inside the array keeps its order.
  Value outer = Value::ordered();
  outer.set("b", map).set("a", Value::array({record, nullptr, true}));
  EXPECT_EQ(write(outer),
            R"({"b":{"Mid":3,"alpha":4,"zeta":1},"a":[{"port":8123,"token":"ab","pid":7,)"
            R"("version":"1.0.0"},null,true]})");
}

// Objects side by side at one depth, of names alike and unlike (the writer
// may use the order it found for the last one), each come out sorted.
TEST(JsonWrite, ObjectsSideBySideComeOutSorted) {
  // Each object differs from the one before it in some way: same names, one extra, another order,
  // one or two names changed, names alike in their first eight bytes ("position_" is nine), names
  // inside names, an embedded NUL, the empty name and a two-byte UTF-8 name.
  const std::vector<std::vector<std::string>> objects = {
      {"path", "role", "title", "value", "enabled", "frame"},
      {"path", "role", "title", "value", "enabled", "frame"},
      {"path", "role", "title", "value", "enabled", "frame", "children"},
      {"role", "path", "title", "value", "enabled", "frame"},  // same names, another order
      {"path", "rolf", "title", "value", "enabled", "frame"},  // one name changed
      {"path", "zeta", "alpha", "value", "enabled", "frame"},  // two names changed
      {"position_y", "position_x", "b"},                       // first eight bytes alike
      {"position_y", "position_z", "b"},
      {"position_z", "position_y", "b"},
      {"ab", "abc", "a", std::string("a\0", 2)},  // names inside names
      {"abc", "ab", std::string("a\0", 2), "a"},
      {"\xc3\xa9", "z", "Z", ""},
      {"z", "\xc3\xa9", "", "Z"},
  };
  Value list = Value::array();
  std::string expected;
  // std::sort on std::string compares bytes as unsigned, so "" < "Z" < "z" < "\xc3\xa9". The
  // expected names are written through write(Value(name)) so that their escaping matches the
  // writer's.
  for (const std::vector<std::string>& names : objects) {
    Value object = Value::map();
    for (const std::string& name : names) object.set(name, 1);
    list.push(object);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::string members;
    for (const std::string& name : sorted)
      members.append(members.empty() ? "" : ",").append(write(Value(name))).append(":1");
    expected += (expected.empty() ? "{" : ",{") + members + "}";
  }
  EXPECT_EQ(write(list), "[" + expected + "]");
  // The same objects one level down, and each read back on its own.
  EXPECT_EQ(write(Value::array({list})), "[[" + expected + "]]");
  // Every level comes out sorted, including an object inside an array and the empty object "w".
  auto nested =
      parse(R"({"z":{"y":{"x":{"w":{},"v":1},"u":2},"t":[{"s":3,"r":4}]},"a":{"c":5,"b":6}})");
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(write(*nested),
            R"({"a":{"b":6,"c":5},"z":{"t":[{"r":4,"s":3}],"y":{"u":2,"x":{"v":1,"w":{}}}}})");
  // Each object read back from its own output writes the same again.
  for (const Value& object : list.items()) {
    auto back = parse(write(object));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(write(*back), write(object));
  }
}

// Indent n puts n spaces per level and ": " after each name. An empty container stays "{}" or "[]"
// on its line, and a scalar has nothing to indent.
TEST(JsonWrite, Indentation) {
  Value record = Value::ordered();
  record.set("port", 1).set("list", Value::array({1, Value::map()})).set("empty", Value::array());
  EXPECT_EQ(write(record, {.indent = 2}),
            "{\n  \"port\": 1,\n  \"list\": [\n    1,\n    {}\n  ],\n  \"empty\": []\n}");
  EXPECT_EQ(write(record, {.indent = 1}),
            "{\n \"port\": 1,\n \"list\": [\n  1,\n  {}\n ],\n \"empty\": []\n}");
  EXPECT_EQ(write(Value::map(), {.indent = 2}), "{}");
  EXPECT_EQ(write(Value("x"), {.indent = 2}), "\"x\"");
}

TEST(JsonWrite, RawTextKeepsItsOrderAndIsCompacted) {
  auto raw = Value::raw(" { \"b\" : 1 ,\n \"a\" : [ 1 , 2.50 ] , \"c\" : \"<\\/x>\\u0041\" } ");
  ASSERT_TRUE(raw.ok()) << raw.error().message();
  Value m = Value::map();
  m.set("z", 1).set("raw", *raw);
  // Members of the raw text stay in their order, escapes stay as written,
  // numbers as written; the output rules still apply to the raw bytes.
  EXPECT_EQ(write(m), R"({"raw":{"b":1,"a":[1,2.50],"c":"\u003c\/x\u003e\u0041"},"z":1})");
  EXPECT_EQ(write(m, {.indent = 1}),
            "{\n \"raw\": {\n  \"b\": 1,\n  \"a\": [\n   1,\n   2.50\n  ],\n"
            "  \"c\": \"\\u003c\\/x\\u003e\\u0041\"\n },\n \"z\": 1\n}");

  // Raw takes exactly one whole value: empty text, an unclosed object, a trailing comma, two
  // values and bytes after a value are all refused.
  for (std::string_view bad : {"", "{", "[1,]", "1 2", "{\"a\":1}x"}) {
    EXPECT_FALSE(Value::raw(bad).ok()) << bad;
  }
}

// Raw text is written as re-formatting it would write it, whatever the
// options: compact text that needs no escape is copied whole, and nothing
// else may be.
TEST(JsonWrite, RawTextComesOutAsReformatted) {
  // Each text, kept raw, must write exactly as reformat writes the text itself under the same
  // options.
  const std::string texts[] = {
      R"({"a":"plain text, with spaces","b":[1,-2.5e3,0.10,true,false,null],"c":{},"d":[]})",
      R"({"h":"<b>&amp;</b>"})",
      R"({"k<e>y&":"v"})",
      R"({"s":"a/b","t":"a\/b"})",
      R"(["\"\\\b\f\n\r\t\u0000\ud83d\ude00\u2028\u003c"])",
      "[\"raw \xe2\x80\xa8 and \xe2\x80\xa9 separators\"]",
      "[\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa7\"]",
      "[\"\xff bad\",\"\xc0\xaf overlong\",\"\xed\xa0\x80 surrogate\",\"cut \xe2\x80\"]",
      "{\"\xe2\x80\xa8\":1}",
      R"({"a": 1})",
      "[1,\n2]",
      " 1",
      "\"x\"\t",
      R"("text")",
      "12",
      "null",
      R"([[[[{"a":[{"b":-0}]}]]]])",
  };
  // The styles tried: default, bridge, no HTML escape, indented, and solidus escaped with line
  // separators left.
  const WriteOptions options[] = {{},
                                  WriteOptions::bridge(),
                                  {.escapeHtml = false},
                                  {.indent = 2},
                                  {.escapeLineSeparators = false, .escapeSolidus = true}};
  for (const std::string& text : texts) {
    auto raw = Value::raw(text);
    ASSERT_TRUE(raw.ok()) << text;
    for (const WriteOptions& o : options) {
      const auto alone = reformat(text, o);
      ASSERT_TRUE(alone.ok());
      EXPECT_EQ(write(*raw, o), *alone) << text;
      // Among other values: separators and indentation around it as well.
      Value list = Value::array({*raw, *raw, 1});
      EXPECT_EQ(write(list, o), *reformat("[" + text + "," + text + ",1]", o)) << text;
      Value record = Value::ordered();
      record.set("k", *raw).set("after", *raw);
      EXPECT_EQ(write(record, o), *reformat("{\"k\":" + text + ",\"after\":" + text + "}", o))
          << text;
    }
  }
  // The bridge's own records come out as they are, "<" and all.
  const std::string bridged = R"({"nodes":[{"path":"0","title":"a <b> & c\/d"}],"windows":1})";
  EXPECT_EQ(write(*Value::raw(bridged), WriteOptions::bridge()), bridged);
}

// Feeds a value to the writer piece by piece (records only: members in
// their order).
void pieces(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      w.null();
      return;
    case Value::Kind::boolean:
      w.boolean(v.asBool());
      return;
    case Value::Kind::number:
      if (auto i = v.asInt()) {
        w.integer(*i);
      } else {
        w.number(v.asDouble());
      }
      return;
    case Value::Kind::string:
      w.string(v.asString());
      return;
    case Value::Kind::array:
      w.beginArray();
      for (const Value& item : v.items()) pieces(w, item);
      w.endArray();
      return;
    case Value::Kind::object:
      w.beginObject();
      for (const Member& m : v.members()) {
        w.key(m.key);
        pieces(w, m.value);
      }
      w.endObject();
      return;
    case Value::Kind::raw:
      w.value(v);
      return;
  }
}

// The writer appends to the string it is given, so the prefix must survive. Everything after it
// must equal write(v, o) under every option set, for values that include -0.0, 1e21, NaN,
// INT64_MIN, control bytes, invalid UTF-8 and U+2028.
TEST(JsonWriter, PiecesWriteWhatTheValueWrites) {
  Value inner = Value::ordered();
  inner.set("a/b<c>", "x\"y\n\x01\xff\u2028/é")
      .set("n", Value::array({-0.0, 0.5, 1e21, 1e-7, 1440.0}));
  inner.set("i", std::numeric_limits<int64_t>::min())
      .set("nan", std::nan(""))
      .set("e", Value::array());
  Value outer = Value::ordered();
  outer.set("empty", Value::ordered())
      .set("inner", inner)
      .set("list", Value::array({inner, nullptr, true, false}));
  const Value values[] = {outer,    inner,          Value("a/b"), Value(-2.5),
                          Value(7), Value::array(), Value()};
  const WriteOptions options[] = {
      {}, WriteOptions::bridge(), {.indent = 2}, {.indent = 1, .escapeSolidus = true}};
  for (const Value& v : values) {
    for (const WriteOptions& o : options) {
      std::string out = "prefix ";
      Writer w(out, o);
      pieces(w, v);
      EXPECT_EQ(out, "prefix " + write(v, o)) << write(v) << " indent " << o.indent;
    }
  }
}

TEST(JsonReformat, KeepsOrderAndChangesOnlyLayout) {
  auto r =
      reformat("{\"b\":[],\"a\":{\"y\":null,\"x\":\"\xff\"}}", {.indent = 1, .escapeHtml = false});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "{\n \"b\": [],\n \"a\": {\n  \"y\": null,\n  \"x\": \"\\ufffd\"\n }\n}");
  EXPECT_FALSE(reformat("[1,").ok());
  EXPECT_TRUE(valid(" [1, {\"a\": true}] "));
  EXPECT_FALSE(valid("[1] [2]"));
}

// First-value mode stops after one complete value, so trailing bytes or a second value are not
// errors there, while empty or cut-short text still is. In whole mode the error's byte is where
// the extra text starts: the object "{\"a\":1}" is seven bytes and a space follows, so 't' is at
// byte 8; in "123abc" the number ends at 3.
TEST(JsonParse, WholeAndFirstValueModes) {
  struct Case {
    std::string_view text;
    std::string whole;
    std::string first;
  } cases[] = {
      {" {\"a\":1} ", R"({"a":1})", R"({"a":1})"},
      {"{\"a\":1} trailing", "error: the JSON text has an unexpected 't' at byte 8", R"({"a":1})"},
      {"[1][2]", "error: the JSON text has an unexpected '[' at byte 3", "[1]"},
      {"123abc", "error: the JSON text has an unexpected 'a' at byte 3", "123"},
      {"", "error: the JSON text ends too early", "error: the JSON text ends too early"},
      {"  ", "error: the JSON text ends too early", "error: the JSON text ends too early"},
      {"{\"a\":", "error: the JSON text ends too early", "error: the JSON text ends too early"},
      {"null", "null", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsedOrError(c.text), c.whole) << c.text;
    EXPECT_EQ(parsedOrError(c.text, ParseMode::firstValue), c.first) << c.text;
  }
}

// Leading zeros, a bare point, a leading plus, trailing commas, single quotes, wrong-case
// literals, unknown or short escapes, raw control bytes (the tab included) in a text, mismatched
// brackets, NaN, Infinity and a byte order mark are all refused.
TEST(JsonParse, StrictSyntax) {
  const char* bad[] = {
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "1e+",
      "[1,]",
      "{\"a\":1,}",
      "'a'",
      "[1 2]",
      "nul",
      "tru",
      "True",
      "{\"a\" 1}",
      "{1:2}",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"abc",
      "\"a\x01\"",
      "\"tab\there\"",
      "[",
      "]",
      "{\"a\":1]",
      "[}",
      "NaN",
      "Infinity",
      "\xef\xbb\xbf{}",
  };
  for (const char* text : bad) EXPECT_FALSE(parse(text).ok()) << text;
  // A control byte inside a string makes scanString fail, and the error names the byte where the
  // string began (1), not the bad byte.
  EXPECT_EQ(parsedOrError("[\"a\x01\"]"), "error: the JSON text has a malformed string at byte 1");
  // The number starts at byte 4 and has no digit after its point.
  EXPECT_EQ(parsedOrError("[1, 1.]"), "error: the JSON text has a malformed number at byte 4");
  // A leading zero ends the number at once: "0" at byte 4 is a whole number, and the '1' at byte 5
  // then comes where a comma or bracket must.
  EXPECT_EQ(parsedOrError("[1, 01]"), "error: the JSON text has an unexpected '1' at byte 5");
  // A byte outside 0x21 to 0x7E is named in hex.
  EXPECT_EQ(parsedOrError("\x01"), "error: the JSON text has an unexpected byte 0x01 at byte 0");
  // Too small for a double: doubleOf gives a zero of the literal's sign, so "-1e-400" writes as
  // "-0".
  EXPECT_EQ(parsedOrError("1e-400"), "0");
  EXPECT_EQ(parsedOrError("-1e-400"), "-0");
}

// Each case gives what asInt, asUint and asDouble answer and how the value writes. Integer
// literals stay int64, then uint64, then double: 2^64 writes as the double's shortest digits,
// "18446744073709552000". "-0" is the integer 0 with its sign kept, so asInt is 0 yet it writes
// "-0". 18 digits is quickNumber's limit; 19 digits go through readNumber. A decimal of 17 digits
// or 23 places misses the quick path and rounds through doubleOf.
TEST(JsonParse, IntegersAndFractions) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> asInt;
    std::optional<uint64_t> asUint;
    double asDouble;
    std::string written;
  } cases[] = {
      {"5", 5, 5, 5, "5"},
      {"-7", -7, std::nullopt, -7, "-7"},
      {"9223372036854775807", INT64_MAX, INT64_MAX, 9223372036854775807.0, "9223372036854775807"},
      {"-9223372036854775808", INT64_MIN, std::nullopt, -9223372036854775808.0,
       "-9223372036854775808"},
      {"18446744073709551615", std::nullopt, UINT64_MAX, 18446744073709551615.0,
       "18446744073709551615"},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0,
       "18446744073709552000"},
      {"9007199254740993", 9007199254740993LL, 9007199254740993ULL, 9007199254740992.0,
       "9007199254740993"},
      {"2.0", std::nullopt, std::nullopt, 2, "2"},
      {"2.5", std::nullopt, std::nullopt, 2.5, "2.5"},
      {"1e2", std::nullopt, std::nullopt, 100, "100"},
      {"-0", 0, 0, -0.0, "-0"},  // no fraction, no exponent: a whole number
      {"-0.0", std::nullopt, std::nullopt, -0.0, "-0"},
      {"0.1", std::nullopt, std::nullopt, 0.1, "0.1"},
      {"1E-7", std::nullopt, std::nullopt, 1e-7, "1e-7"},
      {"999999999999999999", 999999999999999999LL, 999999999999999999ULL, 999999999999999999.0,
       "999999999999999999"},
      {"-999999999999999999", -999999999999999999LL, std::nullopt, -999999999999999999.0,
       "-999999999999999999"},
      {"1000000000000000000", 1000000000000000000LL, 1000000000000000000ULL, 1e18,
       "1000000000000000000"},
      {"12345678901234.5", std::nullopt, std::nullopt, 12345678901234.5, "12345678901234.5"},
      {"1234567890123.4567", std::nullopt, std::nullopt, 1234567890123.4567, "1234567890123.4568"},
      {"-0.0000000000000000000001", std::nullopt, std::nullopt, -1e-22, "-1e-22"},
      {"0.00000000000000000000001", std::nullopt, std::nullopt, 1e-23, "1e-23"},
      {"-0.5", std::nullopt, std::nullopt, -0.5, "-0.5"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->asInt(), c.asInt) << c.text;
    EXPECT_EQ(v->asUint(), c.asUint) << c.text;
    EXPECT_EQ(v->asDouble(), c.asDouble) << c.text;
    // Needed because -0.0 and 0.0 compare equal.
    EXPECT_EQ(std::signbit(v->asDouble()), std::signbit(c.asDouble)) << c.text;
    EXPECT_EQ(write(*v), c.written) << c.text;
  }
  // Read as doubles only, big integers come back as the nearest double.
  auto d = parse("[9007199254740993, 3]", {.numbersAsDouble = true});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(write(*d), "[9007199254740992,3]");
  EXPECT_FALSE(d->items()[1].asInt());
}

// Exponents beyond any double's reach give what IEEE arithmetic gives:
// infinity when too large, zero of the literal's sign when too small, however
// far out of range the exponent itself is.
TEST(JsonParse, OutOfRangeExponents) {
  // When the text is out of range, overflows adds the exponent to the place of the first nonzero
  // digit. "0.000000000001e9223372036854775807" gives -12 + (2^63 - 1) > 0, so infinity.
  // "12e9223372036854775807" saturates at the maximum. An exponent past int64 is too large unless
  // it begins with '-'. "0e..." has no nonzero digit, so zero. "100000e-330" gives 5 - 330 < 0, so
  // zero.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    double expected;
  } cases[] = {
      {"12e9223372036854775807", inf},
      {"-12e9223372036854775807", -inf},
      {"0.000000000001e-9223372036854775808", 0.0},
      {"-0.000000000001e-9223372036854775808", -0.0},
      {"12e-9223372036854775808", 0.0},
      {"0.000000000001e9223372036854775807", inf},
      {"1e99999999999999999999999", inf},
      {"-1e-99999999999999999999999", -0.0},
      {"0e99999999999999999999999", 0.0},
      {"-0.0e-99999999999999999999999", -0.0},
      {"1e400", inf},
      {"1e-400", 0.0},
      {"0.00001e310", 1e305},    // in range once the leading zeros count
      {"10000000000e300", inf},  // out of range by its digits
      {"100000e-330", 0.0},      // below the least subnormal
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // the least subnormal
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->asDouble(), c.expected) << c.text;
    EXPECT_EQ(std::signbit(v->asDouble()), std::signbit(c.expected)) << c.text;
    // numberOf, used by the event walk, must agree with parse on every case.
    EXPECT_EQ(numberOf(c.text), v->asDouble()) << c.text;
  }
}

// Texts are scanned several bytes at a time: each byte that matters is
// found wherever it stands in a longer text.
TEST(JsonParse, TextsReadTheSameAtEveryOffset) {
  // k runs from 0 to 18 with 18 - k bytes after, so the piece moves through every offset from 1 to
  // 19 of the text. That crosses the eight-byte loads and the byte-by-byte tail of the string
  // scan. nullptr cases: raw control bytes, an unescaped quote (which ends the string and leaves
  // bytes after it) and the unknown escape \x.
  struct Case {
    std::string at;       // put in the text
    const char* decoded;  // what it reads as; nullptr: the text is refused
  } cases[] = {
      {"\x01", nullptr}, {"\x1f", nullptr}, {"\"", nullptr},    {"\\x", nullptr},
      {" ", " "},        {"\x7f", "\x7f"},  {"\\n", "\n"},      {"\\\"", "\""},
      {"\\u00e9", "é"},  {"é", "é"},        {"\xff", "\uFFFD"}, {"\xe2\x82", "\uFFFD\uFFFD"},
      {"!#[]", "!#[]"},  {"\\\\", "\\"},
  };
  for (const Case& c : cases) {
    for (size_t k = 0; k < 19; ++k) {
      const std::string before(k, 'a'), after(18 - k, 'b');
      const std::string text = "\"" + before + c.at + after + "\"";
      auto v = parse(text);
      ASSERT_EQ(v.ok(), c.decoded != nullptr) << text;
      EXPECT_EQ(valid(text), c.decoded != nullptr) << text;
      // The same as a member's name, with bytes after it that need attention.
      auto named = parse("{" + text + ":\"\xc3\xa9\\n\"}");
      ASSERT_EQ(named.ok(), c.decoded != nullptr) << text;
      if (c.decoded) {
        EXPECT_EQ(v->asString(), before + c.decoded + after) << text;
        EXPECT_EQ(named->members()[0].key, before + c.decoded + after) << text;
        EXPECT_EQ(named->members()[0].value.asString(), "\xc3\xa9\n") << text;
      }
    }
  }
}

TEST(JsonParse, TextsDecode) {
  struct Case {
    std::string_view text;
    std::string value;
  } cases[] = {
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u65e5")", "Aé日"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\ud83d")", "\uFFFD"},           // lone high surrogate
      {R"("\ude00x")", "\uFFFDx"},         // lone low surrogate
      {R"("\ud83d\u0041")", "\uFFFDA"},    // high surrogate then no low one
      {"\"a\xff\xfe\"", "a\uFFFD\uFFFD"},  // invalid UTF-8, byte by byte
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {R"("\u0000")", std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->asString(), c.value) << c.text;
  }
}

// The later member of a name wins, and nothing else is lost. Output is sorted whatever the order,
// so only the kept values show, and writing then reading again must give the same text. The case
// with two empty names needs a name whose fingerprint is 0.
TEST(JsonParse, DuplicatesKeepTheLastAndLoseNothingElse) {
  struct Case {
    std::string_view text;
    std::string written;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"b":1,"a":2,"a":3})", R"({"a":3,"b":1})"},
      {R"({"j":"","":"","":""})", R"({"":"","j":""})"},
      {R"({"app":"Jotter","text":"a","text":"b"})", R"({"app":"Jotter","text":"b"})"},
      {R"({"x":[1,2],"y":{"z":"w"},"x":[3],"y":{"z":"v"},"q":"kept"})",
       R"({"q":"kept","x":[3],"y":{"z":"v"}})"},
      {R"({"a":1,"a":2,"a":3,"b":"B","c":"C"})", R"({"a":3,"b":"B","c":"C"})"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(write(*v), c.written) << c.text;
    auto again = parse(write(*v));
    ASSERT_TRUE(again.ok()) << c.text;
    EXPECT_EQ(write(*again), c.written) << c.text;
  }
  // The tool arguments of the report: the app survives a repeated "text".
  const std::string_view args = R"({"app":"Jotter","text":"a","text":"b"})";
  auto v = parse(args);
  ASSERT_TRUE(v.ok());
  std::string app, text;
  // Fields reads the surviving, later "text".
  Fields(*v, args).text("app", app).text("text", text);
  EXPECT_EQ(app, "Jotter");
  EXPECT_EQ(text, "b");
}

// find folds case, including the Unicode folds shown; among several members that fold alike, the
// later one counts. It matches no prefix or longer name and does not treat '_' and '-' as alike.
// findExact compares the bytes.
TEST(JsonParse, LenientNames) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::string found;  // written value, or "" when not found
  } cases[] = {
      {R"({"APP":"Notes"})", "app", R"("Notes")"},
      {R"({"app":"A","app":"B"})", "app", R"("B")"},
      {R"({"app":"B","APP":"A"})", "app", R"("A")"},  // the later member counts
      {R"({"APP":"A","app":"B"})", "app", R"("B")"},
      {R"({"Ask_Before_Reading":false})", "ask_before_reading", "false"},
      {"{\"\xe2\x84\xaa\":1}", "k", "1"},                       // KELVIN SIGN folds to k
      {"{\"\xc5\xbf\":1}", "S", "1"},                           // LATIN SMALL LONG S folds to s
      {"{\"\xc3\x89t\xc3\xa9\":1}", "\xc3\xa9T\xc3\x89", "1"},  // Été / éTÉ
      {R"({"app":1})", "ap", ""},
      {R"({"app":1})", "apps", ""},
      {R"({"a_b":1})", "a-b", ""},
  };
  for (const Case& c : cases) {
    auto o = parse(c.text);
    ASSERT_TRUE(o.ok()) << c.text;
    const Value* m = o->find(c.name);
    EXPECT_EQ(m ? write(*m) : "", c.found) << c.text << " " << c.name;
  }
  EXPECT_EQ(parse(R"({"APP":1})")->findExact("app"), nullptr);
}

// Every value keeps its offset and length in the text, so Fields.raw copies a member's bytes as
// written, spaces included. A missing member leaves its target unchanged ("kept"), and "ARGS" is
// found leniently. sourceIn spans the whole value without the spaces around it.
TEST(JsonParse, SourceSpansGiveRawMembers) {
  std::string text = R"( {"tool": "desktop_tree", "args" : {"b" : 1, "a": [ 2 ]}, "id": 7} )";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  std::string args, id, missing = "kept";
  Fields(*v, text).raw("ARGS", args).raw("id", id).raw("nothing", missing);
  EXPECT_EQ(args, R"({"b" : 1, "a": [ 2 ]})");
  EXPECT_EQ(id, "7");
  EXPECT_EQ(missing, "kept");
  EXPECT_EQ(v->sourceIn(text),
            R"({"tool": "desktop_tree", "args" : {"b" : 1, "a": [ 2 ]}, "id": 7})");
}

// 1000 nested arrays are allowed and 1001 are refused with errTooDeep.
TEST(JsonParse, DepthIsBounded) {
  auto deep = parse(std::string(1001, '[') + std::string(1001, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.error().is(errTooDeep()));
  EXPECT_TRUE(parse(std::string(1000, '[') + std::string(1000, ']')).ok());
  // Only the depth is told apart: a deep text that is also broken elsewhere
  // before the limit is a plain syntax error.
  auto broken = parse("[1,]" + std::string(1001, '['));
  ASSERT_FALSE(broken.ok());
  EXPECT_FALSE(broken.error().is(errTooDeep()));
}

// With rawFromLevel 2, the container opened at level 2 ("params") sets rawStart_, and everything
// inside it is walked but not built. The walk's depth limit is lifted, so the 5000 levels pass,
// and the closing bracket at level 2 places the span as a raw value.
TEST(JsonParse, ShallowReadKeepsDeepContainersRaw) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string text = R"({"id":7,"method":"tools/call","params":{"arguments":)" + deep + "}}";
  EXPECT_FALSE(parse(text).ok());
  auto v = parse(text, {.rawFromLevel = 2});
  ASSERT_TRUE(v.ok()) << v.error().message();
  std::string id, method, params;
  Fields f(*v, text);
  f.raw("id", id).text("method", method).raw("params", params);
  EXPECT_FALSE(f.error());
  EXPECT_EQ(id, "7");
  EXPECT_EQ(method, "tools/call");
  EXPECT_EQ(params, R"({"arguments":)" + deep + "}");
  ASSERT_NE(v->find("params"), nullptr);
  EXPECT_TRUE(v->find("params")->isRaw());
  // Syntax is still checked below the level kept raw.
  EXPECT_FALSE(parse(R"({"a":[[1,]]})", {.rawFromLevel = 2}).ok());
  // The brackets are unbalanced though they lie inside the level kept raw.
  EXPECT_FALSE(parse(R"({"a":[[1]})", {.rawFromLevel = 2}).ok());
  // A shallow text reads as usual.
  EXPECT_EQ(write(*parse(R"({"b":[1],"a":2})", {.rawFromLevel = 3})), R"({"a":2,"b":[1]})");
}

// A record shaped like the tool arguments, to show the decoding rules.
struct Args {
  std::string app;
  std::optional<int64_t> window;
  int64_t depth = 0;
  double x = 0;
  bool right = false;
  std::optional<std::string> set;
  std::vector<std::string> menu;
  std::vector<double> from;
};

// Decodes every field in one chain and answers the message of the error Fields holds, or the empty
// string when there is none.
std::string decodeArgs(std::string_view text, Args& a) {
  auto v = parse(text);
  if (!v.ok()) return v.error().message();
  Fields f(*v, text);
  f.text("app", a.app).integer("window", a.window).integer("depth", a.depth).number("x", a.x);
  f.boolean("right", a.right).text("set", a.set).texts("menu", a.menu).numbers("from", a.from);
  return f.error().message();
}

// integer takes only integer literals: "5.0", "1e2" and 2^63 are refused though whole. Null leaves
// an optional empty. A wrong kind is reported while later members still decode (depth is 4 beside
// the faulty app). 1e400 is reported only for a member that is read. A text of null is no fault,
// but a list or a text at the top is.
TEST(JsonFields, DecodesLeniently) {
  struct Case {
    std::string_view text;
    std::string fault;
    std::string app = "";
    std::optional<int64_t> window = std::nullopt;
    int64_t depth = 0;
  } cases[] = {
      {R"({"APP": "Notes", "colour": 1})", "", "Notes"},
      {R"({"app": "A", "app": "B"})", "", "B"},
      {R"({"depth": 5})", "", "", std::nullopt, 5},
      {R"({"depth": -9223372036854775808})", "", "", std::nullopt, INT64_MIN},
      {R"({"depth": "5"})", R"("depth" takes an integer, not a text)"},
      {R"({"depth": 2.5})", R"("depth" takes an integer, not the number 2.5)"},
      {R"({"depth": 5.0})", R"("depth" takes an integer, not the number 5.0)"},
      {R"({"depth": 1e2})", R"("depth" takes an integer, not the number 1e2)"},
      {R"({"depth": 9223372036854775808})",
       R"("depth" takes an integer, not the number 9223372036854775808)"},
      {R"({"window": null})", ""},
      {R"({"window": 0})", "", "", 0},
      {R"({"app": 3, "depth": 4})", R"("app" takes a text, not the number 3)", "", std::nullopt, 4},
      {R"({"right": "yes"})", R"("right" takes true or false, not a text)"},
      {R"({"menu": "File"})", R"("menu" takes a list of texts, not a text)"},
      {R"({"menu": ["File", 2]})", R"("menu" takes a list of texts, not the number 2)"},
      {R"({"from": [1, "2"]})", R"("from" takes a list of numbers, not a text)"},
      {R"({"x": true})", R"("x" takes a number, not a boolean)"},
      {R"({"x": 1e400})", R"("x" takes a number, not the number 1e400)"},
      {R"({"from": [1, -1e400]})", R"("from" takes a list of numbers, not the number -1e400)"},
      {R"({"colour": 1e400, "app": "A"})", "", "A"},  // a member nobody reads
      {"null", ""},
      {"[]", "the JSON value is a list, not an object"},
      {R"("x")", "the JSON value is a text, not an object"},
  };
  for (const Case& c : cases) {
    Args a;
    EXPECT_EQ(decodeArgs(c.text, a), c.fault) << c.text;
    EXPECT_EQ(a.app, c.app) << c.text;
    EXPECT_EQ(a.window, c.window) << c.text;
    EXPECT_EQ(a.depth, c.depth) << c.text;
  }
}

TEST(JsonFields, OptionalAndListMembers) {
  Args absent, empty, full;
  ASSERT_EQ(decodeArgs("{}", absent), "");
  ASSERT_EQ(decodeArgs(R"({"set": ""})", empty), "");
  ASSERT_EQ(decodeArgs(R"({"set": "hi", "x": -1.5, "right": true, "menu": ["File", "Save\u2026"],)"
                       R"( "from": [10, 20.5]})",
                       full),
            "");
  EXPECT_FALSE(absent.set.has_value());
  EXPECT_EQ(empty.set, std::optional<std::string>(""));
  EXPECT_EQ(full.set, std::optional<std::string>("hi"));
  EXPECT_EQ(full.x, -1.5);
  EXPECT_TRUE(full.right);
  EXPECT_EQ(full.menu, (std::vector<std::string>{"File", "Save\u2026"}));
  EXPECT_EQ(full.from, (std::vector<double>{10, 20.5}));
}

// Random values written and read back give the same text; random damage to
// the text never crashes the reader, and whatever it accepts writes again.
Value randomValue(std::mt19937& rng, int depth) {
  std::uniform_int_distribution<int> pick(0, depth > 4 ? 4 : 7);
  switch (pick(rng)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      // Shifting a random 64-bit value right by 0 to 63 spreads magnitudes from the full range
      // down to 0 or -1.
      return static_cast<int64_t>((static_cast<uint64_t>(rng()) << 32) | rng()) >> (rng() % 64);
    case 3: {
      // A 32-bit integer scaled by 2^-100 to 2^99.
      double d = std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100);
      return rng() % 2 ? d : -d;
    }
    case 4: {
      std::string s;
      const size_t n = rng() % 12;
      for (size_t i = 0; i < n; ++i) s += static_cast<char>(rng() % 256);
      return s;
    }
    case 5: {
      Value a = Value::array();
      for (size_t i = rng() % 5; i > 0; --i) a.push(randomValue(rng, depth + 1));
      return a;
    }
    default: {
      Value o = rng() % 2 ? Value::map() : Value::ordered();
      for (size_t i = rng() % 5; i > 0; --i) {
        o.set(std::string(1, static_cast<char>('a' + rng() % 26)), randomValue(rng, depth + 1));
      }
      return o;
    }
  }
}

TEST(JsonRandom, RoundTripsAndSurvivesDamage) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 2000; ++round) {
    const Value v = randomValue(rng, 0);
    const std::string text = write(v);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
    // Records read back as maps, so compare the sorted forms.
    auto sorted = parse(write(*back));
    ASSERT_TRUE(sorted.ok());
    EXPECT_EQ(write(*sorted), write(*back)) << text;
    EXPECT_TRUE(valid(text)) << text;
    auto pretty = reformat(text, {.indent = 2});
    ASSERT_TRUE(pretty.ok());
    // Indenting and then compacting again must give back the writer's own text exactly.
    EXPECT_EQ(reformat(*pretty).value(), text);

    std::string damaged = text;
    // k starts at 0 to 3 and counts down to 0, so one to four bytes are changed.
    for (int k = rng() % 4; k >= 0 && !damaged.empty(); --k) {
      damaged[rng() % damaged.size()] = static_cast<char>(rng() % 256);
    }
    // Whatever either mode accepts from the damaged text must write as valid JSON.
    auto read = parse(damaged, {.mode = rng() % 2 ? ParseMode::whole : ParseMode::firstValue});
    if (read.ok()) {
      EXPECT_TRUE(valid(write(*read))) << damaged;
    }
  }
}

// memcmp compares the bits, so -0.0 against 0.0 or any one-bit difference fails.
TEST(JsonRandom, DoublesReadBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    const std::string text = write(Value(d));
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    const double got = back->asDouble();
    EXPECT_EQ(std::memcmp(&d, &got, sizeof d), 0) << text;
  }
  // Whole numbers either side of 2^53, where the digits are the integer's.
  for (int i = 0; i < 20000; ++i) {
    // rng() >> 9 is below 2^55; less 2^54, k lies in [-2^54, 2^54), either side of ±2^53.
    const auto k = static_cast<int64_t>(rng() >> 9) - (int64_t{1} << 54);
    const double d = static_cast<double>(k);
    const std::string text = write(Value(d));
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back->asDouble(), d) << text;
    // Below 2^53 in magnitude every integer is exact, so the text must be its plain decimal
    // digits.
    if (std::fabs(d) < 9007199254740992.0) {
      EXPECT_EQ(text, std::to_string(k));
    }
  }
  // Numbers of a few decimals, in plain form: the shortest digits.
  for (int i = 0; i < 20000; ++i) {
    const double scale[] = {10, 100, 1000, 10000, 100000};
    // whole lies in [-10^14, 10^14) and is divided by 10 to 10^5, and every third time by 10^5
    // more. to_chars in fixed form with no precision gives the shortest digits that read back,
    // which the writer must match.
    const auto whole = static_cast<int64_t>(rng() % 200000000000000) - 100000000000000;
    const double d = static_cast<double>(whole) / scale[rng() % 5] / (i % 3 == 0 ? 1e5 : 1);
    char shortest[64];
    auto [end, ec] =
        std::to_chars(shortest, shortest + sizeof shortest, d, std::chars_format::fixed);
    EXPECT_EQ(write(Value(d)), std::string(shortest, end)) << shortest;
  }
}

}  // namespace
}  // namespace pallix::json
