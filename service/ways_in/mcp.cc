#include "service/ways_in/mcp.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/fd.h"
#include "service/tools/tools.h"
#include "service/version.h"
#include "service/ways_in/call_threads.h"
#include "service/ways_in/results.h"
#include "service/ways_in/too_deep.h"

namespace pallix {

namespace {

constexpr char kDefaultProtocol[] = "2025-06-18";
constexpr char kNoReason[] = "the call failed and said nothing about why";
// How long a thread that carried a tool call waits for the next one.
constexpr auto kKeepCallThread = std::chrono::seconds(5);

// Reads newline-ended lines from a file descriptor; the last line may end at
// the end of input, and a carriage return before the newline is dropped. A
// line longer than the limit ends the reading like the end of input.
class lineReader {
 public:
  explicit lineReader(int fd) : fd_(fd) { buf_.reserve(kLineStart); }

  std::optional<std::string> next() {
    for (;;) {
      // A line and its newline must fit in the limit, however the input was
      // cut into reads.
      auto nl = buf_.find('\n', scanned_);
      if (nl != std::string::npos) {
        if (nl >= kLineLimit) return std::nullopt;
        return take(nl, nl + 1);
      }
      scanned_ = buf_.size();
      if (buf_.size() >= kLineLimit) return std::nullopt;
      if (ended_) {
        if (buf_.empty()) return std::nullopt;
        return take(buf_.size(), buf_.size());
      }
      fill();
    }
  }

 private:
  std::string take(std::size_t end, std::size_t consumed) {
    std::string line = buf_.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    buf_.erase(0, consumed);
    scanned_ = 0;
    return line;
  }

  void fill() {
    char chunk[1 << 16];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return;
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
      return;
    }
  }

  int fd_;
  std::string buf_;
  std::size_t scanned_ = 0;  // bytes of buf_ known to hold no newline
  bool ended_ = false;
};

json::Value textBlock(std::string text) {
  json::Value block = json::Value::map();
  block.set("text", std::move(text)).set("type", "text");
  return block;
}

// The screenshot answer as an image block and a text block of the rest, or
// nothing when the result is not a screenshot with picture data.
std::optional<json::Value> screenshotContent(const std::string& tool, std::string_view result) {
  if (tool != "desktop_screenshot") return std::nullopt;
  auto value = json::parse(result);
  if (!value.ok() || !value->isObject()) return std::nullopt;
  const json::Value* data = value->findExact("data");
  if (!data || !data->isString() || data->asString().empty()) return std::nullopt;

  std::string mime = "image/png";
  if (const json::Value* m = value->findExact("mime_type")) {
    std::string text = m->isString() ? m->asString() : json::write(*m);
    if (!text.empty() && !m->isNull()) mime = text;
  }
  json::Value image = json::Value::map();
  image.set("data", data->asString()).set("mimeType", mime).set("type", "image");
  value->erase("data");
  json::Value blocks = json::Value::array();
  blocks.push(std::move(image));
  blocks.push(textBlock(json::write(*value, {.indent = 1})));
  json::Value out = json::Value::map();
  out.set("content", std::move(blocks));
  return out;
}

}  // namespace

Result<rpc> rpcOf(std::string_view line) {
  auto value = json::parse(line);
  Error unread;
  if (!value.ok()) {
    // Too deep to read whole, perhaps: its id and method may still be read.
    auto shallow = json::parse(line, {.rawFromLevel = 2});
    if (!shallow.ok()) return value.error();
    unread = value.error();
    value = std::move(shallow);
  }
  rpc message;
  std::string version;  // not checked beyond its type
  json::Fields f(*value, line);
  f.text("jsonrpc", version).raw("id", message.id).text("method", message.method);
  f.raw("params", message.params);
  if (f.error()) return f.error();
  if (unread) {
    if (!json::valid(message.id)) return unread;  // the id itself is too deep
    message.params.clear();
    message.unread = unread;
  }
  return message;
}

json::Value failed(const std::string& text) {
  json::Value blocks = json::Value::array();
  blocks.push(textBlock(text));
  json::Value out = json::Value::map();
  out.set("content", std::move(blocks)).set("isError", true);
  return out;
}

