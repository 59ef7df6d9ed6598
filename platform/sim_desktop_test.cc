// The simulated desktop's model through the platform interfaces: what
// accessibility answers, where input goes, and what the journal keeps.
#include "platform/sim_desktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>

#include "common/testing/bounded_wait.h"
#include "platform/testing/test_desktop.h"
#include "platform/text_recognition.h"

namespace pallix::platform {
namespace {

constexpr char kScene[] = R"({
  "screens": [{"frame": [0, 0, 1000, 800], "visible": [0, 25, 1000, 775], "scale": 1}],
  "apps": [
    {"name": "Jotter", "bundle": "x.jotter", "pid": 501,
     "windows": [{"number": 1, "title": "Note", "frame": [100, 100, 400, 300], "children": [
       {"id": "field", "role": "AXTextField", "value": "ab", "frame": [120, 140, 180, 24],
        "settable": ["AXValue", "AXFocused"], "focused": true, "actions": ["AXConfirm"],
        "on": {"AXConfirm": [{"do": "set", "target": "status", "text": "confirmed"}]}},
       {"id": "status", "role": "AXStaticText", "value": "idle", "frame": [120, 180, 180, 20]},
       {"id": "go", "role": "AXButton", "title": "Go", "frame": [120, 220, 80, 28], "actions": ["AXPress"],
        "on": {"AXPress": [{"do": "set", "target": "status", "text": "pressed"},
                           {"do": "append", "target": "status", "text": " later", "after": 0.05}]}},
       {"id": "broken", "role": "AXButton", "title": "Broken", "frame": [220, 220, 80, 28],
        "actions": ["AXPress"], "errors": {"AXPress": -25204, "AXTitle": -25200}},
       {"id": "off", "role": "AXButton", "title": "Off", "enabled": false, "frame": [320, 220, 60, 28],
        "actions": ["AXPress"]},
       {"id": "close", "role": "AXButton", "title": "Close", "frame": [120, 260, 80, 28],
        "actions": ["AXPress"], "on": {"AXPress": [{"do": "hide", "window": 1}]}},
       {"id": "list", "role": "AXScrollArea", "frame": [320, 140, 160, 60],
        "scroll": {"content": [160, 200]}, "children": [
          {"id": "row0", "role": "AXStaticText", "value": "zero", "frame": [320, 140, 160, 20]},
          {"id": "row5", "role": "AXStaticText", "value": "five", "frame": [320, 240, 160, 20]}]}]}],
     "menus": [{"title": "File", "id": "file", "items": [
       {"title": "Save", "id": "save", "key": "s",
        "on": {"AXPress": [{"do": "set", "target": "status", "text": "saved"}]}},
       {"title": ""},
       {"title": "More", "id": "more", "items": [{"title": "Grey", "id": "grey", "enabled": false}]}]}],
     "script": {"rules": [{"match": "count", "result": "2", "delay": 0.5},
                          {"match": "bogus", "error": {"number": -1708, "message": "no"}}]}},
    {"name": "Other", "bundle": "x.other", "pid": 502, "errors": {"AXWindows": -25204},
     "windows": [{"number": 2, "title": "Back", "frame": [50, 50, 600, 500], "children": [
                   {"id": "tile", "role": "AXImage", "frame": [60, 300, 30, 30], "draggable": true}]},
                 {"number": 4, "title": "Small", "frame": [700, 50, 100, 100], "minimised": true}]},
    {"name": "Sleepy", "bundle": "x.sleepy", "pid": 503, "asleep": true,
     "windows": [{"number": 3, "frame": [600, 400, 300, 200], "children": [
       {"id": "hidden", "role": "AXButton", "title": "Hidden", "frame": [610, 450, 80, 24]}]}]}],
  "active": 501, "pasteboard": "Z", "person": {"banner": null}})";

class Desk : public ::testing::Test {
 protected:
  TestDesktop desk_{kScene};

  AXElement el(const std::string& bundle, const std::string& key) {
    json::Value e = desk_.element(bundle, key);
    return {static_cast<int>(*e.findExact("pid")->asInt()), *e.findExact("element")->asInt()};
  }
  AXElement el(const std::string& key) { return el("x.jotter", key); }
  std::string value(const std::string& key) { return desk_.text("x.jotter", key, "value"); }

  static Event pointer(EventType t, Point p) {
    Event e;
    e.type = t;
    e.location = p;
    e.click_state = t == EventType::mouseMoved ? 0 : 1;
    return e;
  }
  static void click(Point p) {
    for (EventType t : {EventType::mouseMoved, EventType::leftMouseDown, EventType::leftMouseUp})
      events().post(pointer(t, p));
  }
  static void key(int pid, int code, std::u16string text = u"", uint64_t flags = 0) {
    for (EventType t : {EventType::keyDown, EventType::keyUp}) {
      Event e;
      e.type = t;
      e.key_code = code;
      e.text = text;
      e.flags = flags;
      events().postToPid(pid, e);
    }
  }
};

