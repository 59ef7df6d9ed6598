// The dictionary tool, desktop_dictionary: what an app understands in
// AppleScript. The scripting definition named in the bundle's Info.plist is
// read and rendered as short lines; an app with only an older terminology
// file gets its class list from that; an app with neither is answered with
// its menus.
//
// Every file of the bundle that the tool reads (the sdef, the older
// terminology) must lie inside Contents/Resources of the bundle's real path
// (no ".." or link leading out, not even to the folder itself), be a regular
// file and hold at most kResourceMost bytes; an sdef past that bound is
// answered as such, not as an app that cannot be scripted. The platform
// programs run with a deadline of kProgramDeadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/fd.h"
#include "common/json.h"
#include "service/args.h"
#include "service/desktop_app.h"
#include "service/tools/sdef.h"
#include "service/tools/tree.h"

namespace pallix {

inline constexpr size_t kResourceMost = 8 << 20;
inline constexpr std::chrono::seconds kProgramDeadline{10};

// Runs a platform program (argv[0] by its macOS path) and answers its
// standard output, or nothing when it could not run or failed.
using programRunner =
    std::function<std::optional<std::string>(const std::vector<std::string>& argv)>;
programRunner nativePrograms();

// The sdef file's path as Info.plist names it, or empty.
std::string sdefOf(const desktopApp& app, const programRunner& run);

// A file of the bundle's resources, opened for reading: its real path and
// its descriptor.
struct resourceFile {
  std::string path;
  UniqueFd fd;
};

// The cause that every refusal of a file past the bound wraps.
const Error& resourceTooLarge();

// Opens `name` of the folder Contents/Resources of `bundle` when its real
// path lies inside that folder of the bundle's real path, it is a regular
// file and it holds at most `most` bytes. A final link is never followed and
// a pipe never waited on.
Result<resourceFile> openResource(const std::string& bundle, const std::string& name, size_t most);

// The contents of the file `openResource` opens.
Result<std::string> readResource(const std::string& bundle, const std::string& name, size_t most);

// The app's sdef, read and decoded: the one desktop_dictionary renders. An
// error when Info.plist names none, it cannot be read (one past the bound
// wraps resourceTooLarge) or the XML reader refuses it.
Result<sdefDoc> appSdef(const desktopApp& app, const programRunner& run);

// The class lines of the first *.scriptTerminology file of the bundle's
// resources, or nothing.
std::optional<std::vector<std::string>> legacyTerms(const desktopApp& app,
                                                    const programRunner& run);

// Never fails: the sdef answer, the older-terminology answer or the
// not-scriptable answer with the menu listing.
Result<json::Value> desktopDictionary(axReader& reader, const programRunner& run,
                                      const desktopApp& app, const desktopArgs& args);

}  // namespace pallix
