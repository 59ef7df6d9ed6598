#include "service/server.h"

#include <unistd.h>

#include <tuple>

#include "service/consent.h"
#include "service/too_deep.h"
#include "service/tools.h"
#include "service/version.h"
#include "service/token.h"

namespace pallix {

namespace {

constexpr char kCallShape[] = "POST {\"tool\", \"args\"}\n";
constexpr char kGrantShape[] = "POST {\"name\", \"seconds\"}\n";

bool guarded(const std::string& path) {
  return path == "/tools" || path == "/call" || path == "/grant";
}

// The methods that reach the library's routes; every other method (TRACE,
// CONNECT, and any word the listener hands on) is answered before them.
bool routedMethod(const std::string& method) {
  for (const char* m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"})
    if (method == m) return true;
  return false;
}

// The 403 and 400 answers. They may leave the request's body unread, so the
// connection ends with them: what is left of the body must not be taken for
// the next request on it.
void plain(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(text, "text/plain; charset=utf-8");
}

// The first `limit` bytes of the request body, read through the content
// reader so that a huge body is drained without being kept; `cut` tells
// whether anything was left out. (Draining rather than stopping lets the
// client read the 400; the listener's read deadline bounds the time.)
struct boundedBody {
  std::string bytes;
  bool cut = false;
};

boundedBody readBody(const httplib::Request& req, const httplib::ContentReader* reader,
                     std::size_t limit) {
  boundedBody body;
  auto keep = [&](const char* data, std::size_t n) {
    const std::size_t room = limit - body.bytes.size();
    if (n > room) body.cut = true;
    body.bytes.append(data, n < room ? n : room);
    return true;
  };
  if (reader) {
    (*reader)(keep);
  } else {
    keep(req.body.data(), req.body.size());
  }
  return body;
}

// Checks the method and decodes the body the lenient way (the first JSON
// value only; member names without regard to letter case) through `decode`.
// A body cut at its limit decodes only when its first value ended before
// the cut. On failure answers 400 with the request's shape and false.
bool readRequest(const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader* reader, std::size_t limit, const char* shape,
                 const std::function<void(json::Fields&)>& decode) {
  if (req.method == "POST") {
    auto body = readBody(req, reader, limit);
    auto value = json::parse(body.bytes, {.mode = json::ParseMode::firstValue});
    if (value.ok()) {
      json::Fields f(*value, body.bytes);
      decode(f);
      if (!f.error()) return true;
    } else if (tooDeep(value.error())) {
      plain(res, 400, (argumentsTooDeep() + "\n").c_str());
      return false;
    }
  }
  plain(res, 400, shape);
  return false;
}

}  // namespace

caller callerOf(const httplib::Request& req) {
  caller c;
  c.who = req.get_header_value("X-Pallix-Client");
  if (c.who.empty()) c.who = "A script";
  c.grant = req.get_header_value("X-Pallix-Grant");
  c.key = req.get_header_value("X-Pallix-Caller");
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

void writeTo(httplib::Response& res, const json::Value& value) {
  res.status = 200;  // also after a body read that failed half-way
  res.set_content(json::write(value) + "\n", "application/json");
}

void answerWith(httplib::Response& res, Result<json::Value> outcome) {
  if (!outcome.ok()) return writeTo(res, failure(outcome.error()));
  json::Value v = json::Value::map();
  v.set("ok", true).set("result", std::move(outcome).value());
  writeTo(res, v);
}

server::server(std::string token, serverHooks hooks)
    : token_(std::move(token)), hooks_(std::move(hooks)) {}

bool server::authorised(const httplib::Request& req) const {
  // Compared as whole texts: the scheme word is case-sensitive and nothing
  // may follow the token.
  return sameSecret(req.get_header_value("Authorization"), "Bearer " + token_);
}

void server::routes(httplib::Server& http) const {
  auto ping = [](const httplib::Request&, httplib::Response& res) {
    json::Value v = json::Value::map();
    v.set("app", kDisplayName).set("pid", static_cast<int64_t>(::getpid())).set("version", kVersion);
    writeTo(res, v);
  };
  auto tools = [](const httplib::Request&, httplib::Response& res) { writeTo(res, toolsAnswer()); };
  auto call = [this](const httplib::Request& req, httplib::Response& res) {
    handleCall(req, res, nullptr);
  };
  auto callBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& body) { handleCall(req, res, &body); };
  auto grant = [this](const httplib::Request& req, httplib::Response& res) {
    handleGrant(req, res, nullptr);
  };
  auto grantBody = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& body) { handleGrant(req, res, &body); };
  // The open and read-only paths leave a body unread: the connection ends
  // with their answer, so no method can make anyone keep a body in memory.
  auto unread = [](httplib::Server::Handler handler) {
    return [handler](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader&) { handler(req, res); };
  };
  const std::tuple<const char*, httplib::Server::Handler, httplib::Server::HandlerWithContentReader>
      paths[] = {{"/ping", ping, unread(ping)},
                 {"/tools", tools, unread(tools)},
                 {"/call", call, callBody},
                 {"/grant", grant, grantBody}};

  // The token is checked before anything is read of a body, the method check
  // included; a client that waits for "100 Continue" is refused before it
  // sends one. Methods the library serves no handlers for are answered here,
  // as the paths answer any method that is not POST.
  http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!guarded(req.path) || authorised(req)) return 100;
    plain(res, 403, "forbidden\n");
    return 403;
  });
  http.set_pre_routing_handler([this, paths](const httplib::Request& req, httplib::Response& res) {
    if (guarded(req.path) && !authorised(req)) {
      plain(res, 403, "forbidden\n");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (routedMethod(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 404;
    for (const auto& [path, plainHandler, bodyHandler] : paths) {
      if (req.path == path) plainHandler(req, res);
    }
    res.set_header("Connection", "close");  // a body it may carry is not read
    return httplib::Server::HandlerResponse::Handled;
  });

  for (const auto& [path, plainHandler, bodyHandler] : paths) {
    http.Get(path, plainHandler);
    http.Options(path, plainHandler);
    http.Post(path, bodyHandler);
    http.Put(path, bodyHandler);
    http.Patch(path, bodyHandler);
    http.Delete(path, bodyHandler);
  }
  // Any other path: 404 without reading the body (the library would read
  // all of it into memory first).
  auto notFound = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
    res.status = 404;
    res.set_header("Connection", "close");
  };
  http.Post(".*", notFound);
  http.Put(".*", notFound);
  http.Patch(".*", notFound);
  http.Delete(".*", notFound);
}

void server::handleCall(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader* reader) const {
  std::string tool, args;
  bool read = readRequest(req, res, reader, kCallBodyLimit, kCallShape,
                          [&](json::Fields& f) { f.text("tool", tool).raw("args", args); });
  if (read) answerWith(res, hooks_.desktop(callerOf(req), tool, args));
}

void server::handleGrant(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader* reader) const {
  std::string name;
  int64_t seconds = 0;
  bool read = readRequest(req, res, reader, kGrantBodyLimit, kGrantShape, [&](json::Fields& f) {
    f.text("name", name).integer("seconds", seconds);
  });
  if (!read) return;
  auto made = hooks_.requestRun(callerOf(req), name, seconds);
  if (!made.ok()) return answerWith(res, made.error());
  json::Value result = json::Value::map();
  result.set("grant", made->id).set("name", name).set("until", made->until);
  answerWith(res, std::move(result));
}

}  // namespace pallix
