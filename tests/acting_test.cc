// The acting tools through the dispatcher on the simulated desktop, with the
// platform's own screencapture and osascript: what each call answers, what
// reached the desktop (its event journal) and how the apps changed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/testing/bounded_wait.h"
#include "platform/testing/test_desktop.h"
#include "service/native.h"
#include "service/testing/fake_desk.h"
#include "service/tools/dispatcher.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

using namespace std::chrono_literals;

constexpr char kScene[] = R"({
  "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "scale": 2}],
  "apps": [
    {"name": "Jotter", "bundle": "x.jotter", "pid": 501,
     "windows": [{"number": 1, "title": "Note", "frame": [20, 40, 420, 220], "children": [
       {"id": "field", "role": "AXTextField", "value": "", "frame": [30, 80, 380, 24],
        "focused": true, "settable": ["AXValue", "AXFocused"],
        "on": {"AXConfirm": [{"do": "set", "target": "status", "text": "Confirmed"}]}},
       {"id": "status", "role": "AXStaticText", "value": "Waiting", "frame": [30, 120, 300, 24]},
       {"id": "save", "role": "AXButton", "title": "Save", "frame": [30, 170, 90, 28],
        "actions": ["AXPress"], "on": {"AXPress": [{"do": "set", "target": "status", "text": "Saved"}]}},
       {"id": "load", "role": "AXButton", "title": "Load", "frame": [140, 170, 90, 28],
        "actions": ["AXPress"],
        "on": {"AXPress": [{"do": "set", "target": "status", "text": "Ready", "after": 1.0}]}},
       {"id": "clear", "role": "AXButton", "title": "Clear", "frame": [250, 170, 90, 28],
        "actions": ["AXPress"],
        "on": {"AXPress": [{"do": "set", "target": "status", "text": "Done", "after": 1.0}]}}]}],
     "script": {"consent": "granted", "rules": [
       {"match": "slow", "result": "1", "delay": 30},
       {"match": "bogus", "error": {"number": -1708, "message": "Jotter got an error: Can’t continue bogus."}},
       {"match": "record", "result": "{name:\"Ideas \\\"new\\\"\", |the count|:2, items:{1, 2.5, {true, missing value}}, made:date \"Monday, 1 January 2024\"}"}]}},
    {"name": "Vault", "bundle": "x.vault", "pid": 502,
     "windows": [{"number": 2, "frame": [500, 40, 300, 200]}],
     "script": {"consent": "denied", "rules": []}},
    {"name": "Atlas", "bundle": "x.atlas", "pid": 503,
     "windows": [{"number": 3, "title": "Places", "frame": [20, 400, 300, 230], "children": [
       {"id": "places", "role": "AXScrollArea", "frame": [20, 430, 300, 200],
        "scroll": {"content": [300, 1200]}, "children": [
         {"role": "AXStaticText", "value": "Aberdeen", "frame": [30, 440, 260, 24]},
         {"role": "AXStaticText", "value": "Bergen", "frame": [30, 480, 260, 24]},
         {"role": "AXStaticText", "value": "Cork", "frame": [30, 520, 260, 24]},
         {"role": "AXStaticText", "value": "Dublin", "frame": [30, 560, 260, 24]},
         {"role": "AXStaticText", "value": "Zanzibar", "frame": [30, 1100, 260, 24]}]}]}]}],
  "active": 501, "pasteboard": "the person's copy"})";

// The dispatcher as the resident app has it on a desktop made from a scene,
// with every call allowed and a Stop button of the test's own.
struct toolsOn {
  // The members are built in the order they are declared, so the desktop exists before the bridge
  // and kit, stopAt exists before the kit's stop check can read it, and everyCallAllowed and kit
  // exist before the dispatcher that takes them.
  explicit toolsOn(std::string_view scene) : desk(scene) {}
  platform::TestDesktop desk;
  std::atomic<int64_t> stopAt{0};  // steady ticks of the last Stop; 0: none
  bridgeDesk bridge;
  // The kit's stop check answers true only when a Stop was pressed after `since`. pressStop stores
  // the steady clock's tick count, and this compares it with the count of `since`, so a Stop
  // pressed before a call began does not end that call, and 0 always means no Stop yet.
  toolKit kit{bridge, realClock(), [this](Clock::SteadyTime since) {
                const int64_t at = stopAt.load();
                return at != 0 && at > since.time_since_epoch().count();
              }};
  // Lets every call through, so these tests see only what the tools themselves refuse.
  openGate everyCallAllowed;
  dispatcher d{everyCallAllowed, kit};

