// The menu tool, desktop_menu: lists an app's menu-bar menus with their
// items, or chooses an item named by its titles from the bar down and presses
// it, through the app's accessibility tree. The Apple menu and the bar's
// first item are never listed or chosen.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/desktop_app.h"
#include "service/tools/tree.h"

namespace pallix {

// A Tree node as the menu tool reads it.
struct menuNode {
  std::string Path;
  std::string Role;
  std::string Title;
  std::optional<bool> Enabled;  // absent: enabled
};

// The menu-bar nodes of a Tree result in tree order; none when it does not
// decode.
std::vector<menuNode> menuNodesOf(std::string_view treeJson);
// The app's menu-bar nodes, read with the windows cut down to one node.
std::vector<menuNode> menuNodes(axReader& reader, const desktopApp& app);

// The titled items directly in the menu at `parent` ("menu" for the bar).
std::vector<menuNode> itemsOf(const std::vector<menuNode>& nodes, std::string_view parent);

// The form titles are compared in: trimmed, trailing "." and "…" taken off,
// trimmed again, lower-cased.
std::string plainTitle(std::string_view title);

// The item `name` names: an equal title, else the one title that begins with
// it, else the one that contains it.
Result<menuNode> pick(const std::vector<menuNode>& items, const std::string& name);

// The items' titles joined by ", ".
std::string titles(const std::vector<menuNode>& items);

Result<json::Value> desktopMenu(axReader& reader, const desktopApp& app, const desktopArgs& args);

}  // namespace pallix
