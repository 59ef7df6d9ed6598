// The one way the other roles reach the resident app: find it through
// "pallix.json", make sure the port answers as this program, start the app
// bundle when it does not, retry for about ten seconds, and send the request
// with the bearer token and the caller headers. The connection is kept for
// the next request of the same client (the ping before it then goes on that
// connection, and once more on a fresh one when it fails there). Every
// failure becomes one error sentence.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "service/paths.h"
#include "service/ways_in/app_link.h"

namespace pallix {

// The resident app's reply to "/call" and "/grant" as clients read it.
struct answer {
  bool ok = false;
  std::string error;
  std::string reason;
  std::string result;  // raw JSON text; empty when absent
};

// Decodes an answer leniently from the reply body's first JSON value.
Result<answer> answerOf(std::string_view body);

// Whether a resident app answers at the port of `info`: GET "/ping", the
// whole exchange within 2 s however the peer behaves, status 200, and the
// answer names this program and the process id of `info` (anything else on
// that port counts as not running).
bool reachable(const Info& info);

// What is found at the port of `info`: this program answering as `reachable`
// says; another answer (any HTTP status, or a ping answer that is not ours)
// while the process `info` names is alive, which is an app too busy to
// answer as itself but there all the same; or nothing of the kind.
enum class presence { absent, answering, busy };
presence appAt(const Info& info);

// The ".app" folder that holds the running executable (symbolic links
// resolved), else "/Users/Shared/tolv/Ovrin Pallix.app".
std::string appBundle();
// The same rule for a given executable path.
std::string bundleOf(const std::string& executable);

// Runs `open -g -j <appBundle()>` and waits for `open` to finish; failures
// are ignored (they show in the final could-not-be-reached sentence).
void launchApp();

// Why a request to the resident app broke off, as a sentence about the app.
std::string errorText(linkFailure failure);

class client {
 public:
  client(std::string who, std::string key) : who_(std::move(who)), key_(std::move(key)) {}

  // One request; `body` is sent as compact JSON (none: an empty body). The
  // reply's first JSON value is decoded into the answer.
  Result<json::Value> request(const std::string& method, const std::string& path,
                              const std::optional<json::Value>& body) const;

  // One tool call through "/call"; empty arguments are sent as {}. The
  // answer holds whatever was decoded, also next to an error.
  Error call(const std::string& tool, std::string_view args, answer& out) const;

  // One request with a body of JSON text (possibly empty); answers the
  // reply's body.
  Result<std::string> send(const std::string& method, const std::string& path,
                           const std::string& body) const;

  const std::string& who() const { return who_; }
  const std::string& key() const { return key_; }

  // The start-up hook, run at most once per request; replaceable for tests.
  std::function<void()> launch = launchApp;
  // The pause between attempts.
  std::chrono::milliseconds pause{500};

 private:
  std::string who_;
  std::string key_;
  // Connections to the resident app kept between requests, shared by copies.
  std::shared_ptr<keptLinks> links_ = std::make_shared<keptLinks>();
};

}  // namespace pallix
