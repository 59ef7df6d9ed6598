// Drawing a window of the program: its views depth first on one canvas,
// each moved by its frame and shift and faded by its alpha. The window's
// own alpha is left to whoever composites it (the screen's picture).
#include <vector>

#include "platform/views.h"

namespace pallix::platform {

namespace {

void drawTree(Canvas& c, View* v) {
  if (!v || v->hidden()) return;
  const double alpha = v->presented(kAnimateAlpha, v->alpha(), c.moment());
  if (alpha <= 0) return;
  Rect f = v->frame();
  c.save();
  c.translate(f.x + v->presented(kAnimateShift, v->translationX(), c.moment()), f.y);
  bool faded = alpha < 1;
  if (faded) c.beginLayer(alpha);
  v->draw(c);
  for (const auto& s : v->subviews()) drawTree(c, s.get());
  if (faded) c.endLayer();
  c.restore();
}

// The key window's first responder outlined, where and as faded as the tree
// draws it; nothing when it is hidden or no longer in the window.
void drawFocusRing(Canvas& c, const Window& w) {
  const View* responder = w.firstResponder();
  if (!responder || !w.isKey()) return;
  FocusRingMask mask;
  responder->drawFocusRingMask(mask);
  if (mask.shapes().empty()) return;
  std::vector<const View*> chain;  // the responder up to the content view
  for (const View* v = responder; v; v = v->superview()) chain.push_back(v);
  if (chain.back() != w.contentView()) return;
  double alpha = 1;
  for (const View* v : chain) {
    if (v->hidden()) return;
    alpha *= v->presented(kAnimateAlpha, v->alpha(), c.moment());
  }
  if (alpha <= 0) return;
  c.save();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const View* v = *it;
    c.translate(v->frame().x + v->presented(kAnimateShift, v->translationX(), c.moment()),
                v->frame().y);
  }
  const DisplaySettings d = displaySettings();
  const Color color = keyboardFocusIndicatorColor(d.dark, d.increase_contrast);
  c.focusRing(mask.shapes(), color.withAlpha(color.a * alpha), kFocusRingWidth);
  c.restore();
}

void drawWindow(Canvas& c, const Window& w, View* content) {
  drawTree(c, content);
  drawFocusRing(c, w);
}

}  // namespace

Color keyboardFocusIndicatorColor(bool isDark, bool contrast) {
  // The blue accent, half see-through, as the system rings the focused
  // control; under Increase Contrast the deeper blue, opaque.
  if (contrast) return Color::hex(isDark ? 0x409CFF : 0x0040DD);
  return Color::hex(isDark ? 0x0A84FF : 0x007AFF, 0.5);
}

Image Window::render(double scale, Moment at) const {
  Canvas c({frame_.w, frame_.h}, scale);
  c.setMoment(at);
  drawWindow(c, *this, content_.get());
  return c.image();
}

Drawing Window::record(Moment at) const {
  Canvas c({frame_.w, frame_.h}, Canvas::Recording{});
  c.setMoment(at);
  drawWindow(c, *this, content_.get());
  return c.drawing();
}

}  // namespace pallix::platform
