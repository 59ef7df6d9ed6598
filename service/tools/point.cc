/*
 * Finds what the desktop_point tool should point at and asks the desktop to draw a timed halo
 * round it. pointTarget tries a visible accessibility control picked by role or name, then words
 * on a fresh screenshot, then a fixed square round a pixel of the caller's last screenshot, and
 * returns its screen box with a description. desktopPoint brings the app to the front first,
 * refuses a box whose centre is on no screen, draws the halo and answers with the app, frame,
 * description and clamped seconds. The two screenshot paths turn pixels into points with the
 * geometry shotReader stores under the caller's key.
 */
#include "service/tools/point.h"

#include "common/format.h"
#include "service/tools/dispatcher.h"
#include "service/tools/toolkit.h"

namespace pallix {

namespace {

// Side of the square centred on the named pixel, in screenshot pixels; toScreen scales it, so a
// shot at two pixels per point makes it 36 points.
constexpr double kPixelBox = 72;  // pixels round a named screenshot pixel

}  // namespace

std::string controlText(const axNode& c) {
  // The prefix is cut only when present: "AXButton" gives "Button", while "Row" stays "Row".
  std::string role = c.Role.starts_with("AX") ? c.Role.substr(2) : c.Role;
  std::string words = c.Title;
  if (words.empty()) words = c.Description;
  if (words.empty()) words = c.Value;
  // Only the ends are trimmed, so a title " Export " gives "Button  Export" with two inner blanks,
  // and a control with no words gives just "Button".
  return trimSpace(role + " " + words);
}

int64_t haloSeconds(int64_t asked) {
  if (asked <= 0) return 6;
  return asked > 30 ? 30 : asked;
}

Result<pointTargetFound> pointTarget(toolKit& kit, const caller& who, const desktopApp& app,
                                     const desktopArgs& args) {
  // A role or name wins even when word or in_screenshot is also given; the words are then never
  // looked for.
  if (!args.Role.empty() || !args.Name.empty()) {
    auto found = kit.ax.matching(app, args);
    if (!found.ok()) return found.error();
    // Pointers into *found; only controls with a four-number frame of positive width and height
    // are kept, so Nth counts visible controls only.
    std::vector<const axNode*> shown;
    for (const axNode& c : *found)
      if (c.Frame.size() == 4 && c.Frame[2] > 0 && c.Frame[3] > 0) shown.push_back(&c);
    if (shown.empty())
      return Error("nothing on screen in " + app.name + " matches role " + quotedText(args.Role) +
                   " name " + quotedText(args.Name) +
                   ": read it with desktop_find, or point at its words with `word`");
    const auto count = static_cast<int64_t>(shown.size());
    // With two visible matches nth must be 0 or 1; any other value fails before anything is drawn.
    if (args.Nth < 0 || args.Nth >= count)
      return Error(std::to_string(count) + " controls match; nth must be 0 to " +
                   std::to_string(count - 1));
    const axNode& c = *shown[static_cast<size_t>(args.Nth)];
    return pointTargetFound{c.Frame, controlText(c)};
  }
  if (!trimSpace(args.Word).empty()) {
    // look also stores this shot's geometry for the caller, so the shotToScreen just after it
    // converts with this shot's scale.
    auto shot = kit.shots.look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    auto found = findWord(shot->lines, args.Word, args.Nth);
    if (!found.ok()) return found.error();
    return pointTargetFound{kit.shots.shotToScreen(who, *found),
                            "the words " + quotedText(args.Word)};
  }
  if (args.InShot) {
    // The square starts half a side up and left of (X, Y). With no stored geometry, toScreen
    // returns it unchanged, so (1000, 500) gives [964, 464, 72, 72] taken as points.
    const box pixels{args.X - kPixelBox / 2, args.Y - kPixelBox / 2, kPixelBox, kPixelBox};
    return pointTargetFound{kit.shots.shotToScreen(who, pixels), "a point on the screenshot"};
  }
  return Error(
      "say what to point at: a control (role and/or name), words on screen (word), or a point on "
      "the last screenshot (x, y with in_screenshot)");
}

Result<json::Value> desktopPoint(toolKit& kit, const caller& who, const desktopApp& app,
                                 const desktopArgs& args) {
  // Bringing the app forward comes first, so a failure here means no control, screenshot or halo
  // is attempted.
  if (Error e = inFront(app, kit.desk)) return e;
  auto target = pointTarget(kit, who, app, args);
  if (!target.ok()) return target.error();
  // A halo round a point on no screen would show nothing: refused as every
  // tool that takes a point refuses one.
  const box& f = target->frame;
  // The centre decides: a frame [277, -291, 37, 11] has centre (295.5, -285.5) and is refused.
  if (Error e = onScreen(f[0] + f[2] / 2, f[1] + f[3] / 2, kit.desk)) return e;
  const int64_t seconds = haloSeconds(args.Seconds);
  // The label is trimmed, and the seconds sent are the clamped ones the answer reports.
  kit.desk.point(f[0], f[1], f[2], f[3], trimSpace(args.Label), seconds);
  json::Value frame = json::Value::array();
  for (double v : f) frame.push(v);
  json::Value answer = json::Value::map();
  answer.set("app", app.name)
      .set("frame", std::move(frame))
      .set("pointed_at", target->pointedAt)
      .set("seconds", seconds);
  return answer;
}

}  // namespace pallix
