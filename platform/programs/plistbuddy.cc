// Stand-in for PlistBuddy, as far as the program uses it:
// `PlistBuddy -c "Print :Key[:Sub...]" <file.plist>` prints the entry the
// way the real tool does (a text as itself and a newline; a dict or an array
// as a block). Several -c commands run in order. It only reads: there is no
// Set, Add, Delete or Save here, and a missing file is never created.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist.h"

namespace {

namespace plist = pallix::platform::plist;

int usage() {
  std::fprintf(stderr, "Usage: PlistBuddy -c \"Print [:Entry]\" [-c ...] <file.plist>\n");
  return 1;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Runs one command on the file's root; false when it failed.
bool runCommand(std::string_view command, const plist::Node& root) {
  command = trimmed(command);
  const size_t blank = command.find(' ');
  const std::string_view verb = command.substr(0, blank);
  std::string_view entry = blank == std::string_view::npos ? "" : trimmed(command.substr(blank));
  if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"')
    entry = entry.substr(1, entry.size() - 2);
  if (verb != "Print") {
    std::fprintf(stderr, "Unrecognized Command: %.*s (this PlistBuddy only prints)\n",
                 static_cast<int>(verb.size()), verb.data());
    return false;
  }
  const plist::Node* node = plist::lookup(root, entry);
  if (!node) {
    std::fprintf(stderr, "Print: Entry, \"%.*s\", Does Not Exist\n", static_cast<int>(entry.size()),
                 entry.data());
    return false;
  }
  const std::string text = plist::printed(*node);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> commands;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-c" && i + 1 < argc) {
      commands.emplace_back(argv[++i]);
    } else if (arg.empty() || arg[0] == '-' || !file.empty()) {
      return usage();
    } else {
      file = arg;
    }
  }
  if (file.empty() || commands.empty()) return usage();

  plist::Node root;
  root.kind = plist::Node::Kind::dict;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // The real tool would make the file on Save; this one never writes.
    std::printf("File Doesn't Exist, Will Create: %s\n", file.c_str());
  } else {
    pallix::Result<plist::Node> read = plist::readFile(file);
    if (!read.ok()) {
      std::fprintf(stderr, "Error Reading File: %s\n%s\n", file.c_str(),
                   read.error().message().c_str());
      return 1;
    }
    root = std::move(*read);
  }
  for (const std::string& command : commands)
    if (!runCommand(command, root)) return 1;
  return 0;
}
