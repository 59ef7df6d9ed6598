// The few symbol images the program names, drawn as simple vector shapes in
// a square of the symbol's size centred in the box: a unit square, y up.
// Filled symbols with a mark cut out are drawn in a group so the mark shows
// what lies beneath.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <string>

#include "platform/canvas_parts.h"

namespace pallix::platform {

namespace {

constexpr double kPi = std::numbers::pi;

double lineWidth(Weight w) {
  switch (w) {
    case Weight::regular:
      return 0.085;
    case Weight::medium:
      return 0.1;
    case Weight::semibold:
      return 0.115;
    case Weight::bold:
      return 0.135;
  }
  return 0.085;
}

void roundStroke(cairo_t* cr, double width) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// A check mark inside the square (x, y, side).
void checkPath(cairo_t* cr, double x, double y, double side) {
  cairo_move_to(cr, x + 0.12 * side, y + 0.5 * side);
  cairo_line_to(cr, x + 0.4 * side, y + 0.2 * side);
  cairo_line_to(cr, x + 0.9 * side, y + 0.82 * side);
}

void crossPath(cairo_t* cr, double x, double y, double side) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + side, y + side);
  cairo_move_to(cr, x + side, y);
  cairo_line_to(cr, x, y + side);
}

void disc(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
}

// A filled disc with a mark stroked out of it (a clear stroke in a group).
void cutDisc(cairo_t* cr, double weight, const std::function<void()>& mark) {
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, 1, 1);  // keeps the group as small as the symbol
  cairo_clip(cr);
  cairo_push_group(cr);
  disc(cr, 0.5, 0.5, 0.48);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  mark();
  roundStroke(cr, weight * 1.1);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
  cairo_restore(cr);
}

// A gear: teeth around a rim, with a hole (even-odd fill).
void gear(cairo_t* cr, double cx, double cy, double r, int teeth) {
  const double inner = r * 0.78, step = 2 * kPi / teeth;
  for (int i = 0; i < teeth; ++i) {
    const double a = i * step;
    const double corners[4][2] = {{inner, a - step * 0.3},
                                  {r, a - step * 0.18},
                                  {r, a + step * 0.18},
                                  {inner, a + step * 0.3}};
    for (int k = 0; k < 4; ++k) {
      const double x = cx + corners[k][0] * std::cos(corners[k][1]);
      const double y = cy + corners[k][0] * std::sin(corners[k][1]);
      i == 0 && k == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
  disc(cr, cx, cy, r * 0.32);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_fill(cr);
}

using Drawer = std::function<void(cairo_t*, double weight)>;

const std::map<std::string, Drawer>& drawers() {
  static const std::map<std::string, Drawer> table = {
      {"checkmark",
       [](cairo_t* cr, double w) {
         checkPath(cr, 0.05, 0.08, 0.9);
         roundStroke(cr, w * 1.3);
       }},
      {"checkmark.circle.fill",
       [](cairo_t* cr, double w) { cutDisc(cr, w, [cr] { checkPath(cr, 0.25, 0.25, 0.5); }); }},
      {"xmark.circle.fill",
       [](cairo_t* cr, double w) { cutDisc(cr, w, [cr] { crossPath(cr, 0.33, 0.33, 0.34); }); }},
      {"gearshape.2.fill",
       [](cairo_t* cr, double) {
         gear(cr, 0.38, 0.38, 0.36, 8);
         gear(cr, 0.76, 0.76, 0.22, 6);
       }},
      {"macwindow",
       [](cairo_t* cr, double w) {
         cairo_rectangle(cr, 0.06, 0.14, 0.88, 0.72);
         cairo_move_to(cr, 0.06, 0.68);
         cairo_line_to(cr, 0.94, 0.68);
         roundStroke(cr, w);
       }},
      {"chevron.down",
       [](cairo_t* cr, double w) {
         cairo_move_to(cr, 0.15, 0.68);
         cairo_line_to(cr, 0.5, 0.32);
         cairo_line_to(cr, 0.85, 0.68);
         roundStroke(cr, w * 1.4);
       }},
  };
  return table;
}

}  // namespace

void showSymbol(cairo_t* cr, const Symbol& symbol, Rect box, Color tint) {
  const double side = std::min({box.w, box.h, symbol.size > 0 ? symbol.size : box.w});
  if (side <= 0) return;
  cairo_save(cr);
  const Point c = box.centre();
  cairo_translate(cr, c.x - side / 2, c.y - side / 2);
  cairo_scale(cr, side, side);
  cairo_new_path(cr);
  cairo_set_source_rgba(cr, tint.r, tint.g, tint.b, tint.a);
  const auto& table = drawers();
  if (auto it = table.find(symbol.name); it != table.end()) {
    it->second(cr, lineWidth(symbol.weight));
  } else {
    disc(cr, 0.5, 0.5, 0.45);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

}  // namespace pallix::platform
