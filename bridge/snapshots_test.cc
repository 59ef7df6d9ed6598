// Pictures of the program's windows as a person sees them: the banner in
// both appearances, under Increase Contrast, with requests waiting and for a
// run, the duration menu, both pills and the halo, each drawn over a plain
// desktop backdrop into build/snapshots/ (or PALLIX_SNAPSHOT_DIR; run by hand
// without ctest, the temporary folder's pallix-snapshots/) for people
// to look at. The checks here only make sure each picture shows something.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bridge/qv.h"
#include "bridge/test_loop.h"
#include "platform/canvas.h"
#include "platform/image.h"
#include "platform/views.h"

namespace {

using namespace pallix;
using namespace pallix::testing;
using namespace std::chrono_literals;

std::filesystem::path snapshotDir() {
  if (const char* d = std::getenv("PALLIX_SNAPSHOT_DIR"); d && *d) return d;
  const char* build = std::getenv("PALLIX_BUILD_DIR");
  if (build && *build) return std::filesystem::path(build) / "snapshots";
  return std::filesystem::temp_directory_path() / "pallix-snapshots";
}

// Draws the first visible window of the kind over a backdrop and writes the
// picture; returns how many pixels differ from the backdrop, or -1 when no
// such window is on screen.
int drawn(const char* kind, const std::string& name, bool dark) {
  int changed = -1;
  platform::mainQueue().runSync([&] {
    for (platform::Window* w : platform::ownWindows().all()) {
      if (w->kind() != kind || !w->visible()) continue;
      const platform::Rect f = w->frame();
      const double margin = 12;
      platform::Canvas canvas({f.w + 2 * margin, f.h + 2 * margin}, 2);
      const platform::Color backdrop = platform::Color::hex(dark ? 0x2B2F36 : 0xDDE3EA);
      canvas.fill(platform::Path::rect({0, 0, f.w + 2 * margin, f.h + 2 * margin}), backdrop);
      canvas.drawImage(w->render(2), {margin, margin, f.w, f.h});
      platform::Image img = canvas.image();
      changed = 0;
      for (size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
        if (std::abs(img.rgba[i] - backdrop.r * 255) > 8 ||
            std::abs(img.rgba[i + 2] - backdrop.b * 255) > 8)
          changed++;
      }
      std::filesystem::create_directories(snapshotDir());
      Error e = platform::writePng(img, (snapshotDir() / (name + ".png")).string());
      EXPECT_FALSE(e) << e.message();
      return;
    }
  });
  return changed;
}

// Writes the picture of a window of the kind and expects more than
// `more_than` pixels changed by it, trying again for a while: a busy machine
// (a sanitizer build among parallel tests) can take longer than the settle
// time to show a window.
void expectSnapshot(const char* kind, const std::string& name, bool dark, int more_than) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int changed = drawn(kind, name, dark);
  while (changed <= more_than && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    changed = drawn(kind, name, dark);
  }
  if (changed < 0) ADD_FAILURE() << "no " << kind << " on screen for " << name;
  EXPECT_GT(changed, more_than) << name;
}

// Waits until the appear animations and fades are over.
void settle() {
  std::this_thread::sleep_for(700ms);
}

TEST(Snapshots, BannerInEachLook) {
  struct Case {
    const char* name;
    const char* display;
    bool dark;
    int waiting;
    bool run;
  } cases[] = {
      {"banner-light", R"("dark": false)", false, 0, false},
      {"banner-dark", R"("dark": true)", true, 0, false},
      {"banner-contrast-light", R"("dark": false, "increase_contrast": true)", false, 0, false},
      {"banner-contrast-dark", R"("dark": true, "increase_contrast": true)", true, 0, false},
      {"banner-waiting-3", R"("dark": false)", false, 3, false},
      {"banner-run", R"("dark": true)", true, 0, true},
  };
  int ident = 900;
  for (const Case& c : cases) {
    std::string scene =
        std::string(R"({"person": {"banner": null}, "display": {"reduce_motion": true, )") +
        c.display + "}}";
    install(scene.c_str());
    if (c.run) {
      qv_banner_show(++ident, "nightly-report", "Let nightly-report use this Mac",
                     "In any app, for up to 1 hour", "any app", "", 1, 60, 0);
    } else {
      qv_banner_show(++ident, "Ovrin assistant", "Click \u201cSave\u201d in Jotter",
                     "At the toolbar\u2019s right end", "Jotter", "", 0, 60, c.waiting);
    }
    settle();
    expectSnapshot(platform::kWindowBanner, c.name, c.dark, 10000);
    qv_banner_hide(ident);
  }
}

TEST(Snapshots, MenuPillsAndHalo) {
  platform::SimDesktop* d =
      install(R"({"person": {"banner": null}, "display": {"reduce_motion": true}})");
  qv_banner_show(950, "Ovrin assistant", "Type into Jotter", "", "Jotter", "", 0, 60, 0);
  settle();
  platform::mainQueue().runSync([&] {});
  Result<json::Value> press =
      json::parse(R"({"do":"press","window":"banner","control":"chevron"})");
  d->handle(*press);
  settle();
  expectSnapshot(platform::kWindowMenu, "menu", false, 5000);
  expectSnapshot(platform::kWindowBanner, "banner-menu-open", false, 10000);
  qv_banner_hide(950);

  qv_overlay_pill("Ovrin is clicking \u201cSave\u201d in Jotter");
  qv_pill_set("Ovrin assistant can use Jotter \u00b7 9:59 left");
  qv_point(400, 300, 120, 40, "Save", 30);
  settle();
  expectSnapshot(platform::kWindowOperatingPill, "operating-pill", false, 5000);
  expectSnapshot(platform::kWindowAccessPill, "access-pill", false, 5000);
  expectSnapshot(platform::kWindowHalo, "halo", false, 2000);
  qv_point_clear();
  qv_overlay_pill("");
  qv_pill_set("");
}

}  // namespace
