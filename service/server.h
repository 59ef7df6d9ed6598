// The resident app's loopback HTTP interface: "/ping" (open), "/tools",
// "/call" and "/grant" (bearer token only), their body limits and lenient
// decoding, the statuses 200/400/403/404, and the `failure` answer with its
// reason codes. The routes reach the desktop through two hooks, so the same
// routes serve the resident app and the tests.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace pallix {

// Who asks, read from the request headers by `callerOf`.
struct caller {
  std::string who;    // "X-Pallix-Client", "A script" when empty
  std::string grant;  // "X-Pallix-Grant", the run-grant id or empty
  std::string key;    // "X-Pallix-Caller", the caller key or empty
};

caller callerOf(const httplib::Request& req);

// A run grant as "/grant" reports it.
struct grantMade {
  std::string id;
  int64_t until = 0;  // whole Unix seconds
};

struct serverHooks {
  // The tool dispatcher: the result is a map, a list or raw JSON text.
  std::function<Result<json::Value>(const caller&, const std::string& tool, std::string_view args)>
      desktop;
  // Asks for a run grant of `seconds` for the automation `name` (untrimmed).
  std::function<Result<grantMade>(const caller&, const std::string& name, int64_t seconds)>
      requestRun;
};

inline constexpr std::size_t kCallBodyLimit = 8u << 20;   // 8 MiB
inline constexpr std::size_t kGrantBodyLimit = 64u << 10;  // 64 KiB

// {"error": sentence, "ok": false, "reason": "denied" | "not_answered" | "error"}.
json::Value failure(const Error& error);

// The "/tools" answer: {"instructions", "tools", "version"}.
json::Value toolsAnswer();

class server {
 public:
  server(std::string token, serverHooks hooks);

  // Installs the token check and the four paths on `http`; `this` must
  // outlive it.
  void routes(httplib::Server& http) const;

 private:
  bool authorised(const httplib::Request& req) const;
  void handleCall(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader* body) const;
  void handleGrant(const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader* body) const;

  const std::string token_;  // set before serving, never changed
  const serverHooks hooks_;
};

// Sets "Content-Type" to "application/json" and the body to the value as
// compact JSON and a newline.
void writeTo(httplib::Response& res, const json::Value& value);

// {"ok": true, "result": value}, or the failure.
void answerWith(httplib::Response& res, Result<json::Value> outcome);

}  // namespace pallix
