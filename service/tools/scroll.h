// desktop_scroll: scrolls the pane under a point of an app's window the way a
// mouse wheel does, once by an amount, or again and again until given words
// come into view (at most 20 scrolls, Stop looked at every turn).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/desktop_app.h"
#include "service/tools/clicking.h"

namespace pallix {

class toolKit;

// Pixels to scroll when "amount" is not above 0; an amount beyond
// kMostScroll is refused.
inline constexpr int64_t kDefaultScroll = 600;
inline constexpr int64_t kMostScroll = 20000;
inline constexpr int kMostScrolls = 20;

struct scrollStep {
  int64_t dx = 0, dy = 0;
};
Result<scrollStep> scrollBy(const std::string& direction, int64_t amount);

Result<screenPoint> scrollPoint(toolKit& kit, const caller& who, const desktopApp& app,
                                const desktopArgs& args);

Result<json::Value> desktopScroll(toolKit& kit, const caller& who, const desktopApp& app,
                                  const desktopArgs& args);

}  // namespace pallix
