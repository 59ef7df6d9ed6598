/*
 * Reads an app's scripting definition XML with expat into an sdefDoc, and turns one into the lists
 * of a dictionary answer. parseSdef sets up the reader so that entity declarations and undeclared
 * entity references stop it. An sdefBuilder, fed the open and close events, keeps a stack of what
 * each open element is. That way only suites under the root, their commands, classes, extensions
 * and enumerations, and those members' direct children are recorded. dictionaryOf formats each
 * record as one line and keeps those matching a filter; legacyLines builds similar sorted lines
 * from a JSON terminology instead.
 */
#include "service/tools/sdef.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include "common/format.h"

namespace pallix {

namespace {

// Element and attribute names are matched without their namespace prefix.
std::string_view localName(const char* name) {
  // A name without a colon is kept whole; "sdef:suite" matches as "suite".
  std::string_view n(name);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string attr(const XML_Char** atts, std::string_view name) {
  // atts holds name and value pairs that end at a null name. The first match wins, and a missing
  // attribute reads as empty.
  for (const XML_Char** a = atts; a[0] != nullptr; a += 2)
    if (localName(a[0]) == name) return a[1];
  return {};
}

// What an open element is to the sdef, known from its name and its parent's.
enum class part { root, suite, command, klass, extension, enumeration, other };

// Builds the records from the reader's events: only direct children count,
// so each open element remembers what it is.
class sdefBuilder {
 public:
  // parser_ is used both to stop reading and to find the raw start tag in text_, so text_ must be
  // the very text given to the parser and must outlive the builder.
  sdefBuilder(XML_Parser p, std::string_view text) : parser_(p), text_(text) {}

  void open(const char* name, const XML_Char** atts) {
    if (!namesOnlyKnownEntities()) {
      stack_.push_back(part::other);  // the reader may still report its end
      return;
    }
    const std::string_view n = localName(name);
    const part parent = stack_.empty() ? part::other : stack_.back();
    part self = part::other;
    // The first element is the root whatever its name. Root children may be suites or includes,
    // and suite children commands, classes, extensions or enumerations. Children of those are read
    // into the member they sit in but count as other themselves, so nothing deeper is read.
    if (stack_.empty()) {
      self = part::root;
    } else if (parent == part::root) {
      self = rootChild(n, atts);
    } else if (parent == part::suite) {
      self = suiteChild(n, atts);
    } else if (parent != part::other) {
      memberChild(parent, n, atts);
    }
    stack_.push_back(self);
  }

  void close() { stack_.pop_back(); }

  // The reader stops at once: nothing a DTD declares is ever used.
  void refuse(std::string why) {
    // Only the first reason is kept. The stop is not resumable, so XML_Parse returns an error
    // status, and parseSdef reports this reason instead.
    if (refusal_.empty()) refusal_ = std::move(why);
    XML_StopParser(parser_, XML_FALSE);
  }

  const std::string& refusal() const { return refusal_; }
  sdefDoc& doc() { return doc_; }

 private:
  part rootChild(std::string_view n, const XML_Char** atts) {
    // An include is recorded but is itself other, so its children are ignored.
    if (n == "include") doc_.Includes.push_back(attr(atts, "href"));
    if (n != "suite") return part::other;
    doc_.Suites.push_back({attr(atts, "name"), {}, {}, {}, {}});
    return part::suite;
  }

  part suiteChild(std::string_view n, const XML_Char** atts) {
    sdefSuite& s = doc_.Suites.back();
    if (n == "command") {
      s.Commands.push_back(
          {attr(atts, "name"), attr(atts, "description"), std::nullopt, {}, std::nullopt});
      return part::command;
    }
    // Both go into the same record shape but into separate lists, so memberChild has to look at
    // the parent part to pick the list its members join.
    if (n == "class" || n == "class-extension") {
      (n == "class" ? s.Classes : s.Extends)
          .push_back(
              {attr(atts, "name"), attr(atts, "extends"), attr(atts, "description"), {}, {}});
      return n == "class" ? part::klass : part::extension;
    }
    if (n == "enumeration") {
      s.Enums.push_back({attr(atts, "name"), {}});
      return part::enumeration;
    }
    return part::other;
  }

  void memberChild(part parent, std::string_view n, const XML_Char** atts) {
    sdefSuite& s = doc_.Suites.back();  // a command, class or enumeration opens only in a suite
    if (parent == part::command) {
      sdefCommand& c = s.Commands.back();
      // Only the first direct-parameter and the first result count; an empty optional marks that
      // none has been seen yet. A parameter's optional attribute is kept as written, and
      // commandLine treats only "yes" as optional.
      if (n == "direct-parameter" && !c.Direct) c.Direct = attr(atts, "type");
      if (n == "result" && !c.Result) c.Result = attr(atts, "type");
      if (n == "parameter")
        c.Params.push_back({attr(atts, "name"), attr(atts, "type"), attr(atts, "optional")});
    } else if (parent == part::klass || parent == part::extension) {
      sdefClass& c = parent == part::klass ? s.Classes.back() : s.Extends.back();
      if (n == "property")
        c.Props.push_back({attr(atts, "name"), attr(atts, "type"), attr(atts, "access")});
      if (n == "element") c.Elements.push_back(attr(atts, "type"));
    } else if (parent == part::enumeration && n == "enumerator") {
      s.Enums.back().Items.push_back(attr(atts, "name"));
    }
  }

  // The reader drops a reference to an entity it has not seen declared from
  // an attribute value without a word when the document names a DTD it does
  // not read; the start tag as written shows it. Entities declared in the
  // document itself are refused before any tag, so only the five predefined
  // ones may be named.
  bool namesOnlyKnownEntities() {
    // The byte index and count of the current event cover the start tag being reported, so tag is
    // its raw text. at is clamped so substr never throws.
    const auto at = static_cast<size_t>(XML_GetCurrentByteIndex(parser_));
    const auto count = static_cast<size_t>(XML_GetCurrentByteCount(parser_));
    const std::string_view tag = text_.substr(std::min(at, text_.size()), count);
    // Each & must begin a numeric reference or one of the five predefined names. In name="a&lt;b"
    // the name is lt and passes; in name="a&foo;b" it is foo and is refused. An & with no ; after
    // it yields an empty name, which is refused.
    for (size_t amp = tag.find('&'); amp != std::string_view::npos; amp = tag.find('&', amp + 1)) {
      const size_t semi = tag.find(';', amp);
      const std::string_view name =
          tag.substr(amp + 1, semi == std::string_view::npos ? 0 : semi - amp - 1);
      if (name.starts_with('#') || name == "amp" || name == "lt" || name == "gt" ||
          name == "quot" || name == "apos")
        continue;
      refuse("the scripting definition uses the undeclared entity " + std::string(name));
      return false;
    }
    return true;
  }

  XML_Parser parser_;
  std::string_view text_;
  std::vector<part> stack_;
  sdefDoc doc_;
  std::string refusal_;
};

void XMLCALL onOpen(void* data, const XML_Char* name, const XML_Char** atts) {
  static_cast<sdefBuilder*>(data)->open(name, atts);
}

void XMLCALL onClose(void* data, const XML_Char*) { static_cast<sdefBuilder*>(data)->close(); }

void XMLCALL onEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<sdefBuilder*>(data)->refuse("the scripting definition declares entities");
}

// Called for a reference to an entity the reader did not see declared (one
// an unread external DTD might hold).
void XMLCALL onSkippedEntity(void* data, const XML_Char* name, int) {
  static_cast<sdefBuilder*>(data)->refuse(
      std::string("the scripting definition uses the undeclared entity ") + name);
}

// Lets unique_ptr free the parser on every return from parseSdef.
struct freeParser {
  void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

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
  // Only the text is lower-cased; the filter is compared as given.
  return filter.empty() || lowerCase(text).find(filter) != std::string::npos;
}

std::string commandLine(const sdefCommand& c) {
  // Command play, with direct type track, an optional parameter volume of type integer, result
  // boolean and description "Plays.", gives "play <track> [volume <integer>] → boolean: Plays.".
  // An empty direct or result type is left out.
  std::string line = c.Name;
  if (c.Direct && !c.Direct->empty()) line += " <" + *c.Direct + ">";
  for (const sdefParam& p : c.Params) {
    const std::string text = p.Name + " <" + p.Type + ">";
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
  // An extension with no name shows its extends. A class message with a property read status of
  // type boolean gives "message: read status <boolean>".
  return orElse(c.Name, c.Extends) + ": " + joined(parts, ", ");
}

json::Value listOf(const std::vector<std::string>& lines) {
  json::Value list = json::Value::array();
  for (const std::string& l : lines) list.push(l);
  return list;
}

}  // namespace

Result<sdefDoc> parseSdef(std::string_view xml) {
  // XML_Parse takes the length as an int, so a larger text could not be passed in one call.
  if (xml.size() > INT_MAX) return Error("the scripting definition is too large");
  // UTF-8 whatever the document declares: other bytes make it unreadable.
  std::unique_ptr<XML_ParserStruct, freeParser> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return Error("the scripting definition could not be read: out of memory");
  sdefBuilder b(parser.get(), xml);
  XML_SetUserData(parser.get(), &b);
  XML_SetElementHandler(parser.get(), onOpen, onClose);
  XML_SetEntityDeclHandler(parser.get(), onEntityDecl);
  XML_SetSkippedEntityHandler(parser.get(), onSkippedEntity);
  // Parameter entities, an external DTD among them, are never read. References to entities
  // declared there therefore reach onSkippedEntity and are refused.
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status st = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // The refusal is checked first, because the stop it made also turns the status into an error.
  if (!b.refusal().empty()) return Error(b.refusal());
  if (st != XML_STATUS_OK)
    return Error(std::string("the scripting definition is not XML: ") +
                 XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser.get())));
  return std::move(b.doc());
}

