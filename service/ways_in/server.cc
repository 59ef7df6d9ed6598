#include "service/ways_in/server.h"

#include <unistd.h>

#include <functional>
#include <optional>

#include "service/oversight/consent.h"
#include "service/oversight/token.h"
#include "service/tools/tools.h"
#include "service/version.h"
#include "service/ways_in/too_deep.h"

namespace pallix {

namespace {

constexpr char kCallShape[] = "POST {\"tool\", \"args\"}\n";
constexpr char kGrantShape[] = "POST {\"name\", \"seconds\"}\n";

bool guarded(const std::string& path) {
  return path == "/tools" || path == "/call" || path == "/grant";
}

// The 403 and 400 answers. They may leave the request's body unread, so the
// connection ends with them: what is left of the body must not be taken for
// the next request on it.
httpAnswer plain(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text), true};
}

// Decodes the body the lenient way (the first JSON value only; member names
// without regard to letter case) through `decode`. A body cut at its limit
// decodes only when its first value ended before the cut. On failure answers
// the 400 to give: the request's shape, or what was too deep.
std::optional<httpAnswer> readRequest(std::string_view body, const char* shape,
                                      const std::function<void(json::Fields&)>& decode) {
  auto value = json::parse(body, {.mode = json::ParseMode::firstValue});
  if (value.ok()) {
    json::Fields f(*value, body);
    decode(f);
    if (!f.error()) return std::nullopt;
  } else if (tooDeep(value.error())) {
    return plain(400, argumentsTooDeep() + "\n");
  }
  return plain(400, shape);
}

// A "/call" body's tool and its arguments as raw JSON, or the 400 to give.
std::optional<httpAnswer> readCall(std::string_view body, std::string& tool, std::string& args) {
  return readRequest(body, kCallShape,
                     [&](json::Fields& f) { f.text("tool", tool).raw("args", args); });
}

httpAnswer pingAnswer() {
  json::Value v = json::Value::map();
  v.set("app", kDisplayName).set("pid", static_cast<int64_t>(::getpid())).set("version", kVersion);
  return jsonAnswer(v);
}

}  // namespace

caller callerOf(const requestHead& req) {
  caller c;
  c.who = req.header("X-Pallix-Client");
  if (c.who.empty()) c.who = "A script";
  c.grant = req.header("X-Pallix-Grant");
  c.key = req.header("X-Pallix-Caller");
  return c;
}

json::Value failure(const Error& error) {
  const char* reason = "error";
  if (error.is(errDenied())) {
    reason = "denied";
  } else if (error.is(errNotAnswered())) {
    reason = "not_answered";
  }
  json::Value v = json::Value::map();
  v.set("error", error.message()).set("ok", false).set("reason", reason);
  return v;
}

json::Value toolsAnswer() {
  json::Value v = json::Value::map();
  v.set("instructions", instructions()).set("tools", listed()).set("version", kVersion);
  return v;
}

httpAnswer jsonAnswer(const json::Value& value) {
  return {200, "application/json", json::write(value) + "\n", false};
}

httpAnswer answerWith(Result<json::Value> outcome) {
  if (!outcome.ok()) return jsonAnswer(failure(outcome.error()));
  json::Value v = json::Value::map();
  v.set("ok", true).set("result", std::move(outcome).value());
  return jsonAnswer(v);
}

server::server(std::string token, callHandler& calls) : token_(std::move(token)), calls_(calls) {}

bool server::authorised(const requestHead& head) const {
  // Compared as whole texts: the scheme word is case-sensitive and nothing
  // may follow the token.
  return sameSecret(head.header("Authorization"), "Bearer " + token_);
}

headVerdict server::judge(const requestHead& head) const {
  // The token comes before anything else, the method included, and before
  // any byte of a body is read.
  if (guarded(head.path) && !authorised(head)) return {plain(403, "forbidden\n")};
  if (head.path == "/ping") return {pingAnswer()};
  if (head.path == "/tools") return {jsonAnswer(toolsAnswer())};
  if (head.path == "/call" || head.path == "/grant") {
    const bool call = head.path == "/call";
    if (head.method != "POST") return {plain(400, call ? kCallShape : kGrantShape)};
    return {std::nullopt, call ? kCallBodyLimit : kGrantBodyLimit};
  }
  return {httpAnswer{404, "", "", false}};
}

httpAnswer server::perform(const requestHead& head, std::string body,
                           const Cancellation& gone) const {
  caller who = callerOf(head);
  who.gone = &gone;
  if (head.path == "/call") return handleCall(who, body);
  return handleGrant(who, body);
}

std::optional<httpAnswer> server::performAtOnce(const requestHead& head,
                                                std::string_view body) const {
  if (head.path != "/call") return std::nullopt;
  std::string tool, args;
  if (auto refused = readCall(body, tool, args)) return refused;
  const caller who = callerOf(head);
  if (!calls_.answersAtOnce(who, tool, args)) return std::nullopt;
  return answerWith(calls_.desktop(who, tool, args));
}

httpAnswer server::handleCall(const caller& who, std::string_view body) const {
  std::string tool, args;
  if (auto refused = readCall(body, tool, args)) return std::move(*refused);
  return answerWith(calls_.desktop(who, tool, args));
}

httpAnswer server::handleGrant(const caller& who, std::string_view body) const {
  std::string name;
  int64_t seconds = 0;
  auto refused = readRequest(body, kGrantShape, [&](json::Fields& f) {
    f.text("name", name).integer("seconds", seconds);
  });
  if (refused) return std::move(*refused);
  auto made = calls_.requestRun(who, name, seconds);
  if (!made.ok()) return answerWith(made.error());
  json::Value result = json::Value::map();
  result.set("grant", made->id).set("name", name).set("until", made->until);
  return answerWith(std::move(result));
}

}  // namespace pallix
