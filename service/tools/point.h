// desktop_point: a pulsing halo round one thing in an app, so the person sees
// what the assistant means. The thing is a control named by role and name, or
// words on a fresh screenshot, or a pixel of the caller's last screenshot,
// tried in that order. It never clicks or types; the halo is the bridge's.
// A thing whose centre lies on no screen is refused, and nothing is drawn.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/caller.h"
#include "service/desktop_app.h"
#include "service/tools/screenshot.h"
#include "service/tools/tree.h"

namespace pallix {

class toolKit;

// What was found: its box in screen points and its description.
struct pointTargetFound {
  box frame;
  std::string pointedAt;
};

// "Button Export": the role without a leading "AX" and the first non-empty of
// title, description and value, trimmed.
std::string controlText(const axNode& c);

// 1 to 30 as asked; 0 or less gives 6, more than 30 gives 30.
int64_t haloSeconds(int64_t asked);

Result<pointTargetFound> pointTarget(toolKit& kit, const caller& who, const desktopApp& app,
                                     const desktopArgs& args);
Result<json::Value> desktopPoint(toolKit& kit, const caller& who, const desktopApp& app,
                                 const desktopArgs& args);

}  // namespace pallix
