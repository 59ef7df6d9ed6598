// The four overlays that tell the person what the assistant does: the
// screen-edge glow, the operating pill with Stop, the access pill with the
// live grants and Stop, and the pointer halo. Main thread only; the
// interface functions copy their texts and queue.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "bridge/drawing.h"
#include "bridge/overlay_layout.h"
#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "bridge/settings.h"
#include "platform/desktop.h"
#include "platform/main_queue.h"

namespace pallix::bridge {

namespace {

using platform::mainQueue;
using platform::ownWindows;
using platform::Path;
using platform::Weight;
using platform::Window;

// --- shared ----------------------------------------------------------------

// Fades a window in (ordered to the front first) or out (ordered out when
// the fade ends at 0).
void fade(Window* w, bool in, double seconds) {
  // A fade in orders the window front before raising alpha, so the rise is seen from wherever
  // alpha stood.
  if (in) {
    w->orderFront();
    w->animateAlpha(1, seconds);
    return;
  }
  // The completion orders out only if alpha is still 0, leaving a window that was raised again
  // meanwhile on screen.
  w->animateAlpha(0, seconds, [w] {
    if (w->alpha() == 0) w->orderOut();
  });
}

// Panels start at alpha 0 so the first fade in rises from invisible; `mouse` decides both click
// handling and shadow.
std::unique_ptr<OwnPanel> overlayWindow(const char* kind, Rect frame, int level, bool mouse) {
  auto w = std::make_unique<OwnPanel>(kind, frame, level);
  w->ignoresMouseEvents = !mouse;
  w->hasShadow = mouse;  // the pills have a window shadow, glow and halo none
  w->setAlpha(0);
  return w;
}

// An opacity that pulses for ever between two values, eased in and out,
// reversing: worked out at each picture's instant.
platform::Animation pulse(double from, double to, double seconds) {
  platform::Animation a;
  a.from = from;
  a.to = to;
  // Each pulse's phase counts from the moment it is made, so pictures of one instant agree however
  // late they are drawn.
  a.start = platform::MainQueue::Clock::now();
  a.duration = seconds;
  a.curve = platform::Curve::easeInOut;
  a.autoreverses = true;
  a.forever = true;
  return a;
}

// A coloured line along a rounded rectangle, drawn through a conic
// gradient: the stroke itself and its blurred glow.
void glowLine(Canvas& canvas, Rect r, double radius, const platform::ConicGradient& paint,
              double blur) {
  Path line = Path::roundedRect(r, radius);
  canvas.strokeGlow(line, paint, 3, blur);
  canvas.stroke(line, paint, 3);
}

// --- the screen-edge glow --------------------------------------------------

// The key of the glow's colour drift: a phase from 0 to 5 through the
// rotated palettes.
constexpr char kDrift[] = "drift";

class GlowView : public View {
 public:
  explicit GlowView(Rect frame) : View(frame) {
    accessibility.hidden = true;
    setAlpha(0.55);
    // Under reduced motion no animation is added, so the view stays at the 0.55 set above.
    if (qv_calm()) return;  // a still gradient in the first palette order
    // The drift rises 0 → 5 over 24 seconds and repeats, one palette step every 4.8 seconds.
    platform::Animation drift;
    drift.to = 5;
    drift.start = platform::MainQueue::Clock::now();
    drift.duration = 24;
    drift.forever = true;
    addAnimation(kDrift, drift);
    addAnimation(platform::kAnimateAlpha, pulse(0.4, 0.7, 2.6));
  }
  void draw(Canvas& canvas) override {
    Rect b = bounds();
    // An inset of 1.5 keeps the 3-point stroke wholly inside the view's bounds.
    Rect r{1.5, 1.5, b.w - 3, b.h - 3};
    glowLine(canvas, r, 10, {colorsAt(canvas.moment()), b.centre(), -std::numbers::pi / 2}, 9);
  }

