// The canvas on Cairo: one ARGB32 surface at size × scale pixels, drawn in
// points with the y axis flipped so that the origin is at the bottom left.
// Cairo has no conic gradient; it is painted pixel by pixel over the area
// being drawn. Shadows and glows are masks blurred with three box passes
// (close to a Gaussian).
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/cairo_image.h"
#include "platform/canvas_parts.h"

namespace pallix::platform {

namespace {

constexpr double kPi = std::numbers::pi;

// ---- paths ----

void applyPath(cairo_t* cr, const Path& p) {
  // Starts a fresh path so nothing left in the context joins this one; the ops are then replayed
  // in order in the context's current user space.
  cairo_new_path(cr);
  for (const Path::Op& op : p.ops()) {
    switch (op.kind) {
      case Path::Op::move:
        cairo_move_to(cr, op.x, op.y);
        break;
      case Path::Op::line:
        cairo_line_to(cr, op.x, op.y);
        break;
      case Path::Op::arc:
        // Cairo's arc runs toward increasing angles and arc_negative toward decreasing ones; in
        // this y-up user space increasing angles look counter-clockwise, as Path::arc describes.
        // Equal angles take the first branch.
        if (op.to >= op.from)
          cairo_arc(cr, op.x, op.y, op.radius, op.from, op.to);
        else
          cairo_arc_negative(cr, op.x, op.y, op.radius, op.from, op.to);
        break;
      case Path::Op::close:
        cairo_close_path(cr);
        break;
    }
  }
}

// ---- device boxes ----

struct PixelBox {
  // Device pixels with the origin at the surface's top row; the box covers columns x..x+w-1 and
  // rows y..y+h-1.
  int x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};

// The device-pixel box around a user-space rectangle (x1, y1)-(x2, y2).
PixelBox deviceBox(cairo_t* cr, double x1, double y1, double x2, double y2) {
  // All four corners are mapped because the matrix flips y and scales, so the corner order
  // changes. At scale 2 on a 120-pixel-high surface, user (0,0)-(10,5) becomes device x 0..20 and
  // y 110..120, giving the box {0, 110, 20, 10}.
  double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
  double lx = INFINITY, ly = INFINITY, hx = -INFINITY, hy = -INFINITY;
  for (int i = 0; i < 4; ++i) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    lx = std::min(lx, xs[i]), ly = std::min(ly, ys[i]);
    hx = std::max(hx, xs[i]), hy = std::max(hy, ys[i]);
  }
  PixelBox b;
  // Floor and ceil widen the box to every pixel the rectangle touches, even partly.
  b.x = int(std::floor(lx));
  b.y = int(std::floor(ly));
  b.w = int(std::ceil(hx)) - b.x;
  b.h = int(std::ceil(hy)) - b.y;
  return b;
}

// Widens by `by` pixels on every side: {10, 10, 4, 4} grown by 2 is {8, 8, 8, 8}.
PixelBox grow(PixelBox b, int by) { return {b.x - by, b.y - by, b.w + 2 * by, b.h + 2 * by}; }

PixelBox intersect(PixelBox a, PixelBox b) {
  int x1 = std::max(a.x, b.x), y1 = std::max(a.y, b.y);
  int x2 = std::min(a.x + a.w, b.x + b.w), y2 = std::min(a.y + a.h, b.y + b.h);
  // Boxes that do not overlap get zero width or height, which empty() reports.
  return {x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1)};
}

// What the current clip lets through, in device pixels.
PixelBox clipBox(cairo_t* cr) {
  double x1, y1, x2, y2;
  // The clip extents come back in user space and are mapped like any other rectangle.
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  return deviceBox(cr, x1, y1, x2, y2);
}

// ---- paints ----

