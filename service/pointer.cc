#include "service/pointer.h"

#include "common/format.h"
#include "service/dispatcher.h"

namespace pallix {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kSettleEvery = milliseconds(350);
constexpr auto kWaitEvery = milliseconds(400);
constexpr auto kHoverFor = milliseconds(900);
// A longer hold is refused: no call holds the button down for long.
constexpr int64_t kMostHoldMs = 10000;

// Stop, or a point that has come to lie on the program's own window, right
// before the input is posted.
Error beforePosting(const pointerOps& ops, Clock::SteadyTime since, double x, double y) {
  if (Error stopped = stoppedBetweenSteps(ops, since)) return stopped;
  return ops.offPallix(x, y);
}

int64_t lineCount(const std::string& text) {
  int64_t n = 1;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

pointerOps pointerOn(Desk& desk, screenReader& screen, const Clock& clock,
                     std::function<bool(Clock::SteadyTime)> cutSince) {
  pointerOps o;
  o.screen = &screen;
  o.front = [&desk](const desktopApp& app) { return inFront(app, desk); };
  o.offPallix = [&desk](double x, double y) { return offPallix(x, y, desk); };
  o.cutSince = std::move(cutSince);
  o.click = [&desk](double x, double y, bool right, int64_t count) { desk.click(x, y, right, count); };
  o.drag = [&desk](double x1, double y1, double x2, double y2, int64_t holdMs) {
    desk.drag(x1, y1, x2, y2, holdMs);
  };
  o.hover = [&desk](double x, double y) { desk.hover(x, y); };
  o.scroll = [&desk](double x, double y, int64_t dx, int64_t dy) { desk.scroll(x, y, dx, dy); };
  o.sleep = [&desk](milliseconds d) { desk.pause(d); };
  o.clock = &clock;
  return o;
}

Error stoppedBetweenSteps(const pointerOps& ops, Clock::SteadyTime since) {
  return ops.cutSince(since) ? Error("stopped by the person") : Error();
}

json::Value pointValue(double x, double y) { return json::Value::array({x, y}); }

settled settle(const pointerOps& ops, const caller& who, const desktopApp& app, bool wholeScreen,
               milliseconds longest) {
  const Clock::SteadyTime start = ops.clock->steady();
  const Clock::SteadyTime deadline = start + longest;
  std::string last = ops.screen->screenText(who, app, wholeScreen);
  for (;;) {
    if (ops.clock->steady() >= deadline || ops.cutSince(start)) return {last, false};
    ops.sleep(kSettleEvery);
    std::string now = ops.screen->screenText(who, app, wholeScreen);
    if (now == last) return {now, true};
    last = std::move(now);
  }
}

Result<json::Value> desktopClick(const pointerOps& ops, const caller& who, const desktopApp& app,
                                 const desktopArgs& args) {
  const Clock::SteadyTime start = ops.clock->steady();
  double x = args.X, y = args.Y;
  bool inShot = args.InShot;
  if (!trimSpace(args.Click).empty()) {
    auto shot = ops.screen->look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    auto found = findWord(shot->lines, args.Click, args.Nth);
    if (!found.ok()) return found.error();
    const box& b = *found;
    x = b[0] + b[2] / 2;
    y = b[1] + b[3] / 2;
    inShot = true;
  }
  if (inShot) {
    const shotGeometry g = ops.screen->geometryOf(who.key);
    if (g.PxW == 0) return Error("take desktop_screenshot first: in_screenshot points are on the last one");
    const screenPoint p = toScreen(g, x, y);
    x = p.x;
    y = p.y;
  }
  if (Error err = ops.front(app)) return err;
  const int64_t count = args.Double ? 2 : 1;
  if (Error err = ops.offPallix(x, y)) return err;
  const std::string before = ops.screen->screenText(who, app, args.Screen);
  if (Error err = beforePosting(ops, start, x, y)) return err;
  ops.click(x, y, args.Right, count);
  const settled after = settle(ops, who, app, args.Screen, seconds(3));
  json::Value v = json::Value::map();
  v.set("app", app.name)
      .set("changed", after.text != before)
      .set("clicked", pointValue(x, y))
      .set("settled", after.agreed);
  return v;
}

Result<json::Value> desktopWait(const pointerOps& ops, const caller& who, const desktopApp& app,
                                const desktopArgs& args) {
  const int64_t longest = args.Seconds >= 1 && args.Seconds <= 90 ? args.Seconds : 20;
  if (args.Text.empty() && args.Gone.empty()) {
    const settled s = settle(ops, who, app, args.Screen, seconds(longest));
    json::Value v = json::Value::map();
    v.set("settled", s.agreed).set("words", lineCount(s.text));
    return v;
  }
  // With both, the wait is over once the one shows and the other has gone.
  const Clock::SteadyTime start = ops.clock->steady();
  for (;;) {
    if (Error stopped = stoppedBetweenSteps(ops, start)) return stopped;
    auto shot = ops.screen->look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    const bool shown = args.Text.empty() || findWord(shot->lines, args.Text, 0).ok();
    const bool gone = args.Gone.empty() || !findWord(shot->lines, args.Gone, 0).ok();
    if (shown && gone) {
      json::Value v = json::Value::map();
      if (!args.Text.empty()) v.set("shown", args.Text);
      if (!args.Gone.empty()) v.set("gone", args.Gone);
      return v;
    }
    if (ops.clock->steady() - start >= seconds(longest)) {
      if (!shown) return Error(quotedText(args.Text) + " did not appear within " + duration(longest));
      return Error(quotedText(args.Gone) + " was still on screen after " + duration(longest));
    }
    ops.sleep(kWaitEvery);
  }
}

Result<json::Value> desktopDrag(const pointerOps& ops, const caller& who, const desktopApp& app,
                                const desktopArgs& args) {
  if (args.HoldMs > kMostHoldMs)
    return Error("hold_ms is at most " + std::to_string(kMostHoldMs) + " (ten seconds), not " +
                 std::to_string(args.HoldMs));
  const Clock::SteadyTime start = ops.clock->steady();
  auto from = ops.screen->pointOf(who, app, args.FromText, args.Nth, args.From, args.Screen);
  if (!from.ok()) return Error::wrap("from: " + from.error().message(), from.error());
  screenPoint to = *from;
  if (!args.ToText.empty() || args.To.size() == 2) {
    auto end = ops.screen->pointOf(who, app, args.ToText, 0, args.To, args.Screen);
    if (!end.ok()) return Error::wrap("to: " + end.error().message(), end.error());
    to = *end;
  }
  if (Error err = ops.front(app)) return err;
  if (Error err = ops.offPallix(from->x, from->y)) return err;
  if (Error err = ops.offPallix(to.x, to.y)) return err;
  if (Error stopped = stoppedBetweenSteps(ops, start)) return stopped;
  ops.drag(from->x, from->y, to.x, to.y, args.HoldMs);
  const settled after = settle(ops, who, app, args.Screen, seconds(2));
  json::Value v = json::Value::map();
  v.set("from", pointValue(from->x, from->y))
      .set("settled", after.agreed)
      .set("to", pointValue(to.x, to.y));
  return v;
}

Result<json::Value> desktopHover(const pointerOps& ops, const caller& who, const desktopApp& app,
                                 const desktopArgs& args) {
  const Clock::SteadyTime start = ops.clock->steady();
  auto at = ops.screen->pointOf(who, app, args.Click, args.Nth, args.From, args.Screen);
  if (!at.ok()) return at.error();
  if (Error err = ops.front(app)) return err;
  if (Error err = beforePosting(ops, start, at->x, at->y)) return err;
  ops.hover(at->x, at->y);
  ops.sleep(kHoverFor);
  auto shot = ops.screen->look(who, app, args.Screen);
  if (!shot.ok()) return shot.error();
  json::Value v = json::Value::map();
  v.set("at", pointValue(at->x, at->y)).set("text", linesValue(shot->lines));
  return v;
}

}  // namespace pallix
