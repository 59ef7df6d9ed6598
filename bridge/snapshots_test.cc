// Pictures of the program's windows as a person sees them: the banner in
// both appearances, under Increase Contrast, with requests waiting and for a
// run, the banner with its duration menu open, both pills and the halo,
// each drawn over a plain desktop backdrop into build/snapshots/ (or
// PALLIX_SNAPSHOT_DIR; run by hand without ctest, the temporary folder's
// pallix-snapshots/) for people to look at; docs/ holds copies of some.
// Each picture is checked where a wrong drawing would show: colours sampled
// at the places the controls say they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bridge/colors.h"
#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "bridge/testing/test_loop.h"
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/views.h"

namespace {

using namespace pallix;
using namespace pallix::testing;
using namespace std::chrono_literals;
using platform::Point;
using platform::Rect;

std::filesystem::path snapshotDir() {
  if (const char* d = std::getenv("PALLIX_SNAPSHOT_DIR"); d && *d) return d;
  const char* build = std::getenv("PALLIX_BUILD_DIR");
  if (build && *build) return std::filesystem::path(build) / "snapshots";
  return std::filesystem::temp_directory_path() / "pallix-snapshots";
}

constexpr double kMargin = 12;
constexpr double kScale = 2;

// The visible windows of some kinds drawn over a backdrop, as they lie on
// the screen, and read back at screen points.
struct Snap {
  platform::Image image;
  Rect area;  // global top-left points the picture shows, margin included

  bool empty() const { return image.empty(); }
  bridge::Color at(Point p) const {
    const int x = static_cast<int>((p.x - area.x) * kScale);
    const int y = static_cast<int>((p.y - area.y) * kScale);
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
      ADD_FAILURE() << "(" << p.x << ", " << p.y << ") lies outside the picture";
      return {};
    }
    const uint8_t* px = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    return {px[0] / 255.0, px[1] / 255.0, px[2] / 255.0, px[3] / 255.0};
  }
};

// Waits (at most 10 s: a busy machine can be slow to show a window) until a
// window of each kind is visible and none of them animates any more.
void waitStill(const std::vector<std::string>& kinds) {
  for (int i = 0; i < 500; i++) {
    bool still = true;
    platform::mainQueue().runSync([&] {
      const auto now = std::chrono::steady_clock::now();
      for (const std::string& kind : kinds) {
        bool shown = false;
        for (platform::Window* w : platform::ownWindows().all())
          if (w->kind() == kind && w->visible())
            shown = true, still = still && !w->animatingAt(now);
        still = still && shown;
      }
    });
    if (still) return;
    std::this_thread::sleep_for(20ms);
  }
}

Snap take(const std::vector<std::string>& kinds, const std::string& name, bool dark) {
  waitStill(kinds);
  Snap snap;
  platform::mainQueue().runSync([&] {
    const double screenH = platform::desktop().screens().front().frame.h;
    std::vector<platform::Window*> shown;
    for (const std::string& kind : kinds)
      for (platform::Window* w : platform::ownWindows().all())
        if (w->kind() == kind && w->visible()) shown.push_back(w);
    if (shown.empty()) return;
    Rect u = platform::flip(shown.front()->frame(), screenH);
    for (platform::Window* w : shown) {
      Rect f = platform::flip(w->frame(), screenH);
      const double x2 = std::max(u.maxX(), f.maxX()), y2 = std::max(u.maxY(), f.maxY());
      u.x = std::min(u.x, f.x), u.y = std::min(u.y, f.y);
      u.w = x2 - u.x, u.h = y2 - u.y;
    }
    snap.area = {u.x - kMargin, u.y - kMargin, u.w + 2 * kMargin, u.h + 2 * kMargin};
    platform::Canvas canvas({snap.area.w, snap.area.h}, kScale);
    canvas.fill(platform::Path::rect({0, 0, snap.area.w, snap.area.h}),
                platform::Color::hex(dark ? 0x2B2F36 : 0xDDE3EA));
    for (platform::Window* w : shown) {  // back to front: the menu lies above the banner
      Rect f = platform::flip(w->frame(), screenH);
      canvas.drawImage(w->render(kScale),
                       {f.x - snap.area.x, snap.area.maxY() - f.maxY(), f.w, f.h});
    }
    snap.image = canvas.image();
  });
  if (snap.empty()) return snap;
  std::filesystem::create_directories(snapshotDir());
  Error e = platform::writePng(snap.image, (snapshotDir() / (name + ".png")).string());
  EXPECT_FALSE(e) << e.message();
  return snap;
}