uint32_t premultiplied(const Color& c) {
  // Packs a pixel as Cairo's ARGB32 holds it in a native 32-bit word: alpha in the top byte, each
  // colour channel scaled by alpha with rounding, components clamped to 0..1 first. For r = 1 and
  // a = 0.5, a becomes 128 and r becomes (255 × 128 + 127) / 255 = 128.
  auto channel = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  const uint32_t a = channel(c.a);
  return (a << 24) | (((channel(c.r) * a + 127) / 255) << 16) |
         (((channel(c.g) * a + 127) / 255) << 8) | ((channel(c.b) * a + 127) / 255);
}

// Interpolates every component, alpha included, in straight alpha; t = 0 gives a and t = 1 gives
// b.
Color mix(const Color& a, const Color& b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

// The colour at t in 0..1 of colours spread evenly from 0 to 1.
Color colorAt(const std::vector<Color>& colors, double t) {
  // The list must not be empty, which callers check; a single colour covers the whole range.
  if (colors.size() == 1) return colors[0];
  // pos counts stops, and i stops one short of the last so that i + 1 exists. With three colours,
  // t = 0.75 gives pos 1.5, half way from colours[1] to colours[2]; t = 1 gives pos 2, i = 1 and
  // fraction 1, which is exactly colours[2].
  double pos = std::clamp(t, 0.0, 1.0) * double(colors.size() - 1);
  size_t i = std::min(size_t(pos), colors.size() - 2);
  return mix(colors[i], colors[i + 1], pos - double(i));
}

// The conic gradient painted into a surface covering `box` (device pixels),
// as a pattern placed in the current user space.
Pattern conicPattern(cairo_t* cr, const ConicGradient& g, PixelBox box) {
  // The colours are sampled once into 1024 premultiplied entries taken at the centres of equal
  // slices of the turn, so each pixel needs only an angle and a lookup.
  constexpr int kSteps = 1024;
  uint32_t lut[kSteps];
  for (int i = 0; i < kSteps; ++i) lut[i] = premultiplied(colorAt(g.colors, (i + 0.5) / kSteps));

  // The surface is exactly the area's size. It is flushed before its bytes are written directly
  // and marked dirty afterwards, as Cairo requires for direct access.
  Surface s = newSurface(box.w, box.h);
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());

  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // The inverse turns device offsets back into user-space offsets, so the angle is measured with y
  // up and without the scale.
  cairo_matrix_t inverse = ctm;
  cairo_matrix_invert(&inverse);
  double cx = g.centre.x, cy = g.centre.y;
  // The centre in device pixels, so each pixel's offset from it can be taken in device space.
  cairo_user_to_device(cr, &cx, &cy);
  for (int y = 0; y < box.h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < box.w; ++x) {
      // The offset runs from the centre to this pixel's centre, hence the + 0.5.
      // transform_distance ignores the matrix's translation.
      double dx = box.x + x + 0.5 - cx, dy = box.y + y + 0.5 - cy;
      cairo_matrix_transform_distance(&inverse, &dx, &dy);
      // The angle past start_angle as a fraction of a turn, wrapped into [0, 1). For a pixel
      // straight above the centre with start_angle 0, atan2 gives π/2, so turn 0.25 and entry 256.
      // The min keeps turn × 1024 from reaching 1024 through rounding.
      double turn = (std::atan2(dy, dx) - g.start_angle) / (2 * kPi);
      turn -= std::floor(turn);
      row[x] = lut[std::min(kSteps - 1, int(turn * kSteps))];
    }
  }
  cairo_surface_mark_dirty(s.get());

  Pattern pattern(cairo_pattern_create_for_surface(s.get()));
  cairo_matrix_t toPattern = ctm;  // user -> device, then device -> surface
  cairo_matrix_t shift;
  cairo_matrix_init_translate(&shift, -box.x, -box.y);
  // The pattern matrix maps user space to the surface: the canvas matrix first to device pixels,
  // then a shift by the box origin, so device pixel (box.x, box.y) lands on the surface's first
  // pixel.
  cairo_matrix_multiply(&toPattern, &ctm, &shift);
  cairo_pattern_set_matrix(pattern.get(), &toPattern);
  return pattern;
}

