// Stand-ins for the roles that reach the resident app or are the resident
// app; the client and server roles replace them. `tools` already prints the
// local listing, which is what it falls back to anyway.
#include "service/roles.h"

#include <cstdio>

#include "service/command.h"

namespace pallix {
namespace {

int notAvailable(const char* role) {
  std::fprintf(stderr, "%s is not available yet\n", role);
  return 1;
}

}  // namespace

int runApp() { return notAvailable("the resident app"); }
int runMcp() { return notAvailable("the MCP server"); }
int runCall(std::string_view, std::string_view) { return notAvailable("call"); }
int runGrant(std::string_view, std::int64_t) { return notAvailable("grant"); }

int runTools() {
  printJSON(localListing());
  return 0;
}

}  // namespace pallix
