// Menus: each app's menu bar as accessibility elements ("AXMenuBar" →
// "AXMenuBarItem" → "AXMenu" → "AXMenuItem", submenus as an "AXMenu" under
// an item), laid out once on the primary screen's menu bar so that every
// item has a frame, and the menus that are open.
#include <algorithm>

#include "platform/canvas.h"
#include "platform/sim_model.h"

namespace pallix::platform {

namespace {

constexpr double kItemHeight = 22;
constexpr double kSeparatorHeight = 12;

size_t characters(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

double menuWidth(const std::vector<SceneMenu>& items) {
  size_t longest = 0;
  for (const SceneMenu& m : items) longest = std::max(longest, characters(m.title));
  return std::max(180.0, 8.0 * static_cast<double>(longest) + 64);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

SceneMenu item(std::string title, std::string key = "") {
  SceneMenu m;
  m.title = std::move(title);
  m.key = std::move(key);
  return m;
}

}  // namespace

Rect DesktopModel::menuBarFrame() const {
  const Screen& s = screens_.front();
  double h = s.visible.y > s.frame.y ? s.visible.y - s.frame.y : 24;
  return {s.frame.x, s.frame.y, s.frame.w, h};
}

void DesktopModel::addMenuBar(AppModel& a) {
  Node bar;
  bar.id = a.next_id++;
  bar.role = "AXMenuBar";
  bar.frame = menuBarFrame();
  a.menu_bar = bar.id;
  a.nodes.emplace(bar.id, bar);

  std::string name = a.launch.name.value_or("");
  SceneMenu apple = item("Apple");
  apple.items = std::vector<SceneMenu>{item("About This Mac"), item("System Settings…")};
  SceneMenu own = item(name);
  own.items = std::vector<SceneMenu>{item("About " + name), item(""), item("Hide " + name, "h"),
                                     item("Quit " + name, "q")};
  std::vector<SceneMenu> menus{apple, own};
  menus.insert(menus.end(), a.launch.menus.begin(), a.launch.menus.end());

  // The bar's titles lie where the renderer draws them: the Apple logo at
  // the left edge, then the app's name in bold from 20 points in, each
  // title 20 points from the next; an item's frame reaches halfway into
  // the gaps.
  Rect r = *bar.frame;
  double x = r.x + 20;
  for (size_t i = 0; i < menus.size(); i++) {
    Rect frame{r.x, r.y, 16, r.h};
    if (i > 0) {
      Font font{13, i == 1 ? Weight::bold : Weight::regular};
      double w = measureText({{menus[i].title, font, {}}}, 0, {}).w;
      frame = {x - 10, r.y, w + 20, r.h};
      x += w + 20;
    }
    int64_t id = addMenuItem(a, menus[i], a.menu_bar, frame);
    a.node(a.menu_bar)->children.push_back(id);
  }
}

int64_t DesktopModel::addMenuItem(AppModel& a, const SceneMenu& m, int64_t parent, Rect frame) {
  bool onBar = parent == a.menu_bar;
  Node n;
  n.id = a.next_id++;
  n.parent = parent;
  n.role = onBar ? "AXMenuBarItem" : "AXMenuItem";
  n.title = m.title;
  n.enabled = m.enabled && !(m.title.empty() && !onBar);  // a separator is never enabled
  n.frame = frame;
  n.actions = {"AXPress", "AXCancel"};
  if (onBar) n.actions.push_back("AXShowMenu");
  n.key_equivalent = m.key;
  n.on = m.on;
  if (!m.items && !m.id.empty()) n.key = m.id;
  int64_t id = n.id;
  a.nodes.emplace(id, std::move(n));
  if (!m.items && !m.id.empty()) a.keys[m.id] = id;
  if (m.items) {
    Point at = onBar ? Point{frame.x, frame.maxY()} : Point{frame.maxX(), frame.y - 4};
    int64_t menu = addMenu(a, *m.items, id, at);
    if (!m.id.empty()) {
      a.node(menu)->key = m.id;
      a.keys[m.id] = menu;
    }
    a.node(id)->children.push_back(menu);
  }
  return id;
}

int64_t DesktopModel::addMenu(AppModel& a, const std::vector<SceneMenu>& items, int64_t parent,
                              Point at) {
  Node menu;
  menu.id = a.next_id++;
  menu.parent = parent;
  menu.role = "AXMenu";
  menu.actions = {"AXCancel"};
  int64_t id = menu.id;
  a.nodes.emplace(id, std::move(menu));
  double w = menuWidth(items);
  double y = at.y + 4;
  for (const SceneMenu& m : items) {
    double h = m.title.empty() ? kSeparatorHeight : kItemHeight;
    int64_t child = addMenuItem(a, m, id, {at.x, y, w, h});
    a.node(id)->children.push_back(child);
    y += h;
  }
  a.node(id)->frame = Rect{at.x, at.y, w, y + 4 - at.y};
  return id;
}

void DesktopModel::openMenu(int pid, int64_t menu) {
  AppModel* a = app(pid);
  if (!a || !a->node(menu)) return;
  if (menu_pid_ != pid) closeMenus();
  // Opening a menu closes the menus below the one it opens from.
  const Node* n = a->node(menu);
  int64_t from = n->parent ? a->node(n->parent)->parent : 0;  // the menu holding its item
  auto keep = std::find(open_menus_.begin(), open_menus_.end(), from);
  if (keep == open_menus_.end()) {
    open_menus_.clear();
  } else {
    open_menus_.erase(keep + 1, open_menus_.end());
  }
  open_menus_.push_back(menu);
  menu_pid_ = pid;
}

void DesktopModel::closeMenus() {
  open_menus_.clear();
  menu_pid_ = 0;
}

bool DesktopModel::escapeKey() {
  if (open_menus_.empty()) return false;
  closeMenus();
  return true;
}

bool DesktopModel::keyEquivalent(AppModel& a, const std::string& key, Later& later) {
  for (int64_t id = 1; id < a.next_id; ++id) {  // the first in id order
    Node* found = a.node(id);
    if (!found) continue;
    Node& n = *found;
    if (n.role != "AXMenuItem" || n.key_equivalent.empty()) continue;
    if (lower(n.key_equivalent) != lower(key)) continue;
    if (!n.enabled) return true;  // taken, and nothing happens
    closeMenus();
    runEffects(a, n.on, "AXPress", later);
    return !n.on.empty();
  }
  return false;
}

}  // namespace pallix::platform
