/*
 * Decodes a tool call's JSON arguments into the shared desktopArgs record and refuses texts that
 * hold NUL. decodeArgs parses the raw text and then passes each member's JSON name and destination
 * to json::Fields. wholeTexts walks the record's texts through textMembers and reports the first
 * NUL it finds. It names that member the way the raw JSON spelt it, which spelt finds by parsing
 * the raw text again.
 */
#include "service/args.h"

#include <strings.h>

#include <utility>

#include "common/json.h"

namespace pallix {

Error wholeText(const std::string& text, std::string_view argument) {
  // A text without NUL gives a default Error, which reports ok.
  if (text.find('\0') == std::string::npos) return {};
  return Error(
      std::string(argument) +
      " holds a NUL character, which the desktop cannot take: the text would be cut there; send it "
      "without");
}

namespace {

// The record's text members by their JSON names.
std::vector<std::pair<std::string_view, const std::string*>> textMembers(const desktopArgs& a) {
  // These are pointers into a, so the list is valid only while a lives. Their order decides which
  // member is reported when several texts hold a NUL.
  std::vector<std::pair<std::string_view, const std::string*>> texts{
      {"app", &a.App},
      {"doing", &a.Doing},
      {"path", &a.Path},
      {"role", &a.Role},
      {"name", &a.Name},
      {"action", &a.Action},
      {"value", &a.Value},
      {"text", &a.Text},
      {"keys", &a.Keys},
      {"click_text", &a.Click},
      {"word", &a.Word},
      {"label", &a.Label},
      {"script", &a.Script},
      {"gone", &a.Gone},
      {"from_text", &a.FromText},
      {"to_text", &a.ToText},
      {"near", &a.Near},
      {"pattern", &a.Pattern},
      {"direction", &a.Direction},
      {"until", &a.Until},
  };
  // Set is listed only when present. Each menu title is listed under the one name "menu", so a NUL
  // in any title reports "menu".
  if (a.Set) texts.emplace_back("set", &*a.Set);
  for (const std::string& title : a.Menu) texts.emplace_back("menu", &title);
  return texts;
}

// `name` as the call spelt it: the last member of the raw arguments with
// that name in any letter case (the one that counted).
std::string spelt(std::string_view raw, std::string_view name) {
  std::string as(name);
  // If the raw text does not parse or is not an object, the record's own name is returned as it
  // is. In the loop the last match in any letter case wins, following the decoder's rule that the
  // later of two counts: {"Value": ...} reports "Value".
  Result<json::Value> object = json::parse(raw);
  if (!object.ok() || !object->isObject()) return as;
  for (const json::Member& m : object->members())
    if (m.key.size() == name.size() && ::strncasecmp(m.key.data(), name.data(), name.size()) == 0)
      as = m.key;
  return as;
}

}  // namespace

Error wholeTexts(const desktopArgs& args, std::string_view raw) {
  for (const auto& [name, text] : textMembers(args))
    if (text->find('\0') != std::string::npos) return wholeText(*text, spelt(raw, name));
  return {};
}

Result<desktopArgs> decodeArgs(std::string_view raw) {
  desktopArgs a;
  // No arguments at all is a call without any; white space alone is not JSON.
  if (raw.empty()) return a;
  Result<json::Value> value = json::parse(raw);
  if (!value.ok()) return value.error();

  json::Fields f(*value, raw);
  f.text("app", a.App).text("doing", a.Doing);
  f.integer("window", a.Window);
  f.integer("depth", a.Depth);
  f.integer("limit", a.Limit);
  f.text("path", a.Path).text("role", a.Role).text("name", a.Name);
  f.integer("nth", a.Nth);
  f.text("action", a.Action)
      .text("value", a.Value)
      .text("text", a.Text)
      .text("keys", a.Keys)
      .number("x", a.X)
      .number("y", a.Y)
      .boolean("in_screenshot", a.InShot)
      .boolean("right", a.Right)
      .boolean("double", a.Double)
      .text("set", a.Set)
      .boolean("whole_screen", a.Screen)
      .text("click_text", a.Click)
      .boolean("keystrokes", a.Keys1)
      .boolean("open", a.Open)
      .text("word", a.Word)
      .text("label", a.Label)
      .text("script", a.Script)
      .texts("menu", a.Menu);
  f.integer("seconds", a.Seconds);
  f.text("gone", a.Gone)
      .text("from_text", a.FromText)
      .text("to_text", a.ToText)
      .numbers("from", a.From)
      .numbers("to", a.To);
  f.integer("hold_ms", a.HoldMs);
  f.numbers("region", a.Region)
      .text("near", a.Near)
      .text("pattern", a.Pattern)
      .text("direction", a.Direction);
  f.integer("amount", a.Amount);
  f.text("until", a.Until);
  // The error is checked once, after every member has been tried.
  if (f.error()) return f.error();
  return a;
}

}  // namespace pallix
