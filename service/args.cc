#include "service/args.h"

#include "common/json.h"

namespace pallix {

Error wholeText(const std::string& text, std::string_view argument) {
  if (text.find('\0') == std::string::npos) return {};
  return Error(
      std::string(argument) +
      " holds a NUL character, which the desktop cannot take: the text would be cut there; send it "
      "without");
}

Error wholeTexts(std::string_view raw) {
  // JSON writes a NUL in a text only as this escape.
  if (raw.find("\\u0000") == std::string_view::npos) return {};
  Result<json::Value> object = json::parse(raw);
  if (!object.ok() || !object->isObject()) return {};
  for (const json::Member& m : object->members()) {
    if (m.value.isString())
      if (Error err = wholeText(m.value.asString(), m.key)) return err;
    if (m.value.isArray())
      for (const json::Value& item : m.value.items())
        if (item.isString())
          if (Error err = wholeText(item.asString(), m.key)) return err;
  }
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
  if (f.error()) return f.error();
  return a;
}

}  // namespace pallix
