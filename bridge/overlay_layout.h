// Where the overlays go and how their texts are cut: the operating and
// access pills' frames, the access pill's text split into name and
// countdown, and the pointer halo's rectangle, screen and label. Pure
// functions in AppKit's coordinates (origin at the bottom left, y up) unless
// a name says otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace pallix::bridge {

using platform::Rect;
using platform::Size;

// The operating pill: 380 × 36, centred on the visible frame, 10 points
// below its top.
Rect operatingPillFrame(Rect visibleFrame);

// The access pill's text split at its last " · ": the head before it, the
// tail from the separator on ("" when there is none).
struct PillText {
  std::string head, tail;
  bool operator==(const PillText&) const = default;
};
PillText splitPillText(const std::string& text);

// The access pill's insides for a label text of this width and a Stop
// button of this size, and the pill's width.
struct AccessPillLayout {
  Rect label, stop;
  double width = 0;
};
AccessPillLayout accessPillLayout(double textWidth, Size stop);
// Its frame: right edge 12 points inside the visible frame's, top 8 below.
Rect accessPillFrame(Rect visibleFrame, double width);

// The pointer halo around a rectangle given in global top-left points. The
// screens' frames and visible frames come in AppKit coordinates, the first
// being the primary screen.
struct HaloScreen {
  Rect frame, visible;
};
struct HaloLayout {
  Rect padded;                  // the rectangle with 8 points on every side
  Rect window;                  // padded ∪ capsule
  std::optional<Rect> capsule;  // the label's capsule, when there is a label
};
// labelWidth: the label's width; none for a halo without label.
HaloLayout haloLayout(Rect targetTopLeft, const std::vector<HaloScreen>& screens,
                      std::optional<double> labelWidth);

// The union of two rectangles.
Rect unite(Rect a, Rect b);

}  // namespace pallix::bridge