// Sets the paint as the source; `area` is where it will be used (device
// pixels), needed only by the conic gradient.
void setPaint(cairo_t* cr, const Paint& paint, PixelBox area) {
  if (const Color* c = std::get_if<Color>(&paint)) {
    cairo_set_source_rgba(cr, c->r, c->g, c->b, c->a);
  } else if (const auto* lg = std::get_if<LinearGradient>(&paint)) {
    // With no colours the source is fully transparent, so the shape draws nothing.
    if (lg->colors.empty()) return cairo_set_source_rgba(cr, 0, 0, 0, 0);
    Pattern p(cairo_pattern_create_linear(lg->from.x, lg->from.y, lg->to.x, lg->to.y));
    const size_t n = lg->colors.size();
    for (size_t i = 0; i < n; ++i) {
      const Color& c = lg->colors[i];
      // Stops are spread evenly from 0 to 1, so three colours sit at 0, 0.5 and 1. A single colour
      // becomes one stop at 0, which PAD extends over the whole plane.
      cairo_pattern_add_color_stop_rgba(p.get(), n == 1 ? 0 : double(i) / double(n - 1), c.r, c.g,
                                        c.b, c.a);
    }
    // PAD keeps the end colours beyond the from and to points instead of leaving those parts
    // transparent.
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p.get());
  } else {
    const auto& cg = std::get<ConicGradient>(paint);
    // An empty area means nothing will be visible, so no pattern surface is built.
    if (cg.colors.empty() || area.empty()) return cairo_set_source_rgba(cr, 0, 0, 0, 0);
    // p is released at the end of this scope; cairo_set_source takes its own reference, so the
    // context keeps the pattern.
    Pattern p = conicPattern(cr, cg, area);
    cairo_set_source(cr, p.get());
  }
}

// ---- blur ----

// One box pass of radius r along rows (step 1) or columns (step = stride).
void boxPass(uint8_t* data, int count, int length, int step, int next, int r,
             std::vector<uint32_t>& line) {
  // Processes count lines, each of length samples; samples are step bytes apart and lines are next
  // bytes apart, so rows use (h, w, 1, stride) and columns use (w, h, stride, 1). Each line is
  // copied out first so the running sum reads the original values while outputs overwrite them.
  line.resize(size_t(length));
  const uint32_t width = uint32_t(2 * r + 1);
  for (int k = 0; k < count; ++k) {
    uint8_t* base = data + size_t(k) * next;
    for (int i = 0; i < length; ++i) line[size_t(i)] = base[size_t(i) * step];
    uint32_t sum = 0;
    // The window for output 0 covers -r..r; samples outside the line count as 0, so edges fade
    // toward transparent.
    for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < length) ? line[size_t(i)] : 0;
    for (int i = 0; i < length; ++i) {
      base[size_t(i) * step] = uint8_t((sum + width / 2) / width);
      int out = i - r, in = i + r + 1;
      if (out >= 0) sum -= line[size_t(out)];
      if (in < length) sum += line[size_t(in)];
    }
  }
}

// Blurs an A8 surface in place, close to a Gaussian of sigma pixels.
void blur(cairo_surface_t* s, double sigma) {
  // Below half a pixel the surface is left unchanged.
  if (sigma < 0.5) return;
  cairo_surface_flush(s);
  uint8_t* data = cairo_image_surface_get_data(s);
  const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int stride = cairo_image_surface_get_stride(s);
  // Three passes of width d have the variance (d² - 1) / 4.
  const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  std::vector<uint32_t> line;
  // Each pass blurs rows and then columns; the line buffer is reused across all six calls.
  for (int pass = 0; pass < 3; ++pass) {
    boxPass(data, h, w, 1, stride, r, line);
    boxPass(data, w, h, stride, 1, r, line);
  }
  cairo_surface_mark_dirty(s);
}

// The shape (filled, or stroked at stroke_width when above 0) as a blurred
// A8 mask in device pixels, placed at box.
struct Mask {
  // Null when the box came out empty; callers test it before use.
  Surface surface;
  PixelBox box;
};

