// The program's windows as views: key routing, pointer tracking, fades and
// hit testing, on the desktop's main thread.
#include "platform/views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "common/testing/bounded_wait.h"
#include "platform/sim_desktop.h"
#include "platform/testing/test_desktop.h"

namespace pallix::platform {
namespace {

constexpr char kScene[] = R"({"screens": [{"frame": [0, 0, 800, 600], "scale": 1}],
  "person": {"banner": null}})";

// Notes what reaches it.
struct Probe : View {
  using View::View;
  std::string log;  // main thread
  void draw(Canvas& c) override { c.fill(Path::rect(bounds()), Color::hex(0x808080)); }
  std::string takes;  // a key equivalent it takes
  bool first = false;
  bool acceptsFirstResponder() const override { return first; }
  void keyDown(const Event& e) override {
    if (first && e.key_code == kKeyReturn) {
      log += "return;";
      return;
    }
    View::keyDown(e);
  }
  bool performKeyEquivalent(const Event& e) override {
    std::string t(e.text.begin(), e.text.end());
    if (takes.empty() || t != takes) return false;
    log += "equivalent " + t + ";";
    return true;
  }
  void mouseEntered(const Event&) override { log += "entered;"; }
  void mouseExited(const Event&) override { log += "exited;"; }
};

Event keyEvent(int code, const char16_t* text = u"") {
  Event e;
  e.type = EventType::keyDown;
  e.key_code = code;
  e.text = text;
  return e;
}

TEST(Views, KeysGoToEquivalentsThenTheFirstResponderThenTheWindow) {
  TestDesktop desk(kScene);
  Probe *root = nullptr, *button = nullptr;
  Window* w = nullptr;
  int cancels = 0;
  mainQueue().runSync([&] {
    auto made = std::make_unique<Window>("banner", Rect{100, 100, 300, 100}, 28);
    auto content = std::make_unique<Probe>(Rect{0, 0, 300, 100});
    root = content.get();
    auto b = std::make_unique<Probe>(Rect{200, 10, 80, 30});
    b->identifier = "allow";
    b->takes = "\r";
    b->first = true;
    button = static_cast<Probe*>(content->addSubview(std::move(b)));
    made->setContentView(std::move(content));
    made->onCancel = [&] { cancels++; };
    w = ownWindows().add(std::move(made));
    w->orderFront();
    w->makeKey();
  });
  auto key = [&](int code, const char16_t* text) {
    for (EventType t : {EventType::keyDown, EventType::keyUp}) {
      Event e = keyEvent(code, text);
      e.type = t;
      desk->personEvent(e);
    }
    desk.settle();
  };
  key(kKeyReturn, u"\r");    // the button's key equivalent takes it
  key(kKeyEscape, u"\x1b");  // nobody takes Escape: the window cancels
  mainQueue().runSync([&] {
    EXPECT_EQ(button->log, "equivalent \r;");
    EXPECT_EQ(cancels, 1);
    button->takes.clear();
    w->makeFirstResponder(button);
  });
  key(kKeyReturn, u"\r");  // now the first responder has it
  mainQueue().runSync([&] { EXPECT_EQ(button->log, "equivalent \r;return;"); });
  std::vector<JournalEntry> j = desk.journal();
  EXPECT_EQ(j.back().reached, "own");
  EXPECT_EQ(j.back().kind, "banner");

  // Ordered out, the window is no longer key: keys go to the active app
  // (none here) and are lost.
  mainQueue().runSync([&] { w->orderOut(); });
  key(kKeyEscape, u"\x1b");
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(desk.journal().back().reached, "lost");
  (void)root;
}

TEST(Views, ThePointerEntersAndLeavesViewsThatTrackIt) {
  TestDesktop desk(kScene);
  Probe* tracked = nullptr;
  mainQueue().runSync([&] {
    // Bottom-left origin: the window spans y 400..500 from the top.
    auto w = std::make_unique<Window>("pill", Rect{100, 100, 300, 100}, 27);
    auto content = std::make_unique<View>(Rect{0, 0, 300, 100});
    auto v = std::make_unique<Probe>(Rect{0, 0, 100, 100});
    v->tracksMouse = true;
    tracked = static_cast<Probe*>(content->addSubview(std::move(v)));
    w->setContentView(std::move(content));
    ownWindows().add(std::move(w))->orderFront();
  });
  auto move = [&](Point p) {
    Event e;
    e.type = EventType::mouseMoved;
    e.location = p;
    events().post(e);
    desk.settle();
  };
  move({150, 450});  // inside the tracked view
  move({160, 460});  // still inside: nothing new
  move({350, 450});  // in the window, outside the view
  move({150, 450});
  mainQueue().runSync([&] { EXPECT_EQ(tracked->log, "entered;exited;entered;"); });
}

