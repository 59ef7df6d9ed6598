// The engine-free half of text recognition: preparing the grey image the
// engine reads, and turning the engine's lines, words and symbols (in pixels
// of that image) into observations. Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/grey_components.h"
#include "platform/image.h"
#include "platform/text_recognition.h"

namespace pallix::platform {

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;  // top-left origin
  int maxX() const { return x + w; }
  int maxY() const { return y + h; }
};

struct Glyph {
  std::string text;  // UTF-8, usually one character
  PixelRect box;
  double confidence = 0;                                     // 0..1
  std::vector<std::pair<std::string, double>> alternatives;  // other choices, 0..1
};

struct Word {
  int spaces_before = 0;
  PixelRect box;
  std::vector<Glyph> glyphs;
};

struct Line {
  PixelRect box;
  double confidence = 0;  // 0..1
  std::vector<Word> words;
};

// The image as grey over white, with every dark filled area (a coloured
// button, a dark bar) turned light and its light text dark, so the engine
// sees dark text on light everywhere.
// When parts is given, it receives the components of the returned image
// (labelled once more only when something was turned light).
GreyImage normalisedGrey(const Image& image, Components* parts = nullptr);

// The grey image with its ink made darker (dark stays dark, greys between
// darken) and, unless its strokes are thin (a picture of one pixel per
// point enlarged), its pale shades white: screen fonts draw thin
// anti-aliased strokes, much lighter than the print the engine learned
// from, and it loses the lightest marks (a decimal point of two grey pixels
// reads as nothing, "7.5" as "75"); pale outlines of controls are no text
// and, kept, run into the text they frame.
GreyImage darkenedInk(GreyImage grey, bool thin_strokes);

// The rows of ink within box of grey: runs of rows holding dark pixels,
// parted by at least two rows with none, each as wide as its ink.
std::vector<PixelRect> inkRows(const GreyImage& grey, const PixelRect& box);

// The solid areas of one pale shade (lighter than a disabled button's grey
// text, darker than a window's fills), about as tall as wide and at least
// 16 pixels across: the lights of a window's title bar, which the engine
// may read as letters ("eso") where the ink is kept pale (thin strokes). No
// letter is a filled disc of one shade; a blur of small figures has many.
std::vector<PixelRect> paleDiscs(const GreyImage& grey);

// The lines without the glyphs whose middles lie over any of shapes (words
// and lines left with none go).
std::vector<Line> withoutGlyphsOver(const std::vector<PixelRect>& shapes, std::vector<Line> lines);

// How many times the image should be enlarged before it is read: text whose
// letters are only a few pixels tall (a screen at one pixel per point) is
// misread by the engine, which reads letters from about 20 pixels well.
int enlargementFor(const Components& parts);

// Whether the letters of the image are drawn at about one pixel per point,
// with strokes a pixel wide.
bool thinStrokes(const Components& parts);

// Groups of dark marks on one row (of grey, whose components are parts)
// that no line covers, in pixels: the engine's layout analysis takes a lone
// character ("7" in a table cell) for noise, and may drop a word framed by a
// focus ring, so these are read again one by one.
std::vector<PixelRect> uncoveredMarks(const GreyImage& grey, const Components& parts,
                                      const std::vector<Line>& lines);

// The dark areas of grey that lie within r (touching none of its edges), in
// pixels of grey.
std::vector<Component> darkWithin(const GreyImage& grey, const PixelRect& r);

// Lines of one row with a gap of no more than about a line height between
// them joined into one (the engine ends a line at two spaces), and the
// spaces between words counted from their gaps.
std::vector<Line> joinRows(std::vector<Line> lines);

// Lines cut where the gap between two words is wider than a few line
// heights: two windows side by side on one row are two lines.
std::vector<Line> splitAtGaps(std::vector<Line> lines);