 private:
  // The palettes for starts 0, 1, 2, 3, 4 and 0 again, each blended into the
  // next on the way.
  std::vector<Color> colorsAt(platform::Moment at) const {
    // The fmod keeps the phase in [0, 5); a phase of 2.3 blends palettes 2 and 3 at 0.3.
    const double phase = std::fmod(presented(kDrift, 0, at), 5.0);
    const int from = static_cast<int>(phase);
    std::vector<Color> a = rotatedPalette(from), b = rotatedPalette(from + 1), mixed;
    for (size_t i = 0; i < a.size(); i++) mixed.push_back(blend(a[i], b[i], phase - from));
    return mixed;
  }
};

struct Glow {
  bool made = false;
  bool on = false;
  // There is one panel per screen, in the desktop's screen order.
  std::vector<PanelRef> windows;
};
Glow glow;

void frameShow(bool on) {
  // If the first panel has gone, for example because the desktop closed it, all state is reset so
  // the windows are built again below.
  if (glow.made && !glow.windows.empty() && !glow.windows.front()) glow = Glow{};
  if (!glow.made) {
    glow.made = true;
    // Each screen's frame is flipped with the primary's height into AppKit coordinates; level 26
    // keeps the glow under the level-27 pills and halo.
    const double primary = platform::desktop().screens().front().frame.h;
    for (const platform::Screen& s : platform::desktop().screens()) {
      Rect frame = platform::flip(s.frame, primary);
      auto w = overlayWindow(bridge::kWindowGlow, frame, 26, false);
      w->setContentView(std::make_unique<GlowView>(Rect{0, 0, frame.w, frame.h}));
      glow.windows.push_back(addPanel(std::move(w)));
    }
  }
  // Repeating the current state does nothing, so repeated calls do not restart a fade.
  if (on == glow.on) return;
  glow.on = on;
  for (const PanelRef& w : glow.windows) {
    if (!w) continue;
    w->ignoresMouseEvents = true;
    fade(w.get(), on, 0.35);
  }
}

// --- the operating pill ----------------------------------------------------

struct OperatingPill {
  PanelRef panel;
  QVCard* card = nullptr;
  Label* label = nullptr;
};
OperatingPill operating;

// The visible title is always "Stop"; `label` is only what accessibility reads.
std::unique_ptr<QVButton> stopButton(const char* label, void (*stop)()) {
  auto b = QVButton::make(ButtonKind::stop, "Stop", [stop](QVButton&) { stop(); });
  b->setFont({12, Weight::semibold});
  b->identifier = "stop";
  b->accessibility.label = label;
  return b;
}

void buildOperatingPill() {
  // The 380 × 36 frame is only the initial one; each show places it again via operatingPillFrame.
  auto w = overlayWindow(bridge::kWindowOperatingPill, {0, 0, 380, 36}, 27, true);
  auto card = std::make_unique<QVCard>(Rect{0, 0, 380, 36}, 18);
  card->accessibility.role = "AXGroup";
  card->addSubview(std::make_unique<RingView>(Rect{12, 9, 18, 18}))->accessibility.hidden = true;
  auto label = qvText("", labelColor, 1, 12.5, Weight::semibold);
  label->setFrame({38, 9, 260, 18});
  // This keeps a non-owning pointer to the label now owned by the card.
  operating.label = static_cast<Label*>(card->addSubview(std::move(label)));
  auto stop = stopButton("Stop computer use now", goPallixStop);
  stop->setFrame({318, 6, 54, 24});
  card->addSubview(std::move(stop));
  w->setContentView(std::move(card));
  operating.card = static_cast<QVCard*>(w->contentView());
  operating.panel = addPanel(std::move(w));
}

void operatingPill(const std::string& text) {
  if (!operating.panel) buildOperatingPill();
  Window* w = operating.panel.get();
  if (text.empty()) {
    // An empty text fades a visible pill out but leaves the panel built for reuse.
    if (w->visible()) fade(w, false, 0.35);
    return;
  }
  operating.label->setText(text);
  operating.card->accessibility.label = text;
  // The pill is placed again on every call, so it follows changes to the main screen's visible
  // frame.
  w->setFrame(operatingPillFrame(mainVisibleFrame()));
  if (w->visible() && w->alpha() == 1) return;  // an unchanged pill does not flicker
  // A pill caught mid-fade continues from its current alpha; a hidden one rises from 0.
  w->setAlpha(w->visible() ? w->alpha() : 0);
  fade(w, true, 0.35);
}

// --- the access pill -------------------------------------------------------

struct AccessPill {
  PanelRef panel;
  QVCard* card = nullptr;
  Label* label = nullptr;
  QVButton* stop = nullptr;
};
AccessPill access;

void buildAccessPill() {
  auto w = overlayWindow(bridge::kWindowAccessPill, {0, 0, 300, 32}, 27, true);
  auto card = std::make_unique<QVCard>(Rect{0, 0, 300, 32}, 16);
  card->accessibility.role = "AXGroup";
  card->addSubview(std::make_unique<RingView>(Rect{11, 9, 14, 14}))->accessibility.hidden = true;
  auto label = std::make_unique<Label>(std::vector<std::pair<std::string, platform::Font>>{},
                                       std::vector<Tint>{}, 1);
  label->truncation = platform::Truncation::middle;
  access.label = static_cast<Label*>(card->addSubview(std::move(label)));
  auto stop = stopButton("Stop: take computer access back now", goPillStop);
  // The Stop button keeps its made height pinned at 24 but is 6 points narrower than its made
  // width.
  stop->setFrame({0, 0, stop->frame().w - 6, 24});
  access.stop = static_cast<QVButton*>(card->addSubview(std::move(stop)));
  w->setContentView(std::move(card));
  access.card = static_cast<QVCard*>(w->contentView());
  access.panel = addPanel(std::move(w));
}

void accessPill(const std::string& text) {
  // A gone panel also invalidates the card, label and stop pointers, so the whole struct is
  // cleared before any rebuild.
  if (!access.panel) access = AccessPill{};
  if (text.empty()) {
    // A pill never built has nothing to hide.
    if (access.panel && access.panel->visible()) fade(access.panel.get(), false, 0.2);
    return;
  }
  if (!access.panel) buildAccessPill();
  // The countdown in monospaced digits keeps the pill's width while it ticks.
  PillText parts = splitPillText(text);
  // "cli: Jotter · 9m 59s" shows "cli: Jotter" in medium weight and " · 9m 59s" in regular weight
  // with the secondary colour.
  access.label->setParts(
      {{parts.head, {12, Weight::medium}}, {parts.tail, {12, Weight::regular, true}}},
      {labelColor, secondaryLabelColor});
  access.label->accessibility.value = text;
  // The label's natural width drives the layout; past 360 points the label is capped and middle
  // truncation cuts the text.
  AccessPillLayout at = accessPillLayout(access.label->fittingSize().w,
                                         {access.stop->frame().w, access.stop->frame().h});
  access.label->setFrame(at.label);
  access.stop->setFrame(at.stop);
  access.card->setFrame({0, 0, at.width, 32});
  access.card->accessibility.label = text;
  Window* w = access.panel.get();
  w->setFrame(accessPillFrame(mainVisibleFrame(), at.width));
  // An already visible pill is only redrawn and, if it was fading out, faded back in; it is not
  // announced again.
  if (w->visible()) {
    w->setNeedsDisplay();
    if (w->alpha() < 1) fade(w, true, 0.2);  // shown again while fading out
    return;
  }
  w->setAlpha(0);
  fade(w, true, 0.2);
  // The announcement happens only when the pill first appears, not on each tick of the countdown.
  ownWindows().announce(text, 50);
}

// --- the pointer halo ------------------------------------------------------

class HaloView : public View {
 public:
  HaloView(Rect frame, Rect ring) : View(frame), ring_(ring) {
    accessibility.hidden = true;
    if (!qv_calm()) addAnimation(platform::kAnimateAlpha, pulse(0.55, 1, 0.9));
  }
  void draw(Canvas& canvas) override {
    // The ring is inset by 3 points; its corner radius is half the shorter side, at most 12.
    Rect r{ring_.x + 3, ring_.y + 3, ring_.w - 6, ring_.h - 6};
    double radius = std::min(std::min(ring_.w, ring_.h) / 2, 12.0);
    glowLine(canvas, r, radius, {qv_gradient(), ring_.centre(), -std::numbers::pi / 2}, 4);
  }