// A control's frame (global top-left points) on the first visible window of
// the kind; empty when there is none.
Rect control(platform::SceneDesktop& d, const std::string& kind, const std::string& id) {
  const json::Value state = d.state();
  for (const json::Value& w : state.findExact("windows")->items()) {
    if (w.findExact("kind")->asString() != kind || !w.findExact("visible")->asBool()) continue;
    for (const json::Value& c : w.findExact("controls")->items()) {
      if (c.findExact("id")->asString() != id) continue;
      const auto& f = c.findExact("frame")->items();
      return {f[0].asDouble(), f[1].asDouble(), f[2].asDouble(), f[3].asDouble()};
    }
  }
  return {};
}

bool shows(platform::SceneDesktop& d, const std::string& kind, const std::string& text) {
  const json::Value state = d.state();
  for (const json::Value& w : state.findExact("windows")->items()) {
    if (w.findExact("kind")->asString() != kind || !w.findExact("visible")->asBool()) continue;
    for (const json::Value& t : w.findExact("texts")->items())
      if (t.asString() == text) return true;
  }
  return false;
}

void expectNear(bridge::Color got, bridge::Color want, double levels, const std::string& what) {
  EXPECT_NEAR(got.r * 255, want.r * 255, levels) << what;
  EXPECT_NEAR(got.g * 255, want.g * 255, levels) << what;
  EXPECT_NEAR(got.b * 255, want.b * 255, levels) << what;
}

// A desktop whose person never answers, without motion, in a look: the
// members of "display" given as text.
platform::SceneDesktop installLook(const char* display) {
  std::string scene =
      std::string(R"({"person": {"banner": null}, "display": {"reduce_motion": true, )") + display +
      "}}";
  return install(scene.c_str());
}

TEST(Snapshots, BannerInEachLook) {
  struct Case {
    const char* name;
    const char* display;
    bool dark, contrast;
    int waiting;
    bool run;
  } cases[] = {
      {"banner-light", R"("dark": false)", false, false, 0, false},
      {"banner-dark", R"("dark": true)", true, false, 0, false},
      {"banner-contrast-light", R"("dark": false, "increase_contrast": true)", false, true, 0,
       false},
      {"banner-contrast-dark", R"("dark": true, "increase_contrast": true)", true, true, 0, false},
      {"banner-waiting-3", R"("dark": false)", false, false, 3, false},
      {"banner-run", R"("dark": true)", true, false, 0, true},
  };
  int ident = 900;
  for (const Case& c : cases) {
    platform::SceneDesktop d = installLook(c.display);
    // What the service asks: a run of "nightly export" from the command
    // line, or a click for the assistant.
    if (c.run) {
      qv_banner_show(++ident, "A script", "Run automation \u201cnightly export\u201d",
                     "In any app, for up to 10 minutes", "any app", "", 1, 60, 0);
    } else {
      qv_banner_show(++ident, "Ovrin assistant", "Click \u201cSave\u201d in Jotter",
                     "At the toolbar\u2019s right end", "Jotter", "", 0, 60, c.waiting);
    }
    Snap snap = take({bridge::kWindowBanner}, c.name, c.dark);
    ASSERT_FALSE(snap.empty()) << c.name;
    const Rect card = control(d, "banner", "card"), allow = control(d, "banner", "allow"),
               deny = control(d, "banner", "deny");
    const bridge::Color surface = bridge::qv_surface(c.contrast).resolve(c.dark);
    expectNear(snap.at({allow.x + 3, allow.y + allow.h / 2}),
               bridge::qv_primary(c.contrast).resolve(c.dark), 3, std::string(c.name) + ": Allow");
    expectNear(snap.at({deny.x + 2, deny.y + 2}), surface, 6, std::string(c.name) + ": the card");
    // The outline along the card's bottom, and the countdown bar just inside it.
    expectNear(snap.at({card.x + card.w / 2, card.maxY() - 0.25}),
               bridge::qv_outline(c.contrast).resolve(c.dark), 3,
               std::string(c.name) + ": outline");
    expectNear(snap.at({card.x + card.w / 2, card.maxY() - 1.5}), bridge::qv_orb(0.5), 12,
               std::string(c.name) + ": bar");
    EXPECT_EQ(control(d, "banner", "chevron").empty(), c.run) << c.name;
    if (c.run) {
      EXPECT_TRUE(shows(d, "banner", "Run automation \u201cnightly export\u201d"));
    }
    if (c.waiting) {
      EXPECT_TRUE(shows(d, "banner", "Ovrin assistant · now · 3 more waiting"));
    }
    qv_banner_hide(ident);
  }
}

