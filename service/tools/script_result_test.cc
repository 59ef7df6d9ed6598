#include "service/tools/script_result.h"

#include <gtest/gtest.h>

#include <string>

namespace pallix {
namespace {

TEST(FromAppleScript, ReadsSourceFormResults) {
  struct testCase {
    std::string in;
    std::string json;
  };
  const testCase cases[] = {
      {"", "null"},
      {"42", "42"},
      {"-3", "-3"},
      {"2.5", "2.5"},
      {"-3.5E+2", "-350"},
      {"true", "true"},
      {"false", "false"},
      {"missing value", "null"},
      {"True", R"("True")"},
      {R"("say \"hi\"")", R"("say \"hi\"")"},
      {R"("a\nb\tc\\d")", R"("a\nb\tc\\d")"},
      {R"("open)", R"("open")"},  // the end of the text ends the string
      {R"("ab\)", R"("ab\\")"},   // a backslash at the very end is kept
      {R"({1, 2.5, "say \"hi\"", true, missing value})", R"([1,2.5,"say \"hi\"",true,null])"},
      {"{}", "[]"},
      {"{ }", "[]"},
      {"{{1, 2}, {3, {4}}, {}}", "[[1,2],[3,[4]],[]]"},
      {R"({name:"Ideas", |my key|:{}, class:document})",
       R"({"class":"document","my key":[],"name":"Ideas"})"},
      {"{| padded |:1}", R"({" padded ":1})"},  // bar keys are taken exactly
      {"{a:1, a:2}", R"({"a":2})"},
      {"{a:{b:{1, \"x\"}}, c:-1}", R"({"a":{"b":[1,"x"]},"c":-1})"},
      {"{a:1, b:2", R"({"a":1,"b":2})"},  // unclosed braces end with the text
      {"{1, 2", "[1,2]"},
      {"{a:1, 2}", R"("{a:1, 2}")"},  // a record that stops early: all text
      {R"(date "Monday, 1 January 2024 at 10:00:00")",
       R"("date \"Monday, 1 January 2024 at 10:00:00\"")"},
      {R"({date "Monday, 1 January 2024", 3})", R"(["date \"Monday, 1 January 2024\"",3])"},
      {R"(document "Ideas, {new}" of application "Jotter")",
       R"("document \"Ideas, {new}\" of application \"Jotter\"")"},
      {"«data utxt0041»", "\"«data utxt0041»\""},
      {"{class:«class docu»}", "{\"class\":\"«class docu»\"}"},
      {"12 items", R"("12 items")"},
      {"1e400", R"("1e400")"},
      {"12345678901234567890", "12345678901234567000"},
      {"-", R"("-")"},
      {"1-2", R"("1-2")"},
      {"{-, 3}", R"(["-",3])"},
      {"  7  ", "7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::write(fromAppleScript(c.in)), c.json) << c.in;
  }
}

TEST(FromAppleScript, DeepNestingIsBoundedAndReadAsText) {
  const std::string deep = std::string(100000, '{') + std::string(100000, '}');
  json::Value v = fromAppleScript(deep);
  // The outer levels are lists down to the bound; below it, the text.
  int levels = 0;
  const json::Value* at = &v;
  while (at->isArray() && at->size() == 1) {
    at = &at->items()[0];
    ++levels;
  }
  EXPECT_EQ(levels, kMostNesting);
  ASSERT_TRUE(at->isString());
  EXPECT_EQ(at->asString().size(), 2u * (100000 - kMostNesting));

  // Unclosed, the same depth never reads past the end.
  EXPECT_TRUE(fromAppleScript(std::string(100000, '{')).isArray());
}

TEST(AsReader, KeyLeavesThePositionAloneWhenThereIsNone) {
  struct testCase {
    const char* text;
    const char* bare;  // what reads from the start
  };
  const testCase cases[] = {{"|a|b", "|a|b"},
                            {"|open", "|open"},
                            {"  :1", ":1"},
                            {"x, y:1", "x"},
                            {"\"k\":1", "\"k\":1"}};
  for (const auto& c : cases) {
    asReader r(c.text);
    std::string k;
    EXPECT_FALSE(r.key(k)) << c.text;
    EXPECT_EQ(r.bare(), c.bare) << c.text;
  }
  asReader r(" name :1");
  std::string k;
  ASSERT_TRUE(r.key(k));
  EXPECT_EQ(k, "name");
  EXPECT_EQ(json::write(r.value()), "1");
}

}  // namespace
}  // namespace pallix
