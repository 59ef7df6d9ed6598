/*
 * Carries out the click, wait, drag and hover tools on a toolKit for one caller and app. Each tool
 * first resolves its target to a screen point. Then it checks that the point is on screen, the app
 * is in front and the point is off the program's own window, and checks Stop just before posting
 * input through the desk. settle then polls the screen text until two readings agree, and the JSON
 * answer reports the outcome.
 */
#include "service/tools/clicking.h"

#include "common/format.h"
#include "service/tools/dispatcher.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// settle reads the screen every 350 ms, desktopWait looks every 400 ms, and hover rests 900 ms
// before its one look.
constexpr auto kSettleEvery = milliseconds(350);
constexpr auto kWaitEvery = milliseconds(400);
constexpr auto kHoverFor = milliseconds(900);
// A longer hold is refused: no call holds the button down for long.
constexpr int64_t kMostHoldMs = 10000;

// Stop, or a point that has come to lie on the program's own window, right
// before the input is posted.
Error beforePosting(toolKit& kit, Clock::SteadyTime since, double x, double y) {
  // `since` is the start of the tool call, so a Stop pressed at any time during the call ends it
  // here.
  if (Error stopped = stoppedBetweenSteps(kit, since)) return stopped;
  return offPallix(x, y, kit.desk);
}

