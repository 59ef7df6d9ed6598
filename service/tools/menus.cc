#include "service/tools/menus.h"

#include <algorithm>
#include <utility>

#include "common/format.h"
#include "service/tools/dispatcher.h"

namespace pallix {

namespace {

constexpr char kJoiner[] = " \u203A ";  // " › "

size_t levelOf(std::string_view path) {
  return static_cast<size_t>(std::count(path.begin(), path.end(), '.'));
}

std::string joined(const std::vector<std::string>& parts, size_t count, const char* with) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out += with;
    out += parts[i];
  }
  return out;
}

// The title with every trailing "." and "…" taken off.
std::string_view withoutTrailingDots(std::string_view t) {
  static constexpr std::string_view kEllipsis = "\u2026";
  for (;;) {
    if (t.ends_with('.')) {
      t.remove_suffix(1);
    } else if (t.ends_with(kEllipsis)) {
      t.remove_suffix(kEllipsis.size());
    } else {
      return t;
    }
  }
}

}  // namespace

std::vector<menuNode> menuNodesOf(std::string_view treeJson) {
  auto tree = json::parse(treeJson);
  if (!tree.ok() || !tree->isObject()) return {};
  const json::Value* nodes = tree->find("nodes");
  if (nodes == nullptr || nodes->isNull()) return {};
  if (!nodes->isArray()) return {};
  std::vector<menuNode> out;
  for (const json::Value& item : nodes->items()) {
    menuNode n;
    json::Fields f(item);
    f.text("path", n.Path)
        .text("role", n.Role)
        .text("title", n.Title)
        .boolean("enabled", n.Enabled);
    if (f.error()) return {};
    if (n.Path.starts_with("menu")) out.push_back(std::move(n));
  }
  return out;
}

std::vector<menuNode> menuNodes(axReader& reader, const desktopApp& app) {
  reader.awake(app);
  // One window node at most; the bridge reads the bar 5 levels deep with 800
  // nodes more than this cap.
  return menuNodesOf(reader.desk().tree(app.pid, -1, 1, 1));
}

std::vector<menuNode> itemsOf(const std::vector<menuNode>& nodes, std::string_view parent) {
  const bool bar = parent == "menu";
  const std::string_view role = bar ? "AXMenuBarItem" : "AXMenuItem";
  const size_t level = bar ? 1 : levelOf(parent) + 2;
  const std::string prefix = std::string(parent) + ".";
  std::vector<menuNode> out;
  for (const menuNode& n : nodes) {
    if (bar && (n.Path == "menu.0" || n.Title == "Apple")) continue;  // the Apple menu
    if (n.Path.starts_with(prefix) && levelOf(n.Path) == level && n.Role == role &&
        !n.Title.empty())
      out.push_back(n);
  }
  return out;
}

std::string plainTitle(std::string_view title) {
  return lowerCase(trimSpace(std::string(withoutTrailingDots(trimSpace(std::string(title))))));
}

Result<menuNode> pick(const std::vector<menuNode>& items, const std::string& name) {
  const std::string wanted = plainTitle(name);
  using test = bool (*)(const std::string&, const std::string&);
  static constexpr test kTests[] = {
      [](const std::string& t, const std::string& w) { return t == w; },
      [](const std::string& t, const std::string& w) { return t.starts_with(w); },
      [](const std::string& t, const std::string& w) { return t.find(w) != std::string::npos; },
  };
  for (test passes : kTests) {
    std::vector<menuNode> passed;
    for (const menuNode& item : items)
      if (passes(plainTitle(item.Title), wanted)) passed.push_back(item);
    if (passed.size() == 1) return passed.front();
    if (passed.size() > 1)
      return Error(quotedText(name) + " matches " + titles(passed) + ": name one");
  }
  return Error("no item " + quotedText(name) + "; there are: " + titles(items));
}

std::string titles(const std::vector<menuNode>& items) {
  std::string out;
  for (const menuNode& item : items) {
    if (!out.empty()) out += ", ";
    out += item.Title;
  }
  return out;
}

namespace {

json::Value listing(const desktopApp& app, const std::vector<menuNode>& nodes) {
  json::Value order = json::Value::array();
  json::Value menus = json::Value::map();
  for (const menuNode& menu : itemsOf(nodes, "menu")) {
    order.push(menu.Title);
    for (const menuNode& item : itemsOf(nodes, menu.Path)) {
      // Two menus of one title share a key, their items in bar order.
      const json::Value* had = menus.findExact(menu.Title);
      json::Value list = had ? *had : json::Value::array();
      list.push(item.Title);
      menus.set(menu.Title, std::move(list));
    }
  }
  json::Value v = json::Value::map();
  v.set("app", app.name)
      .set("order", std::move(order))
      .set("menus", std::move(menus))
      .set("next", "Choose one with menu: [\"Menu\", \"Item\"] (and a submenu's item after it).");
  return v;
}

Result<json::Value> choose(axReader& reader, const desktopApp& app,
                           const std::vector<menuNode>& nodes,
                           const std::vector<std::string>& wanted) {
  menuNode item{"menu", "", "", std::nullopt};
  for (size_t i = 0; i < wanted.size(); ++i) {
    auto picked = pick(itemsOf(nodes, item.Path), wanted[i]);
    if (!picked.ok()) {
      if (i == 0)
        return Error(app.name + " has no menu " + quotedText(wanted[i]) + ": " +
                     picked.error().message());
      return Error("in " + joined(wanted, i, kJoiner) + ": " + picked.error().message());
    }
    item = std::move(picked).value();
  }
  const std::string all = joined(wanted, wanted.size(), kJoiner);
  if (item.Enabled == false) return Error(all + " is greyed out in " + app.name + " right now");
  if (auto inner = itemsOf(nodes, item.Path); !inner.empty())
    return Error(all + " opens a submenu: add one of " + titles(inner));
  reader.desk().act(app.pid, item.Path, "press", "");  // a refused press is not reported
  json::Value v = json::Value::map();
  v.set("app", app.name).set("chose", item.Title);
  return v;
}

}  // namespace

Result<json::Value> desktopMenu(axReader& reader, const desktopApp& app, const desktopArgs& args) {
  if (!args.Menu.empty())
    if (Error err = inFront(app, reader.desk())) return err;
  const std::vector<menuNode> nodes = menuNodes(reader, app);
  if (nodes.empty()) return Error(app.name + " shows no menu bar the Accessibility API can read");
  if (args.Menu.empty()) return listing(app, nodes);
  return choose(reader, app, nodes, args.Menu);
}

}  // namespace pallix
