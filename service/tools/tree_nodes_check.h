// The decoding of Tree nodes done the long way, for the tests and the fuzz
// target that hold axNodesOf to it: the text parsed whole into values, each
// node decoded with json::Fields.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "service/tools/tree.h"

namespace pallix {

// The nodes as json::parse and json::Fields decode them: the reference the
// decoder that walks the text must agree with.
inline std::vector<axNode> parsedNodesOf(std::string_view text) {
  std::vector<axNode> out;
  auto tree = json::parse(text);
  if (!tree.ok() || !tree->isObject()) return out;
  const json::Value* nodes = tree->find("nodes");
  if (nodes == nullptr || !nodes->isArray()) return out;
  for (const json::Value& item : nodes->items()) {
    axNode n;
    json::Fields f(item);
    f.text("path", n.Path)
        .text("role", n.Role)
        .text("title", n.Title)
        .text("description", n.Description)
        .text("value", n.Value)
        .text("placeholder", n.Placeholder)
        .text("identifier", n.Identifier)
        .text("help", n.Help)
        .numbers("frame", n.Frame);
    if (!f.error()) out.push_back(std::move(n));
  }
  return out;
}

// Every field of every node, the frame's numbers to the bit (so that -0 and 0
// differ).
inline std::vector<std::string> shown(const std::vector<axNode>& nodes) {
  std::vector<std::string> out;
  for (const axNode& n : nodes) {
    std::string s;
    for (const std::string* t : {&n.Path, &n.Role, &n.Title, &n.Description, &n.Value,
                                 &n.Placeholder, &n.Identifier, &n.Help})
      s += std::to_string(t->size()) + ":" + *t + " ";
    for (double d : n.Frame) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%a,", d);
      s += buf;
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace pallix