int64_t lineCount(const std::string& text) {
  // Lines are counted as newlines plus one, so empty text gives 1 and "a\nb" gives 2.
  int64_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

Error stoppedBetweenSteps(toolKit& kit, Clock::SteadyTime since) {
  return kit.cutSince(since) ? Error("stopped by the person") : Error();
}

json::Value pointValue(double x, double y) { return json::Value::array({x, y}); }

settled settle(toolKit& kit, const caller& who, const desktopApp& app, bool wholeScreen,
               milliseconds longest) {
  const Clock::SteadyTime start = kit.clock.steady();
  const Clock::SteadyTime deadline = start + longest;
  std::string last = kit.shots.screenText(who, app, wholeScreen);
  for (;;) {
    // Checked before each pause, so a zero `longest` returns the first reading at once with agreed
    // false.
    if (kit.clock.steady() >= deadline || kit.cutSince(start)) return {last, false};
    kit.desk.pause(kSettleEvery);
    std::string now = kit.shots.screenText(who, app, wholeScreen);
    if (now == last) return {now, true};
    last = std::move(now);
  }
}

Result<json::Value> desktopClick(toolKit& kit, const caller& who, const desktopApp& app,
                                 const desktopArgs& args) {
  const Clock::SteadyTime start = kit.clock.steady();
  double x = args.X, y = args.Y;
  bool inShot = args.InShot;
  // A non-blank Click word overrides X and Y with the centre of its Nth match, taken as a
  // screenshot point. For example, box {100, 40, 60, 20} gives (130, 50).
  if (!trimSpace(args.Click).empty()) {
    auto shot = kit.shots.look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    auto found = findWord(shot->lines, args.Click, args.Nth);
    if (!found.ok()) return found.error();
    const box& b = *found;
    x = b[0] + b[2] / 2;
    y = b[1] + b[3] / 2;
    inShot = true;
  }
  if (inShot) {
    const shotGeometry g = kit.shots.geometryOf(who.key);
    // A zero PxW means this caller key has no screenshot geometry yet, so screenshot points cannot
    // be mapped.
    if (g.PxW == 0)
      return Error("take desktop_screenshot first: in_screenshot points are on the last one");
    const screenPoint p = toScreen(g, x, y);
    x = p.x;
    y = p.y;
  }
  if (Error err = onScreen(x, y, kit.desk)) return err;
  if (Error err = inFront(app, kit.desk)) return err;
  const int64_t count = args.Double ? 2 : 1;
  // The before-text is read between the two own-window checks; beforePosting repeats the check,
  // together with Stop, just before the click.
  if (Error err = offPallix(x, y, kit.desk)) return err;
  const std::string before = kit.shots.screenText(who, app, args.Screen);
  if (Error err = beforePosting(kit, start, x, y)) return err;
  kit.desk.click(x, y, args.Right, count);
  const settled after = settle(kit, who, app, args.Screen, seconds(3));
  json::Value v = json::Value::map();
  // changed compares the pre-click text with the settled text; settled says whether two readings
  // agreed within 3 s.
  v.set("app", app.name)
      .set("changed", after.text != before)
      .set("clicked", pointValue(x, y))
      .set("settled", after.agreed);
  return v;
}

Result<json::Value> desktopWait(toolKit& kit, const caller& who, const desktopApp& app,
                                const desktopArgs& args) {
  // Seconds outside 1..90 fall back to 20, so both 0 and 120 wait 20 s.
  const int64_t longest = args.Seconds >= 1 && args.Seconds <= 90 ? args.Seconds : 20;
  // With neither Text nor Gone, the tool only waits for the screen to settle, and words is the
  // line count of that text.
  if (args.Text.empty() && args.Gone.empty()) {
    const settled s = settle(kit, who, app, args.Screen, seconds(longest));
    json::Value v = json::Value::map();
    v.set("settled", s.agreed).set("words", lineCount(s.text));
    return v;
  }
  // With both, the wait is over once the one shows and the other has gone.
  const Clock::SteadyTime start = kit.clock.steady();
  for (;;) {
    if (Error stopped = stoppedBetweenSteps(kit, start)) return stopped;
    auto shot = kit.shots.look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    // Only the first match (Nth 0) is looked for; an empty Text or Gone counts as met.
    const bool shown = args.Text.empty() || findWord(shot->lines, args.Text, 0).ok();
    const bool gone = args.Gone.empty() || !findWord(shot->lines, args.Gone, 0).ok();
    if (shown && gone) {
      json::Value v = json::Value::map();
      if (!args.Text.empty()) v.set("shown", args.Text);
      if (!args.Gone.empty()) v.set("gone", args.Gone);
      return v;
    }
    // The limit is checked only after a failed look, so a condition met on the last look still
    // wins. The error names Text when it has not shown, and Gone otherwise.
    if (kit.clock.steady() - start >= seconds(longest)) {
      if (!shown)
        return Error(quotedText(args.Text) + " did not appear within " + duration(longest));
      return Error(quotedText(args.Gone) + " was still on screen after " + duration(longest));
    }
    kit.desk.pause(kWaitEvery);
  }
}

Result<json::Value> desktopDrag(toolKit& kit, const caller& who, const desktopApp& app,
                                const desktopArgs& args) {
  if (args.HoldMs > kMostHoldMs)
    return Error("hold_ms is at most " + std::to_string(kMostHoldMs) + " (ten seconds), not " +
                 std::to_string(args.HoldMs));
  const Clock::SteadyTime start = kit.clock.steady();
  auto from = kit.shots.pointOf(who, app, args.FromText, args.Nth, args.From, args.Screen);
  if (!from.ok()) return Error::wrap("from: " + from.error().message(), from.error());
  screenPoint to = *from;
  // Without ToText or a two-number To, the drag ends where it began, so the button is pressed and
  // held in place.
  if (!args.ToText.empty() || args.To.size() == 2) {
    auto end = kit.shots.pointOf(who, app, args.ToText, 0, args.To, args.Screen);
    if (!end.ok()) return Error::wrap("to: " + end.error().message(), end.error());
    to = *end;
  }
  if (Error err = onScreen(from->x, from->y, kit.desk))
    return Error::wrap("from: " + err.message(), err);
  if (Error err = onScreen(to.x, to.y, kit.desk)) return Error::wrap("to: " + err.message(), err);
  if (Error err = inFront(app, kit.desk)) return err;
  if (Error err = offPallix(from->x, from->y, kit.desk)) return err;
  if (Error err = offPallix(to.x, to.y, kit.desk)) return err;
  if (Error stopped = stoppedBetweenSteps(kit, start)) return stopped;
  kit.desk.drag(from->x, from->y, to.x, to.y, args.HoldMs);
  const settled after = settle(kit, who, app, args.Screen, seconds(2));
  json::Value v = json::Value::map();
  v.set("from", pointValue(from->x, from->y))
      .set("settled", after.agreed)
      .set("to", pointValue(to.x, to.y));
  return v;
}

Result<json::Value> desktopHover(toolKit& kit, const caller& who, const desktopApp& app,
                                 const desktopArgs& args) {
  const Clock::SteadyTime start = kit.clock.steady();
  auto at = kit.shots.pointOf(who, app, args.Click, args.Nth, args.From, args.Screen);
  if (!at.ok()) return at.error();
  if (Error err = onScreen(at->x, at->y, kit.desk)) return err;
  if (Error err = inFront(app, kit.desk)) return err;
  if (Error err = beforePosting(kit, start, at->x, at->y)) return err;
  kit.desk.hover(at->x, at->y);
  kit.desk.pause(kHoverFor);
  auto shot = kit.shots.look(who, app, args.Screen);
  if (!shot.ok()) return shot.error();
  json::Value v = json::Value::map();
  v.set("at", pointValue(at->x, at->y)).set("text", linesValue(shot->lines));
  return v;
}

}  // namespace pallix
