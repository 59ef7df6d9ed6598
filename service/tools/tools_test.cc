/*
 * Tests for the tool catalogue declared in tools.h. They check the order and split of the 21
 * tools, the texts and schema of each row, exact lookup by name, the shape of the instructions
 * text, and what listed() builds from the rows. The listing tests compare written JSON byte for
 * byte, so they also pin member order and escaping.
 */
#include "service/tools/tools.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"

namespace pallix {
namespace {

// The expected names in catalogue order: the first 12 are the looking tools and the last 9 the
// acting ones.
TEST(Catalogue, HoldsTheLookingToolsThenTheActingOnesInOrder) {
  const char* const want[] = {"desktop_apps",       "desktop_ax",         "desktop_screen",
                              "desktop_tree",       "desktop_find",       "desktop_point",
                              "desktop_screenshot", "desktop_wait",       "desktop_table",
                              "desktop_read",       "desktop_dictionary", "desktop_clipboard",
                              "desktop_act",        "desktop_type",       "desktop_key",
                              "desktop_click",      "desktop_drag",       "desktop_hover",
                              "desktop_scroll",     "desktop_script",     "desktop_menu"};
  // The sizes 12 and 9 must add up to the length of `want`, or the loop below would compare
  // against the wrong names.
  ASSERT_EQ(lookTools().size(), 12u);
  ASSERT_EQ(actTools().size(), 9u);
  ASSERT_EQ(tools().size(), std::size(want));
  for (std::size_t i = 0; i < tools().size(); ++i) EXPECT_EQ(tools()[i].Name, want[i]) << i;
  // Index 12 is the first acting tool and index 11 the last looking one, so these two checks show
  // that tools() joins the two spans with nothing lost or repeated at the seam.
  EXPECT_EQ(tools()[12].Name, actTools()[0].Name);
  EXPECT_EQ(tools()[11].Name, lookTools()[11].Name);
}

TEST(Catalogue, EveryEntryHasItsTextsAndAnObjectSchema) {
  for (const Tool& t : tools()) {
    EXPECT_FALSE(t.Title.empty()) << t.Name;
    EXPECT_FALSE(t.About.empty()) << t.Name;
    // The prefix is matched as text, spacing included, so the schema text must begin exactly with
    // `{"type": "object", "properties": {`.
    EXPECT_EQ(t.Schema.find("{\"type\": \"object\", \"properties\": {"), 0u) << t.Name;
    // Found anywhere in the text, not only at the end.
    EXPECT_NE(t.Schema.find("\"additionalProperties\": false}"), std::string_view::npos) << t.Name;
    // Texts with a quote inside keep it as a plain character.
    EXPECT_EQ(t.About.find("\\\""), std::string_view::npos) << t.Name;
  }
}

// Empty names, prefixes, a change of case, a trailing space and a path-like name must all miss, so
// lookup does no trimming, case folding or partial matching.
TEST(FindTool, AcceptsOnlyCatalogueNamesExactly) {
  ASSERT_NE(findTool("desktop_menu"), nullptr);
  EXPECT_EQ(findTool("desktop_menu")->Title, "Use an app's menu");
  for (std::string_view bad :
       {"", "desktop_", "Desktop_menu", "desktop_menu ", "menu", "../desktop_menu"})
    EXPECT_EQ(findTool(bad), nullptr) << bad;
}

// Pins the first paragraph, the join between the first and second paragraphs, and the closing
// sentence, which has no newline after it.
TEST(Instructions, AreThreeParagraphsWithoutAFinalNewline) {
  std::string_view text = instructions();
  EXPECT_EQ(text.find("These tools read and operate the apps on this Mac (computer use), through "
                      "Ovrin Pallix.\n\n"),
            0u);
  EXPECT_NE(
      text.find("desktop_clipboard carries a value between apps.\n\nThe person is asked first:"),
      std::string_view::npos);
  EXPECT_TRUE(text.ends_with("Ask before anything in an app that changes data."));
  std::size_t breaks = 0;
  // The search restarts two characters after each match, so "\n\n" counts once per paragraph
  // break; exactly 2 breaks means three paragraphs.
  for (std::size_t p = text.find("\n\n"); p != std::string_view::npos; p = text.find("\n\n", p + 2))
    ++breaks;
  EXPECT_EQ(breaks, 2u);
}

TEST(Catalogue, EverySchemaIsAnObjectSchemaWhoseRequiredPropertiesExist) {
  for (const Tool& t : tools()) {
    // Each schema must parse as JSON on its own, not only pass the text checks of the test above.
    Result<json::Value> schema = json::parse(t.Schema);
    ASSERT_TRUE(schema.ok()) << t.Name << ": " << schema.error().message();
    const json::Value* type = schema->findExact("type");
    ASSERT_NE(type, nullptr) << t.Name;
    EXPECT_EQ(type->asString(), "object");
    const json::Value* extra = schema->findExact("additionalProperties");
    // additionalProperties must be the boolean false, not merely a falsy value.
    ASSERT_TRUE(extra && extra->isBool() && !extra->asBool()) << t.Name;
    const json::Value* props = schema->findExact("properties");
    ASSERT_TRUE(props && props->isObject()) << t.Name;
    // The raw schema must not hold "doing"; listed() adds it, so a schema that already had one
    // would list it twice.
    EXPECT_EQ(props->findExact("doing"), nullptr) << t.Name << ": added only when listed";
    // Every name under "required" must be a declared property.
    if (const json::Value* required = schema->findExact("required")) {
      for (const json::Value& r : required->items())
        EXPECT_NE(props->findExact(r.asString()), nullptr) << t.Name;
    }
    // Tools bound to an app require it; the four that are not offer none.
    const bool bound = t.Name != "desktop_apps" && t.Name != "desktop_ax" &&
                       t.Name != "desktop_screen" && t.Name != "desktop_clipboard";
    // "app" is offered exactly when the tool is bound to an app: every tool except the four named
    // above.
    EXPECT_EQ(props->findExact("app") != nullptr, bound) << t.Name;
  }
}

// Each listed entry mirrors its catalogue row at the same index and carries exactly one "doing"
// property.
TEST(Listed, GivesEveryToolItsTextsAndOneDoingProperty) {
  json::Value list = listed();
  ASSERT_EQ(list.size(), tools().size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::Value& entry = list.items()[i];
    const Tool& t = tools()[i];
    EXPECT_EQ(entry.findExact("name")->asString(), t.Name);
    EXPECT_EQ(entry.findExact("title")->asString(), t.Title);
    EXPECT_EQ(entry.findExact("description")->asString(), t.About);
    const json::Value* props = entry.findExact("inputSchema")->findExact("properties");
    ASSERT_NE(props, nullptr);
    std::size_t doings = 0;
    // The members are counted one by one, because findExact would find only one even if "doing"
    // were present twice.
    for (const json::Member& m : props->members()) doings += m.key == "doing";
    EXPECT_EQ(doings, 1u) << t.Name;
    const json::Value* doing = props->findExact("doing");
    // The \" inside the expected text is JSON's escape for the quotes around the example phrase;
    // escapeHtml is off so no other characters are escaped.
    EXPECT_EQ(
        json::write(*doing, {.escapeHtml = false}),
        R"({"description":"A few words, present tense, on what this call is for, shown to the person while it )"
        R"(runs: \"Opening a new note\".","type":"string"})");
  }
}

