// The dictionary tool, desktop_dictionary: what an app understands in
// AppleScript. The scripting definition named in the bundle's Info.plist is
// read and rendered as short lines; an app with only an older terminology
// file gets its class list from that; an app with neither is answered with
// its menus.
//
// The sdef file is read only when it lies inside the bundle's
// Contents/Resources folder (no "..", no link leading out), is a regular
// file and is at most kSdefMost bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "service/args.h"
#include "service/desktop_app.h"
#include "service/tree.h"

namespace pallix {

inline constexpr size_t kSdefMost = 8 << 20;

// Runs a platform program (argv[0] by its macOS path) and answers its
// standard output, or nothing when it could not run or failed.
using programRunner = std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
programRunner nativePrograms();

// The sdef file's path as Info.plist names it, or empty.
std::string sdefOf(const desktopApp& app, const programRunner& run);

// The contents of `name` in the folder `resources`, when it stays inside it,
// is a regular file and is at most `most` bytes.
Result<std::string> readResource(const std::string& resources, const std::string& name, size_t most);

// The class lines of the first *.scriptTerminology file of the bundle's
// resources, or nothing.
std::optional<std::vector<std::string>> legacyTerms(const desktopApp& app, const programRunner& run);

// Never fails: the sdef answer, the older-terminology answer or the
// not-scriptable answer with the menu listing.
Result<json::Value> desktopDictionary(axReader& reader, const programRunner& run, const desktopApp& app,
                                      const desktopArgs& args);

void addDictionaryTool(dispatcher& d, axReader& reader, programRunner run);

}  // namespace pallix
