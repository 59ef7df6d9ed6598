// The tool catalogue: the 21 desktop tools the service offers, one row each
// holding everything about the tool: its name, title, description for the
// assistant and the JSON Schema of its arguments, how the dispatcher admits a
// call, its consent class, the banner's words for a call and the function
// that carries it out; plus the instructions text that accompanies the
// listing. The tables are constant and built into the program (a row without
// a handler does not compile); listings are made from them anew on every
// request.
#pragma once

#include <span>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace pallix {

struct caller;
struct callNames;
struct desktopApp;
struct desktopArgs;
struct callDescription;
class toolKit;

// Consent classes: what a call does, and so whether the person is asked.
inline constexpr int kFree = 0;     // never asked
inline constexpr int kReading = 1;  // reading controls: asked unless turned off
inline constexpr int kLooking = 2;  // looking at the screen: always asked
inline constexpr int kActing = 3;   // acting: always asked

// How the dispatcher admits a call before the row's handler runs.
enum class toolScope {
  permission,  // answered at once: no consent, no app, no operating state
  machine,     // consent with no app
  app,         // bound to an app found by "app": Accessibility, consent, operating state
  appQuiet,    // bound to an app like `app`, but marks no operating state
};

// One call as a handler receives it; `app` is null for tools bound to no app.
struct toolCall {
  const caller& who;
  const desktopApp* app;
  const desktopArgs& args;
};

// One catalogue entry. `Schema` is JSON text: an object schema with "type",
// "properties", an optional "required" and "additionalProperties" false.
struct Tool {
  std::string_view Name;
  std::string_view Title;
  std::string_view About;
  std::string_view Schema;
  toolScope Scope;
  int (*Class)(const desktopArgs&);                                   // kFree to kActing
  callDescription (*Describe)(const callNames&, const desktopArgs&);  // the banner's words
  Result<json::Value> (*Run)(toolKit&, const toolCall&);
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
