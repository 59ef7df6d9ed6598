// The MCP server: JSON-RPC 2.0 over standard input and output, one message
// per line. Each tool call runs on a thread of its own as soon as it is read,
// however many others wait (on the person, on the resident app); every other
// method is answered as it is read, so no number of slow tool calls holds back
// a ping, a listing or another call. Tool calls go to the resident app through
// the client, and their answers become MCP content. Only protocol lines reach
// the output.
//
// A message is read whole when it nests at most json::kMaxDepth (1000)
// levels. One that nests deeper is still answered when its "id" and "method"
// can be read: a tool call with a failure that names the cause, any other
// method as if its params were missing.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/mutex.h"
#include "service/ways_in/client.h"

namespace pallix {

// One JSON-RPC message as read; "id" and "params" kept as their JSON text.
struct rpc {
  std::string id;  // empty: a notification
  std::string method;
  std::string params;
  Error unread;  // why the message could not be read past its id and method
};

// Decodes one input line; fails for anything but an object of the right
// member types ("jsonrpc" a text when present; an array, such as a batch,
// fails). A message nested too deep to read whole is read shallowly:
// `unread` then says why, and `params` is left empty.
Result<rpc> rpcOf(std::string_view line);

// The tool result of a failure: one text block and "isError" true.
json::Value failed(const std::string& text);

// The tool result of a successful call: an image block and a text block for
// a screenshot, else the answer cut down to size as a text block, with
// "structuredContent" when it is a JSON object.
json::Value content(const std::string& tool, std::string_view result);

// The tool result of a call through the client: its failure, the resident
// app's refusal (or "the call failed and said nothing about why"), or
// `content` of the answer's result.
json::Value toolResult(const std::string& tool, const Error& err, const answer& a);

// Calls a tool and answers the raw JSON of its answer's "result", or a failure
// sentence. The MCP server sends calls through the client; tests may not.
using toolCaller = std::function<json::Value(const std::string& tool, std::string_view args)>;

class mcpServer {
 public:
  // Writes protocol lines to the file descriptor `out`.
  mcpServer(int out, toolCaller call);

  // Reads messages from the file descriptor `in` until it ends (or a line
  // grows past 64 MiB), then waits for every running message to finish.
  void serve(int in);

  // Answers one message.
  void handle(const rpc& message);

 private:
  void reply(const std::string& id, json::Value result);
  // {"jsonrpc", "id", "error": {"code", "message"}}; nothing for a notification.
  void replyError(const std::string& id, int code, const std::string& text);
  void write(const json::Value& message) EXCLUDES(out_);

  Mutex out_;  // keeps output lines whole
  const int fd_;
  const toolCaller call_;
};

// The standard tool caller: `client.call`, its failures turned into `failed`.
toolCaller callThrough(client app);

inline constexpr std::size_t kLineStart = 1u << 20;   // 1 MiB
inline constexpr std::size_t kLineLimit = 64u << 20;  // 64 MiB

}  // namespace pallix
