/*
 * Tests for how clients find, start and talk to the resident app: bundle paths from executable
 * paths, lenient answer decoding, and client::call against local servers. Each client test runs in
 * a TempState, writes "pallix.json" naming a loopback port, and calls through quickClient, whose 1
 * ms pause lets all twenty attempts pass quickly. Three servers can sit behind that port: an
 * httplib server that records "/call" requests, a byte server that answers each connection once
 * through a callback, and one that keeps connections open and logs which connection each request
 * came on. The launch hook only counts start-ups, so tests check both the final error sentence and
 * how often a start was tried.
 */
#include "service/ways_in/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/testing/bounded_wait.h"
#include "common/testing/test_state.h"
#include "service/ways_in/instance.h"
#include "service/ways_in/testing/test_http.h"

namespace pallix {
namespace {

// bundleOf searches for ".app/Contents/MacOS/" from index 1 and keeps everything up to 4
// characters past the match. For "/a/b.app/Contents/MacOS/c.app/..." the first match is at index
// 4, so substr(0, 8) gives "/a/b.app" and the inner bundle is ignored.
TEST(BundleOf, FindsTheAppFolderHoldingTheExecutable) {
  struct testCase {
    const char* exe;
    const char* bundle;
  };
  // A match at index 0 is skipped because the search starts at 1, and a "Resources" path has no
  // marker; both fall back to the fixed bundle.
  const testCase cases[] = {
      {"/Applications/Ovrin Pallix.app/Contents/MacOS/ovrin-pallix",
       "/Applications/Ovrin Pallix.app"},
      {"/a/b.app/Contents/MacOS/c.app/Contents/MacOS/x", "/a/b.app"},
      {"/usr/local/bin/ovrin-pallix", "/Users/Shared/tolv/Ovrin Pallix.app"},
      {".app/Contents/MacOS/x",
       "/Users/Shared/tolv/Ovrin Pallix.app"},  // not after the first character
      {"/x/App.app/Contents/Resources/y", "/Users/Shared/tolv/Ovrin Pallix.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundleOf(c.exe), c.bundle) << c.exe;
}

TEST(AnswerOf, DecodesLeniently) {
  // The capitalised keys still decode and the trailing text is ignored, because only the first
  // JSON value is parsed; result keeps its raw text, inner space included.
  auto a = answerOf(R"({"OK":true,"Result":{"b":1, "a":2}} trailing)");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->result, R"({"b":1, "a":2})");
  auto f = answerOf(R"({"ok":false,"error":"no","reason":"denied"})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->error, "no");
  EXPECT_EQ(f->reason, "denied");
  // A first value that is valid JSON but not an object is refused.
  EXPECT_FALSE(answerOf("[]").ok());
}

// A stand-in resident app: answers "/ping" as `app` with process id `pid`,
// and records the last "/call" with its headers.
class fakeApp {
 public:
  fakeApp(std::string app, int64_t pid) : app_(std::move(app)), pid_(pid) {
    // The ping answer carries the name and pid given to the constructor, so a test can make the
    // port answer as another program or another process.
    http_.Get("/ping", [this](const httplib::Request&, httplib::Response& res) {
      json::Value v = json::Value::map();
      v.set("app", app_).set("pid", pid_).set("version", "1.0.0");
      res.set_content(json::write(v), "application/json");
    });
    http_.Post("/call", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      last_ = req;
      ++calls_;
      // With a wrong bearer token the reply is 403 with a plain-text body; the comma expression
      // sets the content and then the status, inside a lambda returning void.
      if (req.get_header_value("Authorization") != "Bearer tok")
        return res.set_content("forbidden\n", "text/plain"), void(res.status = 403);
      res.set_content(R"({"ok":true,"result":{"done":1}})", "application/json");
    });
    // Binding to any free loopback port keeps tests from clashing; the chosen port reaches clients
    // only through announce().
    port_ = http_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { http_.listen_after_bind(); });
    // stop() acts only on a server that runs.
    callWithin("the fake app to listen", [this] {
      while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  }
  ~fakeApp() {
    http_.stop();
    joinWithin(serving_, "the fake app to stop");
  }

  // Announces this app in "pallix.json".
  void announce(const std::string& token = "tok") {
    // The fields are port, token, pid and version; writePrivate returns an error, which is empty
    // on success.
    Info info{port_, token, pid_, "1.0.0"};
    ASSERT_FALSE(writePrivate("pallix.json", toJson(info)));
  }
  int calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  httplib::Request last() {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  httplib::Server http_;
  std::thread serving_;
  std::string app_;
  int64_t pid_;
  int port_ = 0;
  std::mutex mu_;
  httplib::Request last_;
  int calls_ = 0;
};

// With a 1 ms pause the twenty attempts finish in milliseconds; a null launch is allowed because
// send checks it before calling.
client quickClient(std::function<void()> launch) {
  client c("A script", "call-1");
  c.launch = std::move(launch);
  c.pause = std::chrono::milliseconds(1);
  return c;
}

TEST(Client, SendsTokenCallerHeadersAndTheCallBody) {
  TempState state;
  fakeApp app("Ovrin Pallix", ::getpid());
  app.announce();
  // The empty grant checks that requestText leaves the header out when the variable is empty, and
  // get_header_value then yields "" for it.
  for (const char* grant : {"", "run_9"}) {
    ScopedEnv env("OVRIN_PALLIX_GRANT", grant);
    answer a;
    // Empty arguments are sent as {}, as the expected body below shows.
    ASSERT_FALSE(quickClient(nullptr).call("desktop_apps", "", a));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.result, R"({"done":1})");
    auto req = app.last();
    EXPECT_EQ(req.body, R"({"args":{},"tool":"desktop_apps"})");
    EXPECT_EQ(req.get_header_value("Authorization"), "Bearer tok");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(req.get_header_value("X-Pallix-Client"), "A script");
    EXPECT_EQ(req.get_header_value("X-Pallix-Caller"), "call-1");
    EXPECT_EQ(req.has_header("X-Pallix-Grant"), *grant != 0) << grant;
    EXPECT_EQ(req.get_header_value("X-Pallix-Grant"), grant);
  }
}

TEST(Client, StartsTheAppOnceAndRetriesUntilItAnswers) {
  TempState state;
  std::unique_ptr<fakeApp> app;
  int launches = 0;
  answer a;
  // The launch hook starts the server and writes "pallix.json" itself, so the attempt after the
  // launch reads it, pings, and sends; launch runs once.
  Error err = quickClient([&] {
                ++launches;
                app = std::make_unique<fakeApp>("Ovrin Pallix", ::getpid());
                app->announce();
              }).call("desktop_apps", "{}", a);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(a.ok);
}

TEST(Client, GivesUpAfterTwentyAttempts) {
  TempState state;
  int launches = 0;
  answer a;
  // Nothing ever answers: launch runs on the first absent attempt only, and the sentence comes
  // from the last of the twenty attempts.
  Error err = quickClient([&] { ++launches; }).call("desktop_apps", "{}", a);
  EXPECT_EQ(err.message(), "Ovrin Pallix could not be reached or started (" + appBundle() +
                               "): Ovrin Pallix is not running");
  EXPECT_EQ(launches, 1);
}

// An app holding the state folder's lock is there, whether it has not yet
// written "pallix.json" or does not answer its ping: the client says it is
// busy and starts no other.
TEST(Client, AnAppHoldingTheStateFolderIsBusyNotStartedAgain) {
  // The listener is closed at once, so connecting to this port is refused and the ping fails
  // quickly instead of waiting out its two seconds.
  const loopbackListener closed = listenOnLoopback();
  const int refused = closed.port;
  ::close(closed.fd);  // nothing listens there any more
  for (const bool announced : {false, true}) {
    TempState state;
    ASSERT_FALSE(makePrivateDirs(state.dir));
    // Unannounced, readInfo reports nothing read and send skips the ping; announced, the ping is
    // refused. Either way the app counts as absent before the lock is consulted.
    if (announced) {
      ASSERT_FALSE(writePrivate("pallix.json", toJson(Info{refused, "tok", ::getpid(), "1.0.0"})));
    }
    // Holding the instance lock in this process makes lockHolder report this pid, which the
    // expected sentence names.
    const instanceLock app(instanceLockPath());
    ASSERT_TRUE(app.held());
    int launches = 0;
    answer a;
    Error err = quickClient([&] { ++launches; }).call("desktop_apps", "{}", a);
    EXPECT_EQ(err.message(), "Ovrin Pallix could not be reached or started (" + appBundle() +
                                 "): Ovrin Pallix is running (pid " + std::to_string(::getpid()) +
                                 ") but too busy to answer")
        << announced;
    // send checks the lock holder before the launch branch, so no start is tried.
    EXPECT_EQ(launches, 0) << announced;
  }
}

TEST(Client, APortThatIsNotThisAppNeverGetsTheToken) {
  struct testCase {
    const char* app;
    int64_t pidOffset;
  };
  // One case has the wrong name, the other the right name with a different pid; answersAs rejects
  // both.
  const testCase cases[] = {{"Something Else", 0}, {"Ovrin Pallix", 1}};
  for (const auto& c : cases) {
    TempState state;
    fakeApp other(c.app, ::getpid() + c.pidOffset);
    // "pallix.json" names this process; the port answers as another.
    other.announce();
    auto [read, unread] = readInfo();
    ASSERT_FALSE(unread);
    // The recorded pid is set to this live process, so alive() holds and the port counts as busy;
    // no "/call" is ever sent with the token.
    read.PID = ::getpid();
    ASSERT_FALSE(writePrivate("pallix.json", toJson(read)));
    answer a;
    Error err = quickClient(nullptr).call("desktop_apps", "{}", a);
    // The recorded process lives, so the port is taken for a busy app.
    EXPECT_NE(err.message().find("Ovrin Pallix (pid " + std::to_string(::getpid()) + ") is busy"),
              std::string::npos)
        << c.app;
    EXPECT_EQ(other.calls(), 0) << c.app;
  }
}

TEST(Client, StatusesOf300AndMoreBecomeTheStatusAndBody) {
  TempState state;
  fakeApp app("Ovrin Pallix", ::getpid());
  app.announce("other-token");
  answer a;
  Error err = quickClient(nullptr).call("desktop_apps", "{}", a);
  EXPECT_EQ(err.message(), "403 Forbidden: forbidden");
}

// A TCP server of bytes: for each connection, reads the request and hands
// its first line to `answer`, which writes what it likes and returns.
class byteServer {
 public:
  using answerFn = std::function<void(int fd, const std::string& requestLine)>;
  // Reads the head a byte at a time up to the blank line, then drains Content-Length body bytes,
  // so the request is fully read before the callback answers.
  explicit byteServer(answerFn answer) : answer_(std::move(answer)) {
    const loopbackListener l = listenOnLoopback();
    fd_ = l.fd;
    port_ = l.port;
    accepting_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(c, &ch, 1, 0) == 1) head += ch;
        // The body too, so that closing never resets a request still being sent.
        const auto length = head.find("Content-Length: ");
        // 16 is the length of "Content-Length: "; atol reads the digits after it, and a missing
        // header means no body.
        for (long n = length == std::string::npos ? 0 : std::atol(head.c_str() + length + 16);
             n > 0 && ::recv(c, &ch, 1, 0) == 1; --n) {
        }
        // The callback gets only the request line; the connection closes after it returns, so each
        // connection serves one request.
        answer_(c, head.substr(0, head.find("\r\n")));
        ::close(c);
      }
    });
  }
  // shutdown makes the accept4 blocked in the thread fail, ending its loop so the join can finish.
  ~byteServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    joinWithin(accepting_, "the server's accepting thread to end");
  }
  int port() const { return port_; }

 private:
  answerFn answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accepting_;
};

