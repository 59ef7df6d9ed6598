// Text runs laid out by Pango in the system font (DejaVu Sans). Sizes are
// absolute (one unit a point) and glyph metrics unhinted, so a text measured
// on any thread takes the same width when drawn at any scale.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/canvas_parts.h"

namespace pallix::platform {

namespace {

constexpr char kSystemFamily[] = "DejaVu Sans";

template <class T, void (*Free)(T*)>
struct Releaser {
  void operator()(T* p) const { Free(p); }
};
void unrefObject(void* p) { g_object_unref(p); }
using Layout = std::unique_ptr<PangoLayout, Releaser<void, unrefObject>>;
using Attrs = std::unique_ptr<PangoAttrList, Releaser<PangoAttrList, pango_attr_list_unref>>;
using FontDesc = std::unique_ptr<PangoFontDescription,
                                 Releaser<PangoFontDescription, pango_font_description_free>>;
using FontOptions = std::unique_ptr<cairo_font_options_t,
                                    Releaser<cairo_font_options_t, cairo_font_options_destroy>>;
using PangoCtx = std::unique_ptr<PangoContext, Releaser<void, unrefObject>>;

PangoWeight pangoWeight(Weight w) {
  switch (w) {
    case Weight::regular:
      return PANGO_WEIGHT_NORMAL;
    case Weight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case Weight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case Weight::bold:
      return PANGO_WEIGHT_BOLD;
  }
  return PANGO_WEIGHT_NORMAL;
}

uint16_t channel16(double v) { return uint16_t(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); }

// Unhinted metrics: widths do not depend on the scale drawn at.
void prepareContext(PangoContext* ctx) {
  FontOptions options(cairo_font_options_create());
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(ctx, options.get());
  pango_cairo_context_set_resolution(ctx, 72);
  pango_context_set_round_glyph_positions(ctx, FALSE);
}

void setRuns(PangoLayout* layout, const std::vector<TextRun>& runs) {
  std::string text;
  Attrs attrs(pango_attr_list_new());
  for (const TextRun& run : runs) {
    const auto start = guint(text.size());
    text += run.text;
    const auto end = guint(text.size());
    if (start == end) continue;
    FontDesc desc(pango_font_description_new());
    pango_font_description_set_family(desc.get(), kSystemFamily);
    pango_font_description_set_absolute_size(desc.get(),
                                             std::max(run.font.size, 0.1) * PANGO_SCALE);
    pango_font_description_set_weight(desc.get(), pangoWeight(run.font.weight));
    auto add = [&](PangoAttribute* a) {
      a->start_index = start;
      a->end_index = end;
      pango_attr_list_insert(attrs.get(), a);
    };
    add(pango_attr_font_desc_new(desc.get()));
    add(pango_attr_foreground_new(channel16(run.color.r), channel16(run.color.g),
                                  channel16(run.color.b)));
    add(pango_attr_foreground_alpha_new(std::max<uint16_t>(1, channel16(run.color.a))));
    if (run.font.monospaced_digits) add(pango_attr_font_features_new("tnum"));
  }
  pango_layout_set_text(layout, text.data(), int(text.size()));
  pango_layout_set_attributes(layout, attrs.get());
}

// Lays the runs out at a width (0: unlimited, one line, no cut). Returns
// whether the layout's own width was set (it then aligns the lines).
bool configure(PangoLayout* layout, double width, const TextLayout& tl) {
  const bool one_line = tl.max_lines <= 1 || width <= 0;
  pango_layout_set_single_paragraph_mode(layout, one_line);
  if (width <= 0 || (one_line && tl.truncation == Truncation::none)) return false;
  pango_layout_set_width(layout, int(std::floor(width * PANGO_SCALE)));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(layout, tl.align == Align::centre  ? PANGO_ALIGN_CENTER
                                     : tl.align == Align::right ? PANGO_ALIGN_RIGHT
                                                                : PANGO_ALIGN_LEFT);
  if (tl.truncation != Truncation::none) {
    pango_layout_set_ellipsize(
        layout, tl.truncation == Truncation::middle ? PANGO_ELLIPSIZE_MIDDLE : PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout, -std::max(1, tl.max_lines));
  }
  return true;
}

// The logical size of the first max_lines lines, in points.
Size laidOutSize(PangoLayout* layout, int max_lines) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  double height = logical.height;
  if (max_lines >= 1 && pango_layout_get_line_count(layout) > max_lines) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    for (int i = 1; i < max_lines; ++i) pango_layout_iter_next_line(it);
    PangoRectangle line;
    pango_layout_iter_get_line_extents(it, nullptr, &line);
    height = line.y + line.height - logical.y;
    pango_layout_iter_free(it);
  }
  return {double(logical.width) / PANGO_SCALE, height / PANGO_SCALE};
}

// One measuring context per thread: Pango objects are not shared between
// threads.
PangoContext* measuringContext() {
  thread_local PangoCtx ctx = [] {
    PangoCtx c(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    prepareContext(c.get());
    return c;
  }();
  return ctx.get();
}

}  // namespace

Size measureText(const std::vector<TextRun>& runs, double width_limit, const TextLayout& layout) {
  Layout l(pango_layout_new(measuringContext()));
  setRuns(l.get(), runs);
  configure(l.get(), width_limit, layout);
  return laidOutSize(l.get(), width_limit <= 0 ? 1 : layout.max_lines);
}

void showText(cairo_t* cr, const std::vector<TextRun>& runs, Rect box, const TextLayout& tl) {
  if (runs.empty()) return;
  cairo_save(cr);
  // Text is laid out top down: a local space with its origin at the box's
  // top left and y pointing down.
  cairo_translate(cr, box.x, box.maxY());
  cairo_scale(cr, 1, -1);
  Layout layout(pango_cairo_create_layout(cr));
  prepareContext(pango_layout_get_context(layout.get()));
  pango_layout_context_changed(layout.get());
  setRuns(layout.get(), runs);
  const bool aligned = configure(layout.get(), box.w, tl);
  const int max_lines = box.w <= 0 ? 1 : std::max(1, tl.max_lines);
  const Size size = laidOutSize(layout.get(), max_lines);

  double x = 0;
  if (!aligned && tl.align != Align::left)
    x = tl.align == Align::centre ? (box.w - size.w) / 2 : box.w - size.w;
  const double y = tl.vertical_centre ? (box.h - size.h) / 2 : 0;
  if (pango_layout_get_line_count(layout.get()) > max_lines) {
    cairo_rectangle(cr, -1e6, y, 2e6, size.h);  // lines past the limit are not shown
    cairo_clip(cr);
  }
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

}  // namespace pallix::platform
