/*
 * Tests bundleOf and answerOf directly, and client::send against a fake app. The fake app serves
 * "/ping" and "/call" on loopback and is announced in the state directory TempState provides. It
 * uses this process's pid so the liveness and identity checks pass, and quickClient's 1 ms pause
 * runs twenty rounds quickly.
 */
#include "service/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "service/listener.h"
#include "service/test_state.h"

namespace pallix {
namespace {

TEST(BundleOf, FindsTheAppFolderHoldingTheExecutable) {
  struct Case {
    const char* exe;
    const char* bundle;
  };
  // Covers a normal bundle, nested bundles where the outer one wins, no bundle, a marker at index
  // 0, and a ".app" without "Contents/MacOS".
  const Case cases[] = {
      {"/Applications/Ovrin Pallix.app/Contents/MacOS/ovrin-pallix", "/Applications/Ovrin Pallix.app"},
      {"/a/b.app/Contents/MacOS/c.app/Contents/MacOS/x", "/a/b.app"},
      {"/usr/local/bin/ovrin-pallix", "/Users/Shared/tolv/Ovrin Pallix.app"},
      {".app/Contents/MacOS/x", "/Users/Shared/tolv/Ovrin Pallix.app"},  // not after the first character
      {"/x/App.app/Contents/Resources/y", "/Users/Shared/tolv/Ovrin Pallix.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundleOf(c.exe), c.bundle) << c.exe;
}

TEST(AnswerOf, DecodesLeniently) {
  // Mixed-case keys, a result kept byte for byte with its space, and trailing text after the
  // value.
  auto a = answerOf(R"({"OK":true,"Result":{"b":1, "a":2}} trailing)");
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(a->ok);
  EXPECT_EQ(a->result, R"({"b":1, "a":2})");
  auto f = answerOf(R"({"ok":false,"error":"no","reason":"denied"})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->error, "no");
  EXPECT_EQ(f->reason, "denied");
  EXPECT_FALSE(answerOf("[]").ok());
}

// A stand-in resident app: answers "/ping" as `app` with process id `pid`,
// and records the last "/call" with its headers.
class fakeApp {
 public:
  // The ping answer carries `app` and `pid`, so a test can make the port answer as another program
  // or another process.
  fakeApp(std::string app, int64_t pid) : app_(std::move(app)), pid_(pid) {
    http_.Get("/ping", [this](const httplib::Request&, httplib::Response& res) {
      json::Value v = json::Value::map();
      v.set("app", app_).set("pid", pid_).set("version", "1.0.0");
      res.set_content(json::write(v), "application/json");
    });
    http_.Post("/call", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      last_ = req;
      ++calls_;
      // Any token but "tok" gets 403 with a plain-text body, which the client turns into its
      // status error.
      if (req.get_header_value("Authorization") != "Bearer tok")
        return res.set_content("forbidden\n", "text/plain"), void(res.status = 403);
      res.set_content(R"({"ok":true,"result":{"done":1}})", "application/json");
    });
    // Bound before announce is called, because announce writes port_ into the info file.
    port_ = *http_.bindLoopback();
    http_.serveInBackground();
  }
  ~fakeApp() { http_.shutdown(); }

  // Announces this app in "pallix.json".
  void announce(const std::string& token = "tok") {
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
  listener http_;
  std::string app_;
  int64_t pid_;
  int port_ = 0;
  std::mutex mu_;
  httplib::Request last_;
  int calls_ = 0;
};

// Caller key "call-1" and a 1 ms pause. `launch` may be empty.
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
  // Runs once without the grant variable's value and once with it, to check that the header
  // appears only when the value is not empty.
  for (const char* grant : {"", "run_9"}) {
    ScopedEnv env("OVRIN_PALLIX_GRANT", grant);
    answer a;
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
  // The launch callback starts and announces the app during the first absent round, so a later
  // round pings it and sends.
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
  // Nothing is ever announced: all twenty rounds find the app absent, and launch still runs only
  // once.
  Error err = quickClient([&] { ++launches; }).call("desktop_apps", "{}", a);
  EXPECT_EQ(err.message(), "Ovrin Pallix could not be reached or started (" + appBundle() +
                               "): Ovrin Pallix is not running");
  EXPECT_EQ(launches, 1);
}

TEST(Client, APortThatIsNotThisAppNeverGetsTheToken) {
  struct Case {
    const char* app;
    int64_t pidOffset;
  };
  // Wrong app name with the right pid, and the right name with pid + 1; both must count as absent,
  // not busy.
  const Case cases[] = {{"Something Else", 0}, {"Ovrin Pallix", 1}};
  for (const auto& c : cases) {
    TempState state;
    fakeApp other(c.app, ::getpid() + c.pidOffset);
    // "pallix.json" names this process; the port answers as another.
    other.announce();
    auto [read, unread] = readInfo();
    ASSERT_FALSE(unread);
    // The file names this live process while the port answers otherwise, so send must refuse the
    // port and never post to it.
    read.PID = ::getpid();
    ASSERT_FALSE(writePrivate("pallix.json", toJson(read)));
    answer a;
    Error err = quickClient(nullptr).call("desktop_apps", "{}", a);
    EXPECT_NE(err.message().find("Ovrin Pallix is not running"), std::string::npos) << c.app;
    EXPECT_EQ(other.calls(), 0) << c.app;
  }
}

TEST(Client, StatusesOf300AndMoreBecomeTheStatusAndBody) {
  TempState state;
  fakeApp app("Ovrin Pallix", ::getpid());
  app.announce("other-token");
  answer a;
  Error err = quickClient(nullptr).call("desktop_apps", "{}", a);
  // A wrong token yields the status, the library's reason phrase and the trimmed body.
  EXPECT_EQ(err.message(), "403 Forbidden: forbidden");
}

}  // namespace
}  // namespace pallix