Mask blurredMask(cairo_t* cr, const Path& p, double stroke_width, double blur_points,
                 PixelBox limit) {
  // The extents are measured on the canvas context so they use its matrix. save/restore undo the
  // line width, and the explicit new_path clears the path, which save/restore do not keep.
  cairo_save(cr);
  applyPath(cr, p);
  double x1, y1, x2, y2;
  if (stroke_width > 0) {
    cairo_set_line_width(cr, stroke_width);
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
  } else {
    cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  }
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  double sx = 1, sy = 0;
  cairo_user_to_device_distance(cr, &sx, &sy);
  // sigma in device pixels is half the blur in points times the length of one user unit in device
  // pixels, so blur 10 at scale 2 gives sigma 10.
  const double sigma = blur_points * std::hypot(sx, sy) / 2;
  Mask m;
  // The box grows by 3σ plus one pixel so the blurred tail fits, then is limited; at σ = 5 that is
  // 16 pixels on each side.
  m.box = intersect(grow(deviceBox(cr, x1, y1, x2, y2), int(std::ceil(3 * sigma)) + 1), limit);
  cairo_new_path(cr);
  cairo_restore(cr);
  if (m.box.empty()) return m;

  // A8 holds coverage only. Its context first moves the box origin to (0, 0) and then applies the
  // canvas matrix, so the path lands on the same device pixels, counted from the box.
  m.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_A8, m.box.w, m.box.h));
  Context mc(cairo_create(m.surface.get()));
  cairo_translate(mc.get(), -m.box.x, -m.box.y);
  cairo_transform(mc.get(), &ctm);
  applyPath(mc.get(), p);
  cairo_set_source_rgba(mc.get(), 0, 0, 0, 1);
  if (stroke_width > 0) {
    cairo_set_line_width(mc.get(), stroke_width);
    cairo_set_line_join(mc.get(), CAIRO_LINE_JOIN_ROUND);
    // Round joins and caps round off the stroke's corners and ends before the blur.
    cairo_set_line_cap(mc.get(), CAIRO_LINE_CAP_ROUND);
    cairo_stroke(mc.get());
  } else {
    cairo_fill(mc.get());
  }
  // The context is destroyed before blur reads and rewrites the surface's bytes.
  mc.reset();
  blur(m.surface.get(), sigma);
  return m;
}

}  // namespace

// ---- Path ----

Path Path::rect(Rect r) {
  Path p;
  // Runs counter-clockwise from the bottom-left corner in y-up space; close adds the fourth side.
  p.moveTo({r.x, r.y}).lineTo({r.maxX(), r.y}).lineTo({r.maxX(), r.maxY()}).lineTo({r.x, r.maxY()});
  p.close();
  return p;
}

Path Path::roundedRect(Rect r, double radius) {
  return roundedRect(r, radius, radius, radius, radius);
}

Path Path::roundedRect(Rect r, double bl, double br, double tr, double tl) {
  // Each radius is clamped to between 0 and half the shorter side, so opposite corners cannot
  // overlap: a 100 × 60 rect allows at most 30, and a negative size allows none.
  const double most = std::max(0.0, std::min(r.w, r.h) / 2);
  auto fit = [most](double v) { return std::clamp(v, 0.0, most); };
  bl = fit(bl), br = fit(br), tr = fit(tr), tl = fit(tl);
  Path p;
  // Starts on the bottom edge past the bottom-left corner and runs counter-clockwise. Each arc
  // adds a line from the current point to its start, which draws the straight sides, and close
  // adds the last side.
  p.moveTo({r.x + bl, r.y});
  p.arc({r.maxX() - br, r.y + br}, br, -kPi / 2, 0);
  p.arc({r.maxX() - tr, r.maxY() - tr}, tr, 0, kPi / 2);
  p.arc({r.x + tl, r.maxY() - tl}, tl, kPi / 2, kPi);
  p.arc({r.x + bl, r.y + bl}, bl, kPi, 3 * kPi / 2);
  p.close();
  return p;
}

