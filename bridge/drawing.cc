#include "bridge/drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "bridge/settings.h"

namespace pallix::bridge {

using platform::Path;
using platform::Rect;
using platform::TextLayout;

bool qv_contrast() { return platform::displaySettings().increase_contrast; }
bool qv_calm() { return platform::displaySettings().reduce_motion; }

bool darkAppearance() {
  switch (forcedAppearance()) {
    case platform::Appearance::dark:
      return true;
    case platform::Appearance::light:
      return false;
    case platform::Appearance::system:
      break;
  }
  return platform::displaySettings().dark;
}

Look currentLook() { return {darkAppearance(), qv_contrast()}; }

Color whiteTint(bool) { return {1, 1, 1, 1}; }

// --- cards ---------------------------------------------------------------

void qv_card(Canvas& canvas, Rect b, double radius, bool isDark, bool contrast) {
  Color surface = qv_surface(contrast).resolve(isDark);
  if (!contrast) surface = surface.withAlpha(0.97);
  canvas.fill(Path::roundedRect(b, radius), surface);
  Rect inset{b.x + 0.5, b.y + 0.5, b.w - 1, b.h - 1};
  canvas.stroke(Path::roundedRect(inset, std::max(radius - 0.5, 0.0)),
                qv_outline(contrast).resolve(isDark), 1);
  // The shine: a one-point line just below the top edge.
  if (b.w > 2 * radius)
    canvas.fill(Path::rect({b.x + radius, b.y + b.h - 2, b.w - 2 * radius, 1}),
                Color{1, 1, 1, isDark ? 0.09 : 0.75});
}

QVCard::QVCard(Rect frame, double radius) : View(frame), radius_(radius) {}

void QVCard::setRadius(double radius) {
  radius_ = radius;
  setNeedsDisplay();
}

void QVCard::draw(Canvas& canvas) {
  Look look = currentLook();
  qv_card(canvas, bounds(), radius_, look.dark, look.contrast);
}

void QVCard::mouseEntered(const Event& e) {
  if (onEnter && !e.synthesized) onEnter();
}

void QVCard::mouseExited(const Event&) {
  if (onExit) onExit();
}

// --- the ring ------------------------------------------------------------

void qv_ring(Canvas& canvas, Point origin, double s) {
  constexpr double pi = std::numbers::pi;
  const double w = std::max(0.15 * s, 1.6);
  const double r = s / 2 - w / 2 - 0.5;
  const Point c{origin.x + s / 2, origin.y + s / 2};
  for (int i = 0; i < 96; i++) {
    const double a = pi / 2 - 2 * pi * i / 96;
    Path arc;
    arc.moveTo({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    arc.arc(c, r, a, a - pi / 32);
    canvas.stroke(arc, qv_orb(0.5 - 0.5 * std::sin(a)), w);
  }
}

RingView::RingView(Rect frame) : View(frame) {
  accessibility.role = "AXImage";
  accessibility.label = "Ovrin";
}

void RingView::draw(Canvas& canvas) { qv_ring(canvas, {0, 0}, std::min(frame().w, frame().h)); }

// --- symbols and labels --------------------------------------------------

SymbolView::SymbolView(Rect frame, platform::Symbol symbol, Tint tint)
    : View(frame), symbol_(std::move(symbol)), tint_(tint) {}

void SymbolView::draw(Canvas& canvas) {
  canvas.drawSymbol(symbol_, bounds(), tint_(darkAppearance()));
}

Label::Label(std::vector<std::pair<std::string, platform::Font>> parts, std::vector<Tint> tints,
             int lines)
    : parts_(std::move(parts)), tints_(std::move(tints)), lines_(lines) {
  accessibility.role = "AXStaticText";
}

void Label::setText(const std::string& text) {
  if (parts_.size() == 1 && parts_[0].first == text) return;
  parts_.resize(1);
  tints_.resize(1);
  parts_[0].first = text;
  accessibility.value = text;
  setNeedsDisplay();
}

void Label::setParts(std::vector<std::pair<std::string, platform::Font>> parts,
                     std::vector<Tint> tints) {
  parts_ = std::move(parts);
  tints_ = std::move(tints);
  accessibility.value = text();
  setNeedsDisplay();
}

std::string Label::text() const {
  std::string out;
  for (const auto& [t, f] : parts_) out += t;
  return out;
}

std::vector<platform::TextRun> Label::runs(bool isDark) const {
  std::vector<platform::TextRun> out;
  for (size_t i = 0; i < parts_.size(); i++)
    out.push_back(
        {parts_[i].first, parts_[i].second, tints_[std::min(i, tints_.size() - 1)](isDark)});
  return out;
}

void Label::draw(Canvas& canvas) {
  TextLayout layout;
  layout.max_lines = lines_;
  layout.truncation = truncation;
  layout.vertical_centre = lines_ == 1;
  canvas.drawText(runs(darkAppearance()), bounds(), layout);
}

platform::Size Label::fittingSize() const {
  return platform::measureText(runs(false), 0, TextLayout{});
}

void Label::sizeToFit() {
  platform::Size s = fittingSize();
  setFrame({frame().x, frame().y, std::ceil(s.w), std::ceil(s.h)});
}

std::unique_ptr<Label> qvText(const std::string& text, Tint tint, int lines, double size,
                              platform::Weight weight) {
  auto label = std::make_unique<Label>(
      std::vector<std::pair<std::string, platform::Font>>{{text, platform::Font{size, weight}}},
      std::vector<Tint>{tint}, lines);
  label->accessibility.value = text;
  return label;
}

double qvHeight(const Label& label, double width) {
  TextLayout layout;
  layout.max_lines = label.lines();
  platform::Size s = platform::measureText(label.runs(false), width, layout);
  return std::ceil(std::min(s.h, 400.0));
}

// --- the countdown bar ---------------------------------------------------

QVBar::QVBar(Rect frame) : View(frame) { accessibility.hidden = true; }

void QVBar::setFraction(double fraction) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Drawn again only when the bar's end moves by a whole point: the
  // countdown sets it 30 times a second.
  const bool moved = std::floor(fraction * frame().w) != std::floor(fraction_ * frame().w);
  fraction_ = fraction;
  if (moved) setNeedsDisplay();
}

void QVBar::draw(Canvas& canvas) {
  const double w = fraction_ * frame().w;
  if (w <= 0) return;
  // The gradient keeps its colours over the shortened width.
  const double mid = frame().h / 2;
  canvas.save();
  // Inside the card's one-point outline, which stays on top of the bar as a
  // layer's border does, following its corners' inner curve.
  if (cornerRadius > 0)
    canvas.clip(Path::roundedRect({1, 1, frame().w - 2, 4 * cornerRadius}, cornerRadius - 1));
  canvas.fill(Path::rect({0, 0, w, frame().h}),
              platform::LinearGradient{qv_gradient(), {0, mid}, {w, mid}});
  canvas.restore();
}

// --- buttons -------------------------------------------------------------

QVButton::QVButton(ButtonKind kind, std::string title, Action action)
    : kind_(kind), title_(std::move(title)), action_(std::move(action)), font_(buttonFont(kind)) {
  tracksMouse = true;
  accessibility.role = "AXButton";
  accessibility.label = title_;
}

std::unique_ptr<QVButton> QVButton::make(ButtonKind kind, const std::string& title, Action action) {
  std::unique_ptr<QVButton> b(new QVButton(kind, title, std::move(action)));
  b->fit();
  return b;
}

void QVButton::setKind(ButtonKind kind) {
  kind_ = kind;
  setNeedsDisplay();
}

void QVButton::setHovered(bool hovered) {
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  setNeedsDisplay();
}

void QVButton::setChecked(bool checked) {
  checked_ = checked;
  accessibility.value = kind_ == ButtonKind::menuRow ? (checked ? "selected" : "") : "";
  setNeedsDisplay();
}

void QVButton::setCorners(int corners) {
  corners_ = corners;
  setNeedsDisplay();
}

void QVButton::setTitle(const std::string& title) {
  title_ = title;
  accessibility.label = title;
  setNeedsDisplay();
}

void QVButton::setFont(platform::Font font) {
  font_ = font;
  setNeedsDisplay();
}

void QVButton::fit() {
  platform::TextRun run{title_, font_, {}};
  double width = title_.empty() ? 0 : platform::measureText({run}, 0, TextLayout{}).w;
  platform::Size s = buttonFit(kind_, width);
  setFrame({frame().x, frame().y, s.w, s.h});
}

Path QVButton::shape() const {
  CornerRadii c = buttonCorners(kind_, corners_);
  return Path::roundedRect(bounds(), c.bl, c.br, c.tr, c.tl);
}

Path QVButton::ringShape() const {
  const Joints joints = buttonJoints(kind_, corners_);
  Rect b = bounds();
  if (joints.left) b.x += platform::kFocusRingWidth, b.w -= platform::kFocusRingWidth;
  if (joints.right) b.w -= platform::kFocusRingWidth;
  CornerRadii c = buttonCorners(kind_, corners_);
  return Path::roundedRect(b, c.bl, c.br, c.tr, c.tl);
}

bool QVButton::ringShown() const {
  const platform::Window* w = window();
  return w && w->isKey() && w->firstResponder() == this;
}

void QVButton::draw(Canvas& canvas) {
  Look look = currentLook();
  ButtonColors colors = buttonColors(kind_, {look.dark, look.contrast, hovered_, highlighted_});
  if (colors.fill) canvas.fill(ringShown() ? ringShape() : shape(), *colors.fill);
  const Rect b = bounds();
  if (kind_ == ButtonKind::chevron) {
    const double side = 12;
    Rect box{std::round((b.w - side) / 2), std::round((b.h - side) / 2), side, side};
    canvas.drawSymbol({"chevron.down", 10, platform::Weight::bold}, box, colors.text);
    canvas.fill(Path::rect({0, 6, 1, b.h - 12}), Color{1, 1, 1, 0.35});
    return;
  }
  platform::TextRun run{title_, font_, colors.text};
  platform::Size size = platform::measureText({run}, 0, TextLayout{});
  const double x = kind_ == ButtonKind::menuRow ? 26 : std::round((b.w - size.w) / 2);
  canvas.drawText({run}, {x, std::round((b.h - size.h) / 2), size.w + 1, size.h}, TextLayout{});
  if (kind_ == ButtonKind::menuRow && checked_) {
    const double side = 13;
    canvas.drawSymbol({"checkmark", 11, platform::Weight::semibold},
                      {9, std::round((b.h - side) / 2), side, side}, colors.text);
  }
}

void QVButton::mouseEntered(const Event& e) {
  if (!e.synthesized) setHovered(true);
}

void QVButton::mouseExited(const Event&) { setHovered(false); }

void QVButton::mouseDown(const Event& e) {
  if (e.synthesized || !enabled) return;
  highlighted_ = true;
  setNeedsDisplay();
}

void QVButton::mouseUp(const Event& e) {
  if (!highlighted_) return;
  highlighted_ = false;
  setNeedsDisplay();
  if (e.synthesized) return;
  // A click counts when it is let go over the button.
  Rect onScreen = frameOnScreen();
  if (onScreen.contains(e.location)) performClick();
}

void QVButton::keyDown(const Event& e) {
  if (!enabled || (e.key_code != platform::kKeyReturn && e.key_code != platform::kKeySpace)) {
    View::keyDown(e);  // Tab and the rest go up the chain
    return;
  }
  if (!e.synthesized) performClick();
}

bool QVButton::performKeyEquivalent(const Event& e) {
  if (!enabled || keyEquivalent == 0 || e.key_code != keyEquivalent || hidden()) return false;
  // Taken either way: a synthesised key must not fall through to another
  // control, but it presses nothing.
  if (!e.synthesized) performClick();
  return true;
}

void QVButton::performClick() {
  Action action = action_;  // the action may remove this button
  if (action) action(*this);
}

}  // namespace pallix::bridge
