/*
 * Drives the MCP server end to end over real pipes. mcpRun runs serve on one thread and drains its
 * output on another. Tests write request lines, then call finish, which ends the input, joins both
 * threads and splits the collected output into lines. Table tests check that each method or
 * malformed input yields one exact line or none. Timing tests check that waiting tool calls run
 * side by side and that the end of input waits for them. The Content and ToolResult tests call the
 * converters directly and compare the JSON they write.
 */
#include "service/ways_in/mcp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "common/testing/bounded_wait.h"

namespace pallix {
namespace {

// Runs the MCP server over two pipes and collects its output lines.
class mcpRun {
 public:
  // in_ carries request lines to the server and out_ carries its replies; without both pipes no
  // test can run, so a failure aborts.
  explicit mcpRun(toolCaller call) {
    if (::pipe(in_) != 0 || ::pipe(out_) != 0) std::abort();
    server_ = std::make_unique<mcpServer>(out_[1], std::move(call));
    // Closing out_[1] once serve returns is what lets the reading thread see end of file and stop.
    serving_ = std::thread([this] {
      server_->serve(in_[0]);
      ::close(out_[1]);
    });
    // The output pipe is drained continuously, so the server's writes never stall on a full pipe,
    // and each chunk wakes any shows() waiter.
    reading_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(out_[0], buf, sizeof buf)) > 0) {
        std::lock_guard lock(outputMu_);
        output_.append(buf, static_cast<size_t>(n));
        outputGrew_.notify_all();
      }
    });
  }
  // After an explicit finish, serving_ is no longer joinable, so only the line splitting repeats
  // here. When the server had stopped by itself, the input's write end was kept open and is closed
  // now.
  ~mcpRun() {
    finish();
    if (inputOpen_) ::close(in_[1]);
  }

  // Writes until all of the text is gone; a failed write, as when the server's read end is closed,
  // just stops and leaves the rest unsent.
  void send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(in_[1], text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Whether `part` shows in the output within `limit`, while the server runs.
  bool shows(std::string_view part, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The predicate is checked before waiting, so output that arrived before the call counts at
    // once.
    std::unique_lock lock(outputMu_);
    return outputGrew_.wait_for(lock, limit,
                                [&] { return output_.find(part) != std::string::npos; });
  }

  // keepInputOpen is for a server that stops reading by itself, as after an overlong line, while
  // another thread may still be writing.
  enum ending { closeInput, keepInputOpen };

  // Ends the input (or waits for the server to stop reading by itself) and
  // answers every output line once the server returned.
  std::vector<std::string> finish(ending how = closeInput) {
    if (serving_.joinable()) {
      if (how == closeInput) ::close(in_[1]);
      // The server is joined before the reader, because the reader reaches end of file only after
      // the serving thread closes out_[1].
      joinWithin(serving_, "the server to return");
      joinWithin(reading_, "the server's output to end");
      ::close(in_[0]);  // a writer still sending now fails
      ::close(out_[0]);
      // Leaves in_[1] for the destructor to close when it was kept open.
      inputOpen_ = how == keepInputOpen;
    }
    // reading_ has been joined by now, so output_ no longer changes and is read without the mutex.
    std::vector<std::string> lines;
    size_t at = 0, nl;
    while ((nl = output_.find('\n', at)) != std::string::npos) {
      lines.push_back(output_.substr(at, nl - at));
      at = nl + 1;
    }
    // Each server message ends in a newline, so bytes after the last newline mean the output ended
    // inside a line.
    EXPECT_EQ(at, output_.size()) << "output ends inside a line";
    return lines;
  }

 private:
  // in_[0] is read by the server; in_[1] is written by send.
  int in_[2];
  int out_[2];
  std::unique_ptr<mcpServer> server_;
  std::thread serving_, reading_;
  std::mutex outputMu_;
  std::condition_variable outputGrew_;
  std::string output_;  // guarded by outputMu_ while reading_ runs
  // True only after finish(keepInputOpen), until the destructor closes in_[1].
  bool inputOpen_ = false;
};

// Answers with the tool name and raw argument text it was given, so the reply's result shows
// exactly what the server handed the caller.
json::Value echoTool(const std::string& tool, std::string_view args) {
  json::Value v = json::Value::map();
  v.set("tool", tool).set("args", std::string(args));
  return v;
}