Path Path::ellipse(Rect r) {
  Path p;
  const Point c = r.centre();
  // A circle is one full arc started at its angle-0 point, so the arc's joining line has no
  // length. Other ellipses are a polygon of 96 points around the centre.
  if (r.w == r.h) {
    p.moveTo({r.maxX(), c.y});
    p.arc(c, r.w / 2, 0, 2 * kPi);
  } else {
    constexpr int kSegments = 96;
    for (int i = 0; i < kSegments; ++i) {
      const double a = 2 * kPi * i / kSegments;
      const Point q{c.x + r.w / 2 * std::cos(a), c.y + r.h / 2 * std::sin(a)};
      i == 0 ? p.moveTo(q) : p.lineTo(q);
    }
  }
  p.close();
  return p;
}

Path& Path::moveTo(Point p) {
  // Ops are only recorded here; nothing reaches Cairo until applyPath replays them.
  ops_.push_back({Op::move, p.x, p.y});
  return *this;
}

Path& Path::lineTo(Point p) {
  ops_.push_back({Op::line, p.x, p.y});
  return *this;
}

Path& Path::arc(Point centre, double radius, double from, double to) {
  ops_.push_back({Op::arc, centre.x, centre.y, radius, from, to});
  return *this;
}

Path& Path::close() {
  ops_.push_back({Op::close});
  return *this;
}

// ---- Canvas ----

struct Canvas::Impl {
  // size is in points and scale in pixels per point.
  Size size;
  double scale = 1;
  Moment moment = std::chrono::steady_clock::now();
  std::shared_ptr<Drawing> recording;  // a recording canvas draws nothing itself
  // Both are null on a recording canvas.
  Surface surface;
  Context cr;
  // One entry for each cairo_push_group not yet popped by endLayer.
  std::vector<double> layers;  // alphas of open layers

  // The whole surface in device pixels.
  PixelBox bounds() const {
    return {0, 0, cairo_image_surface_get_width(surface.get()),
            cairo_image_surface_get_height(surface.get())};
  }
  // Where a shape may draw: its extents, limited by the canvas and the clip.
  PixelBox drawnArea(const Path& p, double stroke_width) const {
    // Grown by one pixel for antialiased edges, then limited to the surface and the clip; the
    // conic gradient is painted over exactly this box. It clears the current path, so callers
    // apply their own path afterwards.
    cairo_t* c = cr.get();
    cairo_save(c);
    applyPath(c, p);
    double x1, y1, x2, y2;
    if (stroke_width > 0) {
      cairo_set_line_width(c, stroke_width);
      cairo_stroke_extents(c, &x1, &y1, &x2, &y2);
    } else {
      cairo_fill_extents(c, &x1, &y1, &x2, &y2);
    }
    cairo_new_path(c);
    PixelBox box =
        intersect(intersect(grow(deviceBox(c, x1, y1, x2, y2), 1), bounds()), clipBox(c));
    cairo_restore(c);
    return box;
  }
};

Canvas::Canvas(Size size, double scale) : impl_(std::make_unique<Impl>()) {
  impl_->size = size;
  // A scale of zero or below falls back to 1.
  impl_->scale = scale > 0 ? scale : 1;
  // The pixel size is rounded: 100 × 60 points at scale 1.5 give 150 × 90.
  const int w = int(std::lround(size.w * impl_->scale)),
            h = int(std::lround(size.h * impl_->scale));
  impl_->surface = newSurface(w, h);
  impl_->cr.reset(cairo_create(impl_->surface.get()));
  // Uses the same 1-pixel minimum as the surface. With the negative y scale, user y = 0 lands on
  // the bottom device row and y = size.h on the top: at 40 × 40 points and scale 2, (20, 5) maps
  // to device (40, 70).
  cairo_translate(impl_->cr.get(), 0, std::max(h, 1));
  cairo_scale(impl_->cr.get(), impl_->scale, -impl_->scale);
}

