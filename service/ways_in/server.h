// The resident app's loopback HTTP interface: "/ping" (open), "/tools",
// "/call" and "/grant" (bearer token only), their body limits and lenient
// decoding, the statuses 200/400/403/404, and the `failure` answer with its
// reason codes. The routes reach the desktop through one `callHandler`, so
// the same routes serve the resident app and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "service/caller.h"
#include "service/ways_in/http_request.h"

namespace pallix {

// The caller as the request headers name it.
caller callerOf(const requestHead& req);

// A run grant as "/grant" reports it.
struct grantMade {
  std::string id;
  int64_t until = 0;  // whole Unix seconds
};

// What the routes carry calls to: the resident app's tool dispatcher and its
// run grants; tests record instead.
class callHandler {
 public:
  virtual ~callHandler() = default;
  // The tool dispatcher: the result is a map, a list or raw JSON text.
  virtual Result<json::Value> desktop(const caller& who, const std::string& tool,
                                      std::string_view args) = 0;
  // Asks for a run grant of `seconds` for the automation `name` (untrimmed).
  virtual Result<grantMade> requestRun(const caller& who, const std::string& name,
                                       int64_t seconds) = 0;
  // Whether `desktop` answers this call without waiting on the person, on
  // another call or on the desktop's pauses.
  virtual bool answersAtOnce(const caller& /*who*/, const std::string& /*tool*/,
                             std::string_view /*args*/) {
    return false;
  }
};

inline constexpr std::size_t kCallBodyLimit = 8u << 20;    // 8 MiB
inline constexpr std::size_t kGrantBodyLimit = 64u << 10;  // 64 KiB

// {"error": sentence, "ok": false, "reason": "denied" | "not_answered" | "error"}.
json::Value failure(const Error& error);

// The "/tools" answer: {"instructions", "tools", "version"}.
json::Value toolsAnswer();

class server : public httpRoutes {
 public:
  server(std::string token, callHandler& calls);

  // The token check, then the path: "/ping" and "/tools" are answered from
  // the head, "/call" and "/grant" read their bodies when sent by POST.
  headVerdict judge(const requestHead& head) const override;
  httpAnswer perform(const requestHead& head, std::string body,
                     const Cancellation& gone) const override;
  // A "/call" the call handler answers at once, or one that is refused.
  std::optional<httpAnswer> performAtOnce(const requestHead& head,
                                          std::string_view body) const override;

 private:
  bool authorised(const requestHead& head) const;
  httpAnswer handleCall(const caller& who, std::string_view body) const;
  httpAnswer handleGrant(const caller& who, std::string_view body) const;

  const std::string token_;  // set before serving, never changed
  callHandler& calls_;
};

// "Content-Type" "application/json" and the value as compact JSON and a
// newline, status 200.
httpAnswer jsonAnswer(const json::Value& value);

// {"ok": true, "result": value}, or the failure.
httpAnswer answerWith(Result<json::Value> outcome);

}  // namespace pallix
