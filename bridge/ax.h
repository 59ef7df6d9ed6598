// Reading another app's user interface through the accessibility API and
// acting on its elements: the window list, the pre-order walk into Tree
// nodes, path resolution and the action words. The qv_wake, qv_tree and
// qv_act functions of the interface call these with the process's API; the
// functions take the API as an argument so that any implementation of it can
// be walked.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/records.h"
#include "common/json.h"
#include "platform/ax.h"

namespace pallix::bridge {

// The app's window list: its focused window first, then every window of
// "AXWindows" not already listed, in the app's order.
platform::AXElements windowList(platform::Accessibility& ax, int pid);

// Sets "AXManualAccessibility" and "AXEnhancedUserInterface" to true; true
// when at least one of the two was set.
bool wake(platform::Accessibility& ax, int pid);

// The Tree result's facts (treeText writes them): window < 0 walks every
// window and then the menu bar (5 levels, the cap plus 800 nodes counting the
// whole list); a window inside the list walks that window alone; any other
// window walks nothing.
TreeFacts tree(platform::Accessibility& ax, int pid, int window, int depth, int nodeCap);

// The Action result of performing `action` (with `value` for "set") on the
// element at the Tree path `path`.
json::Value act(platform::Accessibility& ax, int pid, std::string_view path,
                std::string_view action, std::string_view value);

// One attribute of an element, or nothing when the read fails.
std::optional<platform::AXValue> qv_attr(platform::Accessibility& ax, platform::AXElement e,
                                         std::string_view attribute);

}  // namespace pallix::bridge