// No surface or context is made; each drawing call stores itself through recorded and returns
// before touching them, and scale keeps its default of 1.
Canvas::Canvas(Size size, Recording) : impl_(std::make_unique<Impl>()) {
  impl_->size = size;
  impl_->recording = std::make_shared<Drawing>();
  impl_->recording->size_ = size;
}

Canvas::~Canvas() = default;

Size Canvas::size() const { return impl_->size; }
double Canvas::scale() const { return impl_->scale; }
Moment Canvas::moment() const { return impl_->moment; }
void Canvas::setMoment(Moment at) { impl_->moment = at; }

// The callers' lambdas capture by copy, so recorded paths, paints, runs and images outlive the
// caller's own objects.
bool Canvas::recorded(std::function<void(Canvas&)> call) {
  if (!impl_->recording) return false;
  impl_->recording->ops_.push_back(std::move(call));
  return true;
}

// A copy of what was recorded; a pixel canvas gives an empty Drawing.
Drawing Canvas::drawing() const { return impl_->recording ? *impl_->recording : Drawing{}; }

// Replays each recorded call in order onto a new pixel canvas of the recorded size.
Image Drawing::render(double scale) const {
  Canvas c(size_, scale);
  for (const auto& op : ops_) op(c);
  return c.image();
}

void Canvas::save() {
  if (recorded([](Canvas& c) { c.save(); })) return;
  cairo_save(impl_->cr.get());
}

void Canvas::restore() {
  if (recorded([](Canvas& c) { c.restore(); })) return;
  cairo_restore(impl_->cr.get());
}

void Canvas::translate(double dx, double dy) {
  if (recorded([=](Canvas& c) { c.translate(dx, dy); })) return;
  cairo_translate(impl_->cr.get(), dx, dy);
}

void Canvas::clip(const Path& p) {
  if (recorded([=](Canvas& c) { c.clip(p); })) return;
  applyPath(impl_->cr.get(), p);
  cairo_clip(impl_->cr.get());
}

void Canvas::beginLayer(double alpha) {
  if (recorded([=](Canvas& c) { c.beginLayer(alpha); })) return;
  // The clamped alpha is kept alongside the group. cairo_push_group also saves the graphics state,
  // which popping restores, so clips and transforms set inside a layer end with it.
  impl_->layers.push_back(std::clamp(alpha, 0.0, 1.0));
  cairo_push_group(impl_->cr.get());
}

void Canvas::endLayer() {
  if (recorded([](Canvas& c) { c.endLayer(); })) return;
  // An endLayer without a matching beginLayer does nothing.
  if (impl_->layers.empty()) return;
  const double alpha = impl_->layers.back();
  impl_->layers.pop_back();
  cairo_pop_group_to_source(impl_->cr.get());
  cairo_paint_with_alpha(impl_->cr.get(), alpha);
}

