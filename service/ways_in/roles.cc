// The roles that reach the resident app through the client: the MCP server
// and the command-line clients `call`, `grant` and `tools`.
#include "service/ways_in/roles.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/format.h"
#include "service/ways_in/client.h"
#include "service/ways_in/command.h"
#include "service/ways_in/mcp.h"

namespace pallix {
namespace {

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return orElse(v ? v : "", fallback);
}

// The command-line clients' identity: successive commands from one shell
// share the caller key of their parent.
client scriptClient() {
  return client(envOr("OVRIN_PALLIX_CLIENT", "A script"), "call-" + std::to_string(::getppid()));
}

// Prints a successful answer's result, or the failure on standard error.
int report(const Error& err, const answer& a) {
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  if (!a.ok) {
    std::fprintf(stderr, "%s (%s)\n", a.error.c_str(), a.reason.c_str());
    return 1;
  }
  auto result = json::Value::raw(a.result.empty() ? "null" : a.result);
  printJSON(result.ok() ? std::move(result).value() : json::Value());
  return 0;
}

}  // namespace

int runMcp() {
  // A reader that has gone makes writes fail, which the server ignores; it
  // must not end the process while calls are still running.
  std::signal(SIGPIPE, SIG_IGN);
  client app(envOr("OVRIN_PALLIX_CLIENT", "Ovrin assistant"), "mcp-" + std::to_string(::getpid()));
  mcpServer server(STDOUT_FILENO, callThrough(std::move(app)));
  server.serve(STDIN_FILENO);
  return 0;
}

int runCall(std::string_view tool, std::string_view args) {
  answer a;
  Error err = scriptClient().call(std::string(tool), args, a);
  return report(err, a);
}

int runGrant(std::string_view name, std::int64_t seconds) {
  json::Value body = json::Value::map();
  body.set("name", name).set("seconds", seconds);
  auto reply = scriptClient().send("POST", "/grant", json::write(body));
  if (!reply.ok()) return report(reply.error(), {});
  auto a = answerOf(*reply);
  if (!a.ok()) return report(a.error(), {});
  return report({}, *a);
}

int runTools() {
  auto reply = scriptClient().request("GET", "/tools", std::nullopt);
  printJSON(reply.ok() && reply->isObject() ? *reply : localListing());
  return 0;
}

}  // namespace pallix
