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

// The pixels of one band as the engine should read them: a dark area that
// goes on beyond the band (the wallpaper beside a window, a vertical rule)
// shows in it as a block of text height and reads as "I" or "|", so it
// turns white. (Text on such an area would be light: screens here have
// none, as dark bars and buttons were turned light before.)
GreyImage bandImage(const GreyImage& grey, const Components& parts, const PixelRect& band);

}  // namespace pallix::platform
