// Stand-in for `plutil`, as far as the program uses it:
// `plutil -convert json -o - <file>` writes the property list as compact
// JSON on standard output (no newline after it, like the real tool). It only
// reads: output to a file (-o PATH, or converting in place) is refused.
#include <cstdio>
#include <string>

#include "common/json.h"
#include "platform/plist.h"

namespace {

namespace plist = pallix::platform::plist;

int usage() {
  std::fprintf(stderr,
               "usage: plutil -convert json -o - <file> (this plutil only converts to JSON on "
               "standard output)\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string format;
  std::string output;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-convert" && i + 1 < argc) {
      format = argv[++i];
    } else if (arg == "-o" && i + 1 < argc) {
      output = argv[++i];
    } else if (arg.empty() || arg[0] == '-' || !file.empty()) {
      return usage();
    } else {
      file = arg;
    }
  }
  if (format != "json" || output != "-" || file.empty()) return usage();

  pallix::Result<plist::Node> root = plist::readFile(file);
  if (!root.ok()) {
    std::fprintf(stderr, "%s\n", root.error().message().c_str());
    return 1;
  }
  pallix::Result<pallix::json::Value> value = plist::toJson(*root);
  if (!value.ok()) {
    std::fprintf(stderr, "%s: invalid object in plist for destination format: %s\n", file.c_str(),
                 value.error().message().c_str());
    return 1;
  }
  // The solidus escaped and nothing else, as the platform's JSON writer does.
  const std::string text = pallix::json::write(*value, pallix::json::WriteOptions::bridge());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
