/*
 * Table tests for the command line. They check that roleOf picks a role from the first argument
 * only, and that scanInteger reads a leading integer with its base prefixes, underscores and
 * 64-bit bounds. They also check that grantSeconds and grantRequest fall back to 600 seconds, that
 * callRequest enforces usage and valid JSON, and that localListing has the expected shape. Each
 * table row streams its input when it fails, so the failing case can be named.
 */
#include "service/ways_in/command.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace pallix {
namespace {

TEST(RoleOf, FirstArgumentChoosesExactly) {
  struct testCase {
    std::vector<std::string_view> args;
    role want;
  };
  // "-psnX" passes because roleOf needs more than four bytes that start with "-psn". A bare "-psn"
  // has exactly four, so it falls through to unknown.
  const testCase cases[] = {
      {{}, role::app},
      {{"app"}, role::app},
      {{"-psn_0_12345"}, role::app},
      {{"-psnX"}, role::app},  // any fifth byte will do
      {{"-psn"}, role::unknown},
      {{"-ps"}, role::unknown},
      {{"mcp"}, role::mcp},
      {{"call", "desktop_apps"}, role::call},
      {{"grant"}, role::grant},
      {{"tools", "extra"}, role::tools},
      {{"version", "more", "args"}, role::version},
      {{"-v"}, role::version},
      {{"--version"}, role::version},
      {{"APP"}, role::unknown},  // case counts
      {{"Version"}, role::unknown},
      {{""}, role::unknown},
      {{"apps"}, role::unknown},
      {{"xapp", "app"}, role::unknown},  // only the first argument counts
  };
  for (const testCase& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    // shown joins the arguments with a trailing space each, so an empty argument list prints as
    // nothing after "args:".
    EXPECT_EQ(roleOf(c.args), c.want) << "args: " << shown;
  }
}

TEST(ScanInteger, ReadsTheLeadingIntegerLikeAFormattedScan) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The negative bound works because scanInteger's limit is one larger for a minus sign, and a
  // value equal to that limit is answered as the minimum without negating.
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct testCase {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  // Worked cases: "0b102" reads "10" in base 2, which is 2, then stops at '2', since digitValue
  // gives 2 and that is not below the base. "0x_1" passes because a prefix counts as a digit
  // before the "_". "_1" fails because nothing precedes the underscore.
  const testCase cases[] = {
      {"90", 90},
      {"90s", 90},
      {"010", 8},
      {"08", 0},  // octal digits only: "0", then "8" is left over
      {"0", 0},
      {"0x10", 16},
      {"0X1f", 31},
      {"0x1g", 1},
      {"0b101", 5},
      {"0b102", 2},
      {"0o17", 15},
      {"0O17", 15},
      {"+42", 42},
      {"-42", -42},
      {"-0x10", -16},
      {"  7", 7},
      {"\n7", 7},
      {"1_000", 1000},
      {"0x_1", 1},
      {"0_10", 8},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"1.5", 1},
      {"12 34", 12},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"0x", std::nullopt},
      {"0b", std::nullopt},
      {"0xg", std::nullopt},
      {"s90", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"1_s", std::nullopt},
  };
  for (const testCase& c : cases)
    EXPECT_EQ(scanInteger(c.text), c.want) << "text: \"" << c.text << "\"";
}

// "010" is octal 8. "18446744073709551616" overflows, so scanInteger gives none and grantSeconds
// answers the default.
TEST(GrantSeconds, FallsBackToTenMinutes) {
  EXPECT_EQ(grantSeconds("90s"), 90);
  EXPECT_EQ(grantSeconds("soon"), 600);
  EXPECT_EQ(grantSeconds("010"), 8);
  EXPECT_EQ(grantSeconds("0x10"), 16);
  EXPECT_EQ(grantSeconds("18446744073709551616"), 600);
}