json::Value dictionaryOf(const std::string& appName, const sdefDoc& doc,
                         const std::string& filter) {
  std::vector<std::string> commands, classes, values;
  for (const sdefSuite& s : doc.Suites) {
    for (const sdefCommand& c : s.Commands) {
      std::string line = commandLine(c);
      if (mentions(filter, line)) commands.push_back(std::move(line));
    }
    // Classes and extensions are listed alike. One matches the filter on its line or its
    // description, and one with no properties or elements is left out.
    for (const auto* list : {&s.Classes, &s.Extends})
      for (const sdefClass& c : *list) {
        auto line = classLine(c);
        if (line && mentions(filter, *line + " " + c.About)) classes.push_back(std::move(*line));
      }
    for (const sdefEnum& e : s.Enums) {
      std::string line = e.Name + ": " + joined(e.Items, ", ");
      if (mentions(filter, line)) values.push_back(std::move(line));
    }
  }
  json::Value v = json::Value::map();
  v.set("app", appName)
      .set("scriptable", true)
      .set("commands", listOf(commands))
      .set("classes", listOf(classes));
  // values appears only when some enumeration passed the filter, while commands and classes are
  // always present, empty or not.
  if (!values.empty()) v.set("values", listOf(values));
  // Each include whose href names the Cocoa standard suite sets the same note, so several such
  // includes still give one.
  for (const std::string& href : doc.Includes)
    if (href.find("CocoaStandard") != std::string::npos)
      v.set("standard",
            "also the standard suite: open, close, save, quit, count, exists, make, delete, "
            "duplicate, "
            "move; windows and documents");
  v.set("next", "Write a desktop_script for " + appName +
                    " in these terms, e.g. `return name of current track`; it runs inside `tell "
                    "application \"" +
                    appName + "\"`. Narrow this list with name.");
  return v;
}

