// A capital I or a small l, told apart by the height of its ink. In a plain
// font both are one vertical bar; the engine reads them by the company they
// keep and takes the I of "camelCaseIdentifier" for an l. What parts them is
// their height: the ascenders of b, d, h, k and l rise above the capitals'
// top (by some 4% of the capitals' height in the system font).
#pragma once

#include <optional>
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

// A line of bars and ones alone ("Il 1l I1 lI"), read from its ink: the
// engine sizes a line by its letters, and one with no small letters and no
// descenders it reads stretched, as other letters ("Watt.") or barely. The
// marks of grey (the image read) within area (a line with room about it)
// when every one is a bar (a stem alone) or a one (a stem over a foot), all
// of one height on one baseline; words parted where a space stands. Its
// bars are made I or l by their heights as barsByHeight does (in drawn,
// whose areas are parts), against its ones or against each other; a bar
// they do not settle is read l, with I as its other choice, and the line
// says so with a confidence below one half. None for any other ink.
std::optional<Line> barLine(const GreyImage& grey, const GreyImage& drawn, const Components& parts,
                            const PixelRect& area);

}  // namespace pallix::platform