TEST_F(Desk, AccessibilityAnswersTheRealErrorNumbers) {
  struct Case {
    const char* what;
    std::function<AXError()> call;
    AXError want;
  };
  AXValue out;
  std::vector<std::string> names;
  Case cases[] = {
      {"a title", [&] { return accessibility().copyAttribute(el("go"), "AXTitle", out); },
       kAXErrorSuccess},
      {"an injected read error",
       [&] { return accessibility().copyAttribute(el("broken"), "AXTitle", out); },
       kAXErrorFailure},
      {"an injected action error",
       [&] { return accessibility().performAction(el("broken"), "AXPress"); },
       kAXErrorCannotComplete},
      {"an injected app error",
       [&] { return accessibility().copyAttribute(applicationElement(502), "AXWindows", out); },
       kAXErrorCannotComplete},
      {"an action not listed",
       [&] { return accessibility().performAction(el("status"), "AXPress"); },
       kAXErrorActionUnsupported},
      {"an unknown attribute",
       [&] { return accessibility().copyAttribute(el("go"), "AXNonsense", out); },
       kAXErrorAttributeUnsupported},
      {"no value", [&] { return accessibility().copyAttribute(el("go"), "AXValue", out); },
       kAXErrorNoValue},
      {"a set not allowed",
       [&] { return accessibility().setAttribute(el("status"), "AXValue", std::string("x")); },
       kAXErrorAttributeUnsupported},
      {"a value of the wrong kind",
       [&] {
         return accessibility().setAttribute(el("field"), "AXValue", Point{1, 2});
       },
       kAXErrorIllegalArgument},
      {"a disabled button", [&] { return accessibility().performAction(el("off"), "AXPress"); },
       kAXErrorCannotComplete},
      {"no such element",
       [&] {
         return accessibility().copyAttribute({501, 99999}, "AXRole", out);
       },
       kAXErrorInvalidUIElement},
      {"no such app",
       [&] { return accessibility().copyAttribute(applicationElement(999), "AXRole", out); },
       kAXErrorInvalidUIElement},
      {"action names", [&] { return accessibility().copyActionNames(el("go"), names); },
       kAXErrorSuccess},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  EXPECT_EQ(names, std::vector<std::string>{"AXPress"});

  ASSERT_FALSE(desk_->setPermission("accessibility", Permission::missing));
  EXPECT_EQ(accessibility().copyAttribute(el("go"), "AXTitle", out), kAXErrorAPIDisabled);
  EXPECT_EQ(accessibility().performAction(el("go"), "AXPress"), kAXErrorAPIDisabled);
  EXPECT_EQ(accessibility().setAttribute(el("field"), "AXValue", std::string("x")),
            kAXErrorAPIDisabled);
  EXPECT_EQ(value("field"), "ab");
}

// A batch read answers every attribute as a single read does, and the
// action names as copyActionNames does (none when they cannot be read).
TEST_F(Desk, ABatchReadAnswersAsSingleReadsDo) {
  const std::string_view attributes[] = {
      "AXRole", "AXTitle",   "AXWindows",          "AXChildren", "AXValue",
      "AXSize", "AXFocused", "AXPlaceholderValue", "AXNonsense", "AXPosition"};
  AXValue v;
  ASSERT_EQ(accessibility().copyAttribute(applicationElement(503), "AXWindows", v),
            kAXErrorSuccess);
  const AXElement asleep = std::get<AXElements>(v).at(0);
  struct Case {
    const char* what;
    AXElement element;
  } cases[] = {
      {"an app", applicationElement(501)},
      {"an app with an injected error", applicationElement(502)},
      {"an asleep app's window", asleep},
      {"a field", el("field")},
      {"a button with injected errors", el("broken")},
      {"a scrolled row", el("row5")},
      {"a menu item", el("save")},
      {"no such element", {501, 99999}},
      {"no such app", applicationElement(999)},
  };
  auto check = [&](const Case& c) {
    std::vector<AXAnswer> batch;
    std::vector<std::string> actions{"stale"};
    accessibility().copyAttributes(c.element, attributes, batch, &actions);
    ASSERT_EQ(batch.size(), std::size(attributes)) << c.what;
    for (size_t i = 0; i < batch.size(); ++i) {
      AXValue single;
      EXPECT_EQ(batch[i].error, accessibility().copyAttribute(c.element, attributes[i], single))
          << c.what << " " << attributes[i];
      EXPECT_TRUE(batch[i].value == single) << c.what << " " << attributes[i];
    }
    std::vector<std::string> names;
    if (accessibility().copyActionNames(c.element, names) != kAXErrorSuccess) names.clear();
    EXPECT_EQ(actions, names) << c.what;
  };
  for (const Case& c : cases) check(c);
  ASSERT_FALSE(desk_->setPermission("accessibility", Permission::missing));
  for (const Case& c : cases) check(c);
}

TEST_F(Desk, ReadsTheTreeAndActsInPlace) {
  AXValue v;
  ASSERT_EQ(accessibility().copyAttribute(applicationElement(501), "AXFocusedWindow", v),
            kAXErrorSuccess);
  AXElement window = std::get<AXElement>(v);
  ASSERT_EQ(accessibility().copyAttribute(window, "AXTitle", v), kAXErrorSuccess);
  EXPECT_EQ(std::get<std::string>(v), "Note");
  ASSERT_EQ(accessibility().copyAttribute(window, "AXPosition", v), kAXErrorSuccess);
  EXPECT_EQ(std::get<Point>(v), (Point{100, 100}));
  ASSERT_EQ(accessibility().copyAttribute(window, "AXChildren", v), kAXErrorSuccess);
  AXElements children = std::get<AXElements>(v);
  ASSERT_EQ(children.size(), 7u);
  EXPECT_EQ(children[2], el("go"));
  ASSERT_EQ(accessibility().copyAttribute(children[2], "AXParent", v), kAXErrorSuccess);
  EXPECT_EQ(std::get<AXElement>(v), window);
  ASSERT_EQ(accessibility().copyAttribute(applicationElement(501), "AXFocusedUIElement", v),
            kAXErrorSuccess);
  EXPECT_EQ(std::get<AXElement>(v), el("field"));

  EXPECT_EQ(accessibility().setAttribute(el("field"), "AXValue", std::string("typed")),
            kAXErrorSuccess);
  EXPECT_EQ(value("field"), "typed");
  EXPECT_EQ(accessibility().performAction(el("go"), "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(value("status"), "pressed");  // at once
  EXPECT_TRUE(
      desk_.waitFor([&] { return value("status") == "pressed later"; }));  // and after 0.05 s

  // A window's minimised state is its own; raising puts it first.
  ASSERT_EQ(accessibility().setAttribute(window, "AXMinimized", true), kAXErrorSuccess);
  ASSERT_EQ(accessibility().copyAttribute(window, "AXMinimized", v), kAXErrorSuccess);
  EXPECT_TRUE(std::get<bool>(v));
  EXPECT_EQ(accessibility().copyAttribute(applicationElement(501), "AXFocusedWindow", v),
            kAXErrorNoValue);
}

TEST_F(Desk, AnElementVanishesWhenItsWindowIsHiddenOrItsAppRestarts) {
  AXValue v;
  AXElement field = el("field");
  ASSERT_EQ(accessibility().copyAttribute(field, "AXValue", v), kAXErrorSuccess);
  ASSERT_EQ(accessibility().performAction(el("close"), "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(accessibility().copyAttribute(field, "AXValue", v), kAXErrorInvalidUIElement);
  ASSERT_EQ(accessibility().copyAttribute(applicationElement(501), "AXWindows", v),
            kAXErrorSuccess);
  EXPECT_TRUE(std::get<AXElements>(v).empty());

  AXElement hidden = el("x.sleepy", "hidden");
  Result<int> pid = desk_->restart("x.sleepy");
  ASSERT_TRUE(pid.ok());
  EXPECT_EQ(accessibility().copyAttribute(hidden, "AXRole", v), kAXErrorInvalidUIElement);
  EXPECT_EQ(el("x.sleepy", "hidden").pid, *pid);
}

TEST_F(Desk, AnAsleepAppShowsItsTreeOnceWoken) {
  AXValue v;
  ASSERT_EQ(accessibility().copyAttribute(applicationElement(503), "AXWindows", v),
            kAXErrorSuccess);
  AXElement window = std::get<AXElements>(v).at(0);
  ASSERT_EQ(accessibility().copyAttribute(window, "AXChildren", v), kAXErrorSuccess);
  EXPECT_TRUE(std::get<AXElements>(v).empty());
  ASSERT_EQ(accessibility().setAttribute(applicationElement(503), "AXManualAccessibility", true),
            kAXErrorSuccess);
  ASSERT_EQ(accessibility().copyAttribute(window, "AXChildren", v), kAXErrorSuccess);
  EXPECT_EQ(std::get<AXElements>(v).size(), 1u);
}

// A view that counts the clicks it takes.
// A control of the program's that paints its whole frame and counts the
// clicks let go on it.
struct Counter : View {
  using View::View;
  std::atomic<int> ups{0};
  std::atomic<bool> person{false};
  void draw(Canvas& c) override { c.fill(Path::rect(bounds()), Color::hex(0x336699)); }
  void mouseUp(const Event& e) override {
    ups++;
    person = !e.synthesized;
  }
};

// Adds a window of the program holding one Counter, its frame and the
// counter's in AppKit coordinates (the screen is 800 high), and shows it.
Counter* showCounter(const char* kind, int level, Rect frame, Rect counter, const char* id) {
  Counter* made = nullptr;
  mainQueue().runSync([&] {
    auto w = std::make_unique<Window>(kind, frame, level);
    auto content = std::make_unique<View>(Rect{0, 0, frame.w, frame.h});  // draws nothing itself
    auto v = std::make_unique<Counter>(counter);
    v->identifier = id;
    made = static_cast<Counter*>(content->addSubview(std::move(v)));
    w->setContentView(std::move(content));
    ownWindows().add(std::move(w))->orderFront();
  });
  return made;
}

TEST_F(Desk, AClickReachesTheTopmostThingUnderIt) {
  Point go{160, 234};
  click(go);
  desk_.settle();
  EXPECT_EQ(value("status"), "pressed");
  std::vector<JournalEntry> j = desk_.journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_TRUE(j[2].event.synthesized);
  EXPECT_EQ(j[2].reached, "app");
  EXPECT_EQ(j[2].element, el("go").id);
  // Go's later effect lands before what follows sets the status again.
  for (int i = 0; i < 500 && value("status") != "pressed later"; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(value("status"), "pressed later");

  // The program's own window over the button takes the click...
  Counter* counter = nullptr;
  Window* own = nullptr;
  mainQueue().runSync([&] {
    auto w = std::make_unique<Window>("pill", Rect{100, 800 - 200 - 100, 300, 100}, 27);
    auto v = std::make_unique<Counter>(Rect{0, 0, 300, 100});
    v->identifier = "stop";
    counter = v.get();
    w->setContentView(std::move(v));
    own = ownWindows().add(std::move(w));
    own->orderFront();
  });
  ASSERT_TRUE(desk_->setPermission("accessibility", Permission::granted).ok());
  uint64_t last = desk_.journal().back().seq;
  ASSERT_FALSE(desk_->personSets("x.jotter", "status", std::string("idle")));
  click(go);
  desk_.settle();
  EXPECT_EQ(counter->ups, 1);
  EXPECT_FALSE(counter->person);
  EXPECT_EQ(value("status"), "idle");
  j = desk_.journal(last);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[2].reached, "own");
  EXPECT_EQ(j[2].kind, "pill");
  EXPECT_EQ(j[2].view, "stop");

  // ...and the person's press of it is a click marked as theirs...
  json::Value r = desk_.ask(R"({"do": "press", "window": "pill", "control": "stop"})");
  ASSERT_TRUE(r.findExact("ok")->asBool()) << json::write(r);
  desk_.settle();
  EXPECT_EQ(counter->ups, 2);
  EXPECT_TRUE(counter->person);
  r = desk_.ask(R"({"do": "press", "window": "pill", "control": "go"})");
  EXPECT_EQ(r.findExact("error")->asString(), "the pill has no control \"go\"");
  r = desk_.ask(R"({"do": "press", "window": "banner", "control": "allow"})");
  EXPECT_EQ(r.findExact("error")->asString(), "no banner is on screen");

  // ...unless it ignores the mouse: then the click goes through.
  mainQueue().runSync([&] {
    own->ignoresMouseEvents = true;
    own->setNeedsDisplay();
  });
  click(go);
  desk_.settle();
  EXPECT_EQ(counter->ups, 2);
  EXPECT_EQ(value("status"), "pressed");
}

TEST_F(Desk, ClicksPassWhereAWindowOfTheProgramDrawsNothing) {
  // A banner over Jotter's Go button (x 120..200, y 220..248) that draws
  // only its card (x 250..390, y 210..290); a pill below it whose Stop lies
  // in the banner's clear margin, and another whose Stop lies under the card.
  Counter* card = showCounter("banner", 28, {100, 500, 300, 100}, {150, 10, 140, 80}, "card");
  Counter* clear = showCounter("pill", 27, {20, 550, 120, 40}, {90, 5, 30, 30}, "stop");
  Counter* under = showCounter("access", 27, {260, 520, 200, 40}, {10, 5, 40, 30}, "stop");
  desk_.settle();

  click({160, 234});  // in the banner's margin, on Go
  click({300, 250});  // on the card
  desk_.settle();
  EXPECT_EQ(value("status"), "pressed");
  EXPECT_EQ(card->ups, 1);

  json::Value r = desk_.ask(R"({"do": "press", "window": "pill", "control": "stop"})");
  EXPECT_TRUE(r.findExact("ok")->asBool()) << json::write(r);
  r = desk_.ask(R"({"do": "press", "window": "access", "control": "stop"})");
  EXPECT_FALSE(r.findExact("ok")->asBool());
  EXPECT_EQ(
      r.findExact("error")->asString(),
      "the click at (290, 260) meant for \"stop\" on the access reached \"card\" on the banner");
  desk_.settle();
  EXPECT_EQ(clear->ups, 1);
  EXPECT_EQ(under->ups, 0);
  EXPECT_EQ(card->ups, 2);

  // A press that reaches the app below is not taken for the control either.
  mainQueue().runSync([&] {
    for (Window* w : ownWindows().all())
      if (w->kind() == "pill") w->setAlpha(0);  // faded out: clear
  });
  desk_.settle();
  r = desk_.ask(R"({"do": "press", "window": "pill", "control": "stop"})");
  EXPECT_EQ(r.findExact("error")->asString(),
            "the click at (125, 230) meant for \"stop\" on the pill reached Jotter's window 1");

  // An opaque window takes the pointer across its whole frame.
  mainQueue().runSync([&] {
    for (Window* w : ownWindows().all())
      if (w->kind() == "banner") w->opaque = true, w->setNeedsDisplay();
  });
  ASSERT_FALSE(desk_->personSets("x.jotter", "status", std::string("idle")));
  click({160, 234});
  desk_.settle();
  EXPECT_EQ(value("status"), "idle");
  EXPECT_EQ(card->ups, 2);  // the margin is not the card
}

TEST_F(Desk, ClickingABackWindowRaisesItAndActivatesItsApp) {
  std::vector<WindowInfo> before = windowServer().windowList(kWindowListOnScreenOnly);
  ASSERT_GE(before.size(), 2u);
  EXPECT_EQ(before[0].number, 1);
  click({60, 60});  // only window 2 lies there
  std::vector<WindowInfo> after = windowServer().windowList(kWindowListOnScreenOnly);
  EXPECT_EQ(after[0].number, 2);
  EXPECT_EQ(desk_->activePid(), 502);
  for (const WindowInfo& w : after) EXPECT_NE(w.number, 4);  // minimised
  bool listed = false;
  for (const WindowInfo& w : windowServer().windowList(0)) listed = listed || w.number == 4;
  EXPECT_TRUE(listed);
  EXPECT_EQ(windowServer().pointerLocation(), (Point{60, 60}));
}

TEST_F(Desk, ALeftDragMovesAWindowByItsTitleBar) {
  Event down = pointer(EventType::leftMouseDown, {300, 110});  // the title bar of window 1
  events().post(pointer(EventType::mouseMoved, {300, 110}));
  events().post(down);
  for (int k = 1; k <= 4; k++)
    events().post(pointer(EventType::leftMouseDragged, {300.0 + 10 * k, 110.0 + 5 * k}));
  events().post(pointer(EventType::leftMouseUp, {340, 130}));
  AXValue v;
  ASSERT_EQ(accessibility().copyAttribute(el("field"), "AXPosition", v), kAXErrorSuccess);
  EXPECT_EQ(std::get<Point>(v), (Point{160, 160}));  // its elements came along
  EXPECT_EQ(windowServer().windowList(kWindowListOnScreenOnly)[0].bounds,
            (Rect{140, 120, 400, 300}));

  // An element the scene marks draggable moves with the pointer (here into
  // the space of the window above it: the drag keeps what it started on).
  events().post(pointer(EventType::leftMouseDown, {75, 315}));
  for (int k = 1; k <= 3; k++)
    events().post(pointer(EventType::leftMouseDragged, {75.0 + 20 * k, 315.0 + 10 * k}));
  events().post(pointer(EventType::leftMouseUp, {135, 345}));
  EXPECT_EQ(json::write(*desk_.element("x.other", "tile").findExact("frame")), "[120,330,30,30]");
}

// The person answers each new window of the kind the scene names, with a
// real click on the named control, and leaves windows of other kinds alone.
TEST(Person, AnswersTheSceneKindOfWindowWithARealClick) {
  struct Button : View {
    using View::View;
    std::promise<bool> pressed;  // by the person, not synthesised
    void draw(Canvas& c) override { c.fill(Path::rect(bounds()), Color::hex(0x1160CE)); }
    void mouseUp(const Event& e) override { pressed.set_value(!e.synthesized); }
  };
  auto show = [](const std::string& kind, const std::string& control, Rect frame) {
    Button* button = nullptr;
    mainQueue().runSync([&] {
      auto w = std::make_unique<Window>(kind, frame, 28);
      auto content = std::make_unique<View>(Rect{0, 0, frame.w, frame.h});
      auto b = std::make_unique<Button>(Rect{200, 10, 80, 28});
      b->identifier = control;
      button = static_cast<Button*>(content->addSubview(std::move(b)));
      w->setContentView(std::move(content));
      ownWindows().add(std::move(w))->orderFront();
    });
    return button;
  };
  struct Case {
    std::string answers, other, control;
  };
  for (const Case& c : {Case{"banner", "sheet", "allow"}, Case{"sheet", "banner", "ok"}}) {
    SCOPED_TRACE(c.answers);
    TestDesktop desk(R"({"screens": [{"frame": [0, 0, 800, 600], "scale": 1}], "person": {")" +
                     c.answers + R"(": ")" + c.control + R"(", "after": 0.01}})");
    // The other kind comes first, so a person who answered it would have
    // pressed it first.
    Button* ignored = show(c.other, c.control, {20, 20, 300, 120});
    Button* answered = show(c.answers, c.control, {400, 400, 300, 120});
    auto pressed = answered->pressed.get_future();
    ASSERT_EQ(pressed.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(pressed.get());
    desk.settle();
    std::vector<JournalEntry> j = desk.journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back().view, c.control);
    EXPECT_EQ(j.back().kind, c.answers);
    EXPECT_EQ(j.back().event.location,
              (Point{640, 600 - 410 - 14}));  // the centre, top-left points
    EXPECT_EQ(ignored->pressed.get_future().wait_for(std::chrono::seconds(0)),
              std::future_status::timeout);
  }
}

TEST_F(Desk, KeysGoToTheFocusedField) {
  key(501, 0, u"c");
  EXPECT_EQ(value("field"), "abc");
  key(501, kKeyDelete);
  EXPECT_EQ(value("field"), "ab");
  key(501, 0, u"\xD83D");  // a character beyond the first plane comes in two halves
  key(501, 0, u"\xDE00");
  EXPECT_EQ(value("field"), "ab\xF0\x9F\x98\x80");
  key(501, kKeyV, u"v", kFlagCommand);
  EXPECT_EQ(value("field"), "ab\xF0\x9F\x98\x80Z");
  key(501, kKeyReturn, u"\r");
  EXPECT_EQ(value("status"), "confirmed");
  key(501, 1, u"s", kFlagCommand);  // File > Save's key equivalent
  EXPECT_EQ(value("status"), "saved");
  key(501, kKeyTab, u"\t");  // the only other focusable element is none: focus stays
  json::Value state = desk_->state();
  EXPECT_EQ(state.findExact("apps")->items()[0].findExact("focused_id")->asString(), "field");

  // Without the permission synthesised keys are lost; the person's are not.
  ASSERT_FALSE(desk_->setPermission("accessibility", Permission::missing));
  key(501, 0, u"x");
  EXPECT_EQ(value("field"), "ab\xF0\x9F\x98\x80Z");
  EXPECT_TRUE(desk_.journal().back().dropped);
  Event e;
  e.type = EventType::keyDown;
  e.text = u"y";
  desk_->personEvent(e);
  EXPECT_EQ(value("field"), "ab\xF0\x9F\x98\x80Zy");
  EXPECT_FALSE(desk_.journal().back().event.synthesized);
}

// The person's keys by name: Tab and Shift-Tab go round the focusable
// elements both ways, Space presses a focused control and types into a
// focused field.
TEST(Keys, ThePersonsTabShiftTabAndSpaceGoWhereAKeyboardSendsThem) {
  TestDesktop desk(R"({"screens": [{"frame": [0, 0, 800, 600], "scale": 1}],
    "apps": [{"name": "Form", "bundle": "x.form", "pid": 601, "windows": [
      {"number": 1, "title": "Form", "frame": [50, 50, 500, 300], "children": [
        {"id": "name", "role": "AXTextField", "value": "", "frame": [60, 100, 200, 24],
         "settable": ["AXValue", "AXFocused"], "focused": true},
        {"id": "mail", "role": "AXTextField", "value": "", "frame": [60, 140, 200, 24],
         "settable": ["AXValue", "AXFocused"]},
        {"id": "send", "role": "AXButton", "title": "Send", "frame": [60, 180, 80, 28],
         "settable": ["AXFocused"], "actions": ["AXPress"],
         "on": {"AXPress": [{"do": "append", "target": "mail", "text": "sent"}]}}]}]}],
    "active": 601, "person": {"banner": null}})");
  auto focused = [&] {
    return desk->state().findExact("apps")->items()[0].findExact("focused_id")->asString();
  };
  struct Step {
    const char* request;
    const char* focus;  // afterwards
  } steps[] = {
      {R"({"do": "key", "key": "tab"})", "mail"},
      {R"({"do": "key", "key": "tab", "shift": true})", "name"},
      {R"({"do": "key", "key": "tab", "shift": true})", "send"},  // round the back
      {R"({"do": "key", "key": "space"})", "send"},               // presses it
      {R"({"do": "key", "key": "tab", "shift": false})", "name"},
      {R"({"do": "key", "key": "space"})", "name"},  // types a space
  };
  for (const Step& s : steps) {
    json::Value reply = desk.ask(s.request);
    EXPECT_TRUE(reply.findExact("ok")->asBool()) << s.request << json::write(reply);
    EXPECT_EQ(focused(), s.focus) << s.request;
  }
  EXPECT_EQ(desk.text("x.form", "mail", "value"), "sent");
  EXPECT_EQ(desk.text("x.form", "name", "value"), " ");
  for (auto [bad, error] :
       {std::pair{R"({"do": "key", "key": "f1"})", "\"f1\" is not return, escape, tab or space"},
        std::pair{R"({"do": "key", "key": "tab", "shift": "yes"})",
                  "\"shift\" is true or false"}}) {
    json::Value reply = desk.ask(bad);
    EXPECT_FALSE(reply.findExact("ok")->asBool()) << bad;
    EXPECT_EQ(reply.findExact("error")->asString(), error) << bad;
  }
}

TEST_F(Desk, TheWheelScrollsTheAreaUnderThePointerWithinItsContent) {
  Event e = pointer(EventType::scrollWheel, {400, 170});
  e.wheel_vertical = -30;  // scrolls down
  events().post(e);
  json::Value row = desk_.element("x.jotter", "row0");
  EXPECT_EQ(json::write(*row.findExact("frame")), "[320,110,160,20]");
  e.wheel_vertical = -500;
  events().post(e);
  EXPECT_EQ(json::write(*desk_.element("x.jotter", "list").findExact("offset")), "[0,140]");
  e.wheel_vertical = 1000;
  events().post(e);
  EXPECT_EQ(json::write(*desk_.element("x.jotter", "list").findExact("offset")), "[0,0]");
}

TEST_F(Desk, MenusOpenRunTheirItemsAndClose) {
  auto openTitles = [&] {
    std::string out;
    json::Value state = desk_->state();
    for (const json::Value& m : state.findExact("menus")->items())
      out += m.findExact("title")->asString() + ";";
    return out;
  };
  AXValue v;
  ASSERT_EQ(accessibility().copyAttribute(applicationElement(501), "AXMenuBar", v),
            kAXErrorSuccess);
  ASSERT_EQ(accessibility().copyAttribute(std::get<AXElement>(v), "AXChildren", v),
            kAXErrorSuccess);
  AXElements bar = std::get<AXElements>(v);
  ASSERT_EQ(bar.size(), 3u);  // Apple, Jotter, File
  ASSERT_EQ(accessibility().performAction(bar[2], "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(openTitles(), "File;");
  ASSERT_EQ(accessibility().performAction(el("save"), "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(value("status"), "saved");
  EXPECT_EQ(openTitles(), "");

  // A click on the bar item opens it; the submenu opens from its item; the
  // greyed-out item refuses; Escape closes everything.
  ASSERT_EQ(accessibility().copyAttribute(bar[2], "AXPosition", v), kAXErrorSuccess);
  click({std::get<Point>(v).x + 5, 10});
  EXPECT_EQ(openTitles(), "File;");
  ASSERT_EQ(accessibility().copyAttribute(el("more"), "AXParent", v), kAXErrorSuccess);
  ASSERT_EQ(accessibility().performAction(std::get<AXElement>(v), "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(openTitles(), "File;More;");
  EXPECT_EQ(accessibility().performAction(el("grey"), "AXPress"), kAXErrorCannotComplete);
  key(501, kKeyEscape);
  EXPECT_EQ(openTitles(), "");
}

TEST_F(Desk, TheControlChannelAnswersScriptsEventsAndSets) {
  json::Value r = desk_.ask(R"({"do": "script", "bundle": "x.jotter", "script": "count notes"})");
  EXPECT_EQ(
      json::write(r),
      R"({"app":"Jotter","consent":"granted","delay":0.5,"ok":true,"result":"2","scriptable":true})");
  r = desk_.ask(R"({"do": "script", "bundle": "x.jotter", "script": "bogus"})");
  EXPECT_EQ(json::write(*r.findExact("error")), R"({"message":"no","number":-1708})");
  r = desk_.ask(R"({"do": "script", "bundle": "x.other", "script": "count"})");
  EXPECT_FALSE(r.findExact("scriptable")->asBool());

  r = desk_.ask(R"({"do": "set", "bundle": "x.jotter", "id": "field", "value": "new"})");
  ASSERT_TRUE(r.findExact("ok")->asBool());
  EXPECT_EQ(value("field"), "new");
  r = desk_.ask(R"({"do": "click", "x": 160, "y": 234})");
  ASSERT_TRUE(r.findExact("ok")->asBool());
  EXPECT_EQ(value("status"), "pressed");
  r = desk_.ask(R"({"do": "events", "since": 1})");
  ASSERT_EQ(r.findExact("events")->size(), 2u);  // the down and up after the move
  const json::Value& up = r.findExact("events")->items()[1];
  EXPECT_EQ(up.findExact("name")->asString(), "leftMouseUp");
  EXPECT_FALSE(up.findExact("synthesized")->asBool());
  r = desk_.ask(R"({"do": "fly"})");
  EXPECT_FALSE(r.findExact("ok")->asBool());
}

}  // namespace
}  // namespace pallix::platform

namespace pallix::platform {
namespace {

TEST(Capture, TheControlChannelRendersTheCurrentStateOfAWindow) {
  TestDesktop desk(R"({
    "screens": [{"frame": [0, 0, 800, 600], "visible": [0, 25, 800, 575], "scale": 2}],
    "apps": [{"name": "Tally", "bundle": "x.tally", "pid": 601,
      "windows": [{"number": 7, "title": "Sheet", "frame": [100, 100, 320, 160], "children": [
        {"id": "total", "role": "AXStaticText", "value": "Total 42", "frame": [120, 150, 200, 24],
         "font_size": 16}]}]}],
    "active": 601, "person": {"banner": null}})");
  std::string shot = desk.stateDir() + "/shot.png";
  json::Value r = desk.ask(R"({"do": "capture", "window": 7, "path": ")" + shot + R"("})");
  ASSERT_TRUE(r.findExact("ok")->asBool()) << json::write(r);
  EXPECT_EQ(r.findExact("width")->asInt(), 640);  // pixels at the screen's scale
  ASSERT_FALSE(desk->personSets("x.tally", "total", std::string("Total 57")));
  ASSERT_TRUE(desk.ask(R"({"do": "capture", "window": 7, "path": ")" + shot + R"("})")
                  .findExact("ok")
                  ->asBool());
  Result<Image> image = loadImage(shot);
  ASSERT_TRUE(image.ok()) << image.error().message();
  auto lines = recognizeText(*image, 1);
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  std::string words;
  for (const TextObservation& o : *lines) words += o.candidates.at(0).text + "|";
  EXPECT_NE(words.find("Total 57"), std::string::npos) << words;  // the state now, not the scene

  r = desk.ask(R"({"do": "capture", "window": 99, "path": ")" + shot + R"("})");
  EXPECT_EQ(r.findExact("error")->asString(), "no window 99 is on screen");
  r = desk.ask(R"({"do": "capture", "rect": [700, 500, 400, 400], "path": ")" + shot + R"("})");
  ASSERT_TRUE(r.findExact("ok")->asBool()) << json::write(r);
  EXPECT_EQ(r.findExact("width")->asInt(), 200);  // cut at the screen's edge
}

TEST(Capture, TheExampleScenesWholeScreenReadsTheBoldAppNameAndTheFocusedField) {
  Result<Scene> scene = loadScene(PALLIX_SOURCE_DIR "/platform/scenes/example.json");
  ASSERT_TRUE(scene.ok()) << scene.error().message();
  TestDesktop desk(std::move(scene).value());
  const std::string shot = desk.stateDir() + "/shot.png";
  ASSERT_TRUE(
      desk.ask(R"({"do": "capture", "path": ")" + shot + R"("})").findExact("ok")->asBool());
  Result<Image> image = loadImage(shot);
  ASSERT_TRUE(image.ok()) << image.error().message();
  auto lines = recognizeText(*image, 1);
  ASSERT_TRUE(lines.ok()) << lines.error().message();
  std::vector<std::string> texts;
  std::string all;
  for (const TextObservation& o : *lines)
    texts.push_back(o.candidates.at(0).text), all += texts.back() + "|";
  for (const char* want : {"Jotter", "Groceries", "Note", "Sonel", "Save"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << want << " in " << all;
}

TEST(Capture, AWindowIsCapturedWholeWhereverItLiesAtItsScreensScale) {
  TestDesktop desk(R"({
    "screens": [{"frame": [0, 0, 800, 600], "visible": [0, 25, 800, 575], "scale": 2},
                {"frame": [800, 0, 640, 480], "visible": [800, 0, 640, 480], "scale": 1}],
    "apps": [{"name": "Tally", "bundle": "x.tally", "pid": 601, "windows": [
      {"number": 7, "title": "Left", "frame": [-100, 100, 300, 160], "drawn": [
        {"text": "Hidden 17", "frame": [-90, 150, 120, 24], "font_size": 16}]},
      {"number": 8, "title": "Right", "frame": [900, 100, 300, 160], "drawn": [
        {"text": "Total 42", "frame": [920, 150, 200, 24], "font_size": 16}]}]}],
    "active": 601, "person": {"banner": null}})");
  const std::string shot = desk.stateDir() + "/shot.png";
  auto words = [&](int window) {
    json::Value r = desk.ask(R"({"do": "capture", "window": )" + std::to_string(window) +
                             R"(, "path": ")" + shot + R"("})");
    EXPECT_TRUE(r.findExact("ok")->asBool()) << json::write(r);
    Result<Image> image = loadImage(shot);
    std::string all;
    if (!image.ok()) return std::make_pair(0, all);
    auto lines = recognizeText(*image, 1);
    for (const TextObservation& o : lines.ok() ? *lines : std::vector<TextObservation>{})
      all += o.candidates.at(0).text + "|";
    // Outside the rounded corners nothing is drawn: no wallpaper.
    EXPECT_EQ(image->rgba[3], 0) << window;
    return std::make_pair(image->width, all);
  };
  auto [left, left_words] = words(7);  // a third off the main screen, drawn whole
  EXPECT_EQ(left, 600);
  EXPECT_NE(left_words.find("Hidden 17"), std::string::npos) << left_words;
  auto [right, right_words] = words(8);  // on the second screen, one pixel per point
  EXPECT_EQ(right, 300);
  EXPECT_NE(right_words.find("Total 42"), std::string::npos) << right_words;
}

// The screens as the window server keeps them: the main screen at the
// origin holds the menu bar, a second lies above it (to the right) and a
// third to the left. A titled window is kept with its title bar on the
// visible area of the nearest screen, so what is drawn there is what a
// click reaches, and the pointer stays on points the screens hold.
constexpr char kScreens[] = R"({
  "screens": [{"frame": [0, 0, 1000, 800], "visible": [0, 25, 1000, 775], "scale": 1},
              {"frame": [600, -600, 800, 600], "scale": 1},
              {"frame": [-1280, 0, 1280, 700], "visible": [-1280, 0, 1280, 700], "scale": 1}],
  "apps": [{"name": "Jotter", "bundle": "x.jotter", "pid": 501, "windows": [
    {"number": 1, "title": "High", "frame": [100, -10, 400, 200], "children": [
      {"id": "top", "role": "AXButton", "title": "Top", "frame": [120, 0, 80, 20],
       "actions": ["AXPress"], "on": {"AXPress": [{"do": "set", "target": "top", "text": "hit"}]}}],
     "drawn": [{"text": "Note", "frame": [220, 0, 60, 20]}]},
    {"number": 2, "title": "Low", "frame": [620, 10, 200, 200]},
    {"number": 3, "title": "Below", "frame": [100, 300, 400, 200]},
    {"number": 4, "title": "Left", "frame": [-800, -10, 300, 200]},
    {"number": 5, "title": "Lost", "frame": [-1700, 100, 300, 200], "children": [
      {"id": "lost", "role": "AXButton", "title": "Lost", "frame": [-1690, 180, 80, 24],
       "actions": ["AXPress"], "on": {"AXPress": [{"do": "set", "target": "lost", "text": "hit"}]}}]},
    {"number": 6, "title": "Up", "frame": [800, -200, 500, 400]},
    {"number": 7, "title": "Far", "frame": [300, 1200, 200, 100]},
    {"number": 8, "title": "Narrow", "frame": [990, 300, 20, 100]}]}],
  "active": 501, "person": {"banner": null}})";

std::map<int, Rect> windowBounds() {
  std::map<int, Rect> out;
  for (const WindowInfo& w : windowServer().windowList(0)) out[w.number] = w.bounds;
  return out;
}

TEST(Screens, ATitleBarIsKeptOnTheVisibleAreaOfTheNearestScreen) {
  TestDesktop desk(kScreens);
  std::map<int, Rect> bounds = windowBounds();
  struct {
    int number;
    Rect kept;
  } cases[] = {
      {1, {100, 25, 400, 200}},     // into the menu bar: just below it
      {2, {620, 25, 200, 200}},     // nearer below the bar than up on the screen above
      {3, {100, 300, 400, 200}},    // on the main screen: left alone
      {4, {-800, 0, 300, 200}},     // onto its own screen, not the main one
      {5, {-1552, 100, 300, 200}},  // off every screen: 28 points of its bar onto the nearest
      {6, {800, -200, 500, 400}},   // its bar on the screen above: left alone
      {7, {300, 772, 200, 100}},    // below every screen: its bar onto the bottom of the main
      {8, {980, 300, 20, 100}},     // narrower than a grip: all of its bar onto the screen
  };
  for (const auto& c : cases) EXPECT_EQ(bounds[c.number], c.kept) << "window " << c.number;
  // Contents move with their windows.
  EXPECT_EQ(json::write(*desk.element("x.jotter", "top").findExact("frame")), "[120,35,80,20]");
  EXPECT_EQ(json::write(*desk.element("x.jotter", "lost").findExact("frame")), "[-1542,180,80,24]");
  std::optional<Picture> picture = desk.picture();
  ASSERT_TRUE(picture);
  std::map<int, Rect> drawn;
  for (const Picture::Window& w : picture->windows) drawn[w.number] = w.frame;
  EXPECT_EQ(drawn[1], bounds[1]);

  // A click where a button is drawn reaches it; one on the part of a
  // title bar brought onto a screen reaches that window.
  for (Point at : {Point{160, 45}, Point{-1270, 105}}) {
    for (EventType t : {EventType::leftMouseDown, EventType::leftMouseUp}) {
      Event e;
      e.type = t;
      e.location = at;
      e.click_state = 1;
      events().post(e);
    }
  }
  desk.settle();
  EXPECT_EQ(desk.text("x.jotter", "top", "value"), "hit");
  EXPECT_EQ(desk.journal().back().reached, "app");
  EXPECT_EQ(desk.journal().back().window, 5);
}

// A window follows the pointer that holds it by its title bar onto any
// screen, however small the steps, and is kept on the screens after every
// move: dragged or placed through accessibility.
TEST(Screens, AWindowMovesOntoAnyScreenAndStaysOnTheScreens) {
  TestDesktop desk(kScreens);
  auto drag = [](Point from, Point to, int steps) {
    auto post = [](EventType t, Point p) {
      Event e;
      e.type = t;
      e.location = p;
      e.click_state = 1;
      events().post(e);
    };
    post(EventType::leftMouseDown, from);
    for (int k = 1; k <= steps; k++)
      post(EventType::leftMouseDragged,
           {from.x + (to.x - from.x) * k / steps, from.y + (to.y - from.y) * k / steps});
    post(EventType::leftMouseUp, to);
  };
  // "Below", held 10 points into its title bar, 200 from its left edge.
  drag({300, 310}, {900, -300}, 24);  // up onto the screen above
  EXPECT_EQ(windowBounds()[3], (Rect{700, -310, 400, 200}));
  drag({900, -300}, {300, 210}, 200);  // back down in small steps, past the menu bar
  EXPECT_EQ(windowBounds()[3], (Rect{100, 200, 400, 200}));
  drag({300, 210}, {-300, 400}, 24);  // across onto the screen to the left
  EXPECT_EQ(windowBounds()[3], (Rect{-500, 390, 400, 200}));
  // Down off the screens: the pointer stops at the left screen's bottom
  // and the title bar stays on that screen.
  drag({-300, 400}, {-900, 2000}, 24);
  EXPECT_EQ(windowBounds()[3], (Rect{-1100, 672, 400, 200}));

  json::Value high = desk.element("x.jotter", "top");
  AXElement window{501, 0};
  {
    // The window element of "High": the button's parent.
    AXValue parent;
    ASSERT_EQ(accessibility().copyAttribute({501, *high.findExact("element")->asInt()}, "AXParent",
                                            parent),
              kAXErrorSuccess);
    window = std::get<AXElement>(parent);
  }
  struct {
    Point to;
    Rect kept;
  } moves[] = {
      {{900, -500}, {900, -500, 400, 200}},   // on the screen above
      {{-2000, -500}, {-1652, 0, 400, 200}},  // off every screen: onto the nearest
      {{100, 5}, {100, 25, 400, 200}},        // into the menu bar: below it
  };
  for (const auto& m : moves) {
    ASSERT_EQ(accessibility().setAttribute(window, "AXPosition", m.to), kAXErrorSuccess);
    EXPECT_EQ(windowBounds()[1], m.kept) << m.to.x << "," << m.to.y;
  }

  // The person drags it up onto the screen above through the control channel.
  json::Value reply = desk.ask(R"({"do": "drag", "from": [300, 35], "to": [1000, -400]})");
  EXPECT_TRUE(reply.findExact("ok")->asBool()) << json::write(reply);
  EXPECT_EQ(windowBounds()[1], (Rect{800, -410, 400, 200}));
  EXPECT_FALSE(desk.journal().back().event.synthesized);
  EXPECT_EQ(desk.ask(R"({"do": "drag", "from": [300, 35]})").findExact("error")->asString(),
            "a drag needs \"from\" and \"to\", each [x, y]");
}

TEST(Screens, ThePointerStaysOnPointsTheScreensHold) {
  TestDesktop desk(kScreens);
  struct {
    Point sent, lands;
  } cases[] = {
      {{10, 400}, {10, 400}},            // on a screen: as sent
      {{999.5, 799.5}, {999.5, 799.5}},  // within the main screen's last point
      {{1000, 400}, {999, 400}},         // its far edge belongs to no screen: the last point
      {{5000, 5000}, {999, 799}},        // far off: the main screen's last corner
      {{1500, -40}, {1399, -40}},        // past the screen above's right edge
      {{500, 900}, {500, 799}},          // below the main screen
      {{-100, 760}, {-100, 699}},        // the left screen's bottom is nearer than the main's edge
      {{-1600, 190}, {-1280, 190}},      // off to the left
      {{350, -300}, {600, -300}},        // above the main screen, left of the one above
  };
  for (const auto& c : cases) {
    for (EventType t : {EventType::mouseMoved, EventType::leftMouseDown, EventType::leftMouseUp}) {
      Event e;
      e.type = t;
      e.location = c.sent;
      e.click_state = t == EventType::mouseMoved ? 0 : 1;
      events().post(e);
    }
    EXPECT_EQ(windowServer().pointerLocation(), c.lands) << c.sent.x << "," << c.sent.y;
    EXPECT_EQ(desk.journal().back().event.location, c.lands) << c.sent.x << "," << c.sent.y;
  }
}

}  // namespace
}  // namespace pallix::platform
