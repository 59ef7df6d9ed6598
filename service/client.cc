#include "service/client.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/process.h"
#include "service/programs.h"
#include "service/version.h"

namespace pallix {

namespace {

constexpr char kFallbackBundle[] = "/Users/Shared/tolv/Ovrin Pallix.app";
constexpr int kAttempts = 20;
constexpr std::size_t kErrorBodyBytes = 400;
// The library measures waits in int milliseconds; this is "no time-out".
constexpr time_t kForever = 1000000;

std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

std::string errorText(httplib::Error error) { return httplib::to_string(error); }

}  // namespace

Result<answer> answerOf(std::string_view body) {
  auto value = json::parse(body, {.mode = json::ParseMode::firstValue});
  if (!value.ok()) return value.error();
  answer a;
  json::Fields f(*value, body);
  f.boolean("ok", a.ok).text("error", a.error).text("reason", a.reason).raw("result", a.result);
  if (f.error()) return f.error();
  return a;
}

bool reachable(const Info& info) {
  httplib::Client http("127.0.0.1", static_cast<int>(info.Port));
  http.set_connection_timeout(2);
  http.set_read_timeout(2);
  http.set_write_timeout(2);
  auto res = http.Get("/ping");
  if (!res || res->status != 200) return false;
  auto value = json::parse(res->body, {.mode = json::ParseMode::firstValue});
  if (!value.ok()) return false;
  std::string app;
  int64_t pid = 0;
  json::Fields f(*value, res->body);
  f.text("app", app).integer("pid", pid);
  return !f.error() && app == kDisplayName && pid == info.PID;
}

std::string bundleOf(const std::string& executable) {
  static constexpr std::string_view kMarker = ".app/Contents/MacOS/";
  auto at = executable.find(kMarker, 1);
  if (at == std::string::npos) return kFallbackBundle;
  return executable.substr(0, at + 4);
}

std::string appBundle() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return kFallbackBundle;
  auto resolved = std::filesystem::canonical(self, ec);
  return bundleOf(ec ? self.string() : resolved.string());
}

void launchApp() {
  // `open` returns once the bundle is started; its outcome shows only in the
  // final could-not-be-reached sentence. It is not waited for longer than the
  // client waits for the app to come up.
  RunOptions o;
  o.timeout = std::chrono::seconds(10);
  (void)run({platformProgram("open"), "-g", "-j", appBundle()}, o);
}

bool notReached(httplib::Error error) {
  return error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout;
}

Result<std::string> client::send(const std::string& method, const std::string& path,
                                 const std::string& body) const {
  bool launched = false;
  std::string last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto [info, unread] = readInfo();
    if (unread || !reachable(info)) {
      if (!launched) {
        launched = true;
        if (launch) launch();
      }
      last = std::string(kDisplayName) + " is not running";
      std::this_thread::sleep_for(pause);
      continue;
    }

    httplib::Client http("127.0.0.1", static_cast<int>(info.Port));
    // No time-out on the request itself: a call may wait minutes for consent.
    http.set_read_timeout(kForever);
    http.set_write_timeout(kForever);
    http.set_tcp_nodelay(true);  // the body goes out at once after the headers
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.set_header("Authorization", "Bearer " + info.Token);
    req.set_header("Content-Type", "application/json");
    req.set_header("X-Pallix-Client", who_);
    req.set_header("X-Pallix-Caller", key_);
    if (const char* grant = std::getenv("OVRIN_PALLIX_GRANT"); grant && *grant)
      req.set_header("X-Pallix-Grant", grant);

    auto res = http.send(req);
    if (!res) {
      // Only a connection that was never made is tried again: a request that
      // may have reached the resident app is never sent twice.
      if (notReached(res.error())) {
        last = errorText(res.error());
        std::this_thread::sleep_for(pause);
        continue;
      }
      return Error(errorText(res.error()));
    }
    if (res->status >= 300) {
      std::string status = std::to_string(res->status);
      if (!res->reason.empty()) status += " " + res->reason;
      return Error(status + ": " +
                   trimmed(std::string_view(res->body).substr(0, kErrorBodyBytes)));
    }
    return std::move(res->body);
  }
  return Error(std::string(kDisplayName) + " could not be reached or started (" + appBundle() +
               "): " + last);
}

Result<json::Value> client::request(const std::string& method, const std::string& path,
                                    const std::optional<json::Value>& body) const {
  auto reply = send(method, path, body ? json::write(*body) : std::string());
  if (!reply.ok()) return reply.error();
  return json::parse(*reply, {.mode = json::ParseMode::firstValue});
}

Error client::call(const std::string& tool, std::string_view args, answer& out) const {
  if (args.empty()) args = "{}";
  auto raw = json::Value::raw(args);
  if (!raw.ok()) return raw.error();
  json::Value body = json::Value::map();
  body.set("args", std::move(raw).value()).set("tool", tool);
  auto reply = send("POST", "/call", json::write(body));
  if (!reply.ok()) return reply.error();
  auto a = answerOf(*reply);
  if (!a.ok()) return a.error();
  out = std::move(a).value();
  return {};
}

}  // namespace pallix
