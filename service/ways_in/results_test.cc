/*
 * Checks trim on small JSON texts, then fitted and keepWhole inside a TempState state directory.
 * Answers at the limit or unparsable must pass unchanged with nothing kept. Bigger ones must be
 * kept whole in a 0600 file and cut at the first level that fits. Non-objects must be wrapped,
 * answers that fit at no level reduced to a bare note, and "(could not be kept)" named when the
 * folder cannot be made. keptFiles lets each test count the files written.
 */
#include "service/ways_in/results.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/testing/test_state.h"

namespace pallix {
namespace {

namespace fs = std::filesystem;

// Uses the error_code overload, so a missing "pallix" folder yields an empty list instead of
// throwing; the tests read that as nothing kept.
std::vector<fs::path> keptFiles(const std::string& stateDir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(stateDir + "/pallix", ec)) out.push_back(e.path());
  return out;
}

// A parse failure is reported through EXPECT, and an empty value is handed back so the test can go
// on to its other checks.
json::Value parsed(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? std::move(v).value() : json::Value();
}

// A text of `n` copies of `unit`.
std::string repeated(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A JSON text of exactly `size` bytes: {"t":"xxx..."}.
std::string objectOfSize(std::size_t size) {
  // The wrapper {"t":""} is 8 bytes, so size-8 letters make exactly `size` bytes; `size` must be
  // at least 8.
  return "{\"t\":\"" + std::string(size - 8, 'x') + "\"}";
}

TEST(Trim, CutsListsAndTextsAtEveryDepthAndMarksEachCut) {
  struct testCase {
    std::string_view in;
    std::size_t entries, characters;
    std::string_view want;
  };
  // The nested case shows each depth cut on its own: [1,2,3] keeps 1 plus a marker, "long text"
  // goes as the second entry, and "a" comes out first as maps write sorted. "ééééé" is 10 bytes
  // but 5 characters.
  const testCase cases[] = {
      {R"j([1,2,3,4])j", 2, 10, R"j([1,2,"… 2 more not shown"])j"},
      {R"j([1,2])j", 2, 10, R"j([1,2])j"},
      {R"j([])j", 1, 10, R"j([])j"},
      {R"j("abcdef")j", 5, 3, R"j("abc… (6 characters in all)")j"},
      {R"j("abc")j", 5, 3, R"j("abc")j"},
      {R"j({"b":[[1,2,3],"long text"],"a":null})j", 1, 4,
       R"j({"a":null,"b":[[1,"… 2 more not shown"],"… 1 more not shown"]})j"},
      {R"j({"k":{"l":"ééééé"}})j", 1, 2, R"j({"k":{"l":"éé… (5 characters in all)"}})j"},
      {R"j(12345678901)j", 1, 2, R"j(12345678901)j"},
      {R"j(true)j", 1, 0, R"j(true)j"},
  };
  for (const testCase& c : cases)
    EXPECT_EQ(json::write(trim(parsed(c.in), c.entries, c.characters), {.escapeHtml = false}),
              c.want)
        << c.in;
}

TEST(Fitted, HandsOverAnAnswerAtTheLimitUnchanged) {
  TempState state;
  // The 14 bytes of {"z":1,"a":""} plus the letters make exactly kAnswerLimit. "z" before "a"
  // proves the text is returned as received, not re-written.
  std::string exact = "{\"z\":1,\"a\":\"" + std::string(kAnswerLimit - 14, 'x') + "\"}";
  ASSERT_EQ(exact.size(), kAnswerLimit);
  EXPECT_EQ(fitted("desktop_tree", exact), exact);  // member order kept
  EXPECT_TRUE(keptFiles(state.dir).empty());

  // Over the limit yet unparsable: handed on as it is, with no file kept.
  std::string broken = "{" + std::string(kAnswerLimit, ' ');
  EXPECT_EQ(fitted("desktop_tree", broken), broken);
  EXPECT_TRUE(keptFiles(state.dir).empty());
}

TEST(Fitted, CutsAnObjectAtTheFirstLevelThatFitsAndKeepsTheWhole) {
  TempState state;
  std::string list = "[";
  for (int i = 0; i < 30; ++i) list += (i ? "," : "") + std::to_string(i);
  list += "]";
  std::string big = repeated("y", 100000);
  // About 500000 bytes. Level one cuts the 30-entry list to 20 plus a marker and each
  // 100000-letter text to 4000, which fits. The answer's own "_trimmed":"theirs" must be replaced
  // by the note.
  std::string raw = "{\"zeta\":" + list + ",\"texts\":[\"" + big + "\",\"" + big + "\",\"" + big +
                    "\",\"" + big + "\",\"" + big + "\"],\"_trimmed\":\"theirs\"}";
  ASSERT_GT(raw.size(), kAnswerLimit);

  std::string out = fitted("desktop_tree", raw);
  ASSERT_LE(out.size(), kAnswerLimit);
  auto kept = keptFiles(state.dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readText(kept[0]), raw);
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The kept file's name starts with the tool's name.
  EXPECT_EQ(kept[0].filename().string().rfind("desktop_tree-", 0), 0u);
  EXPECT_EQ(kept[0].extension(), ".json");

  json::Value v = parsed(out);
  const json::Value* zeta = v.find("zeta");
  ASSERT_NE(zeta, nullptr);
  ASSERT_EQ(zeta->size(), 21u);
  // Numbers come back as doubles, since fitted parses with numbersAsDouble.
  EXPECT_EQ(zeta->items()[19].asDouble(), 19);
  EXPECT_EQ(zeta->items()[20].asString(), "… 10 more not shown");
  const json::Value* texts = v.find("texts");
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts->items()[0].asString(), repeated("y", 4000) + "… (100000 characters in all)");
  const json::Value* note = v.find("_trimmed");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->asString(),
            "this answer was " + std::to_string(raw.size()) +
                " bytes, too big to hand over whole: lists are cut to their first 20 entries and "
                "long text to 4000 characters, each cut marked. The whole answer is in " +
                kept[0].string());
  // Sorted members in the cut answer.
  EXPECT_LT(out.find("\"_trimmed\""), out.find("\"texts\""));
  EXPECT_LT(out.find("\"texts\""), out.find("\"zeta\""));
}