// Numbers as they are drawn: the engine may skip a decimal point ("75"
// where "7.5" is drawn) or take a minus for a quote mark. In a word of
// digits whose digits are each one dark area of grey (the image read), a
// small mark on the baseline between two of them that the text lacks is put
// back as "."; a short bar at mid height before the first digit read as a
// quote mark or dash becomes "-".
void numbersAsDrawn(const GreyImage& grey, std::vector<Line>& lines);

// Whether the ink in area of grey shows more than the letters read there
// (in pixels of grey) have: a letter not of the English alphabet read, ink
// on the line no glyph stands over, or a part of the ink above or below a
// letter that the letter lacks (the accents of "é" and "Å", the diaeresis
// of "ü" and "ï", a cedilla drawn apart). Parts touching the area's edge
// belong to its neighbours and are not looked at.
bool marksBeyondLetters(const GreyImage& grey, const PixelRect& area,
                        const std::vector<Line>& lines);

// Letters and marks as a person reads them where the engine reads them
// apart or by the company they keep: digits either side of a fraction slash
// ("1⁄2", as the engine spells a vulgar fraction) are the one fraction
// character drawn ("½"); in a number with an exponent, a bar in the digits
// is a one ("le-3" is "1e-3"). Whether any other bar is an I or an l the
// company it keeps does not settle ("lI", "IOError"): its height does (see
// barsByHeight).
void glyphsAsDrawn(std::vector<Line>& lines);

// The ink of a vulgar fraction drawn as one glyph: a small numerator
// raised to the letters' top, a slash rising to the right, a small
// denominator lowered to their foot, within about a glyph's width. Where
// one digit runs into the slash (small ones do), the slash's ink holds it
// and its own box is empty.
struct FractionInk {
  PixelRect numerator, slash, denominator;
  PixelRect all() const;
};

// The ink of that shape within area of grey (in pixels of grey), left to
// right. A percent sign has it too: what the pieces read as tells them
// apart.
std::vector<FractionInk> fractionInk(const GreyImage& grey, const PixelRect& area);

// The vulgar fraction of a numerator and a denominator read as digits
// ("1", "2": "½"); empty when they make none.
std::string vulgarFraction(const std::string& numerator, const std::string& denominator);

// Every vulgar fraction there is one character for, "½" to "⅒".
std::vector<std::string> vulgarFractions();

// Fractions as drawn: the glyphs of a word standing over the ink of a
// fraction in its line of grey (the engine reads "½" as "Ya", "%" or "m2")
// become the one vulgar fraction its pieces make when read_digits reads
// both as digits (it is given a piece's box in pixels of the grey the ink
// was found in), else the one look_alike (if given) names for the whole
// ink (empty: none); else they stay as read. Digits read left of the ink
// under the fraction's first glyph come before it (the engine may read
// "1½" as "½").
void fractionsAsDrawn(const GreyImage& grey,
                      const std::function<std::string(const PixelRect&)>& read_digits,
                      std::vector<Line>& lines,
                      const std::function<std::string(const PixelRect&)>& look_alike = {});

// Lone strokes as a person reads them: in a line of words, a word of one
// vertical bar no taller than the line's letters is the capital I of a
// plain font ("How can I help?"); a word of bars and brackets taller than
// them is the edge of a control drawn beside the text, and goes (lines left
// with no word go too).
std::vector<Line> strokesAsDrawn(std::vector<Line> lines);

// The lines without specks: a line far lower than the picture's lines of
// text (a third of their median height) that the engine is unsure of is a
// mark of a window's edge or shadow, not a dash or a point of text.
std::vector<Line> withoutSpecks(std::vector<Line> lines);

// The lines as a person reads them: rows top to bottom, each row left to
// right (a line whose middle lies within the height of a row's first line
// is on that row).
std::vector<Line> inReadingOrder(std::vector<Line> lines);

// The observations of the lines in an image of width × height pixels, with
// up to max_candidates texts each.
std::vector<TextObservation> observations(const std::vector<Line>& lines, int width, int height,
                                          int max_candidates);

}  // namespace pallix::platform
