/*
 * Takes screenshots for the desktop tools and turns their pixels into screen points. look checks
 * for screen recording, brings the app forward and captures either its largest window over 80
 * points a side or the whole screen into a timestamped file. It reads the picture size from the
 * PNG header, works out the point size of a whole-screen shot from the first screen's scale, and
 * stores that geometry under the caller's key under the lock before running text recognition.
 * findWord and phraseIn search the recognised lines; pointOf and shotToScreen later convert pixels
 * with the stored geometry, so a pixel maps to points only after that caller has taken a
 * screenshot.
 */
#include "service/tools/screenshot.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/base64.h"
#include "common/format.h"
#include "service/desk.h"
#include "service/paths.h"
#include "service/tools/access.h"
#include "service/tools/dispatcher.h"
#include "service/version.h"

namespace pallix {

namespace {

// At most this many recognised lines are kept per screenshot; the rest are dropped.
constexpr size_t kMostLines = 400;
// At most this many lines are quoted in the not-on-screen error.
constexpr size_t kLinesInError = 30;
constexpr double kSmallestWindow = 80;  // points; a window must be wider and taller

constexpr char kNext[] =
    "The words on screen are in `text`, each with its box in this image's pixels. To click one, "
    "call desktop_click with click_text; for anything else, in_screenshot: true and its pixel "
    "x,y.";

// Built once on first use, with the display name appended.
const std::string& emptyShot() {
  static const std::string s = std::string(
                                   "the screenshot came back empty: Screen Recording may "
                                   "still be off for ") +
                               kDisplayName;
  return s;
}

bool fourNumbers(const box& b) { return b.size() == 4; }

// One line or word: text and box, and for a line its confidence and words.
screenWord wordOf(const json::Value& item, bool line) {
  screenWord w;
  json::Fields f(item);
  // A word gets text and box only; the nested call passes false, so words are read to one level
  // and a word's own "words" are never read.
  f.text("text", w.Text).numbers("box", w.Box);
  if (!line) return w;
  f.number("confidence", w.Confidence);
  // Entries in "words" that are not objects are skipped.
  if (const json::Value* words = f.member("words"); words && words->isArray())
    for (const json::Value& one : words->items())
      if (one.isObject()) w.Words.push_back(wordOf(one, false));
  return w;
}

json::Value boxValue(const box& b) {
  json::Value v = json::Value::array();
  for (double n : b) v.push(n);
  return v;
}

json::Value wordValue(const screenWord& w) {
  json::Value v = json::Value::ordered();
  v.set("text", w.Text).set("box", boxValue(w.Box));
  if (w.Confidence != 0) v.set("confidence", w.Confidence);
  if (!w.Words.empty()) {
    json::Value words = json::Value::array();
    for (const screenWord& one : w.Words) words.push(wordValue(one));
    v.set("words", std::move(words));
  }
  return v;
}

// Splits the normalised text on single blanks; because normalising collapses runs and trims the
// ends, no empty words arise, and "" gives none.
std::vector<std::string> wordsOf(std::string_view text) {
  std::vector<std::string> words;
  std::string n = normalised(text);
  size_t start = 0;
  while (start < n.size()) {
    size_t end = n.find(' ', start);
    if (end == std::string::npos) end = n.size();
    words.push_back(n.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  // The four bytes from at are read most significant first; the caller must have checked that they
  // exist, as pngSize's size test does.
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// "the screenshot failed: %v %s": what went wrong running the program, and
// what it said.
Error captureFailure(const Result<RunResult>& ran) {
  std::string why, said;
  // Any failure to run, a timeout, or a failing run gives an error; an empty Error means success,
  // which lets callers write if (Error e = ...).
  if (!ran.ok()) {
    why = ran.error().message();
  } else if (ran->timedOut) {
    why = "it did not finish within " + duration(kCaptureDeadline.count());
    said = ran->out;
  } else if (Error e = ran->failure()) {
    why = e.message();
    said = ran->out;
  } else {
    return {};
  }
  return Error("the screenshot failed: " + why + " " + trimSpace(said));
}

// A whole-screen picture shows the primary screen at that screen's own
// scale. A desktop that names no screen (scale 0) leaves the Retina
// screen's two pixels per point.
double pointsPerPixel(double scale) { return scale > 0 && std::isfinite(scale) ? 1 / scale : 0.5; }

std::string pictureName() {
  // A nanosecond timestamp gives successive shots distinct file names.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return "desktop-" + std::to_string(ns) + ".png";
}

}  // namespace

std::vector<screenWord> linesOf(std::string_view bridgeJson) {
  std::vector<screenWord> lines;
  auto list = json::parse(bridgeJson);
  // Bad JSON or a non-array yields no lines rather than an error.
  if (!list.ok() || !list->isArray()) return lines;
  for (const json::Value& item : list->items())
    if (item.isObject()) lines.push_back(wordOf(item, true));
  return lines;
}

json::Value linesValue(const std::vector<screenWord>& lines) {
  json::Value v = json::Value::array();
  for (const screenWord& line : lines) v.push(wordValue(line));
  return v;
}

std::string normalised(std::string_view text) {
  return lowerCase(shorten(text, std::numeric_limits<size_t>::max()));
}

std::vector<box> phraseIn(const screenWord& line, const std::vector<std::string>& wanted) {
  std::vector<box> found;
  const size_t n = wanted.size();
  // An empty phrase finds nothing, rather than a match at every position.
  if (n == 0) return found;
  // Written as i + n <= size so no subtraction can underflow when the phrase is longer than the
  // line.
  for (size_t i = 0; i + n <= line.Words.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < n && all; ++k) all = normalised(line.Words[i + k].Text) == wanted[k];
    if (!all) continue;
    // The phrase box runs from the first word's left and top to the last word's right edge, with
    // the larger height: first [10,5,20,8] and last [50,6,30,10] give [10,5,70,10].
    const box& f = line.Words[i].Box;
    const box& l = line.Words[i + n - 1].Box;
    if (fourNumbers(f) && fourNumbers(l))
      found.push_back({f[0], f[1], l[0] + l[2] - f[0], std::max(f[3], l[3])});
  }
  return found;
}

Result<box> findWord(const std::vector<screenWord>& lines, std::string_view wanted, int64_t nth) {
  const std::string want = normalised(wanted);
  std::vector<box> places;
  // Text that normalises to nothing finds no places and so gets the not-on-screen error.
  if (!want.empty()) {
    // Whole-line matches are listed first, so nth 0 prefers a line that is exactly the wanted
    // text.
    for (const screenWord& line : lines)
      if (normalised(line.Text) == want && fourNumbers(line.Box)) places.push_back(line.Box);
    const std::vector<std::string> words = wordsOf(want);
    for (const screenWord& line : lines) {
      // A line already matched whole is not searched for the phrase, so the same place is not
      // counted twice.
      if (normalised(line.Text) == want) continue;
      for (box& b : phraseIn(line, words)) places.push_back(std::move(b));
    }
  }
  if (places.empty()) {
    std::string reads;
    // Joins up to 30 line texts with " | " to show what the screen does read.
    for (size_t i = 0; i < lines.size() && i < kLinesInError; ++i)
      reads += (i ? " | " : "") + lines[i].Text;
    return Error(quotedText(wanted) + " is not on screen; it reads: " + reads);
  }
  const auto count = static_cast<int64_t>(places.size());
  // Three places allow nth 0 to 2; anything else fails, quoting the count.
  if (nth < 0 || nth >= count)
    return Error(quotedText(wanted) + " is on screen " + std::to_string(count) +
                 " times; nth must be 0 to " + std::to_string(count - 1));
  return places[static_cast<size_t>(nth)];
}

Result<std::pair<int64_t, int64_t>> pngSize(std::string_view bytes) {
  // The signature, then the first chunk: its length (13), "IHDR", width, height.
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // Checks the 8-byte signature, the first chunk's length field (13) at byte 8 and its type at
  // byte 12; width and height follow at 16 and 20, all within the 24 bytes required.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature || bigEndian32(bytes, 8) != 13 ||
      bytes.substr(12, 4) != "IHDR")
    return Error(emptyShot());
  const uint32_t w = bigEndian32(bytes, 16), h = bigEndian32(bytes, 20);
  // Zero sizes and sizes above INT32_MAX count as an empty shot.
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return Error(emptyShot());
  return std::pair<int64_t, int64_t>(w, h);
}

std::vector<shotWindow> windowsOf(std::string_view bridgeJson) {
  std::vector<shotWindow> windows;
  auto list = json::parse(bridgeJson);
  if (!list.ok() || !list->isArray()) return windows;
  for (const json::Value& item : list->items()) {
    if (!item.isObject()) continue;
    shotWindow w;
    // Entries lacking an id or frame are still kept; largestWindow passes over frames that are not
    // four numbers.
    json::Fields(item).integer("id", w.id).numbers("frame", w.frame);
    windows.push_back(std::move(w));
  }
  return windows;
}

const shotWindow* largestWindow(const std::vector<shotWindow>& windows) {
  const shotWindow* taken = nullptr;
  for (const shotWindow& w : windows) {
    // The negated comparisons also reject NaN; a side of exactly 80 points is too small.
    if (!fourNumbers(w.frame) || !(w.frame[2] > kSmallestWindow) || !(w.frame[3] > kSmallestWindow))
      continue;
    // Strict greater-than keeps the first of equal areas.
    if (!taken || w.frame[2] * w.frame[3] > taken->frame[2] * taken->frame[3]) taken = &w;
  }
  return taken;
}

screenPoint toScreen(const shotGeometry& g, double px, double py) {
  // Scales each axis by points per pixel and adds the shot's origin: 2880 pixels showing 1440
  // points from X = 0 map px 1000 to 500.
  return {g.X + px * g.W / static_cast<double>(g.PxW), g.Y + py * g.H / static_cast<double>(g.PxH)};
}

box toScreen(const shotGeometry& g, const box& pixels) {
  // Returning the pixels unchanged when there is no picture is why a pixel box is taken as points
  // before any screenshot.
  if (g.PxW == 0 || g.PxH == 0 || !fourNumbers(pixels)) return pixels;
  const double sx = g.W / static_cast<double>(g.PxW), sy = g.H / static_cast<double>(g.PxH);
  return {g.X + pixels[0] * sx, g.Y + pixels[1] * sy, pixels[2] * sx, pixels[3] * sy};
}

json::Value shotAnswer(const screenshot& shot) {
  const shotGeometry& g = shot.geometry;
  json::Value v = json::Value::map();
  v.set("app", shot.app)
      .set("data", base64Encode(shot.png))
      .set("mime_type", "image/png")
      .set("next", kNext)
      .set("path", shot.path)
      .set("pixels", json::Value::array({g.PxW, g.PxH}))
      .set("screen_area", json::Value::array({g.X, g.Y, g.W, g.H}))
      .set("text", linesValue(shot.lines));
  return v;
}

shotReader::shotReader(desktopInterface& desk) : desk_(desk) {}

Result<screenshot> shotReader::look(const caller& who, const desktopApp& app, bool wholeScreen) {
  // Screen recording is checked before anything else, so no folder, capture or focus change
  // happens without it.
  if (!desk_.screenRecordingGranted(true)) return Error(missing("screen_recording"));
  const std::string folder = statePath("pallix");
  (void)makePrivateDirs(folder);  // a failure shows when the picture cannot be written
  screenshot shot;
  shot.app = app.name;
  shot.path = folder + "/" + pictureName();
  // With the platform's screencapture, -x keeps it silent and -o leaves out the window shadow.
  std::vector<std::string> args{"-x", "-o"};
  // The app is brought forward before its windows are listed and captured.
  if (Error e = inFront(app, desk_)) return e;

  shotGeometry& g = shot.geometry;
  if (!wholeScreen) {
    const std::vector<shotWindow> windows = windowsOf(desk_.windows(app.pid));
    const shotWindow* w = largestWindow(windows);
    if (!w)
      return Error(app.name +
                   " shows no window on this screen to photograph: open its window (or pass "
                   "whole_screen)");
    // -l with the window id captures that window only, and its frame in points becomes the shot's
    // screen area.
    args.insert(args.end(), {"-l", std::to_string(w->id)});
    g.X = w->frame[0], g.Y = w->frame[1], g.W = w->frame[2], g.H = w->frame[3];
  }
  args.push_back(shot.path);
  // Capture errors end look before any file is read or geometry stored.
  if (Error e = captureFailure(desk_.capture(args))) return e;

  auto png = readFile(shot.path);
  // An unreadable file is reported with the same sentence as an empty picture.
  if (!png.ok()) return Error(emptyShot());
  auto size = pngSize(*png);
  if (!size.ok()) return size.error();
  shot.png = std::move(png).value();
  g.PxW = size->first, g.PxH = size->second;
  // Only a whole-screen shot reaches here with W at zero, since a chosen window is over 80 points
  // wide. At scale 2, 2880 by 1800 pixels become 1440 by 900 points, with X and Y left at 0.
  if (g.W == 0) {
    const std::vector<deskScreen> screens = desk_.screens();
    const double perPixel = pointsPerPixel(screens.empty() ? 0 : screens.front().scale);
    g.W = static_cast<double>(g.PxW) * perPixel, g.H = static_cast<double>(g.PxH) * perPixel;
  }
  {
    // The geometry is stored before recognition runs, so it is kept even when recognition yields
    // no lines.
    MutexLock lock(mu_);
    geometry_[who.key] = g;
  }
  shot.lines = linesOf(desk_.ocr(shot.path));
  // Keeps only the first 400 lines in the bridge's order.
  if (shot.lines.size() > kMostLines) shot.lines.resize(kMostLines);
  return shot;
}

Result<json::Value> shotReader::desktopShot(const caller& who, const desktopApp& app,
                                            const desktopArgs& args) {
  auto shot = look(who, app, args.Screen);
  if (!shot.ok()) return shot.error();
  return shotAnswer(*shot);
}

std::string shotReader::screenText(const caller& who, const desktopApp& app, bool wholeScreen) {
  auto shot = look(who, app, wholeScreen);
  std::string text;
  // A failed shot and a shot with no words both give "".
  if (!shot.ok()) return text;
  for (size_t i = 0; i < shot->lines.size(); ++i) text += (i ? "\n" : "") + shot->lines[i].Text;
  return text;
}

Result<screenPoint> shotReader::pointOf(const caller& who, const desktopApp& app,
                                        const std::string& text, int64_t nth,
                                        const std::vector<double>& pixel, bool wholeScreen) {
  std::vector<double> at = pixel;
  // Text, when given, replaces the pixel; the point is the found box's centre, still in pixels.
  if (!text.empty()) {
    auto shot = look(who, app, wholeScreen);
    if (!shot.ok()) return shot.error();
    auto found = findWord(shot->lines, text, nth);
    if (!found.ok()) return found.error();
    const box& b = *found;
    at = {b[0] + b[2] / 2, b[1] + b[3] / 2};
  }
  // A pixel must be exactly two numbers.
  if (at.size() != 2)
    return Error("name the point by words on screen, or as [x, y] pixels on the last screenshot");
  const shotGeometry g = geometryOf(who.key);
  // Geometry is read back from the table, so after look it is the shot just taken; with no entry
  // PxW is 0 and nothing is converted.
  if (g.PxW == 0) return Error("take desktop_screenshot first");
  return toScreen(g, at[0], at[1]);
}

box shotReader::shotToScreen(const caller& who, const box& pixels) const {
  return toScreen(geometryOf(who.key), pixels);
}

shotGeometry shotReader::geometryOf(const std::string& key) const {
  MutexLock lock(mu_);
  auto found = geometry_.find(key);
  // A copy is returned while the lock is held; an unknown key gives all zeros.
  return found == geometry_.end() ? shotGeometry{} : found->second;
}

}  // namespace pallix
