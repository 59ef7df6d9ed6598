#include "bridge/ax.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/records.h"

namespace pallix::bridge {

using platform::Accessibility;
using platform::AXAnswer;
using platform::AXElement;
using platform::AXElements;
using platform::AXValue;
using platform::kAXErrorSuccess;

namespace {

// The menu bar's own limits: levels below the bar, and nodes beyond the cap.
constexpr int64_t kMenuDepth = 5;
constexpr int64_t kMenuExtra = 800;

// What describing an element reads, in one batch; the children last, read
// only when the walk enters them.
constexpr std::string_view kDescribed[] = {
    "AXRole",       "AXSubrole", "AXTitle",   "AXDescription", "AXHelp",     "AXPlaceholderValue",
    "AXIdentifier", "AXValue",   "AXEnabled", "AXFocused",     "AXPosition", "AXSize",
    "AXChildren",
};
enum Described : size_t {
  kRole,
  kSubrole,
  kTitle,
  kDescription,
  kHelp,
  kPlaceholder,
  kIdentifier,
  kValue,
  kEnabled,
  kFocused,
  kPosition,
  kSize,
  kChildren,
};
static_assert(std::size(kDescribed) == kChildren + 1);

// The value of a read that succeeded, else null.
AXValue* valueOf(AXAnswer& a) { return a.error == kAXErrorSuccess ? &a.value : nullptr; }

// The text of an attribute's value: a text as it is, a number (a boolean
// reads 1 or 0) as its decimal text, "" for any other value.
std::string textOf(AXValue* v) {
  if (!v) return {};
  if (auto* s = std::get_if<std::string>(v)) return std::move(*s);
  if (const auto* d = std::get_if<double>(v)) return attrText(platform::AttrValue(*d)).value_or("");
  if (const auto* b = std::get_if<bool>(v)) return *b ? "1" : "0";
  return {};
}

// A value that is a number (a boolean counts as one), else `otherwise`.
double numberOf(const AXValue* v, double otherwise) {
  if (!v) return otherwise;
  if (const auto* d = std::get_if<double>(v)) return *d;
  if (const auto* b = std::get_if<bool>(v)) return *b ? 1.0 : 0.0;
  return otherwise;
}

template <class T>
std::optional<T> as(const std::optional<AXValue>& v) {
  if (v)
    if (const T* t = std::get_if<T>(&*v)) return *t;
  return std::nullopt;
}

AXElements childrenOf(Accessibility& ax, AXElement e) {
  return as<AXElements>(qv_attr(ax, e, "AXChildren")).value_or(AXElements{});
}

// Reads elements into their Tree node facts, one batch read each, keeping
// its buffer of answers from one element to the next.
class Describer {
 public:
  explicit Describer(Accessibility& ax) : ax_(ax) {}

  // Fills `f` (all but its path); with `children`, also reads the children
  // (none when they cannot be read).
  void describe(AXElement e, NodeFacts& f, AXElements* children = nullptr) {
    ax_.copyAttributes(e, std::span(kDescribed, children ? kChildren + 1 : kChildren), read_,
                       &f.actions);
    auto text = [&](Described d) { return textOf(valueOf(read_[d])); };
    f.role = text(kRole);
    f.subrole = text(kSubrole);
    f.title = text(kTitle);
    f.description = text(kDescription);
    f.help = text(kHelp);
    f.placeholder = text(kPlaceholder);
    f.identifier = text(kIdentifier);
    f.value = text(kValue);
    f.enabled = numberOf(valueOf(read_[kEnabled]), 1);
    f.focused = numberOf(valueOf(read_[kFocused]), 0);
    if (const auto* p = as<platform::Point>(kPosition)) f.x = p->x, f.y = p->y;
    if (const auto* s = as<platform::Size>(kSize)) f.width = s->w, f.height = s->h;
    if (children) {
      auto* list = as<AXElements>(kChildren);
      *children = list ? std::move(*list) : AXElements{};
    }
  }

 private:
  template <class T>
  T* as(Described d) {
    AXValue* v = valueOf(read_[d]);
    return v ? std::get_if<T>(v) : nullptr;
  }

  Accessibility& ax_;
  std::vector<AXAnswer> read_;
};

// A child's Tree path: its parent's path, a "." and its index.
std::string childPath(const std::string& parent, size_t index) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, index);
  std::string path;
  path.reserve(parent.size() + 1 + static_cast<size_t>(end - digits));
  path.append(parent).append(1, '.').append(digits, end);
  return path;
}

// Walks one root in pre-order into `out`: each element is described while
// the list holds fewer than `cap` nodes, and its children are entered while
// its level is below `depth`. An explicit stack keeps a deep (or cyclic) tree
// off the call stack; the cap bounds the walk.
void walk(Describer& d, AXElement root, std::string rootPath, int64_t depth, int64_t cap,
          std::vector<NodeFacts>& out) {
  struct Visit {
    AXElement element;
    std::string path;
    int64_t level;
  };
  std::vector<Visit> stack{{root, std::move(rootPath), 0}};
  AXElements children;
  while (!stack.empty() && static_cast<int64_t>(out.size()) < cap) {
    Visit v = std::move(stack.back());
    stack.pop_back();
    // Children are read with the element when the walk will enter them.
    const bool enter = v.level < depth && static_cast<int64_t>(out.size()) + 1 < cap;
    NodeFacts& f = out.emplace_back();
    f.path = std::move(v.path);
    d.describe(v.element, f, enter ? &children : nullptr);
    if (!enter) continue;
    for (size_t i = children.size(); i-- > 0;)
      stack.push_back({children[i], childPath(f.path, i), v.level + 1});
  }
}