TEST(Mcp, AnswersByMethod) {
  // 1200 levels is past the 1000-level limit, which forces the shallow read of id and method.
  const std::string deep = std::string(1200, '[') + std::string(1200, ']');
  struct testCase {
    const char* name;
    std::string in;
    std::string out;  // exact line; empty: no answer
  };
  const testCase cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"string id kept", R"({"jsonrpc":"2.0","id":"a<b","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"a\u003cb","result":{}})"},
      {"CRLF line", "{\"id\":2,\"method\":\"ping\"}\r", R"({"jsonrpc":"2.0","id":2,"result":{}})"},
      {"member names in any case", R"({"ID":3,"Method":"ping"})",
       R"({"jsonrpc":"2.0","id":3,"result":{}})"},
      {"unknown method", R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"method not found"}})"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"unknown notification", R"({"jsonrpc":"2.0","method":"nope"})", ""},
      {"batch", R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", ""},
      {"not JSON", "hello", ""},
      {"empty line", "", ""},
      {"wrong member type", R"({"id":6,"method":7})", ""},
      {"jsonrpc of the wrong type", R"({"jsonrpc":2,"id":1,"method":"ping"})", ""},
      {"jsonrpc of another version, unchecked", R"({"jsonrpc":"1.0","id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"tool call nested too deep",
       R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"desktop_type","arguments":{"text":)" +
           deep + "}}}",
       R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"text":"the arguments nest deeper than 1000 levels","type":"text"}],"isError":true}})"},
      {"ping nested too deep: params ignored", R"({"id":10,"method":"ping","params":)" + deep + "}",
       R"({"jsonrpc":"2.0","id":10,"result":{}})"},
      {"unknown method nested too deep", R"({"id":11,"method":"x","params":)" + deep + "}",
       R"({"jsonrpc":"2.0","id":11,"error":{"code":-32601,"message":"method not found"}})"},
      {"id nested too deep", R"({"id":)" + deep + R"(,"method":"ping"})", ""},
      {"too deep and not JSON",
       R"({"id":12,"method":"ping","params":)" + std::string(1200, '[') + "}", ""},
      {"tool call",
       R"({"id":7,"method":"tools/call","params":{"name":"desktop_apps","arguments":{"a":1}}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"args":"{\"a\":1}","tool":"desktop_apps"}})"},
      {"tool call, params unreadable", R"({"id":8,"method":"tools/call","params":{"name":5}})",
       R"({"jsonrpc":"2.0","id":8,"result":{"args":"","tool":""}})"},
  };
  for (const auto& c : cases) {
    // A fresh server per case keeps one case's output out of another's line count.
    mcpRun run(echoTool);
    run.send(c.in + "\n");
    auto lines = run.finish();
    if (c.out.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(lines[0], c.out) << c.name;
    }
  }
}

TEST(Mcp, InitializeEchoesTheProtocolVersion) {
  struct testCase {
    std::string params;
    std::string version;
  };
  // An empty or missing protocolVersion, or params that are not an object, all fall back to the
  // default version.
  const testCase cases[] = {
      {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
      {"", "2025-06-18"},
      {R"(,"params":{"protocolVersion":""})", "2025-06-18"},
      {R"(,"params":[1])", "2025-06-18"},
  };
  for (const auto& c : cases) {
    mcpRun run(echoTool);
    run.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize")" + c.params + "}\n");
    auto lines = run.finish();
    ASSERT_EQ(lines.size(), 1u);
    auto v = json::parse(lines[0]);
    ASSERT_TRUE(v.ok());
    const json::Value* result = v->findExact("result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->findExact("protocolVersion")->asString(), c.version);
    EXPECT_EQ(json::write(*result->findExact("serverInfo")),
              R"({"name":"pallix","title":"Ovrin Pallix","version":"1.0.0"})");
    EXPECT_EQ(json::write(*result->findExact("capabilities")), R"({"tools":{}})");
    EXPECT_TRUE(result->findExact("instructions")->isString());
  }
}

TEST(Mcp, ListsTheWholeCatalogue) {
  mcpRun run(echoTool);
  run.send("{\"id\":1,\"method\":\"tools/list\"}\n");
  auto lines = run.finish();
  ASSERT_EQ(lines.size(), 1u);
  auto v = json::parse(lines[0]);
  ASSERT_TRUE(v.ok());
  // Pins the listing at 21 tools, so adding or removing a tool means changing this count.
  EXPECT_EQ(v->findExact("result")->findExact("tools")->size(), 21u);
}

TEST(Mcp, ASlowCallDoesNotHoldBackAPingAndEndOfInputWaitsForIt) {
  std::atomic<bool> release{false};
  // The caller spins until released. callWithin carries a sentence naming what it waits for.
  mcpRun run([&](const std::string&, std::string_view) {
    callWithin("the slow call to be released", [&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    return failed("slow");
  });
  run.send("{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"desktop_apps\"}}\n");
  run.send("{\"id\":2,\"method\":\"ping\"}\n");
  // The release comes 50 ms later, after the input has been ended, so serve is still waiting on
  // the call at that point.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  auto lines = run.finish();  // input ends while the call still runs
  joinWithin(releaser, "the releaser");
  // The ping is answered on the reading thread while the call waits, so its line comes first and
  // the call's answer comes after the release.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(
      lines[1],
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"slow","type":"text"}],"isError":true}})");
}

