// The accessibility tree tools: desktop_tree (the raw tree), desktop_find
// (controls that match a role and a name) and desktop_act (act on one
// control), and what the menu and pointer tools share of them: waking an
// app's tree once per process id, the read that repeats once after a wake,
// the service's view of a tree node and the matching rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/mutex.h"
#include "service/args.h"
#include "service/desk.h"
#include "service/desktop_app.h"

namespace pallix {

// One Tree node as the service reads it; "subrole", "enabled", "focused" and
// "actions" are dropped.
struct axNode {
  std::string Path = {}, Role = {}, Title = {}, Description = {}, Value = {}, Placeholder = {},
              Identifier = {}, Help = {};
  std::vector<double> Frame = {};

  // Whether the node's texts (title, description, value, placeholder,
  // identifier, help, joined by " | ") contain `name`, both lower-cased.
  bool says(std::string_view name) const;
  // Members in the order above: "path" and "role" always, the others when
  // not empty.
  json::Value value() const;
};

// The nodes of a Tree result's "nodes" list; a node that does not decode is
// left out, and a text that is no Tree result gives none.
std::vector<axNode> axNodesOf(std::string_view treeJson);

// The role test: equal without regard to case (simple case folding), or
// equal once a leading "AX" (two capitals) is taken off the node's role. An
// empty `wanted` passes every node.
bool roleMatches(std::string_view nodeRole, std::string_view wanted);

// Reads apps' trees on the desktop: holds the set of process ids already
// woken, guarded by `lock` (the screenshot lock in the resident app), which
// `awake` holds across the desktop's wake call.
class axReader {
 public:
  axReader(desktopInterface& desk, Mutex& lock);

  // True only when this call switched the app's tree on; each process id is
  // tried once.
  bool awake(const desktopApp& app) EXCLUDES(lock_);
  // The Tree result's text; after a successful wake a small first read (under
  // 40 nodes) is taken again 900 ms later.
  std::string treeOf(const desktopApp& app, int64_t window, int64_t depth, int64_t limit);
  // The nodes of every window and the menu bar that pass "role" and "name",
  // in tree order; an error when the app shows no node at all.
  Result<std::vector<axNode>> matching(const desktopApp& app, const desktopArgs& args);

  desktopInterface& desk() const { return desk_; }

 private:
  desktopInterface& desk_;
  Mutex& lock_;
  std::set<int64_t> woken_ GUARDED_BY(lock_);
};

Result<json::Value> desktopTree(axReader& reader, const desktopApp& app, const desktopArgs& args);
Result<json::Value> desktopFind(axReader& reader, const desktopApp& app, const desktopArgs& args);
Result<json::Value> desktopAct(axReader& reader, const desktopApp& app, const desktopArgs& args);

}  // namespace pallix