// The leading decimal integer of a path part (a sign allowed), saturated to
// 64 bits; 0 when the part does not begin with one.
int64_t leadingIndex(std::string_view part) {
  size_t i = 0;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  if (i >= part.size() || part[i] < '0' || part[i] > '9') return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    const int digit = part[i] - '0';
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return negative ? -n : n;
}

template <class List>
std::optional<AXElement> at(const List& list, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= list.size()) return std::nullopt;
  return list[static_cast<size_t>(index)];
}

std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    const size_t dot = path.find('.', start);
    out.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// The element at a Tree path, or nothing.
std::optional<AXElement> resolve(Accessibility& ax, int pid, std::string_view path) {
  const auto steps = parts(path);
  std::optional<AXElement> e;
  if (steps.front() == "menu")
    e = as<AXElement>(qv_attr(ax, platform::applicationElement(pid), "AXMenuBar"));
  else
    e = at(windowList(ax, pid), leadingIndex(steps.front()));
  for (size_t i = 1; e && i < steps.size(); ++i) e = at(childrenOf(ax, *e), leadingIndex(steps[i]));
  return e;
}

// Performs an action word on the element; answers the code that decides.
int perform(Accessibility& ax, AXElement e, std::string_view action, std::string_view value) {
  if (action == "set") {
    ax.setAttribute(e, "AXFocused",
                    AXValue(true));  // a field that refuses focus still takes a value
    return ax.setAttribute(e, "AXValue", AXValue(std::string(value)));
  }
  if (action == "focus") return ax.setAttribute(e, "AXFocused", AXValue(true));
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"press", "AXPress"}, {"show_menu", "AXShowMenu"}, {"confirm", "AXConfirm"},
      {"raise", "AXRaise"}, {"cancel", "AXCancel"},
  };
  std::string_view name = action;
  for (const auto& [word, axName] : kWords)
    if (action == word) name = axName;
  return ax.performAction(e, name);
}

}  // namespace

std::optional<AXValue> qv_attr(Accessibility& ax, AXElement e, std::string_view attribute) {
  AXValue v;
  if (ax.copyAttribute(e, attribute, v) != kAXErrorSuccess) return std::nullopt;
  return v;
}

AXElements windowList(Accessibility& ax, int pid) {
  const AXElement app = platform::applicationElement(pid);
  AXElements list;
  if (auto focused = as<AXElement>(qv_attr(ax, app, "AXFocusedWindow"))) list.push_back(*focused);
  for (AXElement w : as<AXElements>(qv_attr(ax, app, "AXWindows")).value_or(AXElements{})) {
    bool listed = false;
    for (AXElement l : list) listed = listed || l == w;
    if (!listed) list.push_back(w);
  }
  return list;
}

bool wake(Accessibility& ax, int pid) {
  const AXElement app = platform::applicationElement(pid);
  const bool manual =
      ax.setAttribute(app, "AXManualAccessibility", AXValue(true)) == kAXErrorSuccess;
  const bool enhanced =
      ax.setAttribute(app, "AXEnhancedUserInterface", AXValue(true)) == kAXErrorSuccess;
  return manual || enhanced;
}

TreeFacts tree(Accessibility& ax, int pid, int window, int depth, int nodeCap) {
  const AXElements windows = windowList(ax, pid);
  TreeFacts out{.windows = static_cast<int>(windows.size())};
  std::vector<NodeFacts>& nodes = out.nodes;
  Describer d(ax);
  // Room for the cap (within reason), and the menu bar's own nodes beyond it.
  nodes.reserve(static_cast<size_t>(std::clamp(nodeCap, 0, 4096) + (window < 0 ? kMenuExtra : 0)));
  if (window < 0) {
    for (size_t i = 0; i < windows.size(); ++i)
      walk(d, windows[i], std::to_string(i), depth, nodeCap, nodes);
    if (auto bar = as<AXElement>(qv_attr(ax, platform::applicationElement(pid), "AXMenuBar")))
      walk(d, *bar, "menu", kMenuDepth, int64_t{nodeCap} + kMenuExtra, nodes);
  } else if (auto w = at(windows, window)) {
    walk(d, *w, std::to_string(window), depth, nodeCap, nodes);
  }
  return out;
}

json::Value act(Accessibility& ax, int pid, std::string_view path, std::string_view action,
                std::string_view value) {
  NodeFacts element{.path = std::string(path)};
  auto e = resolve(ax, pid, path);
  if (!e) return actionMissing(element.path);
  const int code = perform(ax, *e, action, value);
  Describer(ax).describe(*e, element);
  return actionResult(code, std::string(action), treeNode(element));
}

}  // namespace pallix::bridge
// --- the interface -----------------------------------------------------------

extern "C" {

int qv_wake(int pid) {
  try {
    return pallix::bridge::wake(pallix::platform::accessibility(), pid) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

char* qv_tree(int pid, int window, int depth, int node_cap) {
  try {
    return pallix::bridge::qvAnswer(pallix::bridge::treeText(
        pallix::bridge::tree(pallix::platform::accessibility(), pid, window, depth, node_cap)));
  } catch (...) {
    return pallix::bridge::qvAnswer("null");
  }
}

char* qv_act(int pid, const char* path, const char* action, const char* value) {
  try {
    return pallix::bridge::qv_json(pallix::bridge::act(pallix::platform::accessibility(), pid,
                                                       path ? path : "", action ? action : "",
                                                       value ? value : ""));
  } catch (...) {
    return pallix::bridge::qvAnswer("null");
  }
}

}  // extern "C"
