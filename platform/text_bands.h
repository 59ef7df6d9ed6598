// Cutting a screenshot into horizontal bands that can be read apart from
// one another (on several threads at once): cuts lie in the middle of
// gaps that no area of text size crosses, so no line of text is ever cut in
// two, and they share the text out evenly. Pure functions; any thread.
#pragma once

#include <vector>

#include "platform/grey_components.h"
#include "platform/text_lines.h"

namespace pallix::platform {

// At most `count` bands of the whole width, top to bottom, together the
// whole image; one band when the image has no place to cut or count < 2.
// Areas taller than text (a frame, a vertical rule, the wallpaper) may be
// cut.
std::vector<PixelRect> textBands(const GreyImage& grey, const Components& parts, int count);

// The pixels the engine reads for one band: the band's rows and, a few
// rows above and below them (where needed), the dark areas of the band
// that go on beyond it (the wallpaper beside a window, a vertical rule),
// all else white. Cut
// off at the band's edges, such an area would be a block of text height
// that reads as "I" or "|"; left out, the engine's threshold would move
// and light marks (a window's coloured buttons) read as text. Lines found
// outside the band's rows are pieces of such areas.
struct BandPixels {
  GreyImage grey;
  int top = 0;  // the row of the whole image that is grey's first
};
BandPixels bandPixels(const GreyImage& grey, const Components& parts, const PixelRect& band);

}  // namespace pallix::platform