json::Value content(const std::string& tool, std::string_view result) {
  if (auto shot = screenshotContent(tool, result)) return std::move(*shot);

  std::string fit = fitted(tool, result);
  auto indented = json::reformat(fit, {.indent = 1});
  json::Value blocks = json::Value::array();
  blocks.push(textBlock(indented.ok() ? std::move(indented).value() : fit));
  json::Value out = json::Value::map();
  out.set("content", std::move(blocks));
  auto decoded = json::parse(fit, {.numbersAsDouble = true});
  if (decoded.ok() && decoded->isObject()) out.set("structuredContent", std::move(decoded).value());
  return out;
}

json::Value toolResult(const std::string& tool, const Error& err, const answer& a) {
  if (err) return failed(err.message());
  // The reason code is not passed on.
  if (!a.ok) return failed(a.error.empty() ? kNoReason : a.error);
  return content(tool, a.result);
}

toolCaller callThrough(client app) {
  return [app = std::move(app)](const std::string& tool, std::string_view args) {
    answer a;
    Error err = app.call(tool, args, a);
    return toolResult(tool, err, a);
  };
}

mcpServer::mcpServer(int out, toolCaller call) : fd_(out), call_(std::move(call)) {}

void mcpServer::serve(int in) {
  lineReader lines(in);
  // A call that waits holds only its own thread, so none waits for another.
  // Their end, at the end of the input, waits for every call handed in.
  callThreads calls(kKeepCallThread);
  while (auto line = lines.next()) {
    auto message = rpcOf(*line);
    if (!message.ok()) continue;  // never answered: no parse errors are sent
    // Only a tool call may wait (on the person, on the resident app); every
    // other method is answered at once, however many calls are waiting.
    if (message->method != "tools/call") {
      handle(*message);
      continue;
    }
    calls.run([this, m = std::move(*message)] { handle(m); });
  }
}

void mcpServer::handle(const rpc& message) {
  const std::string& m = message.method;
  if (m == "ping") return reply(message.id, json::Value::map());
  if (m == "initialize") {
    std::string version;
    if (auto params = json::parse(message.params); params.ok()) {
      json::Fields f(*params, message.params);
      f.text("protocolVersion", version);
      if (f.error()) version.clear();
    }
    json::Value capabilities = json::Value::map();
    capabilities.set("tools", json::Value::map());
    json::Value server = json::Value::map();
    server.set("name", "pallix").set("title", kDisplayName).set("version", kVersion);
    json::Value result = json::Value::map();
    result.set("capabilities", std::move(capabilities))
        .set("instructions", instructions())
        .set("protocolVersion", version.empty() ? kDefaultProtocol : version)
        .set("serverInfo", std::move(server));
    return reply(message.id, std::move(result));
  }
  if (m == "tools/list") {
    json::Value result = json::Value::map();
    result.set("tools", listed());
    return reply(message.id, std::move(result));
  }
  if (m == "tools/call") {
    if (message.unread) {
      if (tooDeep(message.unread)) return reply(message.id, failed(argumentsTooDeep()));
      return reply(message.id, failed("the call could not be read: " + message.unread.message()));
    }
    std::string name, args;
    if (auto params = json::parse(message.params); params.ok()) {
      json::Fields f(*params, message.params);
      f.text("name", name).raw("arguments", args);
      if (f.error()) name.clear(), args.clear();
    }
    // Performed also for a notification; its result is then discarded.
    return reply(message.id, call_(name, args));
  }
  replyError(message.id, -32601, "method not found");
}

void mcpServer::reply(const std::string& id, json::Value result) {
  if (id.empty()) return;
  json::Value out = json::Value::ordered();
  out.set("jsonrpc", "2.0").set("id", *json::Value::raw(id)).set("result", std::move(result));
  write(out);
}

void mcpServer::replyError(const std::string& id, int code, const std::string& text) {
  if (id.empty()) return;
  json::Value error = json::Value::map();
  error.set("code", code).set("message", text);
  json::Value out = json::Value::ordered();
  out.set("jsonrpc", "2.0").set("id", *json::Value::raw(id)).set("error", std::move(error));
  write(out);
}

void mcpServer::write(const json::Value& message) {
  std::string line = json::write(message) + "\n";  // encoded before the lock
  MutexLock lock(out_);
  (void)writeAll(fd_, line);  // a failed write is ignored
}

}  // namespace pallix
