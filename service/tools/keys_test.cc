#include "service/tools/keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"
#include "service/testing/fake_desk.h"

namespace pallix {
namespace {

using namespace std::chrono_literals;

TEST(ParseKeys, NamesAndModifiers) {
  struct testCase {
    const char* keys;
    int64_t code;  // -1: fails
    bool command, shift, option, control;
  };
  const testCase cases[] = {
      {"cmd+shift+n", 45, true, true, false, false},
      {"⌘+⇧+n", 45, true, true, false, false},
      {"Cmd + S", 1, true, false, false, false},
      {"command+meta+s", 1, true, false, false, false},
      {"ctrl+alt+delete", 51, false, false, true, true},
      {"control+opt+option+⌥+⌃+backspace", 51, false, false, true, true},
      {"SHIFT+Tab", 48, false, true, false, false},
      {"Page Down", 121, false, false, false, false},
      {"pageup", 116, false, false, false, false},
      {"a+b", 11, false, false, false, false},
      {"+enter+", 36, false, false, false, false},
      {"return", 36, false, false, false, false},
      {"esc", 53, false, false, false, false},
      {"escape", 53, false, false, false, false},
      {"space", 49, false, false, false, false},
      {"forwarddelete", 117, false, false, false, false},
      {"home", 115, false, false, false, false},
      {"end", 119, false, false, false, false},
      {"left", 123, false, false, false, false},
      {"right", 124, false, false, false, false},
      {"down", 125, false, false, false, false},
      {"up", 126, false, false, false, false},
      {"F1", 122, false, false, false, false},
      {"f5", 96, false, false, false, false},
      {"f10", 109, false, false, false, false},
      {"f12", 111, false, false, false, false},
      {"cmd+=", 24, true, false, false, false},
      {"cmd+\\", 42, true, false, false, false},
      {"cmd+`", 50, true, false, false, false},
      {"cmd+,", 43, true, false, false, false},
      {"0", 29, false, false, false, false},
      {"9", 25, false, false, false, false},
      {"⌘⇧n", -1, false, false, false, false},
      {"cmd+", -1, false, false, false, false},
      {"cmd", -1, false, false, false, false},
      {"", -1, false, false, false, false},
      {"f13", -1, false, false, false, false},
      {"kp5", -1, false, false, false, false},
      {"cmd+\tS", -1, false, false, false, false},  // only U+0020 is removed
      {"shift", -1, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto chord = parseKeys(c.keys);
    if (c.code < 0) {
      ASSERT_FALSE(chord.ok()) << c.keys;
      continue;
    }
    ASSERT_TRUE(chord.ok()) << c.keys << ": " << chord.error().message();
    EXPECT_EQ(chord->code, c.code) << c.keys;
    EXPECT_EQ(chord->command, c.command) << c.keys;
    EXPECT_EQ(chord->shift, c.shift) << c.keys;
    EXPECT_EQ(chord->option, c.option) << c.keys;
    EXPECT_EQ(chord->control, c.control) << c.keys;
  }
  EXPECT_EQ(parseKeys("Cmd+\"X\"").error().message(),
            "\"Cmd+\\\"X\\\"\" is not a key this knows: use letters, digits, enter, tab, escape, "
            "arrows, f1-f12 with cmd/shift/option/ctrl");
}

TEST(ParseKeys, EveryLetterAndDigitHasACode) {
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_TRUE(parseKeys(std::string(1, c)).ok()) << c;
  for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(parseKeys(std::string(1, c)).ok()) << c;
  for (const char* p : {"-", "]", "[", "'", ";", "/", "."}) EXPECT_TRUE(parseKeys(p).ok()) << p;
}

// A desktop keyboard and clipboard that record what happens, in order.
struct fakeKeys : fakeDesk {
  std::mutex mu;
  std::optional<std::string> clip;  // none: the clipboard holds no text
  std::vector<std::string> steps;
  std::function<void()> onClipSet;  // runs after a set, outside mu

  void key(int64_t pid, const keyChord& k) override {
    std::lock_guard<std::mutex> lock(mu);
    if (k.code == 9 && k.command)
      steps.push_back("pid " + std::to_string(pid) + " pastes " + clip.value_or("-"));
    else
      steps.push_back("key " + std::to_string(k.code));
  }
  void type(int64_t pid, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu);
    steps.push_back("pid " + std::to_string(pid) + " types " + text);
  }
  std::string clipGet() override {
    std::lock_guard<std::mutex> lock(mu);
    return clip ? json::write(json::Value::map().set("text", *clip)) : std::string("{}");
  }
  void clipSet(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      clip = text;
    }
    if (onClipSet) onClipSet();
  }
  void pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d / 20); }
  std::string clipboard() {
    std::lock_guard<std::mutex> lock(mu);
    return clip.value_or("-");
  }
};

