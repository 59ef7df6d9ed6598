// Scripting definitions (sdef XML) read into records and rendered as the
// short lines of desktop_dictionary: commands with their parameters, classes
// with their properties and elements, and named values. Also the class lines
// of an older terminology file (its JSON form). Pure: no files, no programs.
//
// The XML reader is strict: any fault of well-formedness, a control
// character, bytes that are not in the document's encoding, an entity the
// document does not declare, or a DTD that declares entities makes the text
// unreadable. Only the predefined and numeric character references are
// expanded; no DTD, external entity or XInclude is loaded, and an include is
// only noted by its href.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"

namespace pallix {

struct sdefParam {
  std::string Name, Type, Optional;
};

struct sdefCommand {
  std::string Name, About;
  std::optional<std::string> Direct;  // the direct parameter's type
  std::vector<sdefParam> Params;
  std::optional<std::string> Result;  // the result's type
};

struct sdefProp {
  std::string Name, Type, Access;
};

struct sdefClass {
  std::string Name, Extends, About;
  std::vector<sdefProp> Props;
  std::vector<std::string> Elements;  // their types
};

struct sdefEnum {
  std::string Name;
  std::vector<std::string> Items;  // the enumerators' names
};

struct sdefSuite {
  std::string Name;
  std::vector<sdefCommand> Commands;
  std::vector<sdefClass> Classes;
  std::vector<sdefClass> Extends;
  std::vector<sdefEnum> Enums;
};

struct sdefDoc {
  std::vector<sdefSuite> Suites;
  std::vector<std::string> Includes;  // their hrefs
};

// The document's root element, whatever its name, read as an sdef; an error
// when the strict reader refuses the text.
Result<sdefDoc> parseSdef(std::string_view xml);

// The dictionary answer: "commands", "classes" (always), "values" (when not
// empty), "standard" (when an include names the standard suite) and "next".
// `filter` (already trimmed and lower-cased) keeps the lines that mention it.
json::Value dictionaryOf(const std::string& appName, const sdefDoc& doc, const std::string& filter);

// The class lines of an older terminology file in its JSON form, sorted; an
// error when the text does not decode.
Result<std::vector<std::string>> legacyLines(std::string_view json);

}  // namespace pallix