  // May run on another thread while a call is under way (see StopEndsARunningScriptPromptly),
  // hence the atomic store.
  void pressStop() { stopAt = std::chrono::steady_clock::now().time_since_epoch().count(); }

  // The call's answer as JSON text, or "error: " and its sentence.
  std::string call(const std::string& tool, const std::string& args) {
    // A success is written back as JSON text and compared whole by the tests, whose expected
    // answers list keys alphabetically; a failure becomes "error: " plus the sentence a person
    // would read.
    auto r = d.desktop(caller{"a test", "", "key-1"}, tool, args);
    return r.ok() ? json::write(*r) : "error: " + r.error().message();
  }
  std::string value(const std::string& bundle, const std::string& id) {
    // Settles the desktop before reading, so a change the last call set off has landed before the
    // element's "value" is read.
    desk.settle();
    return desk.text(bundle, id, "value");
  }
  // The sequence number of the newest journal entry, or 0 on an empty journal; tests pass it to
  // journal(before) to see only what a call posted.
  uint64_t lastSeq() {
    auto j = desk.journal();
    return j.empty() ? 0 : j.back().seq;
  }
};

// Each test gets a fresh desktop built from kScene, so no change carries over from one test to the
// next.
struct actingTest : ::testing::Test, toolsOn {
  actingTest() : toolsOn(kScene) {}
};

// Clicking "Save" by its words sets status to "Saved" at once, with no delay in the scene.
TEST_F(actingTest, ClickOnWordsPressesTheButtonAndTheSettleSeesIt) {
  const uint64_t before = lastSeq();
  std::string answer = call("desktop_click", R"({"app": "jotter", "click_text": "Save"})");
  // rfind(prefix, 0) == 0 checks that the answer begins with the prefix; the list of what was
  // clicked after it varies.
  EXPECT_EQ(answer.rfind(R"({"app":"Jotter","changed":true,"clicked":[)", 0), 0u) << answer;
  EXPECT_EQ(value("x.jotter", "status"), "Saved");
  int downs = 0;
  // Every left-mouse-down since `before` must be posted by the tool, reach the app and be a single
  // click, not part of a double.
  for (const auto& e : desk.journal(before)) {
    if (e.event.type != platform::EventType::leftMouseDown) continue;
    ++downs;
    EXPECT_TRUE(e.event.synthesized);
    EXPECT_EQ(e.reached, "app");
    EXPECT_EQ(e.event.click_state, 1);
  }
  // Exactly one press: a click that also hit something else, or repeated, would show more.
  EXPECT_EQ(downs, 1);
  // Words not on screen are refused with a sentence followed by what the screen does read, so only
  // its start is checked.
  EXPECT_EQ(call("desktop_click", R"({"app": "jotter", "click_text": "Export"})")
                .rfind("error: \"Export\" is not on screen; it reads: ", 0),
            0u);
}

TEST_F(actingTest, WaitForWordsThatComeLaterAndForWordsThatGo) {
  // Load shows "Ready" a second after it is pressed, Clear replaces it with
  // "Done" a second after it is pressed. Each round reads the whole screen,
  // slow on a loaded machine: the waits may last the tool's most, 90 s.
  nClick(185, 184, false, 1);
  EXPECT_EQ(call("desktop_wait", R"({"app": "Jotter", "text": "Ready", "seconds": 90})"),
            R"({"shown":"Ready"})");
  // Presses Clear at 250 + 90/2 = 295, 184; its "Done" replaces "Ready" a second later, which ends
  // the wait for "Ready" to go.
  nClick(295, 184, false, 1);
  EXPECT_EQ(call("desktop_wait", R"({"app": "Jotter", "gone": "Ready", "seconds": 90})"),
            R"({"gone":"Ready"})");
  EXPECT_EQ(value("x.jotter", "status"), "Done");
  // No rule ever shows "Never", so a 1 s wait ends in the timeout sentence, naming the seconds
  // asked for.
  EXPECT_EQ(call("desktop_wait", R"({"app": "Jotter", "text": "Never", "seconds": 1})"),
            "error: \"Never\" did not appear within 1s");
}