void Canvas::fill(const Path& p, const Paint& paint) {
  if (recorded([=](Canvas& c) { c.fill(p, paint); })) return;
  cairo_t* cr = impl_->cr.get();
  cairo_save(cr);
  // The paint is set before the path is applied because drawnArea clears the current path.
  setPaint(cr, paint, impl_->drawnArea(p, 0));
  applyPath(cr, p);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Canvas::stroke(const Path& p, const Paint& paint, double width) {
  // A width of zero or below neither draws nor records.
  if (width <= 0 || recorded([=](Canvas& c) { c.stroke(p, paint, width); })) return;
  cairo_t* cr = impl_->cr.get();
  cairo_save(cr);
  setPaint(cr, paint, impl_->drawnArea(p, width));
  applyPath(cr, p);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Canvas::shadow(const Path& p, Color color, double blur_points, Point offset) {
  if (recorded([=](Canvas& c) { c.shadow(p, color, blur_points, offset); })) return;
  cairo_t* cr = impl_->cr.get();
  double dx = offset.x, dy = offset.y;
  // The offset becomes device pixels, so y flips: (0, -8) at scale 1 is 8 pixels down.
  cairo_user_to_device_distance(cr, &dx, &dy);
  // The limit is the surface grown by the offset's reach, so parts of the shape just outside the
  // canvas that the offset moves into view still get blurred.
  const int reach = int(std::ceil(std::abs(dx) + std::abs(dy)));
  Mask m = blurredMask(cr, p, 0, blur_points, grow(impl_->bounds(), reach));
  if (!m.surface) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  // With the identity matrix the mask is placed in device pixels, at its box moved by the offset;
  // the colour's alpha scales the mask's coverage.
  cairo_identity_matrix(cr);
  cairo_mask_surface(cr, m.surface.get(), m.box.x + dx, m.box.y + dy);
  cairo_restore(cr);
}

void Canvas::focusRing(const std::vector<Path>& shapes, Color color, double width) {
  if (shapes.empty() || width <= 0 ||
      recorded([=](Canvas& c) { c.focusRing(shapes, color, width); }))
    return;
  // A stroke twice as wide centred on the outline, with the shapes cleared
  // from it, leaves the band outside; the band is made opaque in a group and
  // laid on at the colour's alpha, so overlaps do not darken.
  cairo_t* cr = impl_->cr.get();
  cairo_save(cr);
  cairo_push_group(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, 1);
  cairo_set_line_width(cr, 2 * width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const Path& p : shapes) {
    applyPath(cr, p);
    cairo_stroke(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  for (const Path& p : shapes) {
    applyPath(cr, p);
    cairo_fill(cr);
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, color.a);
  cairo_restore(cr);
}

void Canvas::strokeGlow(const Path& p, const Paint& paint, double width, double blur_points) {
  if (recorded([=](Canvas& c) { c.strokeGlow(p, paint, width, blur_points); })) return;
  cairo_t* cr = impl_->cr.get();
  // The mask is limited to the surface and the clip; the paint shows only through the blurred
  // coverage of the stroke.
  Mask m = blurredMask(cr, p, width, blur_points, intersect(impl_->bounds(), clipBox(cr)));
  if (!m.surface) return;
  cairo_save(cr);
  setPaint(cr, paint, m.box);  // the source keeps the user space it was set in
  cairo_identity_matrix(cr);
  cairo_mask_surface(cr, m.surface.get(), m.box.x, m.box.y);
  cairo_restore(cr);
}

void Canvas::drawText(const std::vector<TextRun>& runs, Rect box, const TextLayout& layout) {
  if (recorded([=](Canvas& c) { c.drawText(runs, box, layout); })) return;
  showText(impl_->cr.get(), runs, box, layout);
}

void Canvas::drawSymbol(const Symbol& symbol, Rect box, Color tint) {
  if (recorded([=](Canvas& c) { c.drawSymbol(symbol, box, tint); })) return;
  showSymbol(impl_->cr.get(), symbol, box, tint);
}

void Canvas::drawImage(const Image& image, Rect box) {
  if (image.empty() || box.empty() || recorded([=](Canvas& c) { c.drawImage(image, box); })) return;
  cairo_t* cr = impl_->cr.get();
  Surface s = surfaceOf(image);
  cairo_save(cr);
  // Images are stored top row first: flip back into their own orientation.
  cairo_translate(cr, box.x, box.maxY());
  // Maps image pixels onto the box: a 2 × 1 image in a 40 × 20 box scales by 20 and -20.
  cairo_scale(cr, box.w / image.width, -box.h / image.height);
  cairo_set_source_surface(cr, s.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // PAD repeats the edge pixels, so filtering at the border does not blend in transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // The rectangle is the image in its own pixel units under that scale.
  cairo_rectangle(cr, 0, 0, image.width, image.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

Image Canvas::image() const {
  // A recording canvas renders itself at scale 1; otherwise the surface's premultiplied pixels
  // come back as straight-alpha RGBA.
  if (impl_->recording) return impl_->recording->render(1);
  return imageOf(impl_->surface.get());
}

}  // namespace pallix::platform
