// Points, sizes and rectangles of the desktop. Two coordinate spaces meet
// here, as on a Mac: global screen points with the origin at the top left of
// the primary screen (Quartz: events, accessibility, the window list) and
// AppKit's, with the origin at the bottom left of the primary screen (the
// program's own windows and their views). flip() converts between them.
#pragma once

namespace pallix::platform {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double w = 0, h = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool contains(double px, double py) const {  // bounds inclusive
    return x <= px && px <= x + w && y <= py && py <= y + h;
  }
  bool contains(Point p) const { return contains(p.x, p.y); }
  Point centre() const { return {x + w / 2, y + h / 2}; }
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  bool empty() const { return !(w > 0 && h > 0); }
  bool operator==(const Rect&) const = default;
};

// The same rectangle in the other space, given the primary screen's height:
// a top-left-origin rectangle becomes bottom-left-origin and back.
inline Rect flip(const Rect& r, double primaryHeight) {
  return {r.x, primaryHeight - r.y - r.h, r.w, r.h};
}

}  // namespace pallix::platform
