/*
 * Tests decodeArgs and wholeTexts against literal JSON. They cover which inputs give the empty
 * record and which shapes and value types fault. They check that names match exactly or in any
 * case with the later duplicate winning, and that optional members tell absence from zero or
 * empty. They also check where a NUL is refused, that every member fills from its own name, and
 * the integer edges of -0 and the full 64-bit range.
 */
#include "service/args.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

Result<desktopArgs> decode(std::string_view raw) { return decodeArgs(raw); }

TEST(DecodeArgs, EmptyAndNullGiveTheEmptyRecord) {
  // Each of these, white space included, leaves every member at its default. Window and Set stay
  // absent rather than 0 or empty.
  for (std::string_view raw : {"", "null", " null\n", "{}", " { } "}) {
    Result<desktopArgs> a = decode(raw);
    ASSERT_TRUE(a.ok()) << raw << ": " << a.error().message();
    EXPECT_EQ(a->App, "");
    EXPECT_FALSE(a->Window.has_value());
    EXPECT_FALSE(a->Set.has_value());
    EXPECT_TRUE(a->Menu.empty());
    EXPECT_EQ(a->Depth, 0);
  }
}

TEST(DecodeArgs, FaultsOnAnythingButOneObject) {
  // A lone space faults because only the zero-length text is the empty record. Trailing text, a
  // second object, single quotes and a misspelt literal fault as well.
  const std::string_view cases[] = {
      "[]",           "\"x\"", "5", "true", " ", "{", "{\"app\": \"A\"} x", "{\"app\": \"A\"}{}",
      "{'app': 'A'}", "nul",
  };
  for (std::string_view raw : cases) EXPECT_FALSE(decode(raw).ok()) << raw;
}

TEST(DecodeArgs, FaultsOnValuesOfTheWrongType) {
  // Integer members take only JSON integers, so "5", 2.5, 5.0 and 1e2 all fault, and
  // 9223372036854775808 is one past INT64_MAX. Booleans take neither 1 nor "true", and a list
  // faults if any element has the wrong type.
  const std::string_view cases[] = {
      R"({"depth": "5"})",
      R"({"depth": 2.5})",
      R"({"depth": 5.0})",
      R"({"depth": 1e2})",
      R"({"depth": 9223372036854775808})",
      R"({"window": true})",
      R"({"app": 5})",
      R"({"app": ["A"]})",
      R"({"x": "1"})",
      R"({"right": 1})",
      R"({"set": false})",
      R"({"menu": "File"})",
      R"({"menu": ["File", 2]})",
      R"({"from": [1, "2"]})",
      R"({"region": {"x": 1}})",
      R"({"open": "true"})",
      R"({"seconds": -1.5})",
  };
  for (std::string_view raw : cases) {
    Result<desktopArgs> a = decode(raw);
    EXPECT_FALSE(a.ok()) << raw;
    if (!a.ok()) {
      // Every fault must carry a message, as the fuzz entry also demands.
      EXPECT_FALSE(a.error().message().empty()) << raw;
    }
  }
}

TEST(DecodeArgs, MatchesNamesExactlyThenWithoutCase) {
  struct testCase {
    std::string_view raw;
    std::string app;
  };
  const testCase cases[] = {
      {R"({"app": "Notes"})", "Notes"},
      {R"({"APP": "Notes"})", "Notes"},
      {R"({"App": "Notes", "colour": 1})", "Notes"},
      {R"({"app": "A", "app": "B"})", "B"},
      {R"({"app": "A", "APP": "B"})", "B"},
      {R"({"app": null})", ""},
      {"{\"app\": \"Caf\xC3\xA9\"}", "Caf\xC3\xA9"},
      {"{\"app\": \"A\xFF"
       "B\"}",
       "A\xEF\xBF\xBD"
       "B"},
      {R"({"app": "\u00e9\n"})", "\xC3\xA9\n"},
  };
  for (const testCase& c : cases) {
    Result<desktopArgs> a = decode(c.raw);
    ASSERT_TRUE(a.ok()) << c.raw << ": " << a.error().message();
    EXPECT_EQ(a->App, c.app) << c.raw;
  }
}