// A typist on a fake keyboard and clock, the clipboard holding `clip`.
struct typing {
  fakeKeys keys;
  FakeClock clock;
  typist t{keys, clock};
  explicit typing(std::optional<std::string> clip = "mine") { keys.clip = std::move(clip); }
};

// Waits (in real time, generously) until the typist lets go of the saved text.
bool released(const typist& t) {
  for (int i = 0; i < 400 && t.holding(); ++i) std::this_thread::sleep_for(5ms);
  return !t.holding();
}

TEST(Typist, PasteRestoresThePersonsClipboardThreeSecondsAfterTheLast) {
  typing s;
  auto& [keys, clock, t] = s;
  EXPECT_EQ(t.typeText(7, "one", false), "pasted");
  clock.advance(1s);
  EXPECT_EQ(t.typeText(7, "two", false), "pasted");
  clock.advance(2500ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(t.holding()) << "3 s count from the second paste";
  EXPECT_EQ(keys.clipboard(), "two");
  clock.advance(600ms);
  ASSERT_TRUE(released(t));
  EXPECT_EQ(keys.clipboard(), "mine");
  EXPECT_EQ(keys.steps, (std::vector<std::string>{"pid 7 pastes one", "pid 7 pastes two"}));
}

TEST(Typist, NothingIsRestoredWhenTheClipboardChangedOrHeldNoText) {
  {
    typing s;
    auto& [keys, clock, t] = s;
    t.typeText(7, "pasted", false);
    keys.clipSet("the person's new copy");
    clock.advance(3s);
    ASSERT_TRUE(released(t));
    EXPECT_EQ(keys.clipboard(), "the person's new copy");
  }
  {
    typing s(std::nullopt);  // an image only: no text
    auto& [keys, clock, t] = s;
    t.typeText(7, "pasted", false);
    clock.advance(3s);
    ASSERT_TRUE(released(t));
    EXPECT_EQ(keys.clipboard(), "pasted");
  }
  {
    typing s;
    auto& [keys, clock, t] = s;
    t.typeText(7, "pasted", false);
    EXPECT_TRUE(t.clipSetByCaller("set by the caller").ok());
    EXPECT_FALSE(t.holding());
    clock.advance(10s);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(keys.clipboard(), "set by the caller");
  }
}

TEST(Typist, ARestoreDueDuringAPasteNeverUndoesIt) {
  typing s;
  auto& [keys, clock, t] = s;
  t.typeText(7, "first", false);
  // The second paste is under way when the first one's restore comes due.
  std::atomic<bool> second{false};
  keys.onClipSet = [&] {
    if (!second) return;
    s.clock.advance(10s);
    std::this_thread::sleep_for(30ms);  // room for a wrongly armed timer to fire
  };
  second = true;
  t.typeText(7, "second", false);
  keys.onClipSet = nullptr;
  EXPECT_EQ(keys.steps.back(), "pid 7 pastes second");
  clock.advance(3s);
  ASSERT_TRUE(released(t));
  EXPECT_EQ(keys.clipboard(), "mine");
}

TEST(Typist, PastesAtOnceTakeTurns) {
  typing s;
  auto& [keys, clock, t] = s;
  std::vector<std::thread> callers;
  for (int pid = 1; pid <= 4; ++pid)
    callers.emplace_back([&s, pid] { s.t.typeText(pid, "text " + std::to_string(pid), false); });
  joinWithin(callers, "the pastes to be done");
  ASSERT_EQ(keys.steps.size(), 4u);
  for (const auto& step : keys.steps) {
    // "pid N pastes text N"
    EXPECT_EQ(step.substr(4, 1), step.substr(step.size() - 1)) << step;
  }
  clock.advance(3s);
  ASSERT_TRUE(released(t));
  EXPECT_EQ(keys.clipboard(), "mine");
}

TEST(Typist, KeystrokesTypeWithoutTheClipboard) {
  typing s;
  auto& [keys, clock, t] = s;
  EXPECT_EQ(t.typeText(3, "café", true), "keystrokes");
  EXPECT_FALSE(t.holding());
  EXPECT_EQ(keys.steps, (std::vector<std::string>{"pid 3 types café"}));
}

TEST(KeyTools, AnswersAndFailures) {
  // The app comes to the front at once (its pause not written down), or never.
  struct keyDesk : fakeDesk {
    std::vector<std::string> steps;
    bool staysBehind = false;
    void reveal(int64_t pid) override { steps.push_back("front " + std::to_string(pid)); }
    void pause(std::chrono::milliseconds) override {}
    std::vector<desktopApp> apps() override { return {{"Jotter", "j", 501, !staysBehind, ""}}; }
    std::string act(int64_t, const std::string& path, const std::string&,
                    const std::string&) override {
      steps.push_back("focus " + path);
      return "{}";
    }
    void key(int64_t pid, const keyChord& k) override {
      steps.push_back("key " + std::to_string(pid) + " " + std::to_string(k.code) +
                      (k.command ? " cmd" : ""));
    }
  } desk;
  std::vector<std::string>& steps = desk.steps;
  const desktopApp jotter{"Jotter", "org.pallix.test.jotter", 501, true, ""};
  desktopArgs args;
  args.Keys = "Cmd+S";
  auto pressed = desktopKey(desk, jotter, args);
  ASSERT_TRUE(pressed.ok());
  EXPECT_EQ(json::write(*pressed), R"({"app":"Jotter","pressed":"Cmd+S"})");
  EXPECT_EQ(steps, (std::vector<std::string>{"front 501", "key 501 1 cmd"}));

  steps.clear();
  args.Keys = "cmd+f13";
  EXPECT_FALSE(desktopKey(desk, jotter, args).ok());
  EXPECT_TRUE(steps.empty()) << "a bad chord neither fronts the app nor presses anything";

  fakeKeys keys;
  FakeClock clock;
  typist t(keys, clock);
  args.Text = "crème";
  args.Path = "0/1";
  for (bool keystrokes : {false, true}) {
    args.Keys1 = keystrokes;
    auto typed = desktopType(desk, t, jotter, args);
    ASSERT_TRUE(typed.ok());
    EXPECT_EQ(json::write(*typed), std::string(R"({"app":"Jotter","as":")") +
                                       (keystrokes ? "keystrokes" : "pasted") + R"(","typed":5})");
  }
  steps.clear();
  desk.staysBehind = true;
  EXPECT_EQ(desktopType(desk, t, jotter, args)
                .error()
                .message()
                .rfind("Jotter would not stay in front", 0),
            0u);
  EXPECT_EQ(steps, (std::vector<std::string>{"front 501", "front 501", "front 501"}));
}

TEST(Typist, ACallersClipboardTextWithNulIsRefusedWhole) {
  typing s;
  auto& [keys, clock, t] = s;
  EXPECT_EQ(t.clipSetByCaller(std::string("before\0after", 12)).message(),
            "set holds a NUL character, which the desktop cannot take: the text would be cut "
            "there; send it "
            "without");
  EXPECT_EQ(keys.clipboard(), "mine");
  EXPECT_TRUE(t.clipSetByCaller("").ok());  // an empty text clears it
  EXPECT_EQ(keys.clipboard(), "");
}

}  // namespace
}  // namespace pallix
