/*
 * Tests desktop_point against a scripted screen whose accessibility tree is a list of controls and
 * whose halo call is recorded as a string. They cover the order control, then words, then pixel;
 * nth over visible controls only; the error texts; pixel boxes before and after a screenshot; the
 * app refusing to come forward; off-screen centres; and the haloSeconds and controlText tables.
 * halos gains an entry only when a halo is drawn, so its size shows which calls drew.
 */
#include "service/tools/point.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/testing/test_state.h"
#include "service/tools/testing/screenshot_lines.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

using testing::lineAt;
using testing::scriptedScreen;

// A control as desktop_find's matching gives it.
axNode node(std::string role, std::string title, std::string description, std::string value,
            std::vector<double> frame) {
  axNode n;
  // The comma operator assigns the fields in turn, left to right.
  n.Role = std::move(role), n.Title = std::move(title), n.Description = std::move(description);
  n.Value = std::move(value), n.Frame = std::move(frame);
  return n;
}

// The scripted screen with an accessibility tree of `controls` and the
// halos it was asked to draw.
struct pointingDesk : scriptedScreen {
  std::vector<axNode> controls;
  std::vector<std::string> halos;  // "x y w h label seconds"
  // The four arguments are ignored; the tree always reports one window with each control's value
  // as a node.
  std::string tree(int64_t, int64_t, int64_t, int64_t) override {
    json::Value nodes = json::Value::array();
    for (const axNode& c : controls) nodes.push(c.value());
    json::Value r = json::Value::map();
    r.set("windows", 1).set("nodes", std::move(nodes));
    return json::write(r);
  }
  void point(double x, double y, double w, double h, const std::string& label, int64_t s) override {
    // The label keeps its inner spaces, so a trimmed "Click here" records as "... Click here 12".
    halos.push_back(fmt::format("{} {} {} {} {} {}", x, y, w, h, label, s));
  }
};

struct pointTest : ::testing::Test {
  TempState state;
  pointingDesk desk;
  // References into desk let each test set controls and read halos directly.
  std::vector<axNode>& controls = desk.controls;
  std::vector<std::string>& halos = desk.halos;
  FakeClock clock;
  toolKit kit{desk, clock, [](Clock::SteadyTime) { return false; }};
  desktopApp app{"Jotter", "org.example.jotter", 4101, true, ""};
  caller who{"a test", "", "key-1"};

  Result<json::Value> point(const desktopArgs& args) { return desktopPoint(kit, who, app, args); }
};

TEST_F(pointTest, AControlComesFirstAndTheHaloIsQueued) {
  // Only the " Export " button and the "Export all" checkbox are visible matches for "export", so
  // nth 0 is the button and nth 1 the checkbox.
  controls = {node("AXButton", "Export", "", "", {}),              // no frame: never a target
              node("AXButton", "Export", "", "", {10, 20, 0, 5}),  // no width
              node("AXButton", " Export ", "ignored", "", {10, 20, 80, 24}),
              node("AXCheckBox", "", "Export all", "", {1, 2, 3, 4}),
              node("AXButton", "Save", "", "", {5, 5, 50, 20})};  // another name
  desktopArgs args;
  args.Name = "export";
  args.Word = "Export";
  args.Label = "  Click here ";
  args.Seconds = 12;
  auto a = point(args);
  ASSERT_TRUE(a.ok()) << a.error().message();
  // "Button  Export" shows the title's inner blank kept after trimming.
  EXPECT_EQ(json::write(*a),
            R"({"app":"Jotter","frame":[10,20,80,24],"pointed_at":"Button  Export","seconds":12})");
  // Word is set too, yet no capture happened: the name took the control path.
  EXPECT_TRUE(desk.captures.empty());  // the words were not looked for
  EXPECT_EQ(halos, (std::vector<std::string>{"10 20 80 24 Click here 12"}));

  args.Nth = 1;
  a = point(args);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->findExact("pointed_at")->asString(), "CheckBox Export all");
  // Three is past the two visible matches, so the call fails.
  args.Nth = 3;
  a = point(args);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(), "2 controls match; nth must be 0 to 1");
  // The nth 1 call drew the second halo; the failing nth 3 call drew none.
  EXPECT_EQ(halos.size(), 2u);  // no halo for a failure
}

TEST_F(pointTest, NoVisibleControl) {
  controls = {node("AXButton", "Export", "", "", {0, 0, 0, 10}),
              node("AXButton", "Save", "", "", {1, 2})};
  desktopArgs args;
  // The quote in the name comes back escaped inside the quoted text of the error.
  args.Name = "Ex\"port";
  auto a = point(args);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(),
            "nothing on screen in Jotter matches role \"\" name \"Ex\\\"port\": read it with "
            "desktop_find, or point at its words with `word`");
  // With no nodes the refusal comes from the accessibility matching itself, before pointTarget's
  // own check.
  controls.clear();  // no tree at all
  a = point(args);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(),
            "Jotter shows no windows the Accessibility API can read: try desktop_screenshot and "
            "desktop_click");
}

