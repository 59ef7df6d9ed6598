// The canvas's text and symbol drawing, kept in files of their own; both draw
// on a Cairo context whose user space is the canvas's (points, y up).
#pragma once

#include <cairo.h>

#include <vector>

#include "platform/canvas.h"

namespace pallix::platform {

void showText(cairo_t* cr, const std::vector<TextRun>& runs, Rect box, const TextLayout& layout);
void showSymbol(cairo_t* cr, const Symbol& symbol, Rect box, Color tint);

}  // namespace pallix::platform
