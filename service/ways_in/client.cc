#include "service/ways_in/client.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "common/process.h"
#include "service/programs.h"
#include "service/version.h"
#include "service/ways_in/app_link.h"
#include "service/ways_in/instance.h"

namespace pallix {

namespace {

constexpr char kFallbackBundle[] = "/Users/Shared/tolv/Ovrin Pallix.app";
constexpr int kAttempts = 20;
constexpr std::size_t kErrorBodyBytes = 400;

std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

constexpr auto kPingBudget = std::chrono::seconds(2);
constexpr std::size_t kPingAnswerLimit = 65536;

using steady = std::chrono::steady_clock;

}  // namespace

std::string errorText(linkFailure failure) {
  const std::string app = kDisplayName;
  switch (failure) {
    case linkFailure::none:
      return "the request to " + app + " succeeded";
    case linkFailure::write:
      return "the connection to " + app + " closed while the request was being sent";
    case linkFailure::read:
      return "the connection to " + app + " closed before it answered";
  }
  return "the request to " + app + " failed for an unknown reason";
}

Result<answer> answerOf(std::string_view body) {
  auto value = json::parse(body, {.mode = json::ParseMode::firstValue});
  if (!value.ok()) return value.error();
  answer a;
  json::Fields f(*value, body);
  f.boolean("ok", a.ok).text("error", a.error).text("reason", a.reason).raw("result", a.result);
  if (f.error()) return f.error();
  return a;
}

namespace {

// Whether the ping answer `r` is this program with the process id `pid`.
bool answersAs(const httpReply& r, int64_t pid) {
  if (r.status != 200) return false;
  auto value = json::parse(r.body, {.mode = json::ParseMode::firstValue});
  if (!value.ok()) return false;
  std::string app;
  int64_t said = 0;
  json::Fields f(*value, r.body);
  f.text("app", app).integer("pid", said);
  return !f.error() && app == kDisplayName && said == pid;
}

bool alive(int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Asks "/ping" on `link` (dialled first when not valid) within the ping's
// two seconds, and says what answered.
presence pingOn(appLink& link, const Info& info, bool keep) {
  if (info.Port <= 0 || info.Port > 65535) return presence::absent;
  const int port = static_cast<int>(info.Port);
  const auto deadline = steady::now() + kPingBudget;
  if (!link.valid()) link = appLink::dial(port, deadline);
  linkFailure failed;
  auto reply = link.exchange(pingRequest(port, !keep), deadline, failed, kPingAnswerLimit);
  if (!reply) return presence::absent;
  if (answersAs(*reply, info.PID)) return presence::answering;
  return alive(info.PID) ? presence::busy : presence::absent;
}

// The ping before a request: on the link kept from an earlier request when
// there is one, and once more on a fresh link when that fails (a kept link
// may have been closed by the app while it was idle).
presence pingBefore(appLink& link, const Info& info) {
  if (link.valid()) {
    if (pingOn(link, info, true) == presence::answering) return presence::answering;
    link = appLink();
  }
  return pingOn(link, info, true);
}

std::string requestText(const std::string& method, const std::string& path, const std::string& body,
                        const Info& info, const std::string& who, const std::string& key) {
  std::string text = method + " " + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(info.Port) +
                     "\r\nAuthorization: Bearer " + info.Token +
                     "\r\nContent-Type: application/json\r\nX-Pallix-Client: " + who +
                     "\r\nX-Pallix-Caller: " + key + "\r\n";
  if (const char* grant = std::getenv("OVRIN_PALLIX_GRANT"); grant && *grant)
    text += "X-Pallix-Grant: " + std::string(grant) + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return text + body;
}

}  // namespace

bool reachable(const Info& info) {
  appLink link;
  return pingOn(link, info, false) == presence::answering;
}

presence appAt(const Info& info) {
  appLink link;
  return pingOn(link, info, false);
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

Result<std::string> client::send(const std::string& method, const std::string& path,
                                 const std::string& body) const {
  bool launched = false;
  std::string last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto [info, unread] = readInfo();
    appLink link = unread ? appLink() : links_->take(static_cast<int>(info.Port));
    const presence found = unread ? presence::absent : pingBefore(link, info);
    if (found == presence::busy) {
      // Another copy started now would only end itself again.
      last = std::string(kDisplayName) + " (pid " + std::to_string(info.PID) +
             ") is busy and did not answer as itself";
      std::this_thread::sleep_for(pause);
      continue;
    }
    if (found == presence::absent && link.outOfDescriptors()) {
      // The app may well be there: this process could not even ask.
      last = "this process has no file descriptor left to reach " + std::string(kDisplayName) +
             " with (too many open files)";
      std::this_thread::sleep_for(pause);
      continue;
    }
    if (auto holder = found == presence::absent ? lockHolder(instanceLockPath()) : std::nullopt) {
      // An app holds the state folder: it is starting, or too busy to answer
      // the ping in time. Another copy would only end itself again.
      last = std::string(kDisplayName) + " is running (pid " + std::to_string(*holder) +
             ") but too busy to answer";
      std::this_thread::sleep_for(pause);
      continue;
    }
    if (found == presence::absent) {
      if (!launched) {
        launched = true;
        if (launch) launch();
      }
      last = std::string(kDisplayName) + " is not running";
      std::this_thread::sleep_for(pause);
      continue;
    }

    // The request goes on the connection the ping just used, and waits
    // without a deadline: a call may wait minutes for consent. Once sent, it
    // is never sent again, whatever happens to the connection.
    linkFailure failed;
    auto res = link.exchange(requestText(method, path, body, info, who_, key_),
                             appLink::kNoDeadline, failed);
    if (!res) return Error(errorText(failed));
    links_->give(std::move(link));
    if (res->status >= 300) {
      std::string status = std::to_string(res->status);
      if (!res->reason.empty()) status += " " + res->reason;
      return Error(status + ": " + trimmed(std::string_view(res->body).substr(0, kErrorBodyBytes)));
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
