// A capital I or a small l, told apart by the height of its ink. In a plain
// font both are one vertical bar; the engine reads them by the company they
// keep and takes the I of "camelCaseIdentifier" for an l. What parts them is
// their height: the ascenders of b, d, h, k and l rise above the capitals'
// top (by some 4% of the capitals' height in the system font).
#pragma once

#include <vector>

#include "platform/grey_components.h"
#include "platform/text_lines.h"

namespace pallix::platform {

// Each bar in a word of letters (read "l", "I" or "|", or "i" as the
// engine at times reads an I) made the letter its height shows: measured to
// a fraction of a pixel in grey (the picture as drawn, its anti-aliased
// edges as they are, in the pixels the lines are in; parts its areas)
// against the letters of its line whose top is the capitals' (H, K, L, U)
// or the ascenders' (b, d, h, k). A bar as tall as the capitals is an I, one
// as tall as the ascenders an l (but an "i", whose dot may run into its
// stem, stays one); a line with neither kind of letter, or a bar of another
// height, keeps the engine's reading.
void barsByHeight(const GreyImage& grey, const Components& parts, std::vector<Line>& lines);

}  // namespace pallix::platform
