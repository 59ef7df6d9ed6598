/*
 * Handles desktop_scroll. scrollBy turns the direction and amount into a pixel step, and
 * scrollPoint picks where the wheel goes. desktopScroll refuses before any scroll unless the step
 * is valid, the app is in front and the point passes the screen checks. Without until words it
 * scrolls once and answers with the text then seen. With them it alternates looks and scrolls
 * until the words appear or the scrolls run out.
 */
#include "service/tools/scroll.h"

#include "common/format.h"
#include "service/tools/dispatcher.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

// Waited after each scroll, so the next look at Stop or at the window comes at least 350 ms after
// the wheel moved.
constexpr auto kAfterScroll = std::chrono::milliseconds(350);

}  // namespace

Result<scrollStep> scrollBy(const std::string& direction, int64_t amount) {
  if (amount > kMostScroll)
    return Error("amount is at most " + std::to_string(kMostScroll) + " pixels, not " +
                 std::to_string(amount));
  // An amount of 0 or below, negative ones included, takes the default. ("Up", 0) gives {0, -600}
  // and ("left", 50) gives {-50, 0]. An empty direction scrolls down, since a positive dy is down.
  const int64_t n = amount > 0 ? amount : kDefaultScroll;
  const std::string d = lowerCase(trimSpace(direction));
  if (d.empty() || d == "down") return scrollStep{0, n};
  if (d == "up") return scrollStep{0, -n};
  if (d == "right") return scrollStep{n, 0};
  if (d == "left") return scrollStep{-n, 0};
  return Error("direction is up, down, left or right, not " + quotedText(direction));
}

Result<screenPoint> scrollPoint(toolKit& kit, const caller& who, const desktopApp& app,
                                const desktopArgs& args) {
  // A point the caller names, by click words or a two-number from, is found by pointOf. Otherwise
  // a fresh look gives the window's geometry and the wheel goes to its centre; a zero pixel width
  // means no window was seen.
  if (!args.Click.empty() || args.From.size() == 2)
    return kit.shots.pointOf(who, app, args.Click, args.Nth, args.From, args.Screen);
  auto shot = kit.shots.look(who, app, args.Screen);
  if (!shot.ok()) return shot.error();
  const shotGeometry g = kit.shots.geometryOf(who.key);
  if (g.PxW == 0) return Error("the app's window could not be seen to scroll it");
  return screenPoint{g.X + g.W / 2, g.Y + g.H / 2};
}

Result<json::Value> desktopScroll(toolKit& kit, const caller& who, const desktopApp& app,
                                  const desktopArgs& args) {
  auto step = scrollBy(args.Direction, args.Amount);
  if (!step.ok()) return step.error();
  if (Error err = inFront(app, kit.desk)) return err;
  auto at = scrollPoint(kit, who, app, args);
  if (!at.ok()) return at.error();
  if (Error err = onScreen(at->x, at->y, kit.desk)) return err;
  if (Error err = offPallix(at->x, at->y, kit.desk)) return err;
  const Clock::SteadyTime start = kit.clock.steady();
  // Each scroll is posted only after a fresh look at Stop and at the point.
  auto scrollOnce = [&]() -> Error {
    if (Error stopped = stoppedBetweenSteps(kit, start)) return stopped;
    if (Error err = offPallix(at->x, at->y, kit.desk)) return err;
    kit.desk.scroll(at->x, at->y, step->dx, step->dy);
    kit.desk.pause(kAfterScroll);
    return {};
  };

  if (args.Until.empty()) {
    if (Error err = scrollOnce()) return err;
    auto shot = kit.shots.look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    json::Value v = json::Value::map();
    v.set("at", pointValue(at->x, at->y))
        .set("scrolled", json::Value::array({step->dx, step->dy}))
        .set("text", linesValue(shot->lines));
    return v;
  }
  // turn counts the scrolls done so far. A look comes before each scroll and after the last, so
  // there are at most kMostScrolls scrolls and one look more, and turns in the answer is the
  // number of scrolls it took.
  for (int turn = 0;; ++turn) {
    if (Error stopped = stoppedBetweenSteps(kit, start)) return stopped;
    auto shot = kit.shots.look(who, app, args.Screen);
    if (!shot.ok()) return shot.error();
    auto found = findWord(shot->lines, args.Until, 0);
    if (found.ok()) {
      json::Value v = json::Value::map();
      json::Value b = json::Value::array();
      for (double n : *found) b.push(n);
      v.set("at", std::move(b)).set("shown", args.Until).set("turns", turn);
      return v;
    }
    if (turn == kMostScrolls) break;
    if (Error err = scrollOnce()) return err;
  }
  const std::string direction = lowerCase(trimSpace(args.Direction));
  // An empty direction was scrolled down, so the message names down for it.
  return Error(quotedText(args.Until) + " did not come into view after " +
               std::to_string(kMostScrolls) + " scrolls " + orElse(direction, "down") +
               "; it may be in another pane, or the other way");
}

}  // namespace pallix
