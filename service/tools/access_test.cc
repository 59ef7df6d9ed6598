/*
 * Tests the permission helpers against fakeDesk, whose accessibility and screenRecording flags
 * decide what is granted and whose counters record prompts and opened pages. The tests pin the
 * exact missing sentence, the accessOf JSON with and without open, the page address of each
 * permission, and the lines checkPermissions logs.
 */
#include "service/tools/access.h"

#include <gtest/gtest.h>

#include "service/testing/fake_desk.h"

namespace pallix {
namespace {

TEST(Missing, NamesThePaneAndWhereToTurnItOn) {
  EXPECT_EQ(missing("accessibility"),
            "macOS has not given Ovrin Pallix Accessibility permission. Ask the person to turn it "
            "on in System Settings \u203a Privacy & Security \u203a Accessibility \u203a Ovrin "
            "Pallix (macOS has just shown them the prompt), then try again");
  EXPECT_EQ(missing("screen_recording"),
            "macOS has not given Ovrin Pallix Screen Recording permission. Ask the person to turn "
            "it on in System Settings \u203a Privacy & Security \u203a Screen Recording \u203a "
            "Ovrin Pallix (macOS has just shown them the prompt), then try again");
}

TEST(AccessOf, AnswersAndPrompts) {
  // The expected "next" value goes through json::write, so its escaping matches what accessOf
  // produces.
  const std::string next = json::write(json::Value(missing("screen_recording")));
  // Each case sets both flags to `granted`. An empty `want` skips the exact JSON check, `prompts`
  // counts prompts of either kind, and `opened` counts the pages opened.
  struct testCase {
    std::string key;
    bool granted;
    bool open;
    std::string want;
    int prompts;
    std::size_t opened;
  } cases[] = {
      {"screen_recording", true, true,
       R"({"app":"Ovrin Pallix","granted":true,"permission":"Screen Recording"})", 0, 0},
      {"screen_recording", false, true,
       R"({"app":"Ovrin Pallix","granted":false,"next":)" + next +
           R"(,"opened":"System Settings › Privacy \u0026 Security › Screen Recording","permission":"Screen Recording"})",
       1, 1},
      {"accessibility", false, false, "", 1, 0},
  };
  for (const auto& c : cases) {
    fakeDesk desk;
    desk.accessibility = c.granted;
    desk.screenRecording = c.granted;
    const std::string got = json::write(accessOf(desk, c.key, c.open));
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(desk.accessibilityPrompts + desk.screenPrompts, c.prompts) << c.key;
    EXPECT_EQ(desk.opened().size(), c.opened) << c.key;
    // The accessibility case, with open false, must prompt exactly once, add no "opened" and name
    // its own pane.
    if (c.key == "accessibility") {
      EXPECT_EQ(desk.accessibilityPrompts, 1);
      EXPECT_EQ(got.find("opened"), std::string::npos);
      EXPECT_NE(got.find("\"permission\":\"Accessibility\""), std::string::npos);
    }
  }
}

TEST(AccessOf, OpensThePrivacyPageOfThePermission) {
  fakeDesk desk;
  desk.accessibility = false;
  desk.screenRecording = false;
  accessOf(desk, "accessibility", true);
  accessOf(desk, "screen_recording", true);
  const auto pages = desk.opened();
  // Pages are recorded in call order, so the first one belongs to accessibility.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NE(pages[0].find("?Privacy_Accessibility"), std::string::npos);
  EXPECT_NE(pages[1].find("?Privacy_ScreenCapture"), std::string::npos);
}

TEST(CheckPermissions, LogsEachAndPromptsForTheMissing) {
  fakeDesk desk;
  desk.screenRecording = false;
  std::vector<std::string> lines;
  checkPermissions(desk, [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "Accessibility: granted",
                "! Screen Recording is not granted to Ovrin Pallix (com.tolv.pallix): turn "
                "it on in System Settings \u203a Privacy & Security \u203a Screen Recording"}));
  // Only the missing permission is prompted for, and no page is opened because checkPermissions
  // passes open false.
  EXPECT_EQ(desk.screenPrompts, 1);
  EXPECT_EQ(desk.accessibilityPrompts, 0);
  EXPECT_TRUE(desk.opened().empty());
}

}  // namespace
}  // namespace pallix
