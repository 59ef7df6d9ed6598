/*
 * Table-driven tests of the text helpers. Each TEST builds an array of inputs and expected
 * outputs, then checks every row with EXPECT_EQ and streams the input, so a failing row names
 * itself. The rows aim at the edges: empty input, invalid UTF-8 taken byte by byte, Unicode white
 * space and format characters, halves rounding to even, and negative durations.
 */
#include "common/format.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

TEST(Format, QuotedText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"Notes", R"("Notes")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1f\x7f", 3), R"("\u0000\u001f\u007f")"},
      {"Été 日本 😀 …", "\"Été 日本 😀 …\""},
      {"\u00a0|\u200b|\u2028|\ufeff",
       R"("\u00a0|\u200b|\u2028|\ufeff")"},  // spaces and format chars
      {"\U000e0001", R"("\U000e0001")"},     // a tag character: not printable
      {"\U0010ffff", R"("\U0010ffff")"},     // unassigned
      {"a\xff"
       "b\xe2\x82",
       R"("a\xffb\xe2\x82")"},               // invalid UTF-8, byte by byte
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
  };
  for (const Case& c : cases) EXPECT_EQ(quotedText(c.in), c.out) << c.in;
}

TEST(Format, WholeNumber) {
  struct Case {
    double v;
    std::string out;
  } cases[] = {
      {0, "0"},           {12.4, "12"}, {12.6, "13"},
      {0.5, "0"},         {1.5, "2"},   {2.5, "2"},
      {-0.4, "-0"},       {-3.5, "-4"}, {1e21, "1000000000000000000000"},
      {640.49999, "640"},
  };
  // Halves go to the even neighbour: 0.5 gives 0, 2.5 gives 2 and -3.5 gives -4, while 640.49999
  // stays below the half and gives 640.
  for (const Case& c : cases) EXPECT_EQ(wholeNumber(c.v), c.out) << c.v;
}

TEST(Format, Duration) {
  struct Case {
    int64_t s;
    std::string out;
  } cases[] = {
      {0, "0s"},         {20, "20s"},      {59, "59s"},      {60, "1m0s"},
      {90, "1m30s"},     {120, "2m0s"},    {3599, "59m59s"}, {3600, "1h0m0s"},
      {14400, "4h0m0s"}, {3723, "1h2m3s"}, {-5, "-5s"},
  };
  // 3723 splits as 3600 + 120 + 3, hence 1h2m3s; units that are zero in between are still written,
  // as in 1h0m0s.
  for (const Case& c : cases) EXPECT_EQ(duration(c.s), c.out) << c.s;
}

TEST(Format, OrElse) {
  EXPECT_EQ(orElse("", "Ovrin assistant"), "Ovrin assistant");
  EXPECT_EQ(orElse("Sonel", "Ovrin assistant"), "Sonel");
  // Only the empty text falls back; a blank is kept.
  EXPECT_EQ(orElse(" ", "x"), " ");
}

TEST(Format, Shorten) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {
      {"", 60, ""},
      {"  \t\n ", 60, ""},
      {"  Save   the\tfile \n", 60, "Save the file"},
      {"a\u00a0b\u3000c\u2028d", 60, "a b c d"},  // Unicode white space
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde…"},
      {"ééééééé", 6, "ééééé…"},  // counted in code points
      {"日本語のテキスト", 4, "日本語…"},
      {"a  b", 3, "a b"},  // length after collapsing counts
      {"ab\xff"
       "cd",
       4, "ab\xff…"},  // an invalid byte is one character
      {"abc", 1, "…"},
      {"abc", 0, ""},
  };
  // The limit counts code points after collapsing. "abcdefg" has 7 > 6, so it gives its first 5
  // plus the ellipsis; "a  b" collapses to 3 and fits n = 3; n = 0 gives an empty text.
  for (const Case& c : cases) EXPECT_EQ(shorten(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(Format, CodePoints) {
  EXPECT_EQ(codePoints(""), 0u);
  EXPECT_EQ(codePoints("aé日😀"), 4u);
  EXPECT_EQ(codePoints("\xe2\x82"), 2u);
  EXPECT_EQ(firstCodePoints("aé日😀", 3), "aé日");
  EXPECT_EQ(firstCodePoints("aé", 9), "aé");
  EXPECT_EQ(firstCodePoints("aé", 0), "");
}

TEST(Format, LowerCase) {
  EXPECT_EQ(lowerCase("Save AS…"), "save as…");
  EXPECT_EQ(lowerCase("ÉTÉ ΣΟΦΊΑ"), "été σοφία");  // final sigma by context
  // Full lowering can lengthen the text: İ becomes i followed by a combining dot, two code points.
  EXPECT_EQ(lowerCase("İ"), "i\u0307");
  EXPECT_EQ(lowerCase("a\xff"
                      "b"),
            "a\uFFFDb");
}

}  // namespace
}  // namespace pallix
