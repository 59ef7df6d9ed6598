/*
 * These tests check the XML property list reader. Each document is parsed into a Node, converted
 * with toJson and written with the bridge options, and the text is compared with what is expected.
 * A parse fault or a conversion fault is reported as "fault: " followed by its message. The tests
 * also check that very deep nesting is refused rather than overflowing, and that lookup with
 * colon-separated paths and printed give PlistBuddy-style output for single values and for nested
 * containers.
 */
#include "platform/plist.h"

#include <gtest/gtest.h>

#include <string>

namespace pallix::platform::plist {
namespace {

// Puts a value inside the usual XML declaration, the DOCTYPE and a version 1.0 <plist> root, so
// each case spells out only the value.
std::string wrap(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         value + "\n</plist>\n";
}

// What plutil writes for a document, or "fault: " and the start of the
// sentence of why it cannot be read or written.
std::string jsonOf(const std::string& document) {
  Result<Node> node = parse(document);
  // A parse fault returns before toJson runs. A document that reads can still fail at conversion,
  // as the nan case expects.
  if (!node.ok()) return "fault: " + node.error().message();
  Result<json::Value> v = toJson(*node);
  if (!v.ok()) return "fault: " + v.error().message();
  // The cases show what this output keeps: dict members in document order, "/" escaped as "\/",
  // and integers up to the unsigned 64-bit maximum.
  return json::write(*v, json::WriteOptions::bridge());
}

TEST(Plist, ValuesBecomeJson) {
  struct Case {
    const char* name;
    std::string document;
    std::string json;
  };
  // In the entity cases, only XML's predefined entities and character references expand. Any
  // declared entity is refused where it is used, whether it is internal or external, while a
  // DOCTYPE that only declares entities still reads.
  const Case cases[] = {
      {"nested dict and array in document order",
       wrap("<dict><key>b</key><array><string>x</string><dict><key>k</key><integer>1</integer>"
            "</dict></array><key>a</key><dict/></dict>"),
       R"({"b":["x",{"k":1}],"a":{}})"},
      {"every scalar kind",
       wrap("<array><string>s/t</string><integer>-42</integer><integer>+7</integer>"
            "<real>2.5</real><real>-1e3</real><true/><false/><date>2026-12-12T22:46:01Z</date>"
            "<data>aGVs\n  bG8=</data><string></string></array>"),
       R"(["s\/t",-42,7,2.5,-1000,true,false,"2026-12-12T22:46:01Z","aGVsbG8=",""])"},
      {"64-bit limits",
       wrap("<array><integer>-9223372036854775808</integer>"
            "<integer>18446744073709551615</integer></array>"),
       "[-9223372036854775808,18446744073709551615]"},
      {"XML's own entities, character references and CDATA",
       wrap("<string>&lt;a&gt; &amp; &quot;&apos; &#233;&#x2192; <![CDATA[&amp;<b>]]></string>"),
       R"("<a> & \"' é→ &amp;<b>")"},
      {"blanks in a string are kept", wrap("<string>  two  </string>"), R"("  two  ")"},
      {"the later of two equal keys wins",
       wrap("<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>"),
       R"({"k":"2"})"},
      {"a custom entity is neither expanded nor fetched",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n"
       "<!ENTITY local \"boom\">\n<!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n"
       "<plist><string>&ext;</string></plist>",
       "fault: it is not a valid property list: the entity &ext; is not one of XML's own"},
      {"an internal entity is not expanded either",
       "<!DOCTYPE plist [<!ENTITY a \"AAAA\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
       "<plist><string>&b;</string></plist>",
       "fault: it is not a valid property list: the entity &b; is not one of XML's own"},
      {"a DOCTYPE with declarations but no use of them reads",
       "<!DOCTYPE plist [<!ENTITY a \"AAAA\">]><plist><string>plain</string></plist>",
       R"("plain")"},
      {"a bare ampersand", wrap("<string>a & b</string>"),
       "fault: it is not a valid property list: a \"&\" begins no entity"},
      {"a character reference to NUL", wrap("<string>&#0;</string>"),
       "fault: it is not a valid property list: &#0; is not a character"},
      {"malformed XML", wrap("<dict><key>a</key><string>x</dict>"),
       "fault: it is not a valid property list: "},
      {"not XML at all", "{ a = b; }", "fault: it is not a valid property list: "},
      {"a binary plist", std::string("bplist00\xd1\x01\x02", 11),
       "fault: it is a binary property list; only XML property lists can be read here"},
      {"no plist root", "<dict/>", "fault: it is not a valid property list: its root is not"},
      {"two values in plist", wrap("<string>a</string><string>b</string>"),
       "fault: it is not a valid property list: <plist> does not hold exactly one value"},
      {"a key without a value", wrap("<dict><key>a</key></dict>"),
       "fault: it is not a valid property list: the key \"a\" has no value"},
      {"a value where a key belongs", wrap("<dict><string>a</string></dict>"),
       "fault: it is not a valid property list: <dict> holds <string> where a <key> belongs"},
      {"an unknown element", wrap("<set/>"),
       "fault: it is not a valid property list: <set> is not a property list value"},
      {"an element inside a string", wrap("<string>a<b/></string>"),
       "fault: it is not a valid property list: <string> holds the element <b>"},
      {"an integer too large", wrap("<integer>18446744073709551616</integer>"),
       "fault: it is not a valid property list: <integer> holds \"18446744073709551616\""},
      {"a fraction as integer", wrap("<integer>1.5</integer>"),
       "fault: it is not a valid property list: <integer> holds \"1.5\""},
      {"a word as real", wrap("<real>much</real>"),
       "fault: it is not a valid property list: <real> holds \"much\""},
      {"true with content", wrap("<true>yes</true>"),
       "fault: it is not a valid property list: <true> is not empty"},
      {"a date in another form", wrap("<date>12 Dec 2026</date>"),
       "fault: it is not a valid property list: <date> holds \"12 Dec 2026\""},
      {"data that is not Base64", wrap("<data>!!!</data>"),
       "fault: it is not a valid property list: <data> does not hold Base64"},
      {"a real JSON cannot hold", wrap("<real>nan</real>"),
       "fault: the real nan cannot be written as JSON"},
  };
  // Fault expectations are prefixes of the real message. The malformed XML case expects only
  // "fault: it is not a valid property list: " so that the parser's own wording after it may vary.
  for (const Case& c : cases) {
    const std::string got = jsonOf(c.document);
    // rfind with position 0 can only match at the start, so this asks whether the expectation
    // begins with "fault: ".
    if (c.json.rfind("fault: ", 0) == 0) {
      EXPECT_EQ(got.rfind(c.json, 0), 0u) << c.name << ": " << got;
    } else {
      // Values are compared exactly, so both key order and escaping must match.
      EXPECT_EQ(got, c.json) << c.name;
    }
  }
}

// The document holds 100000 nested arrays. The reader must return the "nests deeper" fault instead
// of recursing until the stack runs out.
TEST(Plist, DeepNestingIsRefusedNotOverflowed) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  for (int i = 0; i < 100000; ++i) deep += "</array>";
  EXPECT_EQ(jsonOf(wrap(deep)).rfind("fault: it is not a valid property list: it nests deeper", 0),
            0u);
}

// Paths may start with a colon. Array elements are named by decimal index. A missing key, an index
// past the end, a non-numeric or negative index, or a step below a string all give nullptr.
TEST(Plist, LookupAndPrintLikePlistBuddy) {
  Result<Node> root = parse(
      wrap("<dict><key>OSAScriptingDefinition</key><string>Jotter.sdef</string>"
           "<key>Info</key><dict><key>Kinds</key><array><string>note</string><integer>3</integer>"
           "</array><key>On</key><true/><key>Size</key><real>1.5</real>"
           "<key>When</key><date>2026-12-12T22:46:01Z</date></dict></dict>"));
  // Stops the test here, because every case dereferences root.
  ASSERT_TRUE(root.ok()) << root.error().message();
  struct Case {
    const char* entry;
    // The printed form includes its trailing newline. Reals print with six decimals and dates in
    // the form "Sat Dec 12 22:46:01 UTC 2026". Containers print as Array or Dict blocks, indented
    // four spaces per level, with dict members written as "key = value".
    const char* printed;  // nullptr: no such entry
  };
  const Case cases[] = {
      {":OSAScriptingDefinition", "Jotter.sdef\n"},
      {"OSAScriptingDefinition", "Jotter.sdef\n"},
      {":Info:Kinds:0", "note\n"},
      {":Info:Kinds:1", "3\n"},
      {":Info:On", "true\n"},
      {":Info:Size", "1.500000\n"},
      {":Info:When", "Sat Dec 12 22:46:01 UTC 2026\n"},
      {":Info:Kinds", "Array {\n    note\n    3\n}\n"},
      {":Info",
       "Dict {\n    Kinds = Array {\n        note\n        3\n    }\n    On = true\n"
       "    Size = 1.500000\n    When = Sat Dec 12 22:46:01 UTC 2026\n}\n"},
      {":Missing", nullptr},
      {":Info:Kinds:2", nullptr},
      {":Info:Kinds:x", nullptr},
      {":Info:Kinds:-1", nullptr},
      {":OSAScriptingDefinition:Deeper", nullptr},
  };
  for (const Case& c : cases) {
    const Node* node = lookup(*root, c.entry);
    if (!c.printed) {
      EXPECT_EQ(node, nullptr) << c.entry;
      continue;
    }
    // Stops the test here, because printed takes a reference and a null node cannot be passed to
    // it.
    ASSERT_NE(node, nullptr) << c.entry;
    EXPECT_EQ(printed(*node), c.printed) << c.entry;
  }
  // A path of ":" alone names the root itself: lookup returns the address of the same Node, not
  // another node holding the same value.
  EXPECT_EQ(lookup(*root, ":"), &*root);
}

}  // namespace
}  // namespace pallix::platform::plist