TEST(Views, AFadeRunsOnTheMainQueueAndTellsWhenItEnds) {
  TestDesktop desk(kScene);
  std::promise<double> done;
  Window* w = nullptr;
  mainQueue().runSync([&] {
    auto made = std::make_unique<Window>("halo", Rect{0, 0, 10, 10}, 27);
    made->setContentView(std::make_unique<View>(Rect{0, 0, 10, 10}));
    w = ownWindows().add(std::move(made));
    w->orderFront();
    w->setAlpha(0);
    w->animateAlpha(1, 0.05, [&] { done.set_value(w->alpha()); });
  });
  auto ended = done.get_future();
  ASSERT_EQ(ended.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_EQ(ended.get(), 1.0);

  // A later fade takes over: the first one's completion never runs.
  std::atomic<int> firsts{0};
  std::promise<void> second;
  mainQueue().runSync([&] {
    w->animateAlpha(0, 10, [&] { firsts++; });
    w->animateAlpha(0.5, 0.02, [&] { second.set_value(); });
  });
  ASSERT_EQ(second.get_future().wait_for(kWaitLimit), std::future_status::ready);
  desk.settle();
  EXPECT_EQ(firsts, 0);
  mainQueue().runSync([&] { EXPECT_EQ(w->alpha(), 0.5); });
}

TEST(Views, HitTestingFindsTheDeepestVisibleView) {
  View root({0, 0, 200, 100});
  View* a = root.addSubview(std::make_unique<View>(Rect{10, 10, 100, 50}));
  View* b = a->addSubview(std::make_unique<View>(Rect{5, 5, 20, 20}));
  EXPECT_EQ(root.hitTest({20, 20}), b);  // (20,20) is (5,5) in a: inside b
  EXPECT_EQ(root.hitTest({60, 40}), a);
  EXPECT_EQ(root.hitTest({150, 90}), &root);
  EXPECT_EQ(root.hitTest({250, 90}), nullptr);
  b->setHidden(true);
  EXPECT_EQ(root.hitTest({20, 20}), a);
  EXPECT_EQ(b->frameInWindow(), (Rect{15, 15, 20, 20}));
}

}  // namespace
}  // namespace pallix::platform

namespace pallix::platform {
namespace {

// A view that fills its bounds with one colour and may animate its alpha
// for ever.
struct Swatch : View {
  using View::View;
  void draw(Canvas& c) override { c.fill(Path::rect(bounds()), Color::hex(0x1160CE)); }
};

// Waits (at most 10 s) for a file to appear.
bool appears(const std::string& path) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(path);
}

TEST(Views, SnapshotsOfVisibleWindowsGoToTheNamedFolder) {
  TestDesktop desk(kScene);
  std::string folder = desk.stateDir() + "/snaps";
  ::setenv("OVRIN_PALLIX_SNAPSHOTS", folder.c_str(), 1);
  Window* w = nullptr;
  Window* pulsing = nullptr;
  mainQueue().runSync([&] {
    auto made = std::make_unique<Window>("banner", Rect{0, 0, 40, 20}, 28);
    auto content = std::make_unique<View>(Rect{0, 0, 40, 20});
    content->addSubview(std::make_unique<Swatch>(Rect{0, 0, 10, 20}));  // the left quarter
    made->setContentView(std::move(content));
    w = ownWindows().add(std::move(made));  // hidden: no snapshot
  });
  desk.settle();
  EXPECT_FALSE(std::filesystem::exists(folder + "/banner-0.png"));
  mainQueue().runSync([&] {
    w->orderFront();
    w->setAlpha(0.5);  // two changes in one turn: one snapshot
  });
  ASSERT_TRUE(appears(folder + "/banner-0.png"));
  mainQueue().runSync([&] { w->setFrame({0, 0, 50, 20}); });
  ASSERT_TRUE(appears(folder + "/banner-1.png"));
  Result<Image> first = loadImage(folder + "/banner-0.png");
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_EQ(first->width, 40);  // the scene's scale is 1
  // The swatch's colour on the left, nothing on the right; the window's
  // own alpha is the compositor's, not the picture's.
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &first->rgba[(static_cast<size_t>(y) * first->width + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(5, 10), (std::vector<int>{0x11, 0x60, 0xCE, 255}));
  EXPECT_EQ(pixel(30, 10)[3], 0);

  // A window whose drawing animates is taken again while it does, with
  // nothing else changing.
  mainQueue().runSync([&] {
    auto made = std::make_unique<Window>("halo", Rect{0, 0, 20, 20}, 27);
    auto v = std::make_unique<Swatch>(Rect{0, 0, 20, 20});
    Animation pulse;
    pulse.from = 0.2;
    pulse.to = 1;
    pulse.start = std::chrono::steady_clock::now();
    pulse.duration = 0.5;
    pulse.autoreverses = pulse.forever = true;
    v->addAnimation(kAnimateAlpha, pulse);
    made->setContentView(std::move(v));
    pulsing = ownWindows().add(std::move(made));
    pulsing->orderFront();
  });
  EXPECT_TRUE(appears(folder + "/halo-2.png"));
  mainQueue().runSync([&] { ownWindows().close(pulsing); });
  ::unsetenv("OVRIN_PALLIX_SNAPSHOTS");
  EXPECT_FALSE(std::filesystem::exists(folder + "/banner-2.png"));
}

}  // namespace
}  // namespace pallix::platform