TEST(Snapshots, MenuPillsAndHalo) {
  platform::SceneDesktop d =
      install(R"({"person": {"banner": null}, "display": {"reduce_motion": true}})");
  qv_banner_show(950, "Ovrin assistant", "Type into Jotter", "", "Jotter", "", 0, 60, 0);
  waitStill({bridge::kWindowBanner});
  Result<json::Value> press =
      json::parse(R"({"do":"press","window":"banner","control":"chevron"})");
  EXPECT_TRUE(d.handle(*press).findExact("ok")->asBool());
  const bridge::Color surface = bridge::qv_surface(false).resolve(false);
  Snap menu = take({bridge::kWindowMenu}, "menu", false);
  Snap open = take({bridge::kWindowBanner, bridge::kWindowMenu}, "banner-menu-open", false);
  ASSERT_FALSE(menu.empty());
  ASSERT_FALSE(open.empty());
  // The menu hangs below the chevron, and shows in the banner's picture
  // where the banner itself draws nothing.
  const Rect chevron = control(d, "banner", "chevron"), once = control(d, "menu", "once"),
             sonel = control(d, "menu", "sonel");
  EXPECT_NEAR(once.y, chevron.maxY() + 2 + 5, 0.01);
  EXPECT_NEAR(once.maxX() + 5, chevron.maxX() + 4, 0.01);
  const Point below{sonel.x + sonel.w / 2, sonel.maxY() - 2};
  expectNear(open.at(below), surface, 6, "the open menu's last row");
  qv_banner_hide(950);

  qv_overlay_pill("Ovrin is clicking \u201cSave\u201d in Jotter");
  qv_pill_set("Ovrin assistant can use Jotter \u00b7 9:59 left");
  qv_point(400, 300, 120, 40, "Save", 30);
  for (const char* kind : {bridge::kWindowOperatingPill, bridge::kWindowAccessPill}) {
    Snap pill = take({kind}, kind == std::string("pill") ? "operating-pill" : "access-pill", false);
    ASSERT_FALSE(pill.empty()) << kind;
    const Rect stop = control(d, kind, "stop");
    const Rect card{pill.area.x + kMargin, pill.area.y + kMargin, pill.area.w - 2 * kMargin,
                    pill.area.h - 2 * kMargin};
    expectNear(pill.at({stop.x - 6, card.y + 3}), surface, 6, std::string(kind) + ": the card");
    EXPECT_NEAR(stop.maxX(), card.maxX() - (kind == std::string("pill") ? 8 : 4), 0.01) << kind;
  }
  // The halo: a ring around the padded rectangle, hollow inside, and the
  // label's capsule in the accent colour 8 points under it.
  Snap ring = take({bridge::kWindowHalo}, "halo", false);
  ASSERT_FALSE(ring.empty());
  expectNear(ring.at({460, 318}), platform::Color::hex(0xDDE3EA), 2, "inside the ring");
  EXPECT_GT(std::abs(ring.at({460, 295}).b - 0xEA / 255.0) +
                std::abs(ring.at({460, 295}).r - 0xDD / 255.0),
            0.1)
      << "the ring's top";
  expectNear(ring.at({438, 369}), bridge::qv_primary(false).resolve(false), 3, "the capsule");
  qv_point_clear();
  qv_overlay_pill("");
  qv_pill_set("");
}

