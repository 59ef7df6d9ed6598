/*
 * Tests for the sdef reader and its renderings. Most cases go through render, which wraps a body
 * in a dictionary root, reads it with parseSdef and renders it for the app "Tunes" with
 * dictionaryOf, keeping only the keys the cases compare. The strict reader is probed with accepted
 * heads (an unread DTD, an include) and a list of texts it must refuse. legacyLines is checked on
 * its own JSON input.
 */
#include "service/tools/sdef.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

// A body that does not read fails the test with the reader's message and yields "", so the
// caller's comparison fails too.
std::string render(const std::string& body, const std::string& filter = "") {
  auto doc = parseSdef("<dictionary>" + body + "</dictionary>");
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  if (!doc.ok()) return "";
  json::Value v = dictionaryOf("Tunes", *doc, filter);
  // Only "commands", "classes", "standard" and "values" stay; the next sentence is checked by its
  // own test.
  v.erase("next");
  v.erase("app");
  v.erase("scriptable");
  json::WriteOptions plain;
  plain.escapeHtml = false;
  return json::write(v, plain);
}

// A direct parameter shows as "<type>" after the name, an optional one in brackets, a result after
// "→" and the description after ": ". A parameter without a type gives "<>". An empty direct
// parameter or result type is left out. optional="YES" does not make a parameter optional, so only
// "yes" does. Entity and numeric references are expanded in names.
TEST(Sdef, CommandLines) {
  struct testCase {
    const char* xml;
    const char* line;
  } cases[] = {
      {R"(<command name="import" description="Import a file"><direct-parameter type="file"/>)"
       R"(<parameter name="to" type="playlist"/><parameter name="as" type="text" optional="yes"/>)"
       R"(<result type="track"/></command>)",
       "import <file> to <playlist> [as <text>] → track: Import a file"},
      {R"(<command name="play"><parameter name="once"/></command>)", "play once <>"},
      {R"(<command name="stop"><direct-parameter/><result type=""/><parameter name="x" type="t" optional="YES"/></command>)",
       "stop x <t>"},
      {R"(<command name="a&amp;b &#x263A;"/>)", "a&b ☺"},
  };
  // Each case is its own suite, so "classes" stays an empty list and no "values" or "standard" key
  // appears.
  for (const auto& c : cases)
    EXPECT_EQ(render(std::string("<suite>") + c.xml + "</suite>"),
              std::string(R"({"classes":[],"commands":[")") + c.line + "\"]}")
        << c.xml;
}

// The include's href names the standard suite, which adds "standard". The class "empty", with no
// properties or elements, yields no line. The class extension is rendered under the name it
// extends, after the suite's classes. The second, unnamed suite still gives its command.
TEST(Sdef, ClassLinesValuesAndTheStandardSuite) {
  const std::string body =
      R"(<xi:include xmlns:xi="http://www.w3.org/2003/XInclude" href="file:///System/Library/ScriptingDefinitions/CocoaStandard.sdef"/>)"
      R"(<suite name="Tunes Suite">)"
      R"(<class name="track" description="A Track in a playlist"><property name="name" type="text"/>)"
      R"(<property name="id" type="integer" access="r"/><element type="artwork"/></class>)"
      R"(<class name="empty" description="nothing inside"/>)"
      R"(<class-extension extends="application"><property name="current track" type="track" access="rw"/></class-extension>)"
      R"(<enumeration name="repeat"><enumerator name="off"/><enumerator name="all"/></enumeration>)"
      R"(</suite><suite><command name="next track"/></suite>)";
  // The filter "a track" matches only the class description "A Track in a playlist" once
  // lower-cased. "values" disappears because nothing in it passes, while "standard" is kept
  // whatever the filter.
  EXPECT_EQ(
      render(body),
      R"({"classes":["track: name <text>, id <integer> (read only), elements: artwork",)"
      R"("application: current track <track>"],"commands":["next track"],)"
      R"("standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents",)"
      R"("values":["repeat: off, all"]})");
  // The filter: a class kept for its description alone; no command lacks it.
  EXPECT_EQ(
      render(body, "a track"),
      R"({"classes":["track: name <text>, id <integer> (read only), elements: artwork"],"commands":[],)"
      R"("standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents"})");
  // "track" also keeps the extension line through its property type and the command "next track".
  // "repeat: off, all" fails the filter, so "values" is dropped.
  EXPECT_EQ(
      render(body, "track"),
      R"({"classes":["track: name <text>, id <integer> (read only), elements: artwork",)"
      R"("application: current track <track>"],"commands":["next track"],)"
      R"("standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents"})");
  // An empty suite gives just the two lists.
  EXPECT_EQ(render("<suite/>"), R"({"classes":[],"commands":[]})");
}

// The sentence names the app twice, in its opening and inside the tell block.
TEST(Sdef, TheNextSentenceNamesTheApp) {
  auto doc = parseSdef("<dictionary/>");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(dictionaryOf("Tunes", *doc, "").findExact("next")->asString(),
            "Write a desktop_script for Tunes in these terms, e.g. `return name of current track`; "
            "it runs "
            "inside `tell application \"Tunes\"`. Narrow this list with name.");
}

// A DOCTYPE with a SYSTEM identifier is accepted because it declares no entities. The include's
// href is kept verbatim and its parse attribute has no effect.
TEST(Sdef, AnExternalDtdOrIncludeIsNeverLoaded) {
  // The usual head of an sdef: its DTD and the included suite stay unread.
  auto doc = parseSdef(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE dictionary SYSTEM \"file:///etc/passwd\">\n"
      "<dictionary><suite><command name=\"a&amp;b&#233;\"/></suite>"
      "<xi:include xmlns:xi=\"http://www.w3.org/2003/XInclude\" href=\"/etc/passwd\" "
      "parse=\"text\"/></dictionary>");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  ASSERT_EQ(doc->Suites.size(), 1u);
  EXPECT_EQ(doc->Suites[0].Commands[0].Name, "a&b\u00E9");
  EXPECT_EQ(doc->Includes, std::vector<std::string>{"/etc/passwd"});
}

// An element of another name hides what it holds, at both the suite level and the command level.
// Of two direct parameters the first is kept.
TEST(Sdef, ReadsOnlyDirectChildren) {
  auto doc = parseSdef(
      "<d><x><suite><command name=\"hidden\"/></suite></x>"
      "<suite><x><command name=\"hidden\"/></x><command name=\"go\"><x><parameter name=\"p\"/></x>"
      "<direct-parameter type=\"file\"/><direct-parameter type=\"text\"/></command></suite></d>");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  ASSERT_EQ(doc->Suites.size(), 1u);
  ASSERT_EQ(doc->Suites[0].Commands.size(), 1u);
  EXPECT_EQ(doc->Suites[0].Commands[0].Name, "go");
  EXPECT_TRUE(doc->Suites[0].Commands[0].Params.empty());
  EXPECT_EQ(doc->Suites[0].Commands[0].Direct, "file");
}

// These texts cover an empty or whitespace-only text, no root, mismatched tags and a comment-only
// text. They also cover references to entities nobody declares, even behind an external DTD, a
// bare "&", a "<" in an attribute and a control character. The rest are byte sequences that are
// not valid UTF-8 and DTDs that declare any entity, general or parameter.
TEST(Sdef, TextAStrictReaderRejectsIsRefused) {
  const std::string bad[] = {
      "",
      "   ",
      "not xml",
      "<dictionary><suite></dictionary>",
      "<a></b>",
      "<!-- only -->",
      "<d><suite name=\"&nosuch;\"/></d>",                                  // an undeclared entity
      "<!DOCTYPE d SYSTEM \"sdef.dtd\"><d><suite name=\"&nosuch;\"/></d>",  // one an unread DTD
                                                                            // might hold
      "<d><suite name=\"a & b\"/></d>",                                     // a bare ampersand
      "<d><suite name=\"a<b\"/></d>",    // "<" inside an attribute
      "<d><suite name=\"a\x01\"/></d>",  // a control character
      "<d>&#1;</d>",
      "<d><suite name=\"\xFF\"/></d>",  // bytes that are not UTF-8
      "<d><suite name=\"\xC0\xAF\"/></d>",
      "<d>\xED\xA0\x80</d>",  // a surrogate
      // A DTD that declares entities, used or not, internal or external.
      "<!DOCTYPE d [<!ENTITY lol \"lol\">]><d/>",
      "<!DOCTYPE d [<!ENTITY lol \"lol\">]><d><suite name=\"&lol;\"/></d>",
      "<!DOCTYPE d [<!ENTITY secret SYSTEM \"file:///etc/passwd\">]><d>&secret;</d>",
      "<!DOCTYPE d [<!ENTITY % p \"x\">]><d/>",
  };
  // Each refusal must also carry a message.
  for (const std::string& text : bad) {
    auto doc = parseSdef(text);
    EXPECT_FALSE(doc.ok()) << text;
    if (!doc.ok()) {
      EXPECT_FALSE(doc.error().message().empty());
    }
  }
}

// Lines are sorted by class name, not by the keys under "Classes". Each line lists the member
// names from attributes and both kinds of relationship, sorted by byte order, so "Author" comes
// before "pages". The lower-case "attributes"/"name" spellings are read too. A class without
// members gives "bare: " with its trailing space.
TEST(LegacyLines, ClassesWithTheirNamesSorted) {
  auto lines = legacyLines(R"({"Classes":{
    "k2":{"Name":"window","Attributes":{"a":{"Name":"title"},"b":{"Name":"bounds"}}},
    "k1":{"Name":"document","ToOneRelationships":{"x":{"Name":"window"}},"ToManyRelationships":{"y":{"Name":"pages"}},"attributes":{"z":{"name":"Author"}}},
    "k3":{"Name":"bare"}}})");
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  EXPECT_EQ(*lines, (std::vector<std::string>{"bare: ", "document: Author, pages, window",
                                              "window: bounds, title"}));
  // A null "Classes" gives no lines rather than an error. A top-level array, text that is not
  // JSON, "Classes" as an array, or a name that is not a string fails.
  EXPECT_TRUE(legacyLines(R"({"Classes":null})")->empty());
  for (const char* bad : {"[]", "not json", R"({"Classes":[]})", R"({"Classes":{"k":{"Name":3}}})",
                          R"({"Classes":{"k":{"Attributes":{"a":{"Name":true}}}}})"})
    EXPECT_FALSE(legacyLines(bad).ok()) << bad;
}

}  // namespace
}  // namespace pallix
