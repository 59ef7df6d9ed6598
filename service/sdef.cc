/*
 * Turns an app's scripting definition (sdef XML) into plain records, then into a one-line-per-term
 * dictionary for a caller. parseSdef walks the root's suite and include children with pugixml;
 * suiteOf and classOf copy names, types and descriptions into records, so no XML node outlives the
 * parse. dictionaryOf renders each command, class and enumeration as one text line, keeps the
 * lines the filter allows, and adds the closing sentence. legacyLines reads a separate JSON class
 * list into sorted "class: members" lines.
 */
#include "service/sdef.h"

#include <algorithm>
#include <pugixml.hpp>
#include <utility>

#include "common/format.h"

namespace pallix {

namespace {

// Element and attribute names are matched without their namespace prefix.
std::string_view localName(const char* name) {
  std::string_view n(name);
  // Only the first colon splits, so "xi:include" gives "include" and a name without a colon comes
  // back whole.
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Returns the value of the first attribute whose local name matches; an absent attribute and an
// empty one both give the empty string.
std::string attr(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_attribute& a : node.attributes())
    if (localName(a.name()) == name) return a.value();
  return {};
}

// Calls `each` for every child element named `name`, in document order.
template <class F>
void children(const pugi::xml_node& node, std::string_view name, F each) {
  for (const pugi::xml_node& c : node.children())
    if (c.type() == pugi::node_element && localName(c.name()) == name) each(c);
}

// Reads only the first such child; nullopt when there is none, and an empty string when that child
// has no type attribute, which commandLine shows as if there were no child.
std::optional<std::string> typeOfChild(const pugi::xml_node& node, std::string_view name) {
  std::optional<std::string> type;
  children(node, name, [&](const pugi::xml_node& c) {
    if (!type) type = attr(c, "type");
  });
  return type;
}

sdefClass classOf(const pugi::xml_node& node) {
  // A class-extension has no name attribute, so its Extends text is what later names its line.
  sdefClass c{attr(node, "name"), attr(node, "extends"), attr(node, "description"), {}, {}};
  children(node, "property", [&](const pugi::xml_node& p) {
    c.Props.push_back({attr(p, "name"), attr(p, "type"), attr(p, "access")});
  });
  children(node, "element", [&](const pugi::xml_node& e) { c.Elements.push_back(attr(e, "type")); });
  return c;
}

sdefSuite suiteOf(const pugi::xml_node& node) {
  sdefSuite s;
  s.Name = attr(node, "name");
  children(node, "command", [&](const pugi::xml_node& c) {
    // The direct parameter and the result are optionals filled from their first child, and
    // Optional keeps the raw attribute text for commandLine to judge.
    sdefCommand cmd{attr(c, "name"), attr(c, "description"), typeOfChild(c, "direct-parameter"), {},
                    typeOfChild(c, "result")};
    children(c, "parameter", [&](const pugi::xml_node& p) {
      cmd.Params.push_back({attr(p, "name"), attr(p, "type"), attr(p, "optional")});
    });
    s.Commands.push_back(std::move(cmd));
  });
  children(node, "class", [&](const pugi::xml_node& c) { s.Classes.push_back(classOf(c)); });
  children(node, "class-extension", [&](const pugi::xml_node& c) { s.Extends.push_back(classOf(c)); });
  children(node, "enumeration", [&](const pugi::xml_node& e) {
    sdefEnum en{attr(e, "name"), {}};
    children(e, "enumerator", [&](const pugi::xml_node& i) { en.Items.push_back(attr(i, "name")); });
    s.Enums.push_back(std::move(en));
  });
  return s;
}

// The separator goes only between parts, so one part comes back unchanged and no parts give an
// empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += with;
    out += p;
  }
  return out;
}

// The filter test: an empty filter, or one found in the texts joined by a
// blank and lower-cased.
bool mentions(const std::string& filter, const std::string& text) {
  // Only the text is lower-cased here; the filter is compared as given.
  return filter.empty() || lowerCase(text).find(filter) != std::string::npos;
}

std::string commandLine(const sdefCommand& c) {
  std::string line = c.Name;
  // An empty direct or result type is left out, while a parameter without a type still shows as
  // "<>".
  if (c.Direct && !c.Direct->empty()) line += " <" + *c.Direct + ">";
  for (const sdefParam& p : c.Params) {
    const std::string text = p.Name + " <" + p.Type + ">";
    // Only the exact text "yes" brackets a parameter: a required "to" of type playlist and an
    // optional "as" of type text give " to <playlist> [as <text>]", while "YES" stays unbracketed.
    line += p.Optional == "yes" ? " [" + text + "]" : " " + text;
  }
  if (c.Result && !c.Result->empty()) line += " \u2192 " + *c.Result;
  if (!c.About.empty()) line += ": " + c.About;
  return line;
}

