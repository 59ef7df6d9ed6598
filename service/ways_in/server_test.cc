/*
 * Drives server through a real loopback listener. serverTest is both the fixture and the
 * callHandler: it records under mu_ the caller, tool, args and grant that reach it, and answers by
 * tool name. Tests send requests through httplib, or as raw bytes through rawConnection, to check
 * statuses, bodies, that the token is checked before any body, which calls skip a call thread, and
 * when connections close. withdrawnTest puts the same routes over oversightFixture's consent, so
 * that a client closing its connection withdraws its waiting request. A last test checks that
 * failure picks reason codes by error identity.
 */
#include "service/ways_in/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"
#include "service/oversight/consent.h"
#include "service/oversight/testing/oversight_fixture.h"
#include "service/ways_in/listener.h"
#include "service/ways_in/testing/test_http.h"

namespace pallix {
namespace {

// Any fixed text works: only "Bearer " followed by exactly this text passes, as the cases below
// show.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef";

// The routes on a real loopback listener, the test itself recording what
// reached them.
class serverTest : public ::testing::Test, public callHandler {
 protected:
  // Answers by tool name. "deny" and "late" wrap the errors failure maps to reason codes, and an
  // empty tool gives a plain error. Any other tool gets an object whose order z,a and "<b>" let
  // tests see the result passed on in order and escaped on the wire.
  Result<json::Value> desktop(const caller& c, const std::string& tool,
                              std::string_view args) override {
    // Listener threads call in while the test thread reads these fields, hence the lock.
    std::lock_guard lock(mu_);
    lastCaller_ = c;
    lastTool_ = tool;
    lastArgs_ = std::string(args);
    ++calls_;
    if (tool == "deny") return Error::wrap("you may not: the person denied it", errDenied());
    if (tool == "late") return Error::wrap("too late: not answered", errNotAnswered());
    if (tool.empty()) return Error("no such tool: ");
    return json::Value::raw(R"({"z":1,"a":"<b>"})");
  }
  // "quick" and "deny" are answered at once.
  bool answersAtOnce(const caller& c, const std::string& tool, std::string_view args) override {
    std::lock_guard lock(mu_);
    // Records the grant header, the tool and the raw args, so a test can tell which calls were
    // asked and with what.
    asked_.push_back(c.grant + " " + tool + " " + std::string(args));
    return tool == "quick" || tool == "deny";
  }
  Result<grantMade> requestRun(const caller&, const std::string& name, int64_t seconds) override {
    std::lock_guard lock(mu_);
    lastName_ = name;
    lastSeconds_ = seconds;
    // "refuse" fails as denied; any other name gets a fixed id and until, which one test compares
    // byte for byte.
    if (name == "refuse")
      return Error::wrap("the run was refused: the person denied it", errDenied());
    return grantMade{"run_abc", 1700000000};
  }

  void SetUp() override {
    // The listener is given the routes, so the server is made first. Serving starts only once a
    // port is bound.
    srv_ = std::make_unique<server>(kToken, *this);
    http_ = std::make_unique<listener>(*srv_);
    auto port = http_->bindLoopback();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    http_->serveInBackground();
  }
  // Stops serving before the recording fields, declared after http_ and so destroyed before it, go
  // away.
  void TearDown() override { http_->shutdown(); }

  // Sends with the right token unless a test passes another, or an empty one.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& body,
                       const std::string& auth = std::string("Bearer ") + kToken,
                       const httplib::Headers& extra = {}) {
    return loopbackRequest(port_, method, path, body, auth, extra);
  }

