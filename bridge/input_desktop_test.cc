// The input functions of the interface on the simulated desktop: what a
// click, typing, a key chord, a scroll and a drag change in an app.
#include <gtest/gtest.h>

#include "bridge/qv.h"
#include "platform/testing/test_desktop.h"

namespace pallix {
namespace {

using platform::EventType;

constexpr char kScene[] = R"({
  "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501,
    "windows": [{"number": 1, "frame": [0, 30, 600, 500], "children": [
      {"id": "field", "role": "AXTextField", "value": "", "frame": [10, 70, 300, 24],
       "focused": true, "settable": ["AXValue", "AXFocused"],
       "on": {"AXConfirm": [{"do": "set", "target": "status", "text": "confirmed"}]}},
      {"id": "status", "role": "AXStaticText", "value": "", "frame": [10, 100, 300, 20]},
      {"id": "ok", "role": "AXButton", "title": "OK", "frame": [10, 130, 80, 24],
       "actions": ["AXPress"], "on": {"AXPress": [{"do": "set", "target": "status", "text": "pressed"}]}},
      {"id": "card", "role": "AXGroup", "frame": [400, 100, 50, 50], "draggable": true},
      {"id": "list", "role": "AXScrollArea", "frame": [10, 200, 300, 200],
       "scroll": {"content": [300, 2000]}, "children": [
         {"id": "row", "role": "AXStaticText", "value": "Row 1", "frame": [10, 200, 300, 20]}]}]}]}],
  "active": 501, "pasteboard": "from the pasteboard"})";

TEST(InputOnTheDesktop, ClickPressesTheButtonUnderIt) {
  platform::TestDesktop desk(kScene);
  const uint64_t before = desk.journal().empty() ? 0 : desk.journal().back().seq;
  qv_click(50, 142, 0, 2);
  ASSERT_TRUE(desk.waitFor([&] { return desk.text("x.jotter", "status", "value") == "pressed"; }));
  auto seen = desk.journal(before);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].event.type, EventType::mouseMoved);
  EXPECT_EQ(seen[4].event.click_state, 2);
  for (const auto& e : seen) {
    EXPECT_TRUE(e.event.synthesized);
    EXPECT_EQ(e.reached, "app");
  }
}

TEST(InputOnTheDesktop, TypingKeysAndPasteLandInTheFocusedField) {
  platform::TestDesktop desk(kScene);
  qv_type(501, "café 😀");
  ASSERT_TRUE(desk.waitFor([&] { return desk.text("x.jotter", "field", "value") == "café 😀"; }))
      << desk.text("x.jotter", "field", "value");
  qv_key(501, 9, 1, 0, 0, 0);  // cmd+V
  ASSERT_TRUE(desk.waitFor([&] {
    return desk.text("x.jotter", "field", "value") == "café 😀from the pasteboard";
  })) << desk.text("x.jotter", "field", "value");
  qv_key(501, 36, 0, 0, 0, 0);  // Return confirms
  EXPECT_TRUE(
      desk.waitFor([&] { return desk.text("x.jotter", "status", "value") == "confirmed"; }));
}

TEST(InputOnTheDesktop, ScrollMovesTheAreaAndDragMovesWhatItDrags) {
  platform::TestDesktop desk(kScene);
  qv_scroll(100, 300, 0, 130);
  ASSERT_TRUE(desk.waitFor([&] {
    const json::Value list = desk.element("x.jotter", "list");
    const json::Value* offset = list.findExact("offset");
    return offset && offset->isArray() && offset->size() == 2 &&
           offset->items()[1].asDouble() == 129;
  })) << json::write(desk.element("x.jotter", "list"));

  qv_drag(425, 125, 525, 175, 1);
  ASSERT_TRUE(desk.waitFor([&] {
    const json::Value card = desk.element("x.jotter", "card");
    const json::Value* frame = card.findExact("frame");
    return frame && frame->isArray() && frame->size() == 4 && frame->items()[0].asDouble() == 500 &&
           frame->items()[1].asDouble() == 150;
  })) << json::write(desk.element("x.jotter", "card"));

  qv_hover(7, 8);
  desk.settle();
  EXPECT_EQ(desk.journal().back().event.location, (platform::Point{7, 8}));
}

}  // namespace
}  // namespace pallix