TEST(Listed, WritesMembersSortedAndDoesNotAccumulate) {
  // Two separate listings must write the same text, so nothing carries over or piles up between
  // calls.
  std::string first = json::write(listed());
  EXPECT_EQ(first, json::write(listed()));
  // The first entry, desktop_apps, comes out with its keys in sorted order at every level:
  // description, inputSchema, name, title, and inside the schema additionalProperties, properties,
  // type.
  json::Value apps = listed().items()[0];
  EXPECT_EQ(
      json::write(apps, {.escapeHtml = false}),
      R"({"description":"The apps running on this Mac (name, bundle id, pid, which is in front), and whether )"
      R"(macOS has given Ovrin Pallix the Accessibility and Screen Recording permissions computer use needs.",)"
      R"("inputSchema":{"additionalProperties":false,"properties":{"doing":{"description":"A few words, present )"
      R"(tense, on what this call is for, shown to the person while it runs: \"Opening a new note\".",)"
      R"("type":"string"}},"type":"object"},"name":"desktop_apps","title":"List the apps on this Mac"})");
  // Entry 12 is desktop_act. In its sorted properties "action", with its seven-word enum, comes
  // just before "app", and "required" lists only "app".
  std::string act = json::write(listed().items()[12], {.escapeHtml = false});
  EXPECT_NE(
      act.find(
          R"("inputSchema":{"additionalProperties":false,"properties":{"action":{"enum":["press","set",)"
          R"("focus","show_menu","confirm","cancel","raise"],"type":"string"},"app":)"),
      std::string::npos)
      << act;
  EXPECT_NE(act.find(R"(},"required":["app"],"type":"object"},"name":"desktop_act")"),
            std::string::npos)
      << act;
}

}  // namespace
}  // namespace pallix