  std::unique_ptr<server> srv_;
  std::unique_ptr<listener> http_;
  int port_ = 0;
  std::mutex mu_;
  caller lastCaller_;
  std::string lastTool_, lastArgs_, lastName_;
  int64_t lastSeconds_ = -1;
  int calls_ = 0;
  std::vector<std::string> asked_;  // what answersAtOnce was asked
};

TEST_F(serverTest, StatusesAndBodiesOfEachRoute) {
  const std::string right = std::string("Bearer ") + kToken;
  struct testCase {
    const char* name;
    std::string method, path, body, auth;
    int status;
    std::string wantBody;  // exact when it starts with "=", else a part
  };
  // The token is checked before the method, so GET /call is 403 without a token and 400 with one.
  // "{}" decodes, leaving the tool empty, and reaches desktop. Text seconds or 1.5 fail the
  // integer field.
  const testCase cases[] = {
      {"ping without token", "GET", "/ping", "", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"ping any method", "DELETE", "/ping", "", "", 200, "\"version\":\"1.0.0\""},
      {"tools without token", "GET", "/tools", "", "", 403, "=forbidden\n"},
      {"lower-case scheme", "GET", "/tools", "", std::string("bearer ") + kToken, 403,
       "=forbidden\n"},
      {"text after token", "GET", "/tools", "", right + " x", 403, "=forbidden\n"},
      {"token prefix only", "GET", "/tools", "", right.substr(0, right.size() - 1), 403,
       "=forbidden\n"},
      {"tools", "POST", "/tools", "", right, 200, "\"instructions\":"},
      {"GET call with token", "GET", "/call", "", right, 400, "=POST {\"tool\", \"args\"}\n"},
      {"GET call without token", "GET", "/call", "", "", 403, "=forbidden\n"},
      {"PUT call", "PUT", "/call", "{\"tool\":\"x\"}", right, 400, "=POST {\"tool\", \"args\"}\n"},
      {"GET grant", "GET", "/grant", "", right, 400, "=POST {\"name\", \"seconds\"}\n"},
      {"call not JSON", "POST", "/call", "tool=x", right, 400, "=POST {\"tool\", \"args\"}\n"},
      {"call array", "POST", "/call", "[1]", right, 400, "=POST {\"tool\", \"args\"}\n"},
      {"call tool of wrong type", "POST", "/call", "{\"tool\":5}", right, 400,
       "=POST {\"tool\", \"args\"}\n"},
      {"call empty object", "POST", "/call", "{}", right, 200,
       "={\"error\":\"no such tool: \",\"ok\":false,\"reason\":\"error\"}\n"},
      {"call ok, result raw in its order", "POST", "/call", "{\"tool\":\"t\"}", right, 200,
       "={\"ok\":true,\"result\":{\"z\":1,\"a\":\"\\u003cb\\u003e\"}}\n"},
      {"denied", "POST", "/call", "{\"tool\":\"deny\"}", right, 200,
       "={\"error\":\"you may not: the person denied it\",\"ok\":false,\"reason\":\"denied\"}\n"},
      {"not answered", "POST", "/call", "{\"tool\":\"late\"}", right, 200,
       "\"reason\":\"not_answered\""},
      {"grant with fraction", "POST", "/grant", "{\"name\":\"n\",\"seconds\":1.5}", right, 400,
       "=POST {\"name\", \"seconds\"}\n"},
      {"grant with text seconds", "POST", "/grant", "{\"name\":\"n\",\"seconds\":\"5\"}", right,
       400, "=POST {\"name\", \"seconds\"}\n"},
      {"grant refused", "POST", "/grant", "{\"name\":\"refuse\"}", right, 200,
       "\"reason\":\"denied\""},
      {"unknown path", "GET", "/nope", "", right, 404, ""},
      {"call nested too deep", "POST", "/call",
       "{\"tool\":\"t\",\"args\":" + std::string(1500, '[') + std::string(1500, ']') + "}", right,
       400, "=the arguments nest deeper than 1000 levels\n"},
  };
  for (const auto& c : cases) {
    auto res = send(c.method, c.path, c.body, c.auth);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.wantBody.rfind('=', 0) == 0) {
      EXPECT_EQ(res->body, c.wantBody.substr(1)) << c.name;
    } else {
      EXPECT_NE(res->body.find(c.wantBody), std::string::npos) << c.name << ": " << res->body;
    }
    // Only 200 answers come from jsonAnswer; refusals are plain text.
    if (c.status == 200) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.name;
    }
  }
}