TEST(grantCommand, ChecksUsageAndReadsTheDuration) {
  std::vector<std::string_view> none;
  Result<grantCommand> missing = grantRequest(none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "usage: ovrin-pallix grant <automation name> [seconds]");

  struct testCase {
    std::vector<std::string_view> args;
    std::string name;
    std::int64_t seconds;
  };
  // Arguments after the second are ignored. An empty name is accepted because grantRequest only
  // checks that some argument exists.
  const testCase cases[] = {
      {{"nightly"}, "nightly", 600},
      {{" nightly "}, " nightly ", 600},  // sent unchanged; the resident app trims
      {{"nightly", "90s"}, "nightly", 90},
      {{"nightly", "soon"}, "nightly", 600},
      {{"nightly", "010", "ignored"}, "nightly", 8},
      {{"", "5"}, "", 5},
  };
  for (const testCase& c : cases) {
    Result<grantCommand> r = grantRequest(c.args);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->seconds, c.seconds) << c.name;
  }
}

TEST(callCommand, ChecksUsageAndTheArguments) {
  struct testCase {
    std::vector<std::string_view> args;
    std::string error;  // empty: accepted
    std::string sent;
  };
  const std::string usage = "usage: ovrin-pallix call <tool> '<json args>'";
  // 1500 levels exceed the 1000 named in the expected error. deepAndCut is unclosed yet still
  // reports depth, because callRequest parses again to learn why it failed. brokenThenDeep fails
  // at "{x" before any depth is reached.
  const std::string deep = "{\"x\":" + std::string(1500, '[') + std::string(1500, ']') + "}";
  const std::string deepAndCut = "{\"x\":" + std::string(1500, '[');
  const std::string brokenThenDeep = "{x" + deep;  // the views below must outlive the table
  const testCase cases[] = {
      {{}, usage, ""},
      {{"desktop_apps", "{}", "extra"}, usage, ""},
      {{"desktop_apps"}, "", "{}"},
      {{"desktop_tree", R"({"app": "Notes"})"}, "", R"({"app": "Notes"})"},
      {{"desktop_tree", " [1, 2] "}, "", " [1, 2] "},  // any value passes here
      {{"desktop_tree", "\"x\""}, "", "\"x\""},
      {{"no_such_tool", "null"}, "", "null"},
      {{"desktop_tree", ""}, "the arguments are not JSON", ""},
      {{"desktop_tree", "{app: 1}"}, "the arguments are not JSON", ""},
      {{"desktop_tree", "{} {}"}, "the arguments are not JSON", ""},
      {{"desktop_ax", deep}, "the arguments nest deeper than 1000 levels", ""},
      {{"desktop_ax", deepAndCut}, "the arguments nest deeper than 1000 levels", ""},
      {{"desktop_ax", brokenThenDeep}, "the arguments are not JSON", ""},
  };
  for (const testCase& c : cases) {
    Result<callCommand> r = callRequest(c.args);
    const std::string shown = c.args.empty() ? "(none)" : std::string(c.args.back());
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_EQ(r.error().message(), c.error) << shown;
      continue;
    }
    // An unexpected refusal prints its message next to the last argument.
    ASSERT_TRUE(r.ok()) << shown << ": " << r.error().message();
    EXPECT_EQ(r->tool, c.args[0]);
    EXPECT_EQ(r->args, c.sent);
  }
}

TEST(LocalListing, HoldsTheCatalogueTheInstructionsAndTheVersion) {
  json::Value listing = localListing();
  const std::string text = json::write(listing, {.indent = 2});
  // Sorted members, indented by two spaces.
  EXPECT_EQ(text.rfind("{\n  \"instructions\": \"These tools read", 0), 0u) << text.substr(0, 60);
  // The "tools" member must come before "version", which closes the object, matching the sorted
  // output.
  EXPECT_LT(text.find("\n  \"tools\": ["), text.find("\n  \"version\": \"1.0.0\"\n}"));
  ASSERT_NE(listing.findExact("tools"), nullptr);
  // The catalogue lists 21 tool objects.
  EXPECT_EQ(listing.findExact("tools")->size(), 21u);
}

}  // namespace
}  // namespace pallix
