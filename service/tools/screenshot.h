// Seeing the screen: desktop_screenshot and what every tool that looks at the
// screen shares with it. A fresh picture of an app's largest window (or the
// whole screen) is taken by the platform's `screencapture`, its words are read
// by the bridge's text recognition, and the screen rectangle it showed is
// remembered per caller key (`shotGeometry`) so that pixels of that picture
// can be turned into screen points. `findWord` finds words or a phrase among
// the recognised lines.
//
// The geometry table has one lock of its own (the screenshot lock), held only
// to store or read one entry; the program, the window list and recognition
// run outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/mutex.h"
#include "common/process.h"
#include "service/args.h"
#include "service/caller.h"
#include "service/desk.h"
#include "service/desktop_app.h"

namespace pallix {

// The screen rectangle one screenshot shows (points, origin at the top left of
// the primary screen) and the picture's size in pixels.
struct shotGeometry {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;
  int64_t PxW = 0;
  int64_t PxH = 0;
};

// [x, y, width, height]; in picture pixels or screen points as the name says.
using box = std::vector<double>;

// One recognised line, as the bridge writes it and the service answers it.
struct screenWord {
  std::string Text;               // "text"
  box Box;                        // "box", picture pixels from the top left
  double Confidence = 0;          // "confidence", left out when 0
  std::vector<screenWord> Words;  // "words": text and box only; left out when empty
};

// The bridge's list of lines; what cannot be decoded is left out.
std::vector<screenWord> linesOf(std::string_view bridgeJson);
// The lines as the service answers them, members in the order above.
json::Value linesValue(const std::vector<screenWord>& lines);

// Lower case, white space runs as one blank, none at either end.
std::string normalised(std::string_view text);

// The box of every place in the line where `wanted` (normalised words) stand
// in a row, overlapping places included, in line order.
std::vector<box> phraseIn(const screenWord& line, const std::vector<std::string>& wanted);

// The nth place of `wanted` among the lines: whole lines first, then phrases
// inside lines.
Result<box> findWord(const std::vector<screenWord>& lines, std::string_view wanted, int64_t nth);

// The width and height a PNG file's header gives; fails with the
// came-back-empty sentence unless the bytes start with a PNG signature and a
// header chunk of two sizes from 1 to 2^31 - 1.
Result<std::pair<int64_t, int64_t>> pngSize(std::string_view bytes);

// A window as the screenshot reads the bridge's Window entry.
struct shotWindow {
  int64_t id = 0;
  box frame;
};
std::vector<shotWindow> windowsOf(std::string_view bridgeJson);
// The largest window wider and taller than 80 points, the first of equal ones;
// nullptr when there is none.
const shotWindow* largestWindow(const std::vector<shotWindow>& windows);

struct screenPoint {
  double x = 0;
  double y = 0;
};

// The picture's pixel (px, py) as a screen point.
screenPoint toScreen(const shotGeometry& g, double px, double py);
// A box of picture pixels in screen points; unchanged when g holds no picture.
box toScreen(const shotGeometry& g, const box& pixels);

// One screenshot as taken: where it is, what it shows and its words.
struct screenshot {
  std::string app;
  std::string path;
  std::string png;  // the file's bytes
  shotGeometry geometry;
  std::vector<screenWord> lines;  // the first 400
};

// The desktop_screenshot answer of a screenshot.
json::Value shotAnswer(const screenshot& shot);

// The screen tools' shared state (the geometry table) and their reading, on
// the desktop.
class shotReader {
 public:
  explicit shotReader(desktopInterface& desk);

  // desktop_screenshot; reads only "whole_screen".
  Result<json::Value> desktopShot(const caller& who, const desktopApp& app,
                                  const desktopArgs& args);
  // A fresh screenshot for the caller, its geometry stored.
  Result<screenshot> look(const caller& who, const desktopApp& app, bool wholeScreen);
  // The texts of a fresh screenshot's lines, one per line; "" when it fails.
  std::string screenText(const caller& who, const desktopApp& app, bool wholeScreen);
  // A screen point named by words on a fresh screenshot, or by a pixel [x, y]
  // of the caller's last screenshot.
  Result<screenPoint> pointOf(const caller& who, const desktopApp& app, const std::string& text,
                              int64_t nth, const std::vector<double>& pixel, bool wholeScreen);
  // A box of the caller's last screenshot in screen points.
  box shotToScreen(const caller& who, const box& pixels) const;
  // The caller's last screenshot's geometry; all zeros before the first.
  shotGeometry geometryOf(const std::string& key) const;

  desktopInterface& desk() const { return desk_; }
  // The screenshot lock, which also guards the set of apps whose accessibility
  // tree was switched on (the tree tools' reader holds it across a wake).
  Mutex& screenshotLock() const RETURN_CAPABILITY(mu_) { return mu_; }

 private:
  desktopInterface& desk_;
  mutable Mutex mu_;                                              // the screenshot lock
  std::map<std::string, shotGeometry> geometry_ GUARDED_BY(mu_);  // by caller key
};

}  // namespace pallix