json::Value ask(platform::SceneDesktop& d, const char* request) {
  Result<json::Value> r = json::parse(request);
  return d.handle(*r);
}

// The focus ring: around the key window's focused control, outside its
// shape, in the system's focus colour (see-through over the card, opaque
// under Increase Contrast); Tab moves it along the keyboard loop, and the
// open duration menu rings its focused row.
TEST(Snapshots, TheFocusRingFollowsTheKeyboardLoop) {
  struct Case {
    const char* name;
    const char* display;
    bool dark, contrast;
  } cases[] = {
      {"focus-light", R"("dark": false)", false, false},
      {"focus-dark", R"("dark": true)", true, false},
      {"focus-contrast-light", R"("dark": false, "increase_contrast": true)", false, true},
      {"focus-contrast-dark", R"("dark": true, "increase_contrast": true)", true, true},
  };
  int ident = 970;
  for (const Case& c : cases) {
    platform::SceneDesktop d = installLook(c.display);
    qv_banner_show(++ident, "Ovrin assistant", "Click \u201cSave\u201d in Jotter", "", "Jotter", "",
                   0, 60, 0);
    waitStill({bridge::kWindowBanner});
    const bridge::Color surface = bridge::qv_surface(c.contrast).resolve(c.dark);
    const bridge::Color focus = platform::keyboardFocusIndicatorColor(c.dark, c.contrast);
    const bridge::Color ringed = bridge::blend(surface, focus.withAlpha(1), focus.a);
    // 1.5 points above a control's top edge, halfway along it.
    auto above = [](Rect r) { return Point{r.x + r.w / 2, r.y - 1.5}; };
    const char* loop[] = {"allow", "chevron", "deny", "allow"};

    // Not yet key: no ring. The pointer on the card makes the banner key,
    // with the focus on Allow.
    Snap before = take({bridge::kWindowBanner}, std::string(c.name) + "-none", c.dark);
    ASSERT_FALSE(before.empty()) << c.name;
    expectNear(before.at(above(control(d, "banner", "allow"))), surface, 6,
               std::string(c.name) + ": no ring before the banner is key");
    ASSERT_TRUE(
        ask(d, R"({"do":"hover","window":"banner","control":"card"})").findExact("ok")->asBool());
    for (int step = 0; step < 4; step++) {
      if (step > 0) {
        ASSERT_TRUE(ask(d, R"({"do":"key","key":"tab"})").findExact("ok")->asBool());
      }
      const std::string at = std::string(c.name) + "-" + std::to_string(step) + "-" + loop[step];
      Snap snap = take({bridge::kWindowBanner}, at, c.dark);
      ASSERT_FALSE(snap.empty()) << at;
      for (const char* id : {"deny", "allow", "chevron"})
        expectNear(snap.at(above(control(d, "banner", id))),
                   id == std::string(loop[step]) ? ringed : surface, 8, at + ": above " + id);
    }
    if (c.dark || c.contrast) {
      qv_banner_hide(ident);
      continue;
    }
    // The menu takes the focus on its checked row; Tab moves it down.
    ASSERT_TRUE(ask(d, R"({"do":"press","window":"banner","control":"chevron"})")
                    .findExact("ok")
                    ->asBool());
    for (const char* row : {"once", "10m"}) {
      if (row == std::string("10m")) {
        ASSERT_TRUE(ask(d, R"({"do":"key","key":"tab"})").findExact("ok")->asBool());
      }
      const std::string at = std::string(c.name) + "-menu-" + row;
      Snap open = take({bridge::kWindowBanner, bridge::kWindowMenu}, at, c.dark);
      ASSERT_FALSE(open.empty()) << at;
      for (const char* id : {"once", "10m", "1h"}) {
        const Rect r = control(d, "menu", id);
        expectNear(open.at({r.x - 1.5, r.y + r.h / 2}), id == std::string(row) ? ringed : surface,
                   8, at + ": left of " + id);
      }
      // The banner is no longer key: its chevron shows no ring.
      expectNear(open.at(above(control(d, "banner", "chevron"))), surface, 6,
                 at + ": the banner's chevron");
    }
    qv_banner_hide(ident);
  }
}

}  // namespace