TEST(DecodeArgs, OptionalMembersTellAbsentFromEmpty) {
  struct testCase {
    std::string_view raw;
    std::optional<int64_t> window;
    std::optional<std::string> set;
  };
  // The third case is why the optionals exist: 0 and "" are present values, unlike {} or null.
  const testCase cases[] = {
      {R"({})", std::nullopt, std::nullopt},
      {R"({"window": null, "set": null})", std::nullopt, std::nullopt},
      {R"({"window": 0, "set": ""})", 0, ""},
      {R"({"window": -2, "set": "x"})", -2, "x"},
      {R"({"WINDOW": 3, "Set": "y"})", 3, "y"},
  };
  for (const testCase& c : cases) {
    Result<desktopArgs> a = decode(c.raw);
    ASSERT_TRUE(a.ok()) << c.raw;
    EXPECT_EQ(a->Window, c.window) << c.raw;
    EXPECT_EQ(a->Set, c.set) << c.raw;
  }
}

// A NUL would cut a text at the bridge (a path "0/1\0/5" would act on
// "0/1"): refused in any text member of the record, as the caller named it,
// and in its lists; members the record does not have are ignored.
TEST(WholeTexts, RefuseATextHoldingNulInTheRecordsMembersOnly) {
  const struct {
    const char *raw, *argument;
  } cases[] = {
      {R"({"app": "Jotter", "text": "before\u0000after"})", "text"},
      {R"({"path": "0/1\u0000/5", "action": "press"})", "path"},
      {R"({"Value": "left\u0000right"})", "Value"},
      {R"({"menu": ["File", "New\u0000Note"]})", "menu"},
      {R"({"set": "a\u0000b"})", "set"},
      {R"({"text": "a\u0000b", "text": "whole"})", ""},  // the later counts
      {R"({"app": "Jotter", "role": "AXButton", "colour": "a\u0000b"})", ""},
      {R"({"app": "Jotter", "extra": {"deep": ["a\u0000b"]}})", ""},
      {R"({"text": "before after", "menu": ["File"]})", ""},
      {R"({"text": "a \\u0000 spelt out"})", ""},
  };
  for (const auto& c : cases) {
    Result<desktopArgs> args = decodeArgs(c.raw);
    ASSERT_TRUE(args.ok()) << c.raw;
    const Error err = wholeTexts(*args, c.raw);
    if (*c.argument == 0) {
      EXPECT_TRUE(err.ok()) << c.raw << ": " << err.message();
      continue;
    }
    EXPECT_EQ(err.message(),
              std::string(c.argument) +
                  " holds a NUL character, which the desktop cannot take: the text would be cut "
                  "there; send it without")
        << c.raw;
  }
}