// Giving up after 20 scrolls takes 20 pauses and 21 readings: the tools'
// unit tests (clicking_test) show its sentence.
TEST_F(actingTest, ScrollUntilARowComesIntoView) {
  // The scroll area shows y 430 to 630 of content 1200 high, and Zanzibar sits at y 1100, so it
  // can come into view only after scrolling, 300 at a time.
  std::string found =
      call("desktop_scroll", R"({"app": "Atlas", "until": "Zanzibar", "amount": 300})");
  EXPECT_EQ(found.rfind(R"({"at":[)", 0), 0u) << found;
  EXPECT_NE(found.find(R"("shown":"Zanzibar","turns":)"), std::string::npos) << found;
  // "turns" is the answer's last key, so "turns":0} would mean it was found without any scroll.
  EXPECT_EQ(found.find(R"("turns":0})"), std::string::npos) << "it had to scroll: " << found;
}

TEST_F(actingTest, KeysAndTyping) {
  // "café" counts as 4 characters though it is 5 bytes in UTF-8; with no "keystrokes" the text
  // goes in by pasting.
  EXPECT_EQ(call("desktop_type", R"({"app": "Jotter", "text": "café"})"),
            R"({"app":"Jotter","as":"pasted","typed":4})");
  EXPECT_EQ(value("x.jotter", "field"), "café");
  // With keystrokes, each character is typed: " crème brûlée" is 13 characters, counting the
  // leading space.
  EXPECT_EQ(
      call("desktop_type", R"({"app": "Jotter", "text": " crème brûlée", "keystrokes": true})"),
      R"({"app":"Jotter","as":"keystrokes","typed":13})");
  EXPECT_EQ(value("x.jotter", "field"), "café crème brûlée");
  // The person's clipboard comes back 3 seconds after the paste.
  EXPECT_TRUE(
      desk.waitFor([&] { return platform::desktop().pasteboardText() == "the person's copy"; }, 10))
      << platform::desktop().pasteboardText().value_or("(none)");

  // Return confirms the focused field, and the scene's AXConfirm rule sets status to "Confirmed".
  EXPECT_EQ(call("desktop_key", R"({"app": "Jotter", "keys": "Return"})"),
            R"({"app":"Jotter","pressed":"Return"})");
  EXPECT_EQ(value("x.jotter", "status"), "Confirmed");
  // Puts " again" on the pasteboard so that cmd + V below pastes it at the end of the field.
  EXPECT_EQ(call("desktop_clipboard", R"({"set": " again"})"), R"({"set":true})");
  EXPECT_EQ(call("desktop_key", R"({"app": "Jotter", "keys": "cmd + V"})"),
            R"({"app":"Jotter","pressed":"cmd + V"})");
  EXPECT_EQ(value("x.jotter", "field"), "café crème brûlée again");
  // Only f1 to f12 are known, so f13 is refused with the sentence listing what may be used.
  EXPECT_EQ(call("desktop_key", R"({"app": "Jotter", "keys": "cmd+f13"})"),
            "error: \"cmd+f13\" is not a key this knows: use letters, digits, enter, tab, escape, "
            "arrows, f1-f12 with cmd/shift/option/ctrl");
}

