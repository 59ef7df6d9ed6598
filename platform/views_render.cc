// Drawing a window of the program into pixels: its views back to front, each
// moved to its frame (and its translation) and composited at its alpha.
// The window's own alpha is left to whoever composites the picture.
#include "platform/views.h"

namespace pallix::platform {

namespace {

void drawTree(View& v, Canvas& canvas) {
  if (v.hidden()) return;
  canvas.save();
  canvas.translate(v.frame().x + v.translationX(), v.frame().y);
  const bool faded = v.alpha() < 1;
  if (faded) canvas.beginLayer(v.alpha());
  v.draw(canvas);
  for (const auto& sub : v.subviews()) drawTree(*sub, canvas);
  if (faded) canvas.endLayer();
  canvas.restore();
}

}  // namespace

Image Window::render(double scale) const {
  Canvas canvas({frame_.w, frame_.h}, scale);
  if (View* content = contentView()) {
    // The content view fills the window whatever its own origin.
    canvas.translate(-content->frame().x, -content->frame().y);
    drawTree(*content, canvas);
  }
  return canvas.image();
}

}  // namespace pallix::platform
