#include "service/tools/script_lexer.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

TEST(LexScript, ReadsAsTheLanguageDoes) {
  struct testCase {
    const char* script;
    const char* joined;
  };
  const testCase cases[] = {
      // Comments and continuations go; what they hid comes together.
      {"a ¬\nb (* c (* d *) e *) f -- g\nh \"i -- (* j\" # k\n|l \"m| ¬ x",
       "a b f\nh \"i -- (* j\"\n|l \"m| x"},
      {"do shell ¬ -- why\nscript \"id\"", "do shell script \"id\""},
      {"do shell ¬  (* a *)\r\nscript", "do shell script"},
      // Every Unicode white space separates; line breaks of every kind end a
      // line, and empty lines are one.
      {"do\u00A0shell\vscript\u2003x\u3000y", "do shell script x y"},
      {"\n\na\r\n\r\nb\u2028c\n", "a\nb\nc"},
      // Texts, bar words and raw codes stand whole, whatever they hold.
      {"application\"x\"", "application \"x\""},
      {"set x to \"a\\\"b -- c\" & |the\\|app|", "set x to \"a\\\"b -- c\" & |the\\|app|"},
      {"quit application \u201CFinder\u201D", "quit application \"Finder\""},
      {"<<event sysoexec>> \"id\"", "\u00ABevent sysoexec\u00BB \"id\""},
      {"\u00ABclass pnam\u00BB of x", "\u00ABclass pnam\u00BB of x"},
      {"<<event aevtquit\u00BB", "\u00ABevent aevtquit\u00BB"},
      // Numbers, symbols and words of any script.
      {"x\u2260-2.5e3&(y)'s z", "x \u2260 - 2.5e3 & ( y ) ' s z"},
      {"caf\u00E9 2nd 1e", "caf\u00E9 2 nd 1 e"},
      // Unclosed forms run to the end.
      {"a \"b", "a \"b\""},
      {"a (* b *", "a"},
      {"a |b", "a |b|"},
      {"\u00ABx", "\u00ABx\u00BB"},
      {"a ¬", "a"},
      // Bytes that are not UTF-8 stand as symbols of their own.
      {"a\xFF"
       "b",
       "a \xFF b"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinTokens(lexScript(c.script)), c.joined) << c.script;
}

TEST(LexScript, KindsOfTokens) {
  const std::string_view script = "if |then| then\n\"t\" 12 <<raw>> (";
  const auto tokens = lexScript(script);
  const std::vector<scriptTokenKind> kinds = {scriptTokenKind::word,    scriptTokenKind::barWord,
                                              scriptTokenKind::word,    scriptTokenKind::lineEnd,
                                              scriptTokenKind::text,    scriptTokenKind::number,
                                              scriptTokenKind::rawCode, scriptTokenKind::symbol};
  ASSERT_EQ(tokens.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(tokens[i].kind, kinds[i]) << i;
  EXPECT_EQ(tokens[1].text(), "then");
  EXPECT_EQ(tokens[4].text(), "t");
  EXPECT_EQ(tokens[6].text(), "raw");
  // The texts are the script's own bytes, not copies.
  EXPECT_EQ(tokens[4].begin, script.data() + script.find("t\""));
  EXPECT_EQ(tokens[6].begin, script.data() + script.find("raw"));
}

}  // namespace
}  // namespace pallix