// Each call asks beyond a limit or holds a NUL and must be refused before anything is posted; the
// empty journal and the unchanged field below prove nothing reached the desktop.
TEST_F(actingTest, WhatTheDesktopWouldCutOrCapIsRefusedAndNothingIsPosted) {
  const uint64_t before = lastSeq();
  // 15000 ms is over the 10000 ms limit for holding.
  EXPECT_EQ(call("desktop_drag", R"({"app": "Jotter", "from": [10, 10], "hold_ms": 15000})"),
            "error: hold_ms is at most 10000 (ten seconds), not 15000");
  // 25000 is over the 20000-pixel limit for one scroll.
  EXPECT_EQ(call("desktop_scroll", R"({"app": "Atlas", "amount": 25000})"),
            "error: amount is at most 20000 pixels, not 25000");
  EXPECT_EQ(call("desktop_type", R"({"app": "Jotter", "text": "before\u0000after"})"),
            "error: text holds a NUL character, which the desktop cannot take: the text would be "
            "cut there; "
            "send it without");
  EXPECT_EQ(call("desktop_act", R"({"app": "Jotter", "role": "AXTextField", "action": "set",)"
                                R"( "value": "left\u0000right"})"),
            "error: value holds a NUL character, which the desktop cannot take: the text would be "
            "cut there; send it without");
  // 1e300 lies on no screen; the refusal names the point as read and lists every screen's frame.
  EXPECT_EQ(call("desktop_click", R"({"app": "Jotter", "x": 1e300, "y": 1e300})"),
            "error: that point (1e+300, 1e+300) lies on no screen; the screens are (0, 0, 1440, "
            "900) (x, y, width, height in points)");
  EXPECT_TRUE(desk.journal(before).empty());
  EXPECT_EQ(value("x.jotter", "field"), "");
  // Taken before the refused set, so the pasteboard can be shown untouched after it.
  const auto clip = platform::desktop().pasteboardText();
  EXPECT_EQ(call("desktop_clipboard", R"({"set": "before\u0000after"})"),
            "error: set holds a NUL character, which the desktop cannot take: the text would be "
            "cut there; "
            "send it without");
  EXPECT_EQ(platform::desktop().pasteboardText(), clip);
}

TEST_F(actingTest, ScriptsRunThroughTheAppsOwnRules) {
  // The "record" rule's raw answer is given back as it came and also read into JSON: braces become
  // arrays, missing value becomes null, the bars around |the count| go, the escaped quotes are
  // kept as quotes, and the date stays text with its keyword.
  EXPECT_EQ(
      call("desktop_script", R"({"app": "Jotter", "script": "return record"})"),
      R"({"app":"Jotter","raw":"{name:\"Ideas \\\"new\\\"\", |the count|:2, items:{1, 2.5, {true, missing value}}, made:date \"Monday, 1 January 2024\"}",)"
      R"("value":{"items":[1,2.5,[true,null]],"made":"date \"Monday, 1 January 2024\"","name":"Ideas \"new\"","the count":2}})");
  // The "bogus" rule answers with a script error, which becomes a sentence starting as checked
  // here.
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "bogus"})")
                .rfind("error: Jotter did not understand the script: ", 0),
            0u);
  // Vault's consent is denied in the scene, so the answer tells how to allow it instead of running
  // the script.
  EXPECT_EQ(call("desktop_script", R"({"app": "Vault", "script": "return 1"})"),
            "error: macOS has not allowed Ovrin Pallix to control Vault. Ask the person to turn it "
            "on in System Settings → Privacy & Security → Automation → Ovrin Pallix → Vault (macOS "
            "asks the first time; a no there is remembered)");
  // The "slow" rule takes 30 s to answer, beyond the 1 s allowed, so the call gives up with the
  // timeout sentence.
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "slow", "seconds": 1})"),
            "error: the script did not finish within 1s");
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "do shell script \"ls\""})"),
            "error: the script runs a shell command; it may only use the app's own commands");
  // The check reads the script as the language does: what hides a refused
  // phrase from the letters is seen, and the app's own phrases run.
  EXPECT_EQ(call("desktop_script",
                 R"({"app": "Jotter", "script": "do shell \u00ac -- why\nscript \"id\""})"),
            "error: the script runs a shell command; it may only use the app's own commands");
  // Raw event syntax is refused before the script runs.
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "<<event sysoexec>> \"id\""})"),
            "error: the script sends raw Apple events; it may only use the app's own commands");
  // Ignoring the app's responses is not refused: the script runs and answers with its raw text.
  const std::string ran = call(
      "desktop_script",
      R"({"app": "Jotter", "script": "ignoring application responses\ncount windows\nend ignoring"})");
  EXPECT_EQ(ran.rfind(R"({"app":"Jotter","raw":)", 0), 0u) << ran;
  // Scripts loaded from elsewhere and the additions that reach past the app
  // are refused; the app's own block, in the caller's CR-ended tell with a
  // comparison ending in "to", runs.
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "tell script \"H\" to run"})"),
            "error: the script loads other scripts; it may only use the app's own commands");
  // "system info" is refused for reading the system's settings.
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "return system info"})"),
            "error: the script reads the system's settings and environment; it may only use the "
            "app's own commands");
  // A command of the standard additions is refused wherever it stands, and
  // the same words naming a property or element of the app's objects run.
  EXPECT_EQ(call("desktop_script",
                 R"({"app": "Jotter", "script": "set x to read the file \"Disk:etc:passwd\""})"),
            "error: the script reads or writes files; it may only use the app's own commands");
  // Refused though its argument is a string.
  EXPECT_EQ(call("desktop_script", R"({"app": "Jotter", "script": "set volume \"5\""})"),
            "error: the script changes or reads the system's sound volume; it may only use the "
            "app's own commands");
  // Each of these uses eof, clipboard or script as a property or element of the app's note, not as
  // a command, and must run.
  for (const char* own : {R"(get eof of note 1)", R"(set clipboard of note 1 to \"x\")",
                          R"(get name of script \"Main\" of note 1)"}) {
    const std::string answer =
        call("desktop_script", std::string(R"({"app": "Jotter", "script": ")") + own + R"("})");
    EXPECT_EQ(answer.rfind(R"({"app":"Jotter","raw":)", 0), 0u) << own << ": " << answer;
  }
  // Lines end in CR, the outer tell carries a comment, and the inner tell compares with "equal
  // to"; the script reaches the record rule and answers with the record.
  EXPECT_EQ(call("desktop_script",
                 R"({"app": "Jotter", "script": "tell application \"Jotter\" -- mine\r)"
                 R"(tell first note whose name is equal to \"x\"\rreturn record\rend tell\r)"
                 R"(end tell"})")
                .rfind(R"({"app":"Jotter","raw":"{name:)", 0),
            0u);
}