// A tool call that waits (on the person, on the resident app) holds up no
// later one: behind many waiting calls, a call that needs no consent is
// answered at once, and so is every other method.
TEST(Mcp, WaitingCallsHoldUpNeitherLaterCallsNorOtherMethods) {
  // Each waiting call needs its own running thread to reach the wait, so the count below reaches
  // 40 only if all 40 run at once.
  constexpr int kWaiting = 40;
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool release = false;
  mcpRun run([&](const std::string& tool, std::string_view) {
    // desktop_ax returns straight away, as a call that needs no consent would.
    if (tool == "desktop_ax") return failed("answered at once");
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    // Each call parks on the shared condition variable until release is set; waitWithin carries a
    // sentence naming what it waits for.
    waitWithin(
        cv, lock, [&] { return release; }, "the waiting calls to be released");
    return failed(tool);
  });
  for (int i = 0; i < kWaiting; ++i) {
    run.send(R"({"id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"desktop_apps"}})" + "\n");
  }
  {
    std::unique_lock lock(mu);
    // Every call must be waiting before the later messages are sent, so their answers prove they
    // were not held behind them.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == kWaiting; }))
        << waiting << " of " << kWaiting << " calls ran at once";
  }
  // Sent behind the waiting calls, answered while every one of them waits.
  run.send("{\"id\":\"ax\",\"method\":\"tools/call\",\"params\":{\"name\":\"desktop_ax\"}}\n");
  run.send("{\"id\":\"p\",\"method\":\"ping\"}\n");
  // The notification gets no line, which is why the final count adds 5 and not 6.
  run.send("{\"method\":\"notifications/initialized\"}\n");
  run.send("{\"id\":\"l\",\"method\":\"tools/list\"}\n");
  run.send("{\"id\":\"i\",\"method\":\"initialize\"}\n");
  run.send("{\"id\":\"u\",\"method\":\"resources/list\"}\n");
  // Only line beginnings are matched, since the full answers carry the catalogue and the
  // instructions.
  for (const char* answer :
       {R"({"jsonrpc":"2.0","id":"ax","result":{"content":[{"text":"answered at once")",
        R"({"jsonrpc":"2.0","id":"p","result":{}})",
        R"({"jsonrpc":"2.0","id":"l","result":{"tools":[)",
        R"({"jsonrpc":"2.0","id":"i","result":{"capabilities")",
        R"({"jsonrpc":"2.0","id":"u","error":)"})
    EXPECT_TRUE(run.shows(answer)) << answer;
  {
    // Setting release under the lock means no waiter can test it and then miss the notify.
    std::lock_guard lock(mu);
    release = true;
    cv.notify_all();
  }
  auto lines = run.finish();
  // The 40 waiting answers, plus those for ax, ping, list, initialize and the unknown
  // resources/list.
  EXPECT_EQ(lines.size(), static_cast<size_t>(kWaiting) + 5);
  // Every waiting call is answered in the end.
  for (int i = 0; i < kWaiting; ++i) {
    const std::string answer =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
        R"(,"result":{"content":[{"text":"desktop_apps","type":"text"}],"isError":true}})";
    // Each call ran on its own thread, so answers may come in any order and each one is searched
    // for.
    EXPECT_NE(std::find(lines.begin(), lines.end(), answer), lines.end()) << answer;
  }
}

// A tools/call without an id is still performed; only its reply is dropped.
TEST(Mcp, ANotifiedToolCallStillRuns) {
  std::atomic<int> calls{0};
  mcpRun run([&](const std::string&, std::string_view) {
    ++calls;
    return failed("x");
  });
  run.send("{\"method\":\"tools/call\",\"params\":{\"name\":\"desktop_apps\"}}\n");
  EXPECT_TRUE(run.finish().empty());
  EXPECT_EQ(calls, 1);
}

