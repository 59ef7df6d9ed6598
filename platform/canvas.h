// Drawing: a bitmap canvas in points with AppKit's orientation (origin at
// the bottom left, y up), drawn with Cairo and Pango. The program's own views
// draw themselves on it, and the desktop renderer draws app windows with it.
//
//   Canvas c({360, 120}, 2.0);
//   c.fill(Path::roundedRect({0, 0, 360, 120}, 14), Color::hex(0xFFFFFF));
//   c.drawText({{"Allow", Font{13, Weight::semibold}, Color::hex(0x000000)}},
//              {0, 40, 360, 20}, TextLayout{});
//   Image pixels = c.image();
//
// A canvas belongs to one thread at a time; measuring text may happen on any.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"
#include "platform/image.h"
#include "platform/timing.h"

namespace pallix::platform {

struct Color {
  double r = 0, g = 0, b = 0, a = 1;  // sRGB components 0..1
  static Color hex(unsigned rgb, double alpha = 1) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
  }
  Color withAlpha(double alpha) const { return {r, g, b, alpha}; }
  bool operator==(const Color&) const = default;
};

enum class Weight { regular, medium, semibold, bold };

// The system font (DejaVu Sans here) at a size and weight; monospaced digits
// keep a ticking number the same width.
struct Font {
  double size = 13;
  Weight weight = Weight::regular;
  bool monospaced_digits = false;
};

// One run of an attributed text.
struct TextRun {
  std::string text;
  Font font;
  Color color;
};

enum class Truncation { none, tail, middle };
enum class Align { left, centre, right };

// How a text is laid out in its box: at most max_lines lines wrapped at the
// box's width (one line is never wrapped), cut with "…" as truncation says
// (the last visible line when there are several), aligned in the box and
// centred vertically in it when vertical_centre is set, else from its top.
struct TextLayout {
  int max_lines = 1;
  Truncation truncation = Truncation::tail;
  Align align = Align::left;
  bool vertical_centre = false;
};

// The size the runs take: width limit 0 means unlimited (one line, no cut).
Size measureText(const std::vector<TextRun>& runs, double width_limit, const TextLayout& layout);

// A shape in canvas points.
class Path {
 public:
  static Path rect(Rect r);
  static Path roundedRect(Rect r, double radius);
  // Corner radii: bottom-left, bottom-right, top-right, top-left.
  static Path roundedRect(Rect r, double bl, double br, double tr, double tl);
  static Path ellipse(Rect r);
  Path& moveTo(Point p);
  Path& lineTo(Point p);
  // A circular arc around centre from angle `from` to angle `to` (radians,
  // counter-clockwise from the positive x axis): counter-clockwise when to >
  // from, clockwise otherwise; joined to the current point by a line.
  Path& arc(Point centre, double radius, double from, double to);
  Path& close();

  struct Op {
    enum Kind { move, line, arc, close } kind;
    double x = 0, y = 0, radius = 0, from = 0, to = 0;  // arc: centre, radius, angles
  };
  const std::vector<Op>& ops() const { return ops_; }

 private:
  std::vector<Op> ops_;
};

struct LinearGradient {
  std::vector<Color> colors;  // evenly spaced
  Point from, to;             // in canvas points
};

// Colours evenly spaced around a centre, starting at start_angle (radians,
// counter-clockwise from the positive x axis) and closing the circle.
struct ConicGradient {
  std::vector<Color> colors;
  Point centre;
  double start_angle = 0;
};

using Paint = std::variant<Color, LinearGradient, ConicGradient>;

// A named symbol image: "checkmark", "checkmark.circle.fill",
// "xmark.circle.fill", "gearshape.2.fill", "macwindow"; an unknown name
// draws a filled circle.
struct Symbol {
  std::string name;
  double size = 15;
  Weight weight = Weight::regular;
};

class Canvas;

// A picture kept as the calls that draw it: made where the things drawn
// live (the program's views, on the main thread) and turned into pixels on
// any thread, at any scale.
class Drawing {
 public:
  Size size() const { return size_; }
  Image render(double scale) const;

 private:
  friend class Canvas;
  Size size_;
  std::vector<std::function<void(Canvas&)>> ops_;
};

class Canvas {
 public:
  // A transparent canvas of size points at scale pixels per point.
  Canvas(Size size, double scale);
  // A canvas that only records what is drawn on it, for drawing().
  struct Recording {};
  Canvas(Size size, Recording);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  Size size() const;
  double scale() const;
  // The instant the picture shows: what animates is drawn as it is then.
  // The canvas's making, unless set.
  Moment moment() const;
  void setMoment(Moment at);

  void save();
  void restore();
  void translate(double dx, double dy);
  void clip(const Path& p);
  // Everything drawn until endLayer is composited at this opacity.
  void beginLayer(double alpha);
  void endLayer();

  void fill(const Path& p, const Paint& paint);
  void stroke(const Path& p, const Paint& paint, double width);
  // A blurred shadow of the shape (drawn under what follows).
  void shadow(const Path& p, Color color, double blur, Point offset);
  // A focus ring: a band `width` wide around the outside of the shapes,
  // following their corners; nothing inside them.
  void focusRing(const std::vector<Path>& shapes, Color color, double width);
  // Only the blurred glow of a stroke, as a shadow of a stroked mask.
  void strokeGlow(const Path& p, const Paint& paint, double width, double blur);

  void drawText(const std::vector<TextRun>& runs, Rect box, const TextLayout& layout);
  void drawSymbol(const Symbol& symbol, Rect box, Color tint);
  void drawImage(const Image& image, Rect box);

  // The pixels drawn so far (size × scale, rounded).
  Image image() const;
  // What a recording canvas recorded so far.
  Drawing drawing() const;

 private:
  // On a recording canvas, keeps the call and answers true.
  bool recorded(std::function<void(Canvas&)> call);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pallix::platform