// The "slow" rule would take 30 s and the call allows 60, so an answer in under 5 s can only come
// from the Stop pressed 300 ms in.
TEST_F(actingTest, StopEndsARunningScriptPromptly) {
  std::thread presser([&] {
    std::this_thread::sleep_for(300ms);
    pressStop();
  });
  const auto began = std::chrono::steady_clock::now();
  std::string answer =
      call("desktop_script", R"({"app": "Jotter", "script": "slow", "seconds": 60})");
  // Joins the presser within a bound, so a thread that never ends fails the test instead of
  // hanging it.
  joinWithin(presser, "the Stop presser");
  EXPECT_EQ(answer, "error: stopped by the person");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
}

// Clicks by words on screens other than the usual built-in one: a plain 1x
// display, a window asked for over the menu bar, and a point off every
// display.
TEST(Screens, AWholeScreenClickByWordsOnA1xScreenPressesTheButton) {
  // At scale 1 a picture of the whole screen is as many pixels as the screen has points.
  toolsOn t(R"({
    "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "scale": 1}],
    "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
      "windows": [{"number": 1, "title": "Go", "frame": [500, 380, 400, 200], "children": [
        {"id": "go", "role": "AXButton", "title": "Press Go", "frame": [600, 450, 120, 28],
         "actions": ["AXPress"], "on": {"AXPress": [{"do": "set", "target": "status", "text": "Gone"}]}},
        {"id": "status", "role": "AXStaticText", "value": "Waiting", "frame": [520, 520, 300, 24]}]}]}],
    "active": 501})");
  const std::string shot =
      t.call("desktop_screenshot", R"({"app": "Jotter", "whole_screen": true})");
  // 1440 x 900 pixels for the 1440 x 900 point screen shows the scale 1 was taken, not the 2 of
  // kScene.
  EXPECT_NE(shot.find(R"("pixels":[1440,900],"screen_area":[0,0,1440,900])"), std::string::npos)
      << shot.substr(0, 300);
  // The same words found in a whole-screen picture must map back to the button's place in points.
  const std::string answer = t.call(
      "desktop_click", R"({"app": "Jotter", "click_text": "Press Go", "whole_screen": true})");
  EXPECT_NE(answer.find(R"("changed":true)"), std::string::npos) << answer;
  EXPECT_EQ(t.value("x.jotter", "status"), "Gone");
}

