#include "service/ways_in/command.h"

#include <cstdio>
#include <limits>

#include "common/format.h"
#include "service/tools/tools.h"
#include "service/version.h"
#include "service/ways_in/roles.h"
#include "service/ways_in/too_deep.h"

namespace pallix {
namespace {

constexpr std::int64_t kDefaultGrantSeconds = 600;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of `c` as a digit, or 99 when it is none.
unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 99;
}

struct prefix {
  unsigned base = 10;
  bool digitSeen = false;   // the leading "0" (with or without a letter)
  bool needsDigits = true;  // "0x" and friends need at least one digit after
};

// Reads "0b", "0o", "0x" or a lone leading "0" at text[i], advancing i.
prefix basePrefix(std::string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != '0') return {};
  ++i;
  if (i < text.size()) {
    switch (text[i]) {
      case 'b':
      case 'B':
        ++i;
        return {2, true, true};
      case 'o':
      case 'O':
        ++i;
        return {8, true, true};
      case 'x':
      case 'X':
        ++i;
        return {16, true, true};
      default:
        break;
    }
  }
  return {8, true, false};
}

}  // namespace

role roleOf(std::span<const std::string_view> args) {
  if (args.empty()) return role::app;
  std::string_view first = args.front();
  // macOS may start an app with a process serial number such as -psn_0_12345.
  if (first.size() > 4 && first.substr(0, 4) == "-psn") return role::app;
  if (first == "app") return role::app;
  if (first == "mcp") return role::mcp;
  if (first == "call") return role::call;
  if (first == "grant") return role::grant;
  if (first == "tools") return role::tools;
  if (first == "version" || first == "-v" || first == "--version") return role::version;
  return role::unknown;
}

std::optional<std::int64_t> scanInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  prefix prefix = basePrefix(text, i);

  // Digits of the base and "_" are taken; an "_" must sit between digits
  // (a base prefix counts as a digit), as in a Go integer literal.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t value = 0;
  bool digits = false, overflow = false;
  char last = prefix.digitSeen ? '0' : '^';
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      if (last != '0') return std::nullopt;
      last = '_';
      continue;
    }
    unsigned d = digitValue(c);
    if (d >= prefix.base) break;
    digits = true;
    last = '0';
    if (value > (limit - d) / prefix.base)
      overflow = true;
    else
      value = value * prefix.base + d;
  }
  if (last == '_' || overflow) return std::nullopt;
  if (!digits && (prefix.needsDigits)) return std::nullopt;
  if (negative)
    return value == limit ? std::numeric_limits<std::int64_t>::min()
                          : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

std::int64_t grantSeconds(std::string_view text) {
  return scanInteger(text).value_or(kDefaultGrantSeconds);
}

Result<grantCommand> grantRequest(std::span<const std::string_view> args) {
  if (args.empty()) return Error("usage: ovrin-pallix grant <automation name> [seconds]");
  grantCommand request{std::string(args[0]), kDefaultGrantSeconds};
  if (args.size() > 1) request.seconds = grantSeconds(args[1]);
  return request;
}

Result<callCommand> callRequest(std::span<const std::string_view> args) {
  if (args.empty() || args.size() > 2)
    return Error("usage: ovrin-pallix call <tool> '<json args>'");
  callCommand request{std::string(args[0]), "{}"};
  if (args.size() == 2) {
    // Any kind of value passes here; the resident app refuses what its tool
    // cannot take.
    if (!json::valid(args[1])) {
      auto read = json::parse(args[1]);  // only to learn why
      return Error(tooDeep(read.error()) ? argumentsTooDeep() : "the arguments are not JSON");
    }
    request.args = std::string(args[1]);
  }
  return request;
}

void printJSON(const json::Value& value) {
  std::string text = json::write(value, {.indent = 2});
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

json::Value localListing() {
  json::Value listing = json::Value::map();
  listing.set("tools", listed());
  listing.set("instructions", instructions());
  listing.set("version", kVersion);
  return listing;
}

namespace {

// A usage fault: its line on standard error, status 2.
int usage(const Error& e) {
  std::fprintf(stderr, "%s\n", e.message().c_str());
  return 2;
}

}  // namespace

int runCommand(std::span<const std::string_view> args) {
  const auto rest = args.empty() ? args : args.subspan(1);
  switch (roleOf(args)) {
    case role::app:
      return runApp();
    case role::mcp:
      return runMcp();
    case role::call: {
      Result<callCommand> r = callRequest(rest);
      return r.ok() ? runCall(r->tool, r->args) : usage(r.error());
    }
    case role::grant: {
      Result<grantCommand> r = grantRequest(rest);
      return r.ok() ? runGrant(r->name, r->seconds) : usage(r.error());
    }
    case role::tools:
      return runTools();
    case role::version:
      std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
      return 0;
    case role::unknown:
      break;
  }
  const std::string line =
      "unknown command " + quotedText(args.front()) + " (app, mcp, call, grant, tools, version)\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 2;
}

}  // namespace pallix