TEST_F(pointTest, WordsOnAFreshScreenshot) {
  desk.lines = {lineAt("File  Export", 100, 40)};
  desktopArgs args;
  // Lower case "export" matches the word "Export" inside the line "File  Export", found as a
  // phrase rather than a whole line.
  args.Word = "export";
  args.Screen = true;
  auto a = point(args);
  // The answer's description quotes the word as asked, "export", not as read.
  ASSERT_TRUE(a.ok()) << a.error().message();
  // Pixel box [160, 40, 60, 20] on a 2880 x 1800 picture of 1440 x 900 points.
  EXPECT_EQ(
      json::write(*a),
      R"({"app":"Jotter","frame":[80,20,30,10],"pointed_at":"the words \"export\"","seconds":6})");
  // Text that is not on screen fails, and the error lists the line that was read.
  args.Word = "Import";
  a = point(args);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message(), "\"Import\" is not on screen; it reads: File  Export");
}

TEST_F(pointTest, APixelOfTheLastScreenshot) {
  desktopArgs args;
  args.X = 1000;
  args.Y = 500;
  args.InShot = true;
  // No screenshot yet: the box is taken as points.
  auto a = point(args);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(json::write(*a->findExact("frame")), "[964,464,72,72]");
  // A whole-screen shot stores geometry at two pixels per point, so the same square then halves to
  // [482, 232, 36, 36].
  ASSERT_TRUE(kit.shots.look(who, app, true).ok());
  a = point(args);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(
      json::write(*a),
      R"({"app":"Jotter","frame":[482,232,36,36],"pointed_at":"a point on the screenshot","seconds":6})");

  // Without a role, name, word or in_screenshot there is nothing to point at.
  args.InShot = false;
  a = point(args);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(
      a.error().message(),
      "say what to point at: a control (role and/or name), words on screen (word), or a point "
      "on the last screenshot (x, y with in_screenshot)");
}

TEST_F(pointTest, TheAppMustComeToTheFront) {
  // staysBehind makes bringing the app forward fail; rfind at position 0 checks the message starts
  // with the refusal.
  desk.staysBehind = true;
  desktopArgs args;
  args.InShot = true;
  auto a = point(args);
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().message().rfind("Jotter would not stay in front", 0), 0u);
  EXPECT_TRUE(halos.empty());
}

// A target whose centre lies on no screen is refused with the sentence of
// every tool that takes a point, and no halo is drawn.
TEST_F(pointTest, APointOnNoScreenIsRefused) {
  // This control's centre (295.5, -285.5) lies above the 1440 by 900 screen.
  controls = {node("AXButton", "Lost", "", "", {277, -291, 37, 11})};
  struct testCase {
    const char* what;
    desktopArgs args;
    bool screenshotFirst;
    const char* point;
  };
  desktopArgs control, pixel;
  control.Name = "Lost";
  pixel.X = 3300;
  pixel.Y = 1900;
  pixel.InShot = true;
  // The pixel square's centre is (3300, 1900): off screen as points, and still off screen halved
  // to (1650, 950) after a screenshot.
  const testCase cases[] = {
      {"a control above the screen", control, false, "(295.5, -285.5)"},
      {"a pixel taken as points", pixel, false, "(3300, 1900)"},
      {"a pixel of a screenshot", pixel, true, "(1650, 950)"},
  };
  for (const auto& c : cases) {
    if (c.screenshotFirst) {
      // The stored geometry stays for later calls; only the last case needs it, so the order of
      // cases matters.
      ASSERT_TRUE(kit.shots.look(who, app, true).ok());
    }
    auto a = point(c.args);
    ASSERT_FALSE(a.ok()) << c.what;
    EXPECT_EQ(a.error().message(), std::string("that point ") + c.point +
                                       " lies on no screen; the screens are (0, 0, 1440, 900) "
                                       "(x, y, width, height in points)")
        << c.what;
  }
  // None of the three refusals drew a halo.
  EXPECT_TRUE(halos.empty());
}

TEST(HaloSeconds, Range) {
  struct {
    int64_t asked, got;
  } cases[] = {{0, 6}, {-3, 6}, {1, 1}, {12, 12}, {30, 30}, {31, 30}, {45, 30}};
  for (const auto& c : cases) EXPECT_EQ(haloSeconds(c.asked), c.got) << c.asked;
}

TEST(ControlText, RoleWithoutAXAndTheFirstWords) {
  EXPECT_EQ(controlText(node("AXButton", "Export", "", "", {})), "Button Export");
  EXPECT_EQ(controlText(node("AXButton", "", "", "", {})), "Button");
  // The description "Search" is taken before the value "abc".
  EXPECT_EQ(controlText(node("AXTextField", "", "Search", "abc", {})), "TextField Search");
  // A role without "AX" stays whole, and the value " 42 " gives two blanks after the join because
  // only the ends are trimmed.
  EXPECT_EQ(controlText(node("Row", "", "", " 42 ", {})), "Row  42");
}

}  // namespace
}  // namespace pallix
