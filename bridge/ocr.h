// Text recognition of image files: the whole image's lines with the box of
// every word (qv_ocr), and one region enlarged before it is read, with up to
// three candidate texts per line (qv_ocr_region). The conversions from the
// recogniser's observations to the records are pure functions, so they are
// tested without running the recogniser.
#pragma once

#include <optional>
#include <vector>

#include "common/json.h"
#include "platform/geometry.h"
#include "platform/text_recognition.h"

namespace pallix::bridge {

// The recognised lines (screenWord) of an image of width x height pixels:
// observations without a best candidate or with an empty one are left out.
json::Value ocrLines(const std::vector<platform::TextObservation>& seen, double width,
                     double height);

// The Region lines of a reading of `region` (whole image pixels): boxes are
// mapped back into the whole image.
json::Value regionLines(const std::vector<platform::TextObservation>& seen,
                        const platform::Rect& region);

// What of the region (x, y, w, h) can be cut out of an image of width x height
// pixels and enlarged by scale: the region clipped to the image, widened to
// whole pixels, and its enlarged size. None when the numbers are not finite,
// nothing of the region lies on the image, the enlarged size is below one
// pixel either way, or it would be an absurdly large bitmap.
struct RegionCut {
  int x = 0, y = 0, w = 0, h = 0;  // in the image
  int scaledW = 0, scaledH = 0;    // the bitmap recognised
};
std::optional<RegionCut> cutOf(double x, double y, double w, double h, double scale, int width,
                               int height);

}  // namespace pallix::bridge