 private:
  Rect ring_;
};

class Capsule : public View {
 public:
  explicit Capsule(Rect frame) : View(frame) {}
  void draw(Canvas& canvas) override {
    // The radius of 13 is half the layout's 26-point capsule height, which gives fully round ends.
    canvas.fill(Path::roundedRect(bounds(), 13), qv_primary().resolve(darkAppearance()));
  }
};

struct Halo {
  PanelRef window;
  // Each new halo or clear bumps this counter so that timers can tell whether their halo is still
  // current.
  uint64_t generation = 0;
};
Halo halo;

void clearHalo() {
  halo.generation++;  // an earlier halo's timers no longer act
  if (OwnPanel* gone = halo.window.get()) {
    gone->orderOut();
    ownWindows().close(gone);
  }
  halo.window = PanelRef();
}

std::vector<HaloScreen> haloScreens() {
  std::vector<HaloScreen> out;
  const auto screens = platform::desktop().screens();
  const double primary = screens.empty() ? 0 : screens.front().frame.h;
  for (const platform::Screen& s : screens)
    out.push_back({platform::flip(s.frame, primary), platform::flip(s.visible, primary)});
  return out;
}

void point(Rect target, const std::string& text, int seconds) {
  clearHalo();
  // This captures the generation after clearing, so it identifies this call's halo.
  const uint64_t mine = halo.generation;
  std::unique_ptr<Label> label;
  std::optional<double> labelWidth;
  // With empty text there is no label width, so haloLayout makes no capsule and the window is just
  // the padded rectangle.
  if (!text.empty()) {
    label = qvText(text, whiteTint, 1, 13, Weight::semibold);
    label->sizeToFit();
    labelWidth = label->frame().w;
  }
  HaloLayout at = haloLayout(target, haloScreens(), labelWidth);
  auto w = overlayWindow(bridge::kWindowHalo, at.window, 27, false);
  // The ring is moved into window-local coordinates: window {92, 708} and padded {92, 742} give a
  // ring at {0, 34}.
  const Rect ring{at.padded.x - at.window.x, at.padded.y - at.window.y, at.padded.w, at.padded.h};
  auto content = std::make_unique<View>(Rect{0, 0, at.window.w, at.window.h});
  content->accessibility.hidden = true;
  content->addSubview(std::make_unique<HaloView>(content->bounds(), ring));
  if (at.capsule) {
    Rect c{at.capsule->x - at.window.x, at.capsule->y - at.window.y, at.capsule->w, at.capsule->h};
    auto capsule = std::make_unique<Capsule>(c);
    // The label sits 11 points in from the left, half the 22 points of padding the layout added,
    // and is centred vertically.
    label->setFrame({11, (c.h - label->frame().h) / 2, label->frame().w, label->frame().h});
    capsule->addSubview(std::move(label));
    content->addSubview(std::move(capsule));
  }
  w->setContentView(std::move(content));
  halo.window = addPanel(std::move(w));
  halo.window->orderFront();
  halo.window->animateAlpha(1, 0.2);

  // The halo lasts at least one second; both the timer and the fade's end check the generation, so
  // a newer halo or a clear stops this one's teardown.
  mainQueue().after(std::chrono::seconds(std::max(seconds, 1)), [mine] {
    if (halo.generation != mine || !halo.window) return;
    halo.window->animateAlpha(0, 0.35, [mine] {
      if (halo.generation == mine) clearHalo();
    });
  });
}

}  // namespace

std::optional<Rect> accessPillFrame() {
  // The frame comes back only while the panel exists and is ordered in, which includes the middle
  // of a fade out.
  if (!access.panel || !access.panel->visible()) return std::nullopt;
  return access.panel->frame();
}

}  // namespace pallix::bridge

extern "C" {

void qv_frame_show(int on) {
  // Any non-zero `on` shows the glow.
  pallix::bridge::onMain([on] { pallix::bridge::frameShow(on != 0); });
}

void qv_overlay_pill(const char* text) {
  try {
    // A null text becomes "", which hides the pill; the catch keeps a failed string copy from
    // crossing the C boundary.
    pallix::bridge::onMain(
        [t = std::string(text ? text : "")] { pallix::bridge::operatingPill(t); });
  } catch (...) {
  }
}

void qv_pill_set(const char* text) {
  try {
    pallix::bridge::onMain([t = std::string(text ? text : "")] { pallix::bridge::accessPill(t); });
  } catch (...) {
  }
}

void qv_point(double x, double y, double w, double h, const char* label, int seconds) {
  try {
    // The rectangle is in global top-left points; haloLayout flips it to AppKit coordinates.
    pallix::bridge::onMain([r = pallix::platform::Rect{x, y, w, h},
                            l = std::string(label ? label : ""),
                            seconds] { pallix::bridge::point(r, l, seconds); });
  } catch (...) {
  }
}

void qv_point_clear(void) {
  pallix::bridge::onMain([] { pallix::bridge::clearHalo(); });
}

}  // extern "C"