TEST_F(serverTest, AWrongTokenNeverReachesTheDispatcher) {
  // No token, a bare scheme, a wrong token and another scheme are all refused before desktop is
  // called.
  for (const char* auth : {"", "Bearer", "Bearer wrong", "Basic abc"})
    ASSERT_EQ(send("POST", "/call", "{\"tool\":\"t\"}", auth)->status, 403);
  std::lock_guard lock(mu_);
  EXPECT_EQ(calls_, 0);
}

// A call answered at once, and a body refused as it stands, never reach a
// call thread; other calls and grants are carried out there. Whatever the
// way, the answer is the same.
TEST_F(serverTest, CallsAnsweredAtOnceAreNotHandedToACallThread) {
  const std::string auth = std::string("Bearer ") + kToken;
  // Sent with every request, so asked_ shows which calls reached answersAtOnce.
  const httplib::Headers grant{{"X-Pallix-Grant", "run_1"}};
  struct testCase {
    const char* path;
    const char* body;
    int status;
    const char* answer;     // the start of it
    std::uint64_t carried;  // requests carried out on a call thread so far
  };
  // quick and deny are answered inline (0 carried). A tool of the wrong type is refused by
  // readCall before answersAtOnce is asked. slow is asked, declined and carried (1). /grant never
  // goes through performAtOnce, since only "/call" does (2).
  const testCase cases[] = {
      {"/call", R"({"tool":"quick","args":{"a":1}})", 200, R"({"ok":true,"result":{"z":1)", 0},
      {"/call", R"({"tool":"deny"})", 200, R"({"error":"you may not)", 0},
      {"/call", R"({"tool":5})", 400, "POST {\"tool\"", 0},
      {"/call", R"({"tool":"slow","args":{"a":1}})", 200, R"({"ok":true,"result":{"z":1)", 1},
      {"/grant", R"({"name":"n","seconds":5})", 200, R"({"ok":true,"result":{"grant")", 2},
  };
  for (const auto& c : cases) {
    auto res = send("POST", c.path, c.body, auth, grant);
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_EQ(res->body.rfind(c.answer, 0), 0u) << c.body << ": " << res->body;
    // A call thread counts its request only after the answer is written.
    callWithin("the carried requests to be counted", [&] {
      // Polls within callWithin's bound until the count catches up with the answer already
      // received.
      while (http_->carried() < c.carried)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(http_->carried(), c.carried) << c.body;
  }
  std::lock_guard lock(mu_);
  // The 400 body is absent, and deny's entry ends in a space because it has no args, which leaves
  // args empty.
  EXPECT_EQ(asked_, (std::vector<std::string>{"run_1 quick {\"a\":1}", "run_1 deny ",
                                              "run_1 slow {\"a\":1}"}));
  // quick, deny and slow reached desktop; the refused body did not.
  EXPECT_EQ(calls_, 3);
}

// A refusal that leaves the request's body unread ends the connection, so
// that the body is never taken for the next request on it.
TEST_F(serverTest, ARefusedBodyIsNotReadAsTheNextRequest) {
  struct testCase {
    const char* name;
    std::string method, auth;
    int status;
  };
  const testCase cases[] = {
      {"wrong token", "POST", "Bearer wrong", 403},
      {"wrong method", "PUT", std::string("Bearer ") + kToken, 400},
  };
  for (const auto& c : cases) {
    // A fresh keep-alive client per case, so each case starts on a new connection.
    httplib::Client kept("127.0.0.1", port_);
    kept.set_keep_alive(true);
    kept.set_read_timeout(5);
    httplib::Request refused;
    refused.method = c.method;
    refused.path = "/call";
    // More than the server reads with the headers.
    refused.body = "{\"tool\":\"t\",\"args\":\"" + std::string(100000, 'a') + "\"}";
    refused.set_header("Authorization", c.auth);
    auto first = kept.send(refused);
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(first->status, c.status) << c.name;
    // The ping can get its 200 only if the 100000 unread bytes were not taken as the next
    // request's head.
    auto next = kept.Get("/ping");
    ASSERT_TRUE(next) << c.name << ": " << httplib::to_string(next.error());
    EXPECT_EQ(next->status, 200) << c.name;
  }
}

TEST_F(serverTest, CallBodyIsDecodedLenientlyAndCallerHeadersPassed) {
  auto res = send(
      "POST", "/call", R"({"TOOL":"desktop_apps","Args":{"b": [1, 2]},"extra":1} trailing)",
      std::string("Bearer ") + kToken, {{"X-Pallix-Grant", "run_1"}, {"X-Pallix-Caller", "mcp-7"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  std::lock_guard lock(mu_);
  EXPECT_EQ(lastTool_, "desktop_apps");
  // args reach desktop as raw text, spacing included.
  EXPECT_EQ(lastArgs_, R"({"b": [1, 2]})");
  EXPECT_EQ(lastCaller_.who, "A script");  // no client header
  EXPECT_EQ(lastCaller_.grant, "run_1");
  EXPECT_EQ(lastCaller_.key, "mcp-7");
}

TEST_F(serverTest, ABodyCutAtItsLimitDoesNotDecode) {
  // The body exceeds kCallBodyLimit, so the cut falls inside the string and the first value never
  // ends: 400.
  std::string big = "{\"tool\":\"t\",\"args\":\"" + std::string(kCallBodyLimit, 'a') + "\"}";
  auto res = send("POST", "/call", big);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // A value that ends before the limit still decodes, whatever follows.
  std::string padded = "{\"tool\":\"t\"}" + std::string(kCallBodyLimit, ' ');
  res = send("POST", "/call", padded);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);

  // A name of kGrantBodyLimit letters pushes the grant body over its smaller limit.
  std::string grant = "{\"name\":\"" + std::string(kGrantBodyLimit, 'n') + "\",\"seconds\":5}";
  res = send("POST", "/grant", grant);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(serverTest, GrantAnswersTheNameAsReceived) {
  // Spaces around the name are kept both ways, in the call to requestRun and in the answer.
  auto res = send("POST", "/grant", R"({"name":"  nightly export ","seconds":90})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body,
            "{\"ok\":true,\"result\":{\"grant\":\"run_abc\",\"name\":\"  nightly export \","
            "\"until\":1700000000}}\n");
  std::lock_guard lock(mu_);
  EXPECT_EQ(lastName_, "  nightly export ");
  EXPECT_EQ(lastSeconds_, 90);
}

TEST_F(serverTest, GrantWithoutSecondsAsksForZero) {
  // A missing "seconds" stays at the 0 that handleGrant starts from.
  ASSERT_EQ(send("POST", "/grant", R"({"name":"x"})")->status, 200);
  std::lock_guard lock(mu_);
  EXPECT_EQ(lastSeconds_, 0);
}

// Requests sent as bytes: what the server answers to heads no HTTP library
// would send. Each answer must come at once, on a connection left open.
TEST_F(serverTest, EveryMethodAndBodylessRequestGetsItsAnswer) {
  const std::string right = std::string("Bearer ") + kToken;
  struct testCase {
    const char* name;
    std::string method, path, auth;
    int status;
    std::string wantBody;  // a part of the body
  };
  // Without Content-Length a POST to /call or /grant with the token reads an empty body, which
  // fails decoding and gets the shape. /ping and /tools answer from the head whatever the method,
  // even lower-case or unknown ones.
  const testCase cases[] = {
      {"POST ping, no length", "POST", "/ping", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"PUT ping, no length", "PUT", "/ping", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"POST call, no length", "POST", "/call", right, 400, "POST {\"tool\", \"args\"}\n"},
      {"POST call, no length, no token", "POST", "/call", "", 403, "forbidden\n"},
      {"POST grant, no length", "POST", "/grant", right, 400, "POST {\"name\", \"seconds\"}\n"},
      {"PATCH tools, no length", "PATCH", "/tools", right, 200, "\"instructions\""},
      {"DELETE nowhere, no length", "DELETE", "/nope", right, 404, ""},
      {"TRACE ping", "TRACE", "/ping", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"CONNECT ping", "CONNECT", "/ping", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"PROPFIND ping", "PROPFIND", "/ping", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"lower-case get ping", "get", "/ping", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"PROPFIND call, no token", "PROPFIND", "/call", "", 403, "forbidden\n"},
      {"PROPFIND call", "PROPFIND", "/call", right, 400, "POST {\"tool\", \"args\"}\n"},
      {"TRACE grant, wrong token", "TRACE", "/grant", "Bearer x", 403, "forbidden\n"},
      {"BREW grant", "BREW", "/grant", right, 400, "POST {\"name\", \"seconds\"}\n"},
      {"MKCOL tools", "MKCOL", "/tools", right, 200, "\"instructions\""},
      {"MKCOL tools, no token", "MKCOL", "/tools", "", 403, "forbidden\n"},
      {"PROPFIND nowhere", "PROPFIND", "/nope", "", 404, ""},
  };
  for (const auto& c : cases) {
    rawConnection conn(port_);
    ASSERT_TRUE(conn.connected()) << c.name;
    // Only Host and, when given, Authorization: no length and no body.
    std::string head = c.method + " " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!c.auth.empty()) head += "Authorization: " + c.auth + "\r\n";
    ASSERT_TRUE(conn.send(head + "\r\n")) << c.name;
    // Reads through the end of the head, whose status line must come at once on the open
    // connection.
    const std::string got = conn.receive("\r\n\r\n", std::chrono::seconds(5));
    const std::string status = "HTTP/1.1 " + std::to_string(c.status) + " ";
    ASSERT_EQ(got.rfind(status, 0), 0u) << c.name << ": " << got;
    if (!c.wantBody.empty()) {
      EXPECT_NE(conn.receive(c.wantBody, std::chrono::seconds(5)).find(c.wantBody),
                std::string::npos)
          << c.name;
    }
  }
  std::lock_guard lock(mu_);
  // None of these heads reached the dispatcher.
  EXPECT_EQ(calls_, 0);
}

// The token comes first: a refused client is never asked for its body, and
// the body it sends anyway is not read.
TEST_F(serverTest, TheTokenIsCheckedBeforeAnyBodyIsRead) {
  const std::string right = std::string("Bearer ") + kToken;
  struct testCase {
    const char* name;
    std::string path, auth;
    std::string firstLine;
  };
  // 200000000 is far over kCallBodyLimit, yet with the right token the server still says 100
  // Continue. A wrong token gets 403 instead, and /ping its 200 without asking for a body.
  const testCase cases[] = {
      {"waiting for 100, wrong token", "/call", "Bearer wrong", "HTTP/1.1 403 "},
      {"waiting for 100, right token", "/call", right, "HTTP/1.1 100 "},
      // Answered from the head: no body is asked for.
      {"waiting for 100, open path", "/ping", "", "HTTP/1.1 200 "},
  };
  for (const auto& c : cases) {
    rawConnection conn(port_);
    std::string head = "POST " + c.path +
                       " HTTP/1.1\r\nHost: x\r\nContent-Length: 200000000\r\n"
                       "Expect: 100-continue\r\n";
    if (!c.auth.empty()) head += "Authorization: " + c.auth + "\r\n";
    ASSERT_TRUE(conn.send(head + "\r\n"));
    EXPECT_EQ(conn.receive("\r\n", std::chrono::seconds(5)).rfind(c.firstLine, 0), 0u) << c.name;
  }
  // A huge body sent without waiting: the refusal comes after the head, and
  // the connection ends without the rest being read.
  for (const std::string path : {"/call", "/nope"}) {
    rawConnection conn(port_);
    // 65536 body bytes follow the head at once. /nope's 404 does not ask for close itself, yet the
    // connection still ends because the body is left unread.
    ASSERT_TRUE(conn.send("POST " + path +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: 200000000\r\n"
                          "Authorization: Bearer wrong\r\n\r\n" +
                          std::string(65536, 'x')));
    const std::string got = conn.receive("\r\n", std::chrono::seconds(5));
    EXPECT_EQ(got.rfind(path == "/call" ? "HTTP/1.1 403 " : "HTTP/1.1 404 ", 0), 0u)
        << path << ": " << got;
    EXPECT_TRUE(conn.closedWithin(kWaitLimit)) << path;
  }
  std::lock_guard lock(mu_);
  EXPECT_EQ(calls_, 0);
}

// How a connection goes on after each answer: one that says
// "Connection: close" (once, with no Keep-Alive header) ends right after it,
// so that a request pipelined behind is never answered; others stay open
// for the next request.
TEST_F(serverTest, AnAnswerThatSaysCloseCloses) {
  const std::string right = std::string("Bearer ") + kToken;
  const std::string ping = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  struct testCase {
    const char* name;
    std::string request;
    std::string status;
    bool closes;
  };
  // The absolute-form target with a query still routes to /ping, and a chunked body is joined
  // before decoding. Token and method refusals, a client's close, HTTP/1.0, an unread body and
  // heads that fail to parse each end the connection.
  const testCase cases[] = {
      {"ping", ping, "200", false},
      {"absolute-form target", "GET http://127.0.0.1/ping?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", "200",
       false},
      {"call",
       "POST /call HTTP/1.1\r\nHost: x\r\nAuthorization: " + right +
           "\r\nContent-Length: 12\r\n\r\n{\"tool\":\"t\"}",
       "200", false},
      {"call in chunks",
       "POST /call HTTP/1.1\r\nHost: x\r\nAuthorization: " + right +
           "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"too\r\n7\r\nl\":\"t\"}\r\n0\r\n\r\n",
       "200", false},
      {"wrong token", "GET /tools HTTP/1.1\r\nHost: x\r\n\r\n", "403", true},
      {"wrong method", "GET /call HTTP/1.1\r\nHost: x\r\nAuthorization: " + right + "\r\n\r\n",
       "400", true},
      {"client asks to close", "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "200",
       true},
      {"HTTP/1.0", "GET /ping HTTP/1.0\r\n\r\n", "200", true},
      {"ping with a body left unread",
       "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "200", true},
      {"malformed request line", "GET /ping HTTP/1.1 extra\r\nHost: x\r\n\r\n", "400", true},
      {"not HTTP at all", "\x16\x03\x01\x02\x01\x01\xfc\x03\x03\r\n\r\n", "400", true},
  };
  for (const auto& c : cases) {
    rawConnection conn(port_);
    // A ping right behind each request shows whether the connection went on after the first
    // answer.
    ASSERT_TRUE(conn.send(c.request + ping)) << c.name;  // a second request right behind
    // Five seconds for an expected close, only half a second otherwise, so open connections cost
    // little per case.
    const bool closed = conn.closedWithin(c.closes ? std::chrono::milliseconds(5000)
                                                   : std::chrono::milliseconds(500));
    // A zero wait collects whatever arrived meanwhile without blocking further.
    const std::string got = conn.receive({}, std::chrono::milliseconds(0));  // what came meanwhile
    EXPECT_EQ(got.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.name << ": " << got;
    EXPECT_EQ(closed, c.closes) << c.name << ": " << got;
    size_t answers = 0, closes = 0;
    // Counts status lines: two when the pipelined ping was answered, one when the connection ended
    // first.
    for (size_t at = 0; (at = got.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++answers;
    for (size_t at = 0; (at = got.find("Connection: close", at)) != std::string::npos; ++at)
      ++closes;
    EXPECT_EQ(answers, c.closes ? 1u : 2u) << c.name << ": " << got;
    EXPECT_EQ(closes, c.closes ? 1u : 0u) << c.name << ": " << got;
    EXPECT_EQ(got.find("Keep-Alive"), std::string::npos) << c.name << ": " << got;
  }
}

// The routes over consent, as the resident app has them: the test plays the
// person on the fake desktop, and each client is a connection of its own.
class withdrawnTest : public ::testing::Test, public oversightFixture, public callHandler {
 protected:
  // Every call asks the oversight o_ for the "Notes" app. A refusal goes back as the error, and
  // only permitted calls are recorded by carry.
  Result<json::Value> desktop(const caller& who, const std::string& tool,
                              std::string_view /*args*/) override {
    const desktopApp notes = app("Notes");
    if (Error refused = o_.permit(who, tool, &notes, {})) return refused;
    carry(who.who + " " + tool);
    return json::Value::raw("{}");
  }
  Result<grantMade> requestRun(const caller& who, const std::string& name,
                               int64_t seconds) override {
    // who.gone is handed on so the consent wait can end when the client leaves; until is left 0,
    // as no test reads it.
    auto made = o_.consent().requestRun(who.who, who.grant, who.key, name, seconds, who.gone);
    if (!made.ok()) return made.error();
    carry(who.who + " run");
    return grantMade{made->id, 0};
  }

  void SetUp() override {
    auto port = http_.bindLoopback();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    http_.serveInBackground();
  }
  void TearDown() override { http_.shutdown(); }

  static std::string post(const std::string& path, const std::string& client,
                          const std::string& body) {
    // A complete raw request with its length. X-Pallix-Client names the client as its banner and
    // log entry show it.
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + kToken +
           "\r\nX-Pallix-Client: " + client + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  static std::string typing(const std::string& client) {
    return post("/call", client, R"({"tool":"desktop_type","args":{}})");
  }
  static bool served(rawConnection& c) {
    // Reads through "}\n", the end of a jsonAnswer body, and looks for a success.
    return c.receive("}\n").find("{\"ok\":true") != std::string::npos;
  }
  void waitingAre(int n) {
    // Polls the consent's count of waiting requests until it is `n`, within callWithin's bound.
    callWithin("the waiting requests to be counted", [&] {
      while (o_.consent().waitingCount() != n)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  void carry(const std::string& what) {
    std::lock_guard lock(carriedMu_);
    carried_.push_back(what);
  }
  std::vector<std::string> carried() {
    std::lock_guard lock(carriedMu_);
    return carried_;
  }

  // Declared before http_, so the routes are built first and destroyed last.
  server srv_{kToken, *this};
  listener http_{srv_};
  int port_ = 0;
  std::mutex carriedMu_;
  std::vector<std::string> carried_;  // what consent let through
};

// The banner of a client that closes its connection is taken down, a later
// Allow on it does nothing, and the log says it was withdrawn; the next
// client, still there, is asked and served as ever.
TEST_F(withdrawnTest, AClientLeavingWhileItsBannerIsUpHasItTakenDown) {
  // The log entry expected of Stayer's allowed call, once per case.
  const std::string stayer =
      R"({"answer":"allowed","by":"once","client":"Stayer","target":"Notes","tool":"desktop_type","what":"Type in Notes"})";
  struct testCase {
    const char* name;
    std::string request, word, logged;
  } cases[] = {
      {"a call", typing("Leaver"), "once",
       R"({"answer":"withdrawn","by":"client gone","client":"Leaver","target":"Notes","tool":"desktop_type","what":"Type in Notes"})"},
      {"a run request", post("/grant", "Leaver", R"({"name":"nightly","seconds":60})"), "allow",
       R"({"answer":"withdrawn","by":"client gone","client":"Leaver","target":"nightly","tool":"run","what":"Run automation “nightly”"})"},
  };
  std::vector<std::string> logged;
  // The ident of the latest banner answered, handed to waitBanner for the next case.
  int last = 0;
  for (const auto& c : cases) {
    auto leaving = std::make_unique<rawConnection>(port_);
    ASSERT_TRUE(leaving->send(c.request)) << c.name;
    const auto up = desk_.waitBanner(last);
    ASSERT_TRUE(up) << c.name;
    EXPECT_EQ(up->who, "Leaver") << c.name;
    // Closing the socket is how the client leaves while its banner is still up.
    leaving.reset();
    ASSERT_TRUE(desk_.waitHidden(up->ident)) << c.name;
    // Comes after the banner was hidden, and must neither serve Leaver nor disturb the next
    // banner.
    o_.consent().bannerAnswered(up->ident, c.word);  // the person's Allow, too late

    rawConnection staying(port_);
    ASSERT_TRUE(staying.send(typing("Stayer"))) << c.name;
    // The next banner must be Stayer's, and answering it must serve Stayer.
    const bannerRequest next = answer("once", up->ident);
    EXPECT_EQ(next.who, "Stayer") << c.name;
    EXPECT_TRUE(served(staying)) << c.name;
    last = next.ident;
    logged.insert(logged.end(), {c.logged, stayer});
  }
  // A run request writes its entry once it has let go of the turn: the
  // order of the lines is not fixed, and the last may come after the rest.
  callWithin("every entry to be written", [&] {
    while (entries().size() < logged.size())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto written = entries();
  std::sort(written.begin(), written.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(written, logged);
  // Leaver's request never got through in either case; only Stayer's two calls did.
  EXPECT_EQ(carried(), (std::vector<std::string>{"Stayer desktop_type", "Stayer desktop_type"}));
  EXPECT_EQ(desk_.overlaps(), 0);
}

// A client that leaves while it waits for its turn behind another banner
// leaves the line: its banner is never shown, and the one behind it is next.
TEST_F(withdrawnTest, AClientLeavingWhileItWaitsItsTurnIsNeverShown) {
  rawConnection first(port_);
  ASSERT_TRUE(first.send(typing("First")));
  const auto up = desk_.waitBanner();
  ASSERT_TRUE(up);
  auto leaving = std::make_unique<rawConnection>(port_);
  ASSERT_TRUE(leaving->send(typing("Leaver")));
  // Leaver waits behind First's banner.
  waitingAre(1);
  leaving.reset();
  // Its connection closing takes it out of the line before its turn.
  waitingAre(0);
  rawConnection last(port_);
  ASSERT_TRUE(last.send(typing("Last")));
  // Last now waits where Leaver did.
  waitingAre(1);

  o_.consent().bannerAnswered(up->ident, "once");
  EXPECT_TRUE(served(first));
  // The banner after First's belongs to Last, with no one left waiting behind it.
  const bannerRequest next = answer("once", up->ident);
  EXPECT_EQ(next.who, "Last");
  EXPECT_EQ(next.waiting, 0);
  EXPECT_TRUE(served(last));

  std::vector<std::string> shown;
  for (const auto& b : desk_.shown()) shown.push_back(b.who);
  // Leaver's banner was never put up.
  EXPECT_EQ(shown, (std::vector<std::string>{"First", "Last"}));
  EXPECT_EQ(carried(), (std::vector<std::string>{"First desktop_type", "Last desktop_type"}));
  // Written as it left, however soon after the others.
  auto logged = entries();
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(
      logged,
      (std::vector<std::string>{
          R"({"answer":"allowed","by":"once","client":"First","target":"Notes","tool":"desktop_type","what":"Type in Notes"})",
          R"({"answer":"allowed","by":"once","client":"Last","target":"Notes","tool":"desktop_type","what":"Type in Notes"})",
          R"({"answer":"withdrawn","by":"client gone","client":"Leaver","target":"Notes","tool":"desktop_type","what":"Type in Notes"})"}));
}

TEST(Failure, ReasonCodesByIdentityNotByText) {
  struct testCase {
    Error error;
    const char* reason;
  };
  // The first case has the denied text but not its identity, so it stays "error". The wrapped
  // cases find the identity through one or two layers.
  const testCase cases[] = {
      {Error("the person denied it"), "error"},  // same text, other identity
      {errDenied(), "denied"},
      {Error::wrap("a: b", Error::wrap("c", errDenied())), "denied"},
      {Error::wrap("late", errNotAnswered()), "not_answered"},
      {Error::wrap("both", Error::wrap("x", errNotAnswered())), "not_answered"},
  };
  for (const auto& c : cases) {
    json::Value v = failure(c.error);
    EXPECT_EQ(json::write(v), "{\"error\":\"" + c.error.message() +
                                  "\",\"ok\":false,\"reason\":\"" + c.reason + "\"}");
  }
}

}  // namespace
}  // namespace pallix
