// The tool catalogue: the 21 desktop tools the service offers, each with its
// name, title, description for the assistant and the JSON Schema of its
// arguments, plus the instructions text that accompanies the listing. The
// tables are constant and built into the program; listings are made from them
// anew on every request.
#pragma once

#include <span>
#include <string_view>

#include "common/json.h"

namespace pallix {

// One catalogue entry. `Schema` is JSON text: an object schema with "type",
// "properties", an optional "required" and "additionalProperties" false.
struct Tool {
  std::string_view Name;
  std::string_view Title;
  std::string_view About;
  std::string_view Schema;
};

// The 12 tools that look (and the permission, app-list and clipboard tools).
std::span<const Tool> lookTools();
// The 9 tools that act on an app.
std::span<const Tool> actTools();
// The whole catalogue: lookTools, then actTools. Every listing has this order.
std::span<const Tool> tools();

// The catalogue entry named `name` (compared exactly), or nullptr.
const Tool* findTool(std::string_view name);

// The catalogue as MCP tool objects, in catalogue order: "name", "title",
// "description" and "inputSchema", the schema's properties completed with
// "doing". Made anew on every call.
json::Value listed();

// The general guidance for an assistant: three paragraphs, no final newline.
std::string_view instructions();

}  // namespace pallix