TEST(Screens, AWindowAskedForOverTheMenuBarIsClickedByItsWords) {
  // The window's frame starts at y -10 and its button at y 0.
  toolsOn t(R"({
    "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
      "windows": [{"number": 1, "title": "High", "frame": [300, -10, 400, 200], "children": [
        {"id": "under", "role": "AXButton", "title": "Under Menu", "frame": [320, 0, 140, 28],
         "actions": ["AXPress"],
         "on": {"AXPress": [{"do": "set", "target": "status", "text": "Pressed"}]}},
        {"id": "status", "role": "AXStaticText", "value": "Waiting", "frame": [320, 100, 300, 24]}]}]}],
    "active": 501})");
  const std::string answer =
      t.call("desktop_click", R"({"app": "Jotter", "click_text": "Under Menu"})");
  EXPECT_NE(answer.find(R"("changed":true)"), std::string::npos) << answer;
  EXPECT_EQ(t.value("x.jotter", "status"), "Pressed");
}

TEST(Screens, AClickFarOffEveryScreenReachesNoWindowThere) {
  toolsOn t(R"({
    "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "scale": 2},
                {"frame": [-1280, 0, 1280, 800], "visible": [-1280, 0, 1280, 800], "scale": 1}],
    "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
      "windows": [{"number": 1, "title": "Away", "frame": [-1700, 300, 300, 200], "children": [
        {"id": "away", "role": "AXButton", "title": "Away", "frame": [-1680, 380, 120, 28],
         "actions": ["AXPress"],
         "on": {"AXPress": [{"do": "set", "target": "away", "text": "pressed"}]}}]}]}],
    "active": 501})");
  // The window is kept with the end of its title bar on the left screen,
  // below the point the click lands on.
  const uint64_t before = t.lastSeq();
  // x -1620 lies left of the left screen, which starts at -1280.
  nClick(-1620, 194, false, 1);
  EXPECT_EQ(t.value("x.jotter", "away"), "");
  int downs = 0;
  for (const auto& e : t.desk.journal(before)) {
    downs += e.event.type == platform::EventType::leftMouseDown;
    // Every event posted lands at (-1280, 194), the left screen's edge at the same height, and
    // reaches the desktop rather than the window.
    EXPECT_EQ(e.event.location, (platform::Point{-1280, 194}));
    EXPECT_EQ(e.reached, "desktop");
  }
  // One press only, and the "away" value stays empty: the click did not reach the button.
  EXPECT_EQ(downs, 1);
}

// Words in the letters of other languages written in the Latin script, at
// both scales: a click finds "naïve", and "Zürich" is gone only once it has
// left the screen (read as "Zurich", it would be gone at once).
TEST(Screens, AccentedWordsAreClickedAndWaitedForAtEitherScale) {
  // Each scale gets a desktop of its own, built anew in the loop body.
  for (int scale : {2, 1}) {
    toolsOn t(R"({
      "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "scale": )" +
              std::to_string(scale) + R"(}],
      "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
        "windows": [{"number": 1, "title": "Cities", "frame": [100, 100, 400, 200], "children": [
          {"id": "naive", "role": "AXButton", "title": "naïve", "frame": [120, 150, 100, 28],
           "actions": ["AXPress"],
           "on": {"AXPress": [{"do": "set", "target": "city", "text": "Bern", "after": 1.0}]}},
          {"id": "city", "role": "AXStaticText", "value": "Zürich", "frame": [120, 220, 300, 24]}]}]}],
      "active": 501})");
    // Clicking "naïve" sets city to "Bern" a second later, so the wait for "Zürich" to go must
    // last until then.
    const std::string clicked =
        t.call("desktop_click", R"({"app": "Jotter", "click_text": "naïve"})");
    EXPECT_NE(clicked.find(R"("clicked":[)"), std::string::npos)
        << "scale " << scale << ": " << clicked;
    EXPECT_EQ(t.call("desktop_wait", R"({"app": "Jotter", "gone": "Zürich", "seconds": 90})"),
              R"({"gone":"Zürich"})");
    // Bern in place shows the wait ended because Zürich truly left, not because it was read
    // without its accent.
    EXPECT_EQ(t.value("x.jotter", "city"), "Bern") << "scale " << scale;
  }
}

}  // namespace
}  // namespace pallix