TEST(Mcp, ALineOverTheLimitEndsTheReading) {
  // Once the server stops reading and finish closes in_[0], the writer's remaining sends meet a
  // pipe with no reader. Ignoring SIGPIPE turns that into a failed write instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);  // the writer finds the pipe closed under it
  mcpRun run(echoTool);
  std::thread writer([&] {
    run.send("{\"id\":1,\"method\":\"ping\"}\n");
    // kLineLimit + 1 bytes with no newline reach the limit, so the line reader gives up and serve
    // returns while the input is still open.
    run.send(std::string(kLineLimit + 1, 'x'));
    run.send("\n{\"id\":2,\"method\":\"ping\"}\n");
  });
  // The server returns by itself, without the input ending.
  auto lines = run.finish(mcpRun::keepInputOpen);
  joinWithin(writer, "the writer");
  // Only the ping before the long line is answered; the one after it is never read.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
}

TEST(Content, ToolResultsAsMcpContent) {
  struct testCase {
    const char* name;
    std::string tool, result, want;
  };
  // The text keeps the answer's member order (z, a) while structuredContent is sorted (a, z).
  // Lists and strings get no structuredContent. An empty mime_type falls back to image/png. Empty
  // data, or any tool but desktop_screenshot, is handled as an ordinary result.
  const testCase cases[] = {
      {"object: text re-indented in its order, structured sorted", "desktop_apps",
       R"({"z":1,"a":[true]})",
       R"({"content":[{"text":"{\n \"z\": 1,\n \"a\": [\n  true\n ]\n}","type":"text"}],"structuredContent":{"a":[true],"z":1}})"},
      {"list: no structured content", "desktop_find", R"([1,2])",
       R"({"content":[{"text":"[\n 1,\n 2\n]","type":"text"}]})"},
      {"text: no structured content", "desktop_script", R"("hi")",
       R"({"content":[{"text":"\"hi\"","type":"text"}]})"},
      {"screenshot", "desktop_screenshot", R"({"data":"iVBO","width":2,"mime_type":""})",
       R"({"content":[{"data":"iVBO","mimeType":"image/png","type":"image"},{"text":"{\n \"mime_type\": \"\",\n \"width\": 2\n}","type":"text"}]})"},
      {"screenshot with its media type", "desktop_screenshot",
       R"({"data":"AAAA","mime_type":"image/jpeg"})",
       R"({"content":[{"data":"AAAA","mimeType":"image/jpeg","type":"image"},{"text":"{\n \"mime_type\": \"image/jpeg\"\n}","type":"text"}]})"},
      {"screenshot without data is like any result", "desktop_screenshot", R"({"data":"","w":1})",
       R"({"content":[{"text":"{\n \"data\": \"\",\n \"w\": 1\n}","type":"text"}],"structuredContent":{"data":"","w":1}})"},
      {"other tool with data is not a picture", "desktop_apps", R"({"data":"x"})",
       R"({"content":[{"text":"{\n \"data\": \"x\"\n}","type":"text"}],"structuredContent":{"data":"x"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(content(c.tool, c.result)), c.want) << c.name;
}

TEST(ToolResult, FailuresAndAnswers) {
  struct testCase {
    const char* name;
    Error err;
    answer a;
    std::string want;
  };
  // The third field ("denied", "error") never reaches the output; only the sentence does, or the
  // fixed fallback when the sentence is empty.
  const testCase cases[] = {
      {"not reached",
       Error("Ovrin Pallix could not be reached or started (x): y"),
       {},
       R"({"content":[{"text":"Ovrin Pallix could not be reached or started (x): y","type":"text"}],"isError":true})"},
      {"refused",
       Error(),
       {false, "the person denied it", "denied", ""},
       R"({"content":[{"text":"the person denied it","type":"text"}],"isError":true})"},
      {"failed without a sentence",
       Error(),
       {false, "", "error", ""},
       R"({"content":[{"text":"the call failed and said nothing about why","type":"text"}],"isError":true})"},
      {"answered",
       Error(),
       {true, "", "", R"({"b":2})"},
       R"({"content":[{"text":"{\n \"b\": 2\n}","type":"text"}],"structuredContent":{"b":2}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json::write(toolResult("desktop_apps", c.err, c.a)), c.want) << c.name;
}

TEST(Content, FailedIsOneTextBlockWithIsError) {
  EXPECT_EQ(json::write(failed("no <way>")),
            R"({"content":[{"text":"no \u003cway\u003e","type":"text"}],"isError":true})");
}

}  // namespace
}  // namespace pallix
