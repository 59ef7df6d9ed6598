/*
 * Holds the tool catalogue to its fixed order, twelve looking tools followed by nine acting ones.
 * It also checks each entry's texts and schema prefix, exact-name lookup with findTool, and the
 * paragraph layout of instructions().
 */
#include "service/tools.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pallix {
namespace {

TEST(Catalogue, HoldsTheLookingToolsThenTheActingOnesInOrder) {
  const char* const want[] = {
      "desktop_apps",   "desktop_ax",         "desktop_screen", "desktop_tree",  "desktop_find",
      "desktop_point",  "desktop_screenshot", "desktop_wait",   "desktop_table", "desktop_read",
      "desktop_dictionary", "desktop_clipboard", "desktop_act", "desktop_type",  "desktop_key",
      "desktop_click",  "desktop_drag",       "desktop_hover",  "desktop_scroll", "desktop_script",
      "desktop_menu"};
  ASSERT_EQ(lookTools().size(), 12u);
  ASSERT_EQ(actTools().size(), 9u);
  ASSERT_EQ(tools().size(), std::size(want));
  for (std::size_t i = 0; i < tools().size(); ++i) EXPECT_EQ(tools()[i].Name, want[i]) << i;
  // tools() is lookTools() then actTools(), so index 11 is the last looking tool and 12 the first
  // acting one.
  EXPECT_EQ(tools()[12].Name, actTools()[0].Name);
  EXPECT_EQ(tools()[11].Name, lookTools()[11].Name);
}

TEST(Catalogue, EveryEntryHasItsTextsAndAnObjectSchema) {
  for (const Tool& t : tools()) {
    EXPECT_FALSE(t.Title.empty()) << t.Name;
    EXPECT_FALSE(t.About.empty()) << t.Name;
    // Both checks compare text, so the schema's exact spacing after each colon is part of what is
    // held.
    EXPECT_EQ(t.Schema.find("{\"type\": \"object\", \"properties\": {"), 0u) << t.Name;
    EXPECT_NE(t.Schema.find("\"additionalProperties\": false}"), std::string_view::npos) << t.Name;
    // Texts with a quote inside keep it as a plain character.
    EXPECT_EQ(t.About.find("\\\""), std::string_view::npos) << t.Name;
  }
}

TEST(FindTool, AcceptsOnlyCatalogueNamesExactly) {
  ASSERT_NE(findTool("desktop_menu"), nullptr);
  EXPECT_EQ(findTool("desktop_menu")->Title, "Use an app's menu");
  // Lookup does no trimming, case folding or prefix matching.
  for (std::string_view bad : {"", "desktop_", "Desktop_menu", "desktop_menu ", "menu", "../desktop_menu"})
    EXPECT_EQ(findTool(bad), nullptr) << bad;
}

TEST(Instructions, AreThreeParagraphsWithoutAFinalNewline) {
  std::string_view text = instructions();
  EXPECT_EQ(text.find("These tools read and operate the apps on this Mac (computer use), through Ovrin Pallix.\n\n"),
            0u);
  EXPECT_NE(text.find("desktop_clipboard carries a value between apps.\n\nThe person is asked first:"),
            std::string_view::npos);
  EXPECT_TRUE(text.ends_with("Ask before anything in an app that changes data."));
  std::size_t breaks = 0;
  // The search resumes two bytes on, so each "\n\n" counts once, and two of them make three
  // paragraphs.
  for (std::size_t p = text.find("\n\n"); p != std::string_view::npos; p = text.find("\n\n", p + 2)) ++breaks;
  EXPECT_EQ(breaks, 2u);
}

}  // namespace
}  // namespace pallix
