// Drawing a window of the program: its views depth first on one canvas,
// each moved by its frame and shift and faded by its alpha. The window's
// own alpha is left to whoever composites it (the screen's picture).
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

}  // namespace

Image Window::render(double scale, Moment at) const {
  Canvas c({frame_.w, frame_.h}, scale);
  c.setMoment(at);
  drawTree(c, content_.get());
  return c.image();
}

Drawing Window::record(Moment at) const {
  Canvas c({frame_.w, frame_.h}, Canvas::Recording{});
  c.setMoment(at);
  drawTree(c, content_.get());
  return c.drawing();
}

}  // namespace pallix::platform
