/*
 * Checks the sdef reader and the dictionary renderer end to end on small XML fragments, and
 * legacyLines on JSON class lists. render wraps a fragment in a dictionary root, renders it for
 * "Tunes" and drops the fixed "next", "app" and "scriptable" members, so each expectation compares
 * only the term lists and the standard-suite sentence.
 */
#include "service/sdef.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

std::string render(const std::string& body, const std::string& filter = "") {
  auto doc = parseSdef("<dictionary>" + body + "</dictionary>");
  // A failed parse is recorded as a test failure and render returns an empty string, so the
  // comparison that follows fails as well instead of reading an absent document.
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  if (!doc.ok()) return "";
  json::Value v = dictionaryOf("Tunes", *doc, filter);
  v.erase("next");
  v.erase("app");
  v.erase("scriptable");
  json::WriteOptions plain;
  // With HTML escaping off, the angle brackets of type names appear as written, so the expected
  // texts can spell them plainly.
  plain.escapeHtml = false;
  return json::write(v, plain);
}

TEST(Sdef, CommandLines) {
  // The cases cover a full command, a parameter without a type shown as "<>", a typeless direct
  // parameter and an empty result both left out with "YES" not counting as optional, and character
  // references expanded in a name.
  struct Case {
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
  for (const auto& c : cases)
    EXPECT_EQ(render(std::string("<suite>") + c.xml + "</suite>"),
              std::string(R"({"classes":[],"commands":[")") + c.line + "\"]}")
        << c.xml;
}

TEST(Sdef, ClassLinesValuesAndTheStandardSuite) {
  // One fragment covers a class with properties and an element, an empty class that yields no
  // line, a class-extension named by what it extends, an enumeration, a second unnamed suite and a
  // namespaced standard-suite include.
  const std::string body =
      R"(<xi:include xmlns:xi="http://www.w3.org/2003/XInclude" href="file:///System/Library/ScriptingDefinitions/CocoaStandard.sdef"/>)"
      R"(<suite name="Tunes Suite">)"
      R"(<class name="track" description="A Track in a playlist"><property name="name" type="text"/>)"
      R"(<property name="id" type="integer" access="r"/><element type="artwork"/></class>)"
      R"(<class name="empty" description="nothing inside"/>)"
      R"(<class-extension extends="application"><property name="current track" type="track" access="rw"/></class-extension>)"
      R"(<enumeration name="repeat"><enumerator name="off"/><enumerator name="all"/></enumeration>)"
      R"(</suite><suite><command name="next track"/></suite>)";
  EXPECT_EQ(render(body),
            R"({"classes":["track: name <text>, id <integer> (read only), elements: artwork",)"
            R"("application: current track <track>"],"commands":["next track"],)"
            R"("standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents",)"
            R"("values":["repeat: off, all"]})");
  // The filter: a class kept for its description alone; no command lacks it.
  EXPECT_EQ(render(body, "a track"),
            R"({"classes":["track: name <text>, id <integer> (read only), elements: artwork"],"commands":[],)"
            R"("standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents"})");
  // "track" occurs in both class lines, through the extension's "<track>", and in the command, but
  // not in the enumeration, so "values" disappears while the other lists keep every line.
  EXPECT_EQ(render(body, "track"),
            R"({"classes":["track: name <text>, id <integer> (read only), elements: artwork",)"
            R"("application: current track <track>"],"commands":["next track"],)"
            R"("standard":"also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, move; windows and documents"})");
  // An empty suite still yields both lists, empty, and neither "values" nor "standard".
  EXPECT_EQ(render("<suite/>"), R"({"classes":[],"commands":[]})");
}

TEST(Sdef, TheNextSentenceNamesTheApp) {
  auto doc = parseSdef("<dictionary/>");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(dictionaryOf("Tunes", *doc, "").findExact("next")->asString(),
            "Write a desktop_script for Tunes in these terms, e.g. `return name of current track`; it runs "
            "inside `tell application \"Tunes\"`. Narrow this list with name.");
}

TEST(Sdef, NoDtdEntityOrIncludeIsLoaded) {
  // Declared entities, an external one among them, stay unexpanded text;
  // the DOCTYPE's system file is never read.
  auto doc = parseSdef(
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE dictionary SYSTEM \"file:///etc/passwd\" [\n"
      "  <!ENTITY secret SYSTEM \"file:///etc/passwd\">\n"
      "  <!ENTITY lol \"lollollollollollollollollollol\">\n"
      "]>\n"
      "<dictionary><suite><command name=\"&secret;&lol;\"/></suite>"
      "<xi:include xmlns:xi=\"http://www.w3.org/2003/XInclude\" href=\"/etc/passwd\" parse=\"text\"/></dictionary>");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  ASSERT_EQ(doc->Suites.size(), 1u);
  // Had the declared entities been expanded, the command name would hold the referenced file's
  // text or the repeated word; the include survives only as its href.
  const std::string name = doc->Suites[0].Commands[0].Name;
  EXPECT_EQ(name.find("root:"), std::string::npos);
  EXPECT_EQ(name.find("lollol"), std::string::npos);
  EXPECT_EQ(doc->Includes, std::vector<std::string>{"/etc/passwd"});
}

TEST(Sdef, TextThatIsNotXmlIsRefused) {
  // Empty and blank text, bare words, an unclosed and a mismatched element, and a lone comment
  // must all fail, either when parsed or at the root check.
  for (const char* bad : {"", "   ", "not xml", "<dictionary><suite></dictionary>", "<a></b>", "<!-- only -->"})
    EXPECT_FALSE(parseSdef(bad).ok()) << bad;
}

TEST(LegacyLines, ClassesWithTheirNamesSorted) {
  // The keys k1 to k3 are ignored and lines come out sorted; "document" shows "attributes" and
  // "name" matched in any letter case, and "bare" has no members, so its line ends with a blank.
  auto lines = legacyLines(R"({"Classes":{
    "k2":{"Name":"window","Attributes":{"a":{"Name":"title"},"b":{"Name":"bounds"}}},
    "k1":{"Name":"document","ToOneRelationships":{"x":{"Name":"window"}},"ToManyRelationships":{"y":{"Name":"pages"}},"attributes":{"z":{"name":"Author"}}},
    "k3":{"Name":"bare"}}})");
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  EXPECT_EQ(*lines, (std::vector<std::string>{"bare: ", "document: Author, pages, window", "window: bounds, title"}));
  EXPECT_TRUE(legacyLines(R"({"Classes":null})")->empty());
  // Refused: a root that is a list, text that is not JSON, "Classes" as a list, a class Name that
  // is a number, and an attribute Name that is a boolean.
  for (const char* bad : {"[]", "not json", R"({"Classes":[]})", R"({"Classes":{"k":{"Name":3}}})",
                          R"({"Classes":{"k":{"Attributes":{"a":{"Name":true}}}}})"})
    EXPECT_FALSE(legacyLines(bad).ok()) << bad;
}

}  // namespace
}  // namespace pallix
