/*
 * Connects the command-line side to the resident app and carries a request to it. client::send
 * reads the announced port, token and process id with readInfo. It checks with its own
 * time-bounded "/ping" that the port answers as this program under that pid, starts the app at
 * most once when nobody answers, and retries after `pause`. Once the app answers as itself, send
 * sends the request with the bearer token and caller headers and no time-out, because a call may
 * wait on consent. request and call build JSON bodies around send, and answerOf decodes a tool
 * answer.
 */
#include "service/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "common/fd.h"
#include "common/process.h"
#include "service/programs.h"
#include "service/version.h"

namespace pallix {

namespace {

// Returned when the executable's path cannot be read or lies in no ".app" folder.
constexpr char kFallbackBundle[] = "/Users/Shared/tolv/Ovrin Pallix.app";
// Number of rounds in send's loop. Each round that does not end the call sleeps `pause`, so giving
// up takes about twenty pauses plus the pings.
constexpr int kAttempts = 20;
// Only this many bytes of an error answer's body reach the message, and those are then trimmed.
constexpr std::size_t kErrorBodyBytes = 400;
// The library measures waits in int milliseconds; this is "no time-out".
constexpr time_t kForever = 1000000;

// Strips ASCII whitespace at both ends, e.g. "  forbidden\n" gives "forbidden". Empty or all-space
// text gives an empty string.
std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// The readiness ping: GET "/ping" as bytes on a socket of our own, so that
// one deadline bounds the whole exchange however slowly the peer answers.
constexpr auto kPingBudget = std::chrono::seconds(2);
// Once the buffer passes this size without holding a complete answer, the ping fails instead of
// reading on without bound.
constexpr std::size_t kPingAnswerLimit = 65536;

using steady = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` before `deadline`.
bool readyBy(int fd, short events, steady::time_point deadline) {
  for (;;) {
    // Rounded up, so 0.3 ms left still polls once for 1 ms. Zero or less means the deadline has
    // passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    // A time-out (rc 0) or EINTR loops back, and the loop top then recomputes what is left or
    // gives up.
    if (rc < 0 && errno != EINTR) return false;
  }
}

UniqueFd connectBy(int port, steady::time_point deadline) {
  // Non-blocking, so connect cannot outlast the deadline; poll does the waiting.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  // EINPROGRESS is the normal start of a non-blocking connect. Writability means the handshake
  // ended, well or badly.
  if (errno != EINPROGRESS || !readyBy(fd.get(), POLLOUT, deadline)) return {};
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR tells which: nonzero means the connection failed, e.g. it was refused.
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  return fd;
}

struct reply {
  int status = 0;
  std::string body;
};

// The status and body of a complete answer in `raw` (a Content-Length body,
// or one that ends with the connection when `ended`); nothing while it is
// incomplete or when it is not HTTP/1.x.
std::optional<reply> answerIn(const std::string& raw, bool ended) {
  // Needs the blank line ending the head, an "HTTP/1." start, and 12 bytes so the status digits at
  // offsets 9 to 11 exist.
  const auto headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos || raw.compare(0, 7, "HTTP/1.") != 0 || raw.size() < 12)
    return std::nullopt;
  reply r;
  auto [p, ec] = std::from_chars(raw.data() + 9, raw.data() + 12, r.status);
  // All three characters must parse: "HTTP/1.1 200 OK" gives 200, while "HTTP/1.1 20 OK" fails
  // because from_chars stops at the space.
  if (ec != std::errc() || p != raw.data() + 12) return std::nullopt;
  std::string head = raw.substr(0, headEnd);
  // A lowercased copy makes the header name match in any case. The leading "\r\n" in the search
  // keeps the status line from matching.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) {
    // Without a length the body runs until the close, so it is complete only once the peer has
    // ended.
    if (!ended) return std::nullopt;
    r.body = raw.substr(headEnd + 4);
    return r;
  }
  // strtoull skips the spaces after the colon. An unreadable value gives 0 and so an empty body.
  const std::size_t length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  // Waits for more bytes until `length` have arrived; any bytes past it are dropped.
  if (raw.size() - headEnd - 4 < length) return std::nullopt;
  r.body = raw.substr(headEnd + 4, length);
  return r;
}

// GET `path` of 127.0.0.1:port, the whole exchange done by `deadline`.
std::optional<reply> getBy(int port, const std::string& path, steady::time_point deadline) {
  UniqueFd fd = connectBy(port, deadline);
  if (!fd.valid()) return std::nullopt;
  // "Connection: close" makes the peer end the exchange, which completes a body that has no
  // length.
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  for (std::size_t sent = 0; sent < request.size();) {
    if (!readyBy(fd.get(), POLLOUT, deadline)) return std::nullopt;
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. After a partial send the
    // loop sends the rest.
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return std::nullopt;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  for (;;) {
    // Checked before each read, so an answer with Content-Length returns without waiting for the
    // close.
    if (auto r = answerIn(raw, false)) return r;
    if (raw.size() > kPingAnswerLimit || !readyBy(fd.get(), POLLIN, deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    // The peer closed: one last parse that accepts a body ending with the connection.
    if (n == 0) return answerIn(raw, true);
    if (n < 0 && errno != EINTR && errno != EAGAIN) return std::nullopt;
    if (n > 0) raw.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

// Each library error becomes a sentence naming the app. Unknown and any unlisted value fall
// through to the generic sentence.
std::string errorText(httplib::Error error) {
  const std::string app = kDisplayName;
  switch (error) {
    case httplib::Error::Success: return "the request to " + app + " succeeded";
    case httplib::Error::Connection: return "the connection to " + app + " could not be made";
    case httplib::Error::ConnectionTimeout:
      return "the connection to " + app + " could not be made in time";
    case httplib::Error::Read: return "the connection to " + app + " closed before it answered";
    case httplib::Error::Write:
      return "the connection to " + app + " closed while the request was being sent";
    case httplib::Error::Canceled: return "the request to " + app + " was cancelled";
    case httplib::Error::Compression: return "the answer of " + app + " could not be decompressed";
    case httplib::Error::BindIPAddress:
      return "the connection to " + app + " could not be bound to a local address";
    case httplib::Error::ExceedRedirectCount: return "the request to " + app + " was redirected too often";
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts:
    case httplib::Error::SSLServerVerification:
      return "a secure connection to " + app + " could not be made";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
      return "the request to " + app + " could not be written as multipart data";
    case httplib::Error::Unknown: break;
  }
  return "the request to " + app + " failed for an unknown reason";
}

// Only the first JSON value is parsed, so trailing text is ignored. "result" is kept as its raw
// text; the tests show "OK" and "Result" accepted too, and a top-level array refused.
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
bool answersAs(const reply& r, int64_t pid) {
  // A status other than 200, an unreadable body, another app name or another pid all mean the port
  // is not this app, so it never gets the token.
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
  // Range-checked before the cast so a large value cannot wrap into another pid. Signal 0 only
  // probes, and EPERM means the process exists under another user.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<reply> pingOf(const Info& info) {
  // A port outside 1 to 65535 counts as no answer.
  if (info.Port <= 0 || info.Port > 65535) return std::nullopt;
  return getBy(static_cast<int>(info.Port), "/ping", steady::now() + kPingBudget);
}

}  // namespace

bool reachable(const Info& info) {
  auto res = pingOf(info);
  return res && answersAs(*res, info.PID);
}

presence appAt(const Info& info) {
  auto res = pingOf(info);
  if (!res) return presence::absent;
  if (answersAs(*res, info.PID)) return presence::answering;
  // No ping answer, or an answer as something else: busy while the announced process lives, absent
  // otherwise.
  return alive(info.PID) ? presence::busy : presence::absent;
}

// The search starts at index 1, so a path that begins with the marker has no folder before it. The
// first marker wins, and at + 4 keeps ".app": "/a/b.app/Contents/MacOS/c.app/Contents/MacOS/x"
// gives "/a/b.app".
std::string bundleOf(const std::string& executable) {
  static constexpr std::string_view kMarker = ".app/Contents/MacOS/";
  auto at = executable.find(kMarker, 1);
  if (at == std::string::npos) return kFallbackBundle;
  return executable.substr(0, at + 4);
}

std::string appBundle() {
  std::error_code ec;
  // If the link cannot be read, the fallback is used. If it cannot be made canonical, the link's
  // own target is searched instead.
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

// Only failures that mean no connection was made, so the request cannot have reached the app.
bool notReached(httplib::Error error) {
  return error == httplib::Error::Connection || error == httplib::Error::ConnectionTimeout;
}

Result<std::string> client::send(const std::string& method, const std::string& path,
                                 const std::string& body) const {
  // Keeps launch to one call per send, however many rounds find the app absent.
  bool launched = false;
  std::string last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto [info, unread] = readInfo();
    // An unreadable info file is treated like an app that is not running.
    const presence found = unread ? presence::absent : appAt(info);
    if (found == presence::busy) {
      // Another copy started now would only end itself again.
      last = std::string(kDisplayName) + " is busy and did not answer as itself";
      std::this_thread::sleep_for(pause);
      continue;
    }
    if (found == presence::absent) {
      if (!launched) {
        launched = true;
        // launch may be empty, as the tests pass nullptr; the round then only waits.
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
    // An unset or empty variable sends no grant header at all.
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
    // e.g. status 403, reason "Forbidden" and body "forbidden\n" give "403 Forbidden: forbidden".
    if (res->status >= 300) {
      std::string status = std::to_string(res->status);
      if (!res->reason.empty()) status += " " + res->reason;
      return Error(status + ": " +
                   trimmed(std::string_view(res->body).substr(0, kErrorBodyBytes)));
    }
    return std::move(res->body);
  }
  // `last` holds the reason from the final round: not running, busy, or the connection error.
  return Error(std::string(kDisplayName) + " could not be reached or started (" + appBundle() +
               "): " + last);
}

Result<json::Value> client::request(const std::string& method, const std::string& path,
                                    const std::optional<json::Value>& body) const {
  // No body is sent as an empty string.
  auto reply = send(method, path, body ? json::write(*body) : std::string());
  if (!reply.ok()) return reply.error();
  return json::parse(*reply, {.mode = json::ParseMode::firstValue});
}

Error client::call(const std::string& tool, std::string_view args, answer& out) const {
  // Empty arguments become "{}". Value::raw only checks the text, so the arguments go out as
  // written, inside {"args":…,"tool":…}.
  if (args.empty()) args = "{}";
  auto raw = json::Value::raw(args);
  if (!raw.ok()) return raw.error();
  json::Value body = json::Value::map();
  body.set("args", std::move(raw).value()).set("tool", tool);
  auto reply = send("POST", "/call", json::write(body));
  if (!reply.ok()) return reply.error();
  auto a = answerOf(*reply);
  if (!a.ok()) return a.error();
  // `out` is assigned only on success and left as it was on any error.
  out = std::move(a).value();
  return {};
}

}  // namespace pallix
