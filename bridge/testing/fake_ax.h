// An app's accessibility tree held in maps, for the tests and benchmarks of
// the bridge's walk: attributes, injected errors, action names and settable
// attributes per element id (id 0 is the application element), and a log of
// every set and action.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"

namespace pallix::bridge {

class FakeAX : public platform::Accessibility {
 public:
  using AXElement = platform::AXElement;
  using AXElements = platform::AXElements;
  using AXError = platform::AXError;
  using AXValue = platform::AXValue;
  // errors maps an attribute or action name to the error code answered in place of a value, and it
  // is checked before attrs, settable and actions. actions lists what performAction accepts and
  // copyActionNames reports. settable lists the names setAttribute will write.
  struct Node {
    std::map<std::string, AXValue, std::less<>> attrs;
    std::map<std::string, int, std::less<>> errors;  // attribute or action -> AXError
    std::vector<std::string> actions;
    std::vector<std::string> settable;
  };
  static constexpr int kPid = 77;

  // Elements built here always carry kPid. Any other pid is answered as an invalid element.
  AXElement el(int64_t id) const { return {kPid, id}; }
  // operator[] creates an empty Node for an unknown id, so calling node(5) makes element 5 exist
  // for later lookups.
  Node& node(int64_t id) { return nodes[id]; }
  // A child element with a role under `parent`; answers its id.
  int64_t add(int64_t parent, const std::string& role,
              std::map<std::string, AXValue, std::less<>> more = {}) {
    // Ids come from a counter starting at 1 and are never reused.
    const int64_t id = next++;
    nodes[id].attrs = std::move(more);
    // The role is written after `more`, so an AXRole given in `more` is replaced.
    nodes[id].attrs["AXRole"] = role;
    auto& kids = nodes[parent].attrs["AXChildren"];
    // A missing AXChildren, or one holding another type, becomes an empty list. A missing parent
    // is created by operator[].
    if (!std::holds_alternative<AXElements>(kids)) kids = AXElements{};
    std::get<AXElements>(kids).push_back(el(id));
    return id;
  }

  // The checks run in this order: disabled, then wrong pid or unknown id, then an injected error,
  // and only then a missing attribute.
  AXError copyAttribute(AXElement e, std::string_view name, AXValue& out) override {
    if (disabled) return platform::kAXErrorAPIDisabled;
    auto n = nodes.find(e.id);
    if (e.pid != kPid || n == nodes.end()) return platform::kAXErrorInvalidUIElement;
    if (auto err = n->second.errors.find(name); err != n->second.errors.end())
      return static_cast<AXError>(err->second);
    auto a = n->second.attrs.find(name);
    if (a == n->second.attrs.end()) return platform::kAXErrorAttributeUnsupported;
    out = a->second;
    return platform::kAXErrorSuccess;
  }
  AXError setAttribute(AXElement e, std::string_view name, const AXValue& v) override {
    // Logged before any check, so refused and disabled calls also appear, e.g. "set 3 AXValue".
    log.push_back("set " + std::to_string(e.id) + " " + std::string(name));
    auto n = nodes.find(e.id);
    if (disabled) return platform::kAXErrorAPIDisabled;
    if (e.pid != kPid || n == nodes.end()) return platform::kAXErrorInvalidUIElement;
    if (auto err = n->second.errors.find(name); err != n->second.errors.end())
      return static_cast<AXError>(err->second);
    bool ok = false;
    // A name listed in settable may be written even when attrs lacks it yet.
    for (const auto& s : n->second.settable) ok = ok || s == name;
    if (!ok) return platform::kAXErrorAttributeUnsupported;
    n->second.attrs[std::string(name)] = v;
    return platform::kAXErrorSuccess;
  }
  AXError performAction(AXElement e, std::string_view action) override {
    // Logged before any check, e.g. "do 3 AXPress".
    log.push_back("do " + std::to_string(e.id) + " " + std::string(action));
    auto n = nodes.find(e.id);
    if (disabled) return platform::kAXErrorAPIDisabled;
    if (e.pid != kPid || n == nodes.end()) return platform::kAXErrorInvalidUIElement;
    if (auto err = n->second.errors.find(action); err != n->second.errors.end())
      return static_cast<AXError>(err->second);
    for (const auto& a : n->second.actions)
      if (a == action) return platform::kAXErrorSuccess;
    return platform::kAXErrorActionUnsupported;
  }
  AXError copyActionNames(AXElement e, std::vector<std::string>& out) override {
    auto n = nodes.find(e.id);
    // When disabled this answers invalid element, not API disabled. It checks neither the pid nor
    // injected errors.
    if (disabled || n == nodes.end()) return platform::kAXErrorInvalidUIElement;
    out = n->second.actions;
    return platform::kAXErrorSuccess;
  }

  std::map<int64_t, Node> nodes;
  int64_t next = 1;
  // When true, every call answers with an error.
  bool disabled = false;
  std::vector<std::string> log;
};

}  // namespace pallix::bridge
