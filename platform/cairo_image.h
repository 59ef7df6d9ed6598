// Cairo surfaces as owned values, and the two conversions between our RGBA
// images (straight alpha) and Cairo's ARGB32 surfaces (premultiplied, native
// byte order). Shared by the image functions, the canvas and the renderer.
#pragma once

#include <cairo.h>

#include <memory>

#include "platform/image.h"

namespace pallix::platform {

struct SurfaceRelease {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

struct ContextRelease {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Context = std::unique_ptr<cairo_t, ContextRelease>;

struct PatternRelease {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Pattern = std::unique_ptr<cairo_pattern_t, PatternRelease>;

// A transparent ARGB32 surface of w x h pixels (at least 1 x 1).
Surface newSurface(int w, int h);

// The image as an ARGB32 surface (premultiplied).
Surface surfaceOf(const Image& image);

// The pixels of an ARGB32 surface as straight-alpha RGBA.
Image imageOf(cairo_surface_t* surface);

}  // namespace pallix::platform
