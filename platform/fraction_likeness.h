// A vulgar fraction read by its likeness to the system font's own. At one
// pixel per point the digits of a fraction of 11 to 13 points are four to
// six pixels tall and may touch the slash: the engine misreads them or
// reads none. Their ink is still most like that of the fraction drawn, and
// the fractions the font draws are few, so the ink is compared with each.
#pragma once

#include <string>

#include "platform/grey_components.h"
#include "platform/text_lines.h"

namespace pallix::platform {

// The vulgar fraction ("½") whose drawing in the system font the ink of
// grey within area (a fraction's ink, in pixels of grey: a picture taken
// at one pixel per point enlarged `enlarged` times, or one at two taken as
// is) is most like; empty when it is most like a percent sign, which has
// the same parts, or like none of them (a letter and a full stop).
std::string fractionLike(const GreyImage& grey, const PixelRect& area, int enlarged);

}  // namespace pallix::platform
