/*
 * Implements the accessibility tree tools declared in tree.h. axReader wakes each process's tree
 * at most once, holding the shared lock during the wake, and rereads a small first tree after a
 * wake. desktopTree passes the bridge's text on unchanged after bounding its arguments.
 * desktopFind and desktopAct both go through matching, which filters decoded nodes by role and
 * name in tree order; desktopAct then resolves a single control path before asking the desktop to
 * act on it.
 */
#include "service/tools/tree.h"

#include <utility>

#include "common/format.h"
#include "service/tools/dispatcher.h"

namespace pallix {

namespace {

// A first read after a wake with fewer nodes than this means the app had not
// built its tree yet.
constexpr size_t kSmallTree = 40;
// How long treeOf waits after a wake before reading the tree again.
constexpr std::chrono::milliseconds kRereadAfter{900};
// The most matches an ambiguous desktopAct returns to the caller.
constexpr size_t kAmbiguousShown = 10;

// The "nodes" list of a Tree result, or nothing when the text is not one.
const std::vector<json::Value>* nodesIn(const Result<json::Value>& tree) {
  // Gives nullptr for a parse failure, a value that is not an object, or a "nodes" member that is
  // missing or is not a list.
  if (!tree.ok() || !tree->isObject()) return nullptr;
  const json::Value* nodes = tree->find("nodes");
  if (nodes == nullptr || !nodes->isArray()) return nullptr;
  return &nodes->items();
}

// A bridge answer passed on as it stands.
Result<json::Value> passedOn(const std::string& text, const char* what) {
  // The bridge's text is kept as it stands. If it cannot be read, the error names which answer
  // failed: "tree" or "action result".
  auto v = json::Value::raw(text);
  if (!v.ok())
    return Error(std::string("the bridge's ") + what +
                 " could not be read: " + v.error().message());
  return v;
}

// Copies at most `most` nodes in their given order; for example, 30 matches with most = 15 give
// the first 15.
json::Value nodeList(const std::vector<axNode>& nodes, size_t most) {
  json::Value list = json::Value::array();
  for (size_t i = 0; i < nodes.size() && i < most; ++i) list.push(nodes[i].value());
  return list;
}

// A value outside [lo, hi] is replaced by the default, not clamped to the nearer bound: a depth of
// 50 gives 25, not 40.
int64_t within(int64_t v, int64_t lo, int64_t hi, int64_t otherwise) {
  return v >= lo && v <= hi ? v : otherwise;
}

}  // namespace

bool axNode::says(std::string_view name) const {
  const std::string joined = Title + " | " + Description + " | " + Value + " | " + Placeholder +
                             " | " + Identifier + " | " + Help;
  // Because the texts are joined with " | ", a name such as "a | b" can match across two fields,
  // with "a" ending the title and "b" starting the description.
  return lowerCase(joined).find(lowerCase(name)) != std::string::npos;
}

json::Value axNode::value() const {
  // An ordered object, so members come out as path, role, the non-empty texts, then frame.
  json::Value v = json::Value::ordered();
  v.set("path", Path).set("role", Role);
  const std::pair<const char*, const std::string*> texts[] = {
      {"title", &Title},           {"description", &Description},
      {"value", &Value},           {"placeholder", &Placeholder},
      {"identifier", &Identifier}, {"help", &Help}};
  for (const auto& [key, text] : texts)
    if (!text->empty()) v.set(key, *text);
  if (!Frame.empty()) {
    json::Value frame = json::Value::array();
    for (double n : Frame) frame.push(n);
    v.set("frame", std::move(frame));
  }
  return v;
}

bool roleMatches(std::string_view nodeRole, std::string_view wanted) {
  if (wanted.empty()) return true;
  if (json::foldEqual(nodeRole, wanted)) return true;
  // Only an uppercase "AX" prefix is removed: wanted "button" matches "AXButton" and "button", but
  // not "axButton".
  return nodeRole.starts_with("AX") && json::foldEqual(nodeRole.substr(2), wanted);
}

axReader::axReader(desktopInterface& desk, Mutex& lock) : desk_(desk), lock_(lock) {}

bool axReader::awake(const desktopApp& app) {
  // Held across the wake, so that two calls for one app never both wake it.
  MutexLock hold(lock_);
  // The pid is recorded before the wake is tried, so a wake that fails is never tried again for
  // that pid, and later calls return false.
  if (!woken_.insert(app.pid).second) return false;
  return desk_.wake(app.pid);
}

std::string axReader::treeOf(const desktopApp& app, int64_t window, int64_t depth, int64_t limit) {
  const bool woke = awake(app);
  std::string text = desk_.tree(app.pid, window, depth, limit);
  // Only the call that woke the app checks the first read. A first read that does not parse, or
  // that already has 40 or more nodes, is returned as it is.
  if (!woke) return text;
  const auto first = json::parse(text);
  const auto* nodes = nodesIn(first);
  if (nodes == nullptr || nodes->size() >= kSmallTree) return text;
  desk_.pause(kRereadAfter);
  // A woken app with, for example, 12 nodes is read once more after 900 ms. This second read is
  // returned without being checked.
  return desk_.tree(app.pid, window, depth, limit);
}

Result<std::vector<axNode>> axReader::matching(const desktopApp& app, const desktopArgs& args) {
  // Reads every window (-1) to depth 25 with at most 3000 nodes. Text that gives no nodes leads to
  // the error below, as an app with no readable windows does.
  std::vector<axNode> nodes = axNodesOf(treeOf(app, -1, 25, 3000));
  if (nodes.empty())
    return Error(app.name +
                 " shows no windows the Accessibility API can read: try desktop_screenshot and "
                 "desktop_click");
  std::vector<axNode> kept;
  // Nodes are moved into `kept` as they pass, so tree order is kept; an empty name passes every
  // node.
  for (axNode& n : nodes)
    if (roleMatches(n.Role, args.Role) && (args.Name.empty() || n.says(args.Name)))
      kept.push_back(std::move(n));
  return kept;
}

Result<json::Value> desktopTree(axReader& reader, const desktopApp& app, const desktopArgs& args) {
  // With no window given this is -1, the all-windows read that matching also uses.
  const int64_t window = args.Window.value_or(-1);
  // Depth must be 1 to 40 and limit 1 to 2000; anything else falls back to 25 and 600.
  const int64_t depth = within(args.Depth, 1, 40, 25);
  const int64_t limit = within(args.Limit, 1, 2000, 600);
  return passedOn(reader.treeOf(app, window, depth, limit), "tree");
}

Result<json::Value> desktopFind(axReader& reader, const desktopApp& app, const desktopArgs& args) {
  auto found = reader.matching(app, args);
  if (!found.ok()) return found.error();
  // `count` reports every match, even when the list is cut to `limit`, which is 1 to 50 and falls
  // back to 15.
  const int64_t limit = within(args.Limit, 1, 50, 15);
  json::Value v = json::Value::map();
  v.set("app", app.name)
      .set("count", static_cast<int64_t>(found->size()))
      .set("matches", nodeList(*found, static_cast<size_t>(limit)));
  return v;
}

Result<json::Value> desktopAct(axReader& reader, const desktopApp& app, const desktopArgs& args) {
  // "raise" with no path, role or name brings the app to the front without looking for a control.
  // A non-empty Error from inFront is returned as the result.
  if (args.Action == "raise" && args.Path.empty() && args.Role.empty() && args.Name.empty()) {
    if (Error err = inFront(app, reader.desk())) return err;
    json::Value v = json::Value::map();
    v.set("app", app.name).set("front", true);
    return v;
  }
  std::string path = args.Path;
  if (path.empty()) {
    auto found = reader.matching(app, args);
    if (!found.ok()) return found.error();
    const auto count = static_cast<int64_t>(found->size());
    if (count == 0)
      return Error("nothing in " + app.name + " matches role " + quotedText(args.Role) + " name " +
                   quotedText(args.Name) + ": read it with desktop_find or desktop_tree");
    // Example: with 3 matches, nth = 3 gives the message "3 controls match; nth must be 0 to 2".
    if (args.Nth < 0 || args.Nth >= count)
      return Error(std::to_string(count) + " controls match; nth must be 0 to " +
                   std::to_string(count - 1));
    // Several matches with nth 0 and no role give a successful result with "ok" false, listing up
    // to 10 matches, rather than acting on the first. Giving a role, or an nth above 0, selects a
    // match directly.
    if (count > 1 && args.Nth == 0 && args.Role.empty()) {
      json::Value v = json::Value::map();
      v.set("ok", false)
          .set("error", "several controls match; give role, a closer name, or nth")
          .set("matches", nodeList(*found, kAmbiguousShown));
      return v;
    }
    path = (*found)[static_cast<size_t>(args.Nth)].Path;
  }
  const std::string word = orElse(args.Action, "press");
  // The desktop receives the resolved path, the action word (with "press" as the fallback given to
  // orElse) and the value, and its answer is passed on.
  return passedOn(reader.desk().act(app.pid, path, word, args.Value), "action result");
}

}  // namespace pallix