// The class's line, or nothing when it has neither properties nor elements.
std::optional<std::string> classLine(const sdefClass& c) {
  std::vector<std::string> parts;
  for (const sdefProp& p : c.Props)
    parts.push_back(p.Name + " <" + p.Type + ">" + (p.Access == "r" ? " (read only)" : ""));
  for (const std::string& type : c.Elements) parts.push_back("elements: " + type);
  if (parts.empty()) return std::nullopt;
  // A class-extension without a name shows under its Extends text, giving "application: current
  // track <track>" in the tests.
  return orElse(c.Name, c.Extends) + ": " + joined(parts, ", ");
}

json::Value listOf(const std::vector<std::string>& lines) {
  json::Value list = json::Value::array();
  for (const std::string& l : lines) list.push(l);
  return list;
}

}  // namespace

Result<sdefDoc> parseSdef(std::string_view xml) {
  pugi::xml_document doc;
  // The default flags: no DOCTYPE node is kept and nothing it declares is
  // used; only the predefined and numeric references are expanded.
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) return Error(std::string("the scripting definition is not XML: ") + parsed.description());
  const pugi::xml_node root = doc.document_element();
  if (!root) return Error("the scripting definition has no root element");
  sdefDoc out;
  children(root, "suite", [&](const pugi::xml_node& s) { out.Suites.push_back(suiteOf(s)); });
  children(root, "include", [&](const pugi::xml_node& i) { out.Includes.push_back(attr(i, "href")); });
  return out;
}

json::Value dictionaryOf(const std::string& appName, const sdefDoc& doc, const std::string& filter) {
  std::vector<std::string> commands, classes, values;
  for (const sdefSuite& s : doc.Suites) {
    for (const sdefCommand& c : s.Commands) {
      std::string line = commandLine(c);
      if (mentions(filter, line)) commands.push_back(std::move(line));
    }
    for (const auto* list : {&s.Classes, &s.Extends})
      for (const sdefClass& c : *list) {
        auto line = classLine(c);
        // Classes are matched on their line plus their description, so one can pass by its
        // description alone; commands and enumerations are matched on their line, which already
        // holds a command's description.
        if (line && mentions(filter, *line + " " + c.About)) classes.push_back(std::move(*line));
      }
    for (const sdefEnum& e : s.Enums) {
      std::string line = e.Name + ": " + joined(e.Items, ", ");
      if (mentions(filter, line)) values.push_back(std::move(line));
    }
  }
  json::Value v = json::Value::map();
  // "commands" and "classes" are always present, even when empty, while "values" appears only when
  // some enumeration passed the filter.
  v.set("app", appName).set("scriptable", true).set("commands", listOf(commands)).set("classes", listOf(classes));
  if (!values.empty()) v.set("values", listOf(values));
  // An include whose href contains "CocoaStandard" adds the sentence whatever the filter; the href
  // is only text and is never loaded.
  for (const std::string& href : doc.Includes)
    if (href.find("CocoaStandard") != std::string::npos)
      v.set("standard",
            "also the standard suite: open, close, save, quit, count, exists, make, delete, duplicate, "
            "move; windows and documents");
  v.set("next", "Write a desktop_script for " + appName +
                    " in these terms, e.g. `return name of current track`; it runs inside `tell application \"" +
                    appName + "\"`. Narrow this list with name.");
  return v;
}

Result<std::vector<std::string>> legacyLines(std::string_view text) {
  auto root = json::parse(text);
  if (!root.ok()) return root.error();
  const Error notTerms("the terminology is not a class list");
  if (!root->isObject()) return notTerms;
  const json::Value* classes = root->find("Classes");
  std::vector<std::string> lines;
  // A missing or null "Classes" gives an empty list rather than an error; any other value that is
  // not a map refuses the whole text.
  if (classes == nullptr || classes->isNull()) return lines;
  if (!classes->isObject()) return notTerms;
  // The member keys are ignored; each class is named by its "Name" member, or is empty without
  // one.
  for (const json::Member& cls : classes->members()) {
    std::string name;
    json::Fields f(cls.value);
    f.text("Name", name);
    std::vector<std::string> names;
    for (const char* group : {"Attributes", "ToOneRelationships", "ToManyRelationships"}) {
      const json::Value* members = f.member(group);
      if (members == nullptr || members->isNull()) continue;
      // A group that is present but not a map refuses the whole list, as does a member whose Name
      // is not text, through mf.error.
      if (!members->isObject()) return notTerms;
      for (const json::Member& m : members->members()) {
        std::string n;
        json::Fields mf(m.value);
        mf.text("Name", n);
        if (mf.error()) return mf.error();
        names.push_back(std::move(n));
      }
    }
    // The class's own Name error is checked only after its groups are read, so a bad group is
    // reported first.
    if (f.error()) return f.error();
    std::sort(names.begin(), names.end());
    lines.push_back(name + ": " + joined(names, ", "));
  }
  // Names are sorted within each line and lines across classes by byte, so "Author" sorts before
  // "pages".
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace pallix