TEST(Fitted, GoesDownTheLevelsUntilTheAnswerFits) {
  TempState state;
  // 20 lists of 20 texts of 1600 characters: level 1 (20 entries, 4000
  // characters) cuts nothing, level 2 (10 entries, 1500 characters) fits.
  std::string raw = "[";
  for (int i = 0; i < 20; ++i) {
    raw += (i ? "," : "");
    raw += "[";
    // Each inner list is about 20 × 1603 bytes, so the whole is about 641000 bytes. At level two,
    // 10 texts of 1500 letters per list, 10 lists, is about 150000 bytes.
    for (int j = 0; j < 20; ++j) raw += (j ? ",\"" : "\"") + repeated("z", 1600) + "\"";
    raw += "]";
  }
  raw += "]";
  ASSERT_GT(raw.size(), kAnswerLimit);
  json::Value v = parsed(fitted("desktop_tree", raw));
  const json::Value* note = v.find("_trimmed");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->asString().rfind("too big to hand over whole; the whole answer is in ", 0), 0u);
  const json::Value* value = v.find("value");
  ASSERT_NE(value, nullptr);
  // 10 kept entries and the marker. The top level is an array, so the note sits beside it in a
  // wrapper.
  ASSERT_EQ(value->size(), 11u);
  ASSERT_EQ(value->items()[0].size(), 11u);
  EXPECT_EQ(value->items()[0].items()[0].asString(),
            repeated("z", 1500) + "… (1600 characters in all)");
  EXPECT_EQ(value->items()[10].asString(), "… 10 more not shown");
}

TEST(Fitted, WrapsALongTextAndCountsCharactersNotBytes) {
  TempState state;
  std::string text = repeated("é", 150000) + repeated("a", 150000);  // 450000 bytes
  std::string raw = "\"" + text + "\"";
  // A string is not an object, so it is wrapped. Level one keeps 4000 "é" (8000 bytes), and the
  // count gives 300000 characters, not 450000 bytes.
  json::Value v = parsed(fitted("desktop_script", raw));
  auto kept = keptFiles(state.dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(v.find("_trimmed")->asString(),
            "too big to hand over whole; the whole answer is in " + kept[0].string());
  EXPECT_EQ(v.find("value")->asString(), repeated("é", 4000) + "… (300000 characters in all)");
}

TEST(Fitted, ReplacesAnAnswerThatFitsAtNoLevel) {
  TempState state;
  // 50000 members: objects are never shortened.
  std::string raw = "{";
  // Each member "kN":1 is about 10 bytes, so 50000 of them exceed the limit at every level.
  for (int i = 0; i < 50000; ++i) raw += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  raw += "}";
  ASSERT_GT(raw.size(), kAnswerLimit);
  std::string out = fitted("desktop_tree", raw);
  auto kept = keptFiles(state.dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(out, "{\"_trimmed\":\"too big to hand over; the whole answer is in " +
                     kept[0].string() + "\"}");
}

TEST(Fitted, NamesNoPlaceWhenTheWholeCannotBeKept) {
  TempState state;
  // A plain file where the state directory should be makes the "pallix" folder impossible to
  // create, so keepWhole fails while trimming still goes on.
  std::ofstream(state.dir) << "a file where the state directory should be";
  // One byte over the limit, enough to take the trimming path.
  std::string raw = objectOfSize(kAnswerLimit + 1);
  json::Value v = parsed(fitted("desktop_tree", raw));
  EXPECT_TRUE(
      v.find("_trimmed")->asString().ends_with("The whole answer is in (could not be kept)"));
}

TEST(KeepWhole, TakesOnlyCatalogueNamesIntoTheFileName) {
  TempState state;
  for (std::string_view bad :
       {"../../escape", "desktop_tree/../x", "", "desktop tree", "/tmp/x", "unknown_tool"}) {
    EXPECT_EQ(keepWhole(bad, "{}"), "(could not be kept)") << bad;
  }
  EXPECT_TRUE(keptFiles(state.dir).empty());
  // Nothing may land outside the state directory either.
  EXPECT_FALSE(fs::exists(state.root.path() + "/escape-0.json"));
  std::string path = keepWhole("desktop_menu", "[1]");
  EXPECT_EQ(path.rfind(state.dir + "/pallix/desktop_menu-", 0), 0u) << path;
  EXPECT_EQ(readText(path), "[1]");
}

TEST(Fitted, WritesBigIntegersBackAsDoublesOnlyWhenCut) {
  TempState state;
  // Under the limit the exact integer survives, since the text is handed on unparsed.
  std::string small = "{\"n\":9007199254740993,\"t\":\"x\"}";
  EXPECT_EQ(fitted("desktop_tree", small), small);
  std::string raw = "{\"n\":9007199254740993,\"t\":\"" + std::string(kAnswerLimit, 'x') + "\"}";
  std::string out = fitted("desktop_tree", raw);
  EXPECT_NE(out.find("\"n\":9007199254740992"), std::string::npos) << out.substr(0, 80);
}

}  // namespace
}  // namespace pallix