Result<std::vector<std::string>> legacyLines(std::string_view text) {
  auto root = json::parse(text);
  if (!root.ok()) return root.error();
  const Error notTerms("the terminology is not a class list");
  // The root must be an object. A missing or null Classes gives an empty list, while a Classes or
  // group that is not an object is refused.
  if (!root->isObject()) return notTerms;
  const json::Value* classes = root->find("Classes");
  std::vector<std::string> lines;
  if (classes == nullptr || classes->isNull()) return lines;
  if (!classes->isObject()) return notTerms;
  for (const json::Member& cls : classes->members()) {
    std::string name;
    json::Fields f(cls.value);
    f.text("Name", name);
    std::vector<std::string> names;
    for (const char* group : {"Attributes", "ToOneRelationships", "ToManyRelationships"}) {
      const json::Value* members = f.member(group);
      if (members == nullptr || members->isNull()) continue;
      if (!members->isObject()) return notTerms;
      for (const json::Member& m : members->members()) {
        std::string n;
        json::Fields mf(m.value);
        mf.text("Name", n);
        // A member's field error returns at once; the class's own Fields error is checked only
        // after all its groups.
        if (mf.error()) return mf.error();
        names.push_back(std::move(n));
      }
    }
    if (f.error()) return f.error();
    // Names within each class, and then the class lines, are sorted, so the output does not depend
    // on the order of the object's members.
    std::sort(names.begin(), names.end());
    lines.push_back(name + ": " + joined(names, ", "));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace pallix