// Every member is reached under its own JSON name.
TEST(DecodeArgs, FillsEveryMemberFromItsName) {
  // All members in one call, each with its own value, so a member filled under another's name
  // would show up as a failure.
  Result<desktopArgs> r = decode(R"({
    "app": "Notes", "doing": "Opening a note", "window": 1, "depth": 2, "limit": 3,
    "path": "0/1", "role": "AXButton", "name": "OK", "nth": 4, "action": "press",
    "value": "v", "text": "t", "keys": "cmd+s", "x": 1.5, "y": -2, "in_screenshot": true,
    "right": true, "double": true, "set": "s", "whole_screen": true, "click_text": "Go",
    "keystrokes": true, "open": true, "word": "w", "label": "l", "script": "return 1",
    "menu": ["File", "New Note"], "seconds": 5, "gone": "g", "from_text": "f", "to_text": "o",
    "from": [1, 2], "to": [3.5, 4], "hold_ms": 700, "region": [0, 0, 10, 20], "near": "n",
    "pattern": "\\d+", "direction": "up", "amount": -300, "until": "u"})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const desktopArgs& a = *r;
  EXPECT_EQ(a.App, "Notes");
  EXPECT_EQ(a.Doing, "Opening a note");
  EXPECT_EQ(a.Window, 1);
  EXPECT_EQ(a.Depth, 2);
  EXPECT_EQ(a.Limit, 3);
  EXPECT_EQ(a.Path, "0/1");
  EXPECT_EQ(a.Role, "AXButton");
  EXPECT_EQ(a.Name, "OK");
  EXPECT_EQ(a.Nth, 4);
  EXPECT_EQ(a.Action, "press");
  EXPECT_EQ(a.Value, "v");
  EXPECT_EQ(a.Text, "t");
  EXPECT_EQ(a.Keys, "cmd+s");
  EXPECT_EQ(a.X, 1.5);
  EXPECT_EQ(a.Y, -2);
  // The six booleans are all set to true, so they are checked together.
  EXPECT_TRUE(a.InShot && a.Right && a.Double && a.Screen && a.Keys1 && a.Open);
  EXPECT_EQ(a.Set, "s");
  EXPECT_EQ(a.Click, "Go");
  EXPECT_EQ(a.Word, "w");
  EXPECT_EQ(a.Label, "l");
  EXPECT_EQ(a.Script, "return 1");
  EXPECT_EQ(a.Menu, (std::vector<std::string>{"File", "New Note"}));
  EXPECT_EQ(a.Seconds, 5);
  EXPECT_EQ(a.Gone, "g");
  EXPECT_EQ(a.FromText, "f");
  EXPECT_EQ(a.ToText, "o");
  EXPECT_EQ(a.From, (std::vector<double>{1, 2}));
  EXPECT_EQ(a.To, (std::vector<double>{3.5, 4}));
  EXPECT_EQ(a.HoldMs, 700);
  EXPECT_EQ(a.Region, (std::vector<double>{0, 0, 10, 20}));
  EXPECT_EQ(a.Near, "n");
  EXPECT_EQ(a.Pattern, "\\d+");
  EXPECT_EQ(a.Direction, "up");
  EXPECT_EQ(a.Amount, -300);
  EXPECT_EQ(a.Until, "u");
}

// "-0" has no fraction and no exponent: an integer member takes it as 0, and
// an optional one as a present 0.
TEST(DecodeArgs, TakesMinusZeroAsTheIntegerZero) {
  // "DEPTH": -0 comes after "depth": 7 and wins, which is why Depth ends up 0 rather than 7.
  Result<desktopArgs> a =
      decode(R"({"window": -0, "depth": 7, "DEPTH": -0, "nth": -0, "seconds": -0,
                                     "hold_ms": -0, "amount": -0, "limit": -0})");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->Window, 0);
  EXPECT_EQ(a->Depth, 0);
  EXPECT_EQ(a->Nth, 0);
  EXPECT_EQ(a->Seconds, 0);
  EXPECT_EQ(a->HoldMs, 0);
  EXPECT_EQ(a->Amount, 0);
  EXPECT_EQ(a->Limit, 0);
  // -0.0 and -0e0 have a fraction or an exponent, so an integer member refuses them even though
  // their value is zero.
  for (std::string_view raw : {R"({"depth": -0.0})", R"({"depth": -0e0})", R"({"window": -0.5})"})
    EXPECT_FALSE(decode(raw).ok()) << raw;
}

TEST(DecodeArgs, IntegersUseTheWholeSixtyFourBitRange) {
  // Both ends of int64_t decode exactly, while one past the top faults in
  // FaultsOnValuesOfTheWrongType.
  Result<desktopArgs> a =
      decode(R"({"depth": 9223372036854775807, "limit": -9223372036854775808})");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->Depth, INT64_MAX);
  EXPECT_EQ(a->Limit, INT64_MIN);
}

}  // namespace
}  // namespace pallix
