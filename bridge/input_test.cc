#include "bridge/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pallix::bridge {
namespace {

using platform::Event;
using platform::EventType;

// Records every event and pause as one line: "move 10,20 b0", "down 10,20
// b0 c1", "pause 60", "scroll 0,-40", "key 501 down 36 f0 \n", ...
struct Recorder : platform::EventPoster {
  std::vector<std::string> lines;
  void post(const Event& e) override { lines.push_back(describe(e)); }
  void postToPid(int pid, const Event& e) override {
    lines.push_back("pid " + std::to_string(pid) + " " + describe(e));
  }
  InputSink sink() {
    return {*this, [this](int ms) { lines.push_back("pause " + std::to_string(ms)); }};
  }

  static std::string at(const Event& e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g,%g", e.location.x, e.location.y);
    return buf;
  }
  static std::string describe(const Event& e) {
    switch (e.type) {
      case EventType::mouseMoved:
        return "move " + at(e) + " b" + std::to_string(e.button);
      case EventType::leftMouseDown:
      case EventType::rightMouseDown:
        return std::string(e.type == EventType::leftMouseDown ? "left" : "right") + " down " +
               at(e) + " c" + std::to_string(e.click_state);
      case EventType::leftMouseUp:
      case EventType::rightMouseUp:
        return std::string(e.type == EventType::leftMouseUp ? "left" : "right") + " up " + at(e) +
               " c" + std::to_string(e.click_state);
      case EventType::leftMouseDragged:
        return "dragged " + at(e);
      case EventType::scrollWheel:
        return "scroll " + at(e) + " " + std::to_string(e.wheel_vertical) + "," +
               std::to_string(e.wheel_horizontal);
      case EventType::keyDown:
      case EventType::keyUp: {
        char flags[32];
        std::snprintf(flags, sizeof flags, "%llx", static_cast<unsigned long long>(e.flags));
        std::string out = e.type == EventType::keyDown ? "down " : "up ";
        out.append(std::to_string(e.key_code)).append(" f").append(flags);
        for (char16_t u : e.text) out.append(" ").append(std::to_string(static_cast<int>(u)));
        return out;
      }
    }
    return "?";
  }
};

using Lines = std::vector<std::string>;

TEST(Input, ClicksCarryTheirClickState) {
  struct Case {
    bool right;
    int count;
    Lines want;
  };
  const Case cases[] = {
      {false,
       1,
       {"move 300,200 b0", "pause 60", "left down 300,200 c1", "left up 300,200 c1", "pause 40"}},
      {false,
       0,
       {"move 300,200 b0", "pause 60", "left down 300,200 c1", "left up 300,200 c1", "pause 40"}},
      {false,
       -3,
       {"move 300,200 b0", "pause 60", "left down 300,200 c1", "left up 300,200 c1", "pause 40"}},
      {true,
       1,
       {"move 300,200 b1", "pause 60", "right down 300,200 c1", "right up 300,200 c1", "pause 40"}},
      {false,
       2,
       {"move 300,200 b0", "pause 60", "left down 300,200 c1", "left up 300,200 c1", "pause 40",
        "left down 300,200 c2", "left up 300,200 c2", "pause 40"}},
      {false,
       3,
       {"move 300,200 b0", "pause 60", "left down 300,200 c1", "left up 300,200 c1", "pause 40",
        "left down 300,200 c2", "left up 300,200 c2", "pause 40", "left down 300,200 c3",
        "left up 300,200 c3", "pause 40"}},
  };
  for (const auto& c : cases) {
    Recorder r;
    click(r.sink(), 300, 200, c.right, c.count);
    EXPECT_EQ(r.lines, c.want) << c.count << (c.right ? " right" : "");
  }
  Recorder r;
  hover(r.sink(), 5.5, 6);
  EXPECT_EQ(r.lines, Lines{"move 5.5,6 b0"});
}

TEST(Input, ScrollSteps) {
  struct Case {
    int dx, dy;
    int steps;
    std::string each;  // vertical,horizontal
  };
  const Case cases[] = {
      {0, 0, 1, "0,0"},     {0, 39, 1, "-39,0"},  {0, 40, 1, "-40,0"},  {0, 80, 2, "-40,0"},
      {0, -100, 2, "50,0"}, {120, 0, 3, "0,-40"}, {0, 130, 3, "-43,0"}, {-50, 100, 2, "-50,25"},
  };
  for (const auto& c : cases) {
    Recorder r;
    scroll(r.sink(), 10, 20, c.dx, c.dy);
    ASSERT_EQ(r.lines.size(), 2u + 2u * c.steps) << c.dx << "," << c.dy;
    EXPECT_EQ(r.lines[0], "move 10,20 b0");
    EXPECT_EQ(r.lines[1], "pause 60");
    for (int i = 0; i < c.steps; ++i) {
      EXPECT_EQ(r.lines[2 + 2 * i], "scroll 10,20 " + c.each) << c.dx << "," << c.dy;
      EXPECT_EQ(r.lines[3 + 2 * i], "pause 12");
    }
  }
}

TEST(Input, DragsAndLongPresses) {
  Recorder press;
  drag(press.sink(), 50, 60, 50, 60, 0);
  EXPECT_EQ(press.lines, (Lines{"move 50,60 b0", "pause 60", "left down 50,60 c0", "pause 120",
                                "left up 50,60 c0"}));
  Recorder held;
  drag(held.sink(), 50, 60, 50, 60, 500);
  EXPECT_EQ(held.lines[3], "pause 500");

  Recorder r;
  drag(r.sink(), 0, 0, 240, 48, 1);
  ASSERT_EQ(r.lines.size(), 4u + 48u + 1u);
  EXPECT_EQ(r.lines[3], "pause 1");
  EXPECT_EQ(r.lines[4], "dragged 10,2");
  EXPECT_EQ(r.lines[5], "pause 16");
  EXPECT_EQ(r.lines[4 + 2 * 11], "dragged 120,24");
  EXPECT_EQ(r.lines[4 + 2 * 23], "dragged 240,48");
  EXPECT_EQ(r.lines.back(), "left up 240,48 c0");
}

TEST(Input, TypingAndKeys) {
  Recorder r;
  type(r.sink(), 501, "a\nb");
  EXPECT_EQ(r.lines, (Lines{"pid 501 down 0 f0 97", "pid 501 up 0 f0 97", "pause 8",
                            "pid 501 down 36 f0 10", "pid 501 up 36 f0 10", "pause 8",
                            "pid 501 down 0 f0 98", "pid 501 up 0 f0 98", "pause 8"}));
  Recorder spaces;
  type(spaces.sink(), 1, " \t\ré");
  EXPECT_EQ(spaces.lines[0], "pid 1 down 49 f0 32");
  EXPECT_EQ(spaces.lines[3], "pid 1 down 48 f0 9");
  EXPECT_EQ(spaces.lines[6], "pid 1 down 36 f0 13");
  EXPECT_EQ(spaces.lines[9], "pid 1 down 0 f0 233");

  Recorder astral;  // one key pair per UTF-16 unit
  type(astral.sink(), 1, "😀");
  EXPECT_EQ(astral.lines, (Lines{"pid 1 down 0 f0 55357", "pid 1 up 0 f0 55357", "pause 8",
                                 "pid 1 down 0 f0 56832", "pid 1 up 0 f0 56832", "pause 8"}));
  Recorder bad;
  type(bad.sink(), 1, "ok\xff");
  EXPECT_TRUE(bad.lines.empty()) << "text that is not UTF-8 types nothing";

  Recorder k;
  key(k.sink(), 501, 45, true, true, false, false);
  key(k.sink(), 501, 0x10000 + 36, false, false, true, true);
  key(k.sink(), 501, 9, false, false, false, false);
  EXPECT_EQ(k.lines,
            (Lines{"pid 501 down 45 f120000", "pid 501 up 45 f120000", "pid 501 down 36 fc0000",
                   "pid 501 up 36 fc0000", "pid 501 down 9 f0", "pid 501 up 9 f0"}));
}

}  // namespace
}  // namespace pallix::bridge