// The "(void)!" silences the unused-result warning; a short write is not retried.
void writeText(int fd, const std::string& text) { (void)!::write(fd, text.data(), text.size()); }

std::string pingAnswer() {
  // The pid is this process's, so answersAs accepts it when Info is built with getpid().
  const std::string body = R"({"app":"Ovrin Pallix","pid":)" + std::to_string(::getpid()) + "}";
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Reachable, KeepsItsTwoSecondsWhateverThePeerDoes) {
  struct testCase {
    const char* name;
    byteServer::answerFn answer;
    bool want;
  };
  // Without a length the body runs until the close and is still accepted. At one byte per 100 ms,
  // an answer of more than twenty bytes cannot arrive within the two seconds, so it fails.
  const testCase cases[] = {
      {"answers at once", [](int fd, const std::string&) { writeText(fd, pingAnswer()); }, true},
      {"answers without a length, then closes",
       [](int fd, const std::string&) {
         writeText(fd, "HTTP/1.1 200 OK\r\n\r\n{\"app\":\"Ovrin Pallix\",\"pid\":" +
                           std::to_string(::getpid()) + "}");
       },
       true},
      {"one byte every 100 ms",
       [](int fd, const std::string&) {
         for (char c : pingAnswer()) {
           // MSG_NOSIGNAL keeps a send after the client has closed from raising SIGPIPE; the
           // failed send ends the loop instead.
           if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
       },
       false},
      {"never answers",
       [](int fd, const std::string&) {
         char c;
         (void)::recv(fd, &c, 1, 0);  // until the client gives up
       },
       false},
      {"not HTTP", [](int fd, const std::string&) { writeText(fd, "SSH-2.0-x\r\n\r\n"); }, false},
      {"another status",
       [](int fd, const std::string&) {
         // Any status other than 200 is not an answer from this program, even with an empty body.
         writeText(fd, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
       },
       false},
  };
  for (const auto& c : cases) {
    byteServer peer(c.answer);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(reachable(Info{peer.port(), "tok", ::getpid(), "1.0.0"}), c.want) << c.name;
    // 2500 ms leaves a margin over the 2 s ping budget for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << c.name;
  }
}

// The process id of a child that has ended and been reaped: no process.
int64_t endedPid() {
  // The child exits at once and is reaped, so kill(pid, 0) fails with ESRCH and alive() is false,
  // as long as the pid is not reused.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// An app that answers, whatever it answers, is not absent while its process
// lives: no second one is started behind it and the token is not sent.
TEST(Client, AnAppThatAnswersBusyIsNotStartedAgain) {
  // A 503 is still a reply, so pingOn goes on to ask whether the recorded process is alive.
  const auto busy = [](int fd, const std::string&) {
    writeText(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nbusy\n");
  };
  struct testCase {
    const char* name;
    int64_t pid;
    int launches;
    std::string last;
  };
  const testCase cases[] = {
      {"recorded process alive", ::getpid(), 0,
       "Ovrin Pallix (pid " + std::to_string(::getpid()) +
           ") is busy and did not answer as itself"},
      {"recorded process gone", endedPid(), 1, "Ovrin Pallix is not running"},
  };
  for (const auto& c : cases) {
    TempState state;
    byteServer app(busy);
    const Info info{app.port(), "tok", c.pid, "1.0.0"};
    ASSERT_FALSE(writePrivate("pallix.json", toJson(info)));
    // A live pid makes the same reply busy, which is retried without a launch; a gone pid makes it
    // absent, so one launch is tried and the sentence says not running.
    EXPECT_EQ(appAt(info), c.launches ? presence::absent : presence::busy) << c.name;
    int launches = 0;
    answer a;
    Error err = quickClient([&] { ++launches; }).call("desktop_apps", "{}", a);
    EXPECT_EQ(err.message(),
              "Ovrin Pallix could not be reached or started (" + appBundle() + "): " + c.last)
        << c.name;
    EXPECT_EQ(launches, c.launches) << c.name;
  }
}

TEST(Client, AConnectionThatClosesAfterTheRequestWentOutIsASentence) {
  TempState state;
  // The ping succeeds, then the POST connection closes unanswered; the request is never sent
  // again, so the read failure becomes the error at once.
  byteServer app([](int fd, const std::string& line) {
    if (line.rfind("GET /ping ", 0) == 0) writeText(fd, pingAnswer());
    // Anything else: closed unanswered.
  });
  ASSERT_FALSE(writePrivate("pallix.json", toJson(Info{app.port(), "tok", ::getpid(), "1.0.0"})));
  answer a;
  Error err = quickClient(nullptr).call("desktop_apps", "{}", a);
  EXPECT_EQ(err.message(), "the connection to Ovrin Pallix closed before it answered");
}

// An app of bytes that keeps its connections: answers "/ping" as this
// process and "/call" with success, request after request, and records each
// request line with the number of the connection it came on. With
// `dropAfterCall`, it ends a connection right after a call's answer without
// saying so, as an app whose idle time-out ran out would.
class keptServer {
 public:
  explicit keptServer(bool dropAfterCall) : drop_(dropAfterCall) {
    const loopbackListener l = listenOnLoopback();
    fd_ = l.fd;
    port_ = l.port;
    accepting_ = std::thread([this] {
      // Connections are numbered from 1 in accept order, and each logged request carries its
      // number.
      for (int n = 1;; ++n) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        serve(c, n);
        ::close(c);
      }
    });
  }
  ~keptServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    joinWithin(accepting_, "the server's accepting thread to end");
  }
  int port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void serve(int c, int connection) {
    std::string buf;
    char chunk[4096];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      const auto length = buf.find("Content-Length: ");
      // A Content-Length is used only when it lies inside the head; a body without one counts as
      // empty.
      size_t body = length < end ? std::strtoul(buf.c_str() + length + 16, nullptr, 10) : 0;
      while (buf.size() < end + 4 + body) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      const std::string line = buf.substr(0, buf.find("\r\n"));
      // Only the consumed request is erased, so bytes of a following request on the same
      // connection stay buffered.
      buf.erase(0, end + 4 + body);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(std::to_string(connection) + " " + line.substr(0, line.find(" HTTP/")));
      }
      const bool ping = line.rfind("GET /ping ", 0) == 0;
      const std::string answer =
          ping ? std::string(R"({"app":"Ovrin Pallix","pid":)") + std::to_string(::getpid()) + "}"
               : std::string(R"({"ok":true,"result":{"done":1}})");
      writeText(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                       "\r\n\r\n" + answer);
      // With dropping on, the server closes after a call's answer without a Connection: close
      // header, so the client's kept link still looks valid until the next ping on it fails.
      if (!ping && drop_) return;
    }
  }

  const bool drop_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accepting_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

// A client keeps its connection between requests and pings on it before
// each one; when the app has closed it meanwhile, the ping is asked once
// more on a fresh connection, and the app is not taken for absent.
TEST(Client, KeepsItsConnectionAndPingsOnItBeforeEachRequest) {
  struct testCase {
    bool drop;
    std::vector<std::string> seen;
  };
  // Without drops all six requests share connection 1. With drops the ping on the dead kept link
  // fails without reaching the server, pingBefore pings again on a fresh link, and each call opens
  // a new connection.
  const testCase cases[] = {
      {false,
       {"1 GET /ping", "1 POST /call", "1 GET /ping", "1 POST /call", "1 GET /ping",
        "1 POST /call"}},
      {true,
       {"1 GET /ping", "1 POST /call", "2 GET /ping", "2 POST /call", "3 GET /ping",
        "3 POST /call"}},
  };
  for (const auto& c : cases) {
    TempState state;
    keptServer app(c.drop);
    ASSERT_FALSE(writePrivate("pallix.json", toJson(Info{app.port(), "tok", ::getpid(), "1.0.0"})));
    int launches = 0;
    client mcp = quickClient([&] { ++launches; });
    for (int i = 0; i < 3; ++i) {
      answer a;
      Error err = mcp.call("desktop_apps", "{}", a);
      ASSERT_FALSE(err) << err.message();
      EXPECT_TRUE(a.ok);
    }
    EXPECT_EQ(app.seen(), c.seen) << c.drop;
    // No launch shows that a failed ping on a stale link never made the app count as absent.
    EXPECT_EQ(launches, 0);
  }
}

TEST(ErrorText, EveryKindIsASentence) {
  struct testCase {
    linkFailure failure;
    const char* text;
  } cases[] = {
      {linkFailure::read, "the connection to Ovrin Pallix closed before it answered"},
      {linkFailure::write,
       "the connection to Ovrin Pallix closed while the request was being sent"},
      {linkFailure::none, "the request to Ovrin Pallix succeeded"},
  };
  // Each of the three values, none included, maps to its own fixed sentence rather than the
  // unknown-reason fallback.
  for (const auto& c : cases) EXPECT_EQ(errorText(c.failure), c.text);
}

}  // namespace
}  // namespace pallix
