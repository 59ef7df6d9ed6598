// The resident app as a real process: its start-up, single-instance rule and
// HTTP interface, and how it stands up to bad input under load.
#include "tests/resident.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <random>

#include "common/testing/bounded_wait.h"
#include "common/testing/test_state.h"
#include "service/ways_in/testing/test_http.h"

namespace pallix::e2e {
namespace {

// A state directory and a scene with one app, whose person allows every
// banner as soon as a press counts.
struct desk {
  TempState state;
  std::string scene = state.root.path() + "/scene.json";
  ScopedEnv sceneEnv{"OVRIN_PALLIX_SCENE", scene.c_str()};
  desk() {
    std::ofstream(scene) << R"({"apps": [{"name": "Jotter", "bundle": "org.pallix.test.jotter",)"
                            R"( "pid": 4101}], "active": 4101,)"
                            R"( "person": {"banner": "allow", "after": 0.7}})";
  }
};

std::string bearer(const Info& info) { return "Bearer " + info.Token; }

int modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(Resident, FirstRunMakesThePrivateStateDirectoryAndItsLog) {
  desk d;
  process app({"app"});
  Info info = servingInfo(app.pid());
  ASSERT_NE(info.Port, 0);
  EXPECT_EQ(modeOf(d.state.dir), 0700);
  EXPECT_EQ(modeOf(statePath("pallix.log")), 0600);
  EXPECT_EQ(modeOf(statePath("pallix.json")), 0600);
  EXPECT_EQ(info.Token.size(), 48u);
  std::string log = readText(statePath("pallix.log"));
  EXPECT_NE(log.find("Ovrin Pallix 1.0.0 serving on 127.0.0.1:" + std::to_string(info.Port)),
            std::string::npos)
      << log;
}

// A second app ended at once (status 0), left "pallix.json" as the first
// wrote it (`before`) and logged that the first is running.
void expectEndedNamingTheFirst(int status, process& first, const std::string& before) {
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readText(statePath("pallix.json")), before);
  EXPECT_NE(readText(statePath("pallix.log"))
                .find("Ovrin Pallix is already running (pid " + std::to_string(first.pid()) + ")"),
            std::string::npos);
}

TEST(Resident, ASecondAppEndsAndLeavesTheFileAlone) {
  desk d;
  process first({"app"});
  ASSERT_NE(servingInfo(first.pid()).Port, 0);
  std::string before = readText(statePath("pallix.json"));
  process second({});  // no argument: the resident app too
  expectEndedNamingTheFirst(second.exitWithin(kWaitLimit), first, before);
}

// The first app keeps the state folder for its whole life, however it
// answers: one that answers nothing at all (stopped) still makes a second
// app end, naming it, and "pallix.json" stays its own.
TEST(Resident, ASecondAppEndsWhileTheFirstAnswersNothing) {
  desk d;
  process first({"app"});
  ASSERT_NE(servingInfo(first.pid()).Port, 0);
  const std::string before = readText(statePath("pallix.json"));
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  process second({"app"});
  const int status = second.exitWithin(std::chrono::seconds(20));
  ::kill(first.pid(), SIGCONT);
  expectEndedNamingTheFirst(status, first, before);
}

TEST(Resident, AppsStartedTogetherServeOnce) {
  desk d;
  std::vector<std::unique_ptr<process>> apps;
  for (int i = 0; i < 4; ++i)
    apps.push_back(std::make_unique<process>(std::vector<std::string>{"app"}));
  // All but one end by themselves; the one left is the one "pallix.json" names.
  int ended = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended < 3 && std::chrono::steady_clock::now() < end) {
    ended = 0;
    for (auto& a : apps) ended += a->exitWithin(std::chrono::milliseconds(0)) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ended, 3);
  pid_t serving = 0;
  for (auto& a : apps)
    if (a->exitWithin(std::chrono::milliseconds(0)) == -1) serving = a->pid();
  ASSERT_NE(serving, 0);
  EXPECT_NE(servingInfo(serving).Port, 0);
}

TEST(Resident, HttpEdgeCases) {
  desk d;
  process app({"app"});
  Info info = servingInfo(app.pid());
  ASSERT_NE(info.Port, 0);
  const std::string right = bearer(info);
  struct Case {
    const char* name;
    std::string method, path, body, auth;
    int status;
    std::string part;
  };
  const Case cases[] = {
      {"ping without token", "GET", "/ping", "", "", 200, "\"pid\":" + std::to_string(app.pid())},
      {"ping by POST", "POST", "/ping", "", "", 200, "\"app\":\"Ovrin Pallix\""},
      {"lower-case scheme", "GET", "/tools", "", "bearer " + info.Token, 403, "forbidden\n"},
      {"GET /call", "GET", "/call", "", right, 400, "POST {\"tool\", \"args\"}\n"},
      {"GET /call, wrong token", "GET", "/call", "", "Bearer x", 403, "forbidden\n"},
      {"seconds 1.5", "POST", "/grant", R"({"name":"n","seconds":1.5})", right, 400,
       "POST {\"name\", \"seconds\"}\n"},
      {"empty call", "POST", "/call", "{}", right, 200,
       R"({"error":"no such tool: ","ok":false,"reason":"error"})"},
      {"bad arguments", "POST", "/call", R"({"tool":"desktop_tree","args":{"depth":"5"}})", right,
       200, "the arguments for desktop_tree are not what it takes"},
      {"unknown path", "GET", "/x", "", right, 404, ""},
  };
  for (const auto& c : cases) {
    auto res = request(info, c.method, c.path, c.body, c.auth);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_NE(res->body.find(c.part), std::string::npos) << c.name << ": " << res->body;
  }
}

TEST(Resident, CommandLineClients) {
  desk d;
  process app({"app"});
  ASSERT_NE(servingInfo(app.pid()).Port, 0);
  const std::string& scratch = d.state.root.path();

  auto apps = runProgram({"call", "desktop_apps"}, scratch);
  EXPECT_EQ(apps.status, 0) << apps.err;
  // Each app is an ordered object: "name" first, members in the order received.
  EXPECT_EQ(
      apps.out.rfind("{\n  \"accessibility\": true,\n  \"apps\": [\n    {\n      \"name\": ", 0),
      0u)
      << apps.out;

  auto grant = runProgram({"grant", "nightly export", "90"}, scratch);
  EXPECT_EQ(grant.status, 0) << grant.err;
  auto made = json::parse(grant.out);
  ASSERT_TRUE(made.ok()) << grant.out;
  EXPECT_EQ(made->findExact("name")->asString(), "nightly export");
  EXPECT_EQ(made->findExact("grant")->asString().rfind("run_", 0), 0u);
  auto until = made->findExact("until")->asInt();
  ASSERT_TRUE(until);
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  EXPECT_NEAR(static_cast<double>(*until - now), 90.0, 5.0);

  auto tools = runProgram({"tools"}, scratch);
  EXPECT_EQ(tools.status, 0);
  auto listing = json::parse(tools.out);
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->findExact("tools")->size(), 21u);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case failures[] = {
      {{"call", "desktop_foo"}, 1, "no such tool: desktop_foo (error)\n"},
      {{"call", "desktop_apps", ""}, 2, "the arguments are not JSON\n"},
      {{"call", "a", "{}", "c"}, 2, "usage: ovrin-pallix call <tool> '<json args>'\n"},
      {{"grant"}, 2, "usage: ovrin-pallix grant <automation name> [seconds]\n"},
      {{"grant", "  "}, 1, "name the automation (error)\n"},
  };
  for (const auto& f : failures) {
    auto run = runProgram(f.args, scratch);
    EXPECT_EQ(run.status, f.status) << f.args[0] << " " << run.err;
    EXPECT_EQ(run.err, f.err);
    EXPECT_EQ(run.out, "");
  }

  // A refusal by consent: the sentence, a blank and the reason code.
  ScopedEnv noSuchGrant("OVRIN_PALLIX_GRANT", "run_nothing");
  auto refused = runProgram({"call", "desktop_apps"}, scratch);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err.rfind("the person denied it", 0), 0u) << refused.err;
  EXPECT_EQ(refused.err.substr(refused.err.size() - 10), " (denied)\n") << refused.err;
}

// Raw bytes on a fresh connection, which is then left open for `hold`; with
// `untilAnswered`, the connection is then ended and its answer read to the
// end (at most 5 s), so that the sender has one connection in flight at a
// time.
void rawSend(int port, const std::string& bytes, std::chrono::milliseconds hold,
             bool untilAnswered = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(hold);
    if (untilAnswered) {
      ::shutdown(fd, SHUT_WR);
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char answer[4096];
      while (::recv(fd, answer, sizeof answer, 0) > 0) {
      }
    }
  }
  ::close(fd);
}

TEST(Resident, KeepsServingUnderBadInputAndLosesNoLogLine) {
  desk d;
  process app({"app"});
  Info info = servingInfo(app.pid());
  ASSERT_NE(info.Port, 0);
  auto granted =
      request(info, "POST", "/grant", R"({"name":"load test","seconds":600})", bearer(info));
  ASSERT_TRUE(granted);
  auto grant = json::parse(granted->body);
  ASSERT_TRUE(grant.ok()) << granted->body;
  ASSERT_TRUE(grant->findExact("result")) << granted->body;
  std::string id = grant->findExact("result")->findExact("grant")->asString();

  std::atomic<bool> done{false};
  std::vector<std::thread> bad;
  // A connection that sends half a request and stalls for the whole run.
  bad.emplace_back([&] {
    rawSend(info.Port, "POST /call HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"to",
            std::chrono::milliseconds(1500));
  });
  bad.emplace_back([&] {  // wrong tokens
    while (!done) request(info, "POST", "/call", R"({"tool":"desktop_apps"})", "Bearer wrong");
  });
  // Random bytes, one connection after another: a flood of connections
  // beyond the server's bound would be refused by design.
  bad.emplace_back([&] {
    std::mt19937 rng(7);
    while (!done) {
      std::string junk(1 + rng() % 4096, '\0');
      for (auto& c : junk) c = static_cast<char>(rng());
      rawSend(info.Port, junk, std::chrono::milliseconds(0), true);
    }
  });
  bad.emplace_back([&] {  // a 100 MB body with the right token: drained, cut, refused
    auto res = request(info, "POST", "/call", std::string(100u << 20, 'x'), bearer(info));
    EXPECT_TRUE(res && res->status == 400);
  });

  constexpr int kCallers = 16, kCalls = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&] {
      for (int n = 0; n < kCalls; ++n) {
        auto res = request(info, "POST", "/call", R"({"tool":"desktop_apps"})", bearer(info),
                           {{"X-Pallix-Grant", id}, {"X-Pallix-Client", "e2e"}});
        if (res && res->status == 200 && res->body.rfind("{\"ok\":true", 0) == 0) ++good;
      }
    });
  joinWithin(callers, "the callers' calls");
  done = true;
  joinWithin(bad, "the bad clients to stop");

  EXPECT_EQ(good, kCallers * kCalls);
  std::string log = readText(statePath("pallix-log.jsonl"));
  int lines = 0;
  for (size_t at = 0; (at = log.find("\"tool\":\"desktop_apps\"", at)) != std::string::npos; ++at)
    ++lines;
  EXPECT_EQ(lines, kCallers * kCalls);
  auto ping = request(info, "GET", "/ping", "", "");
  EXPECT_TRUE(ping && ping->status == 200);
}

// A loopback port that answers every request 503, as an app too busy to
// answer as itself would.
class busyPort {
 public:
  busyPort() {
    const loopbackListener l = listenOnLoopback();
    fd_ = l.fd;
    port_ = l.port;
    answering_ = std::thread([this] {
      for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ::close(c)) {
        timeval limit{2, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char chunk[1024];
        for (ssize_t n; head.find("\r\n\r\n") == std::string::npos &&
                        (n = ::recv(c, chunk, sizeof chunk, 0)) > 0;)
          head.append(chunk, static_cast<size_t>(n));
        const std::string busy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\nConnection: "
            "close\r\n\r\nbusy\n";
        (void)!::send(c, busy.data(), busy.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~busyPort() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    joinWithin(answering_, "the busy port to close");
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread answering_;
};

// Busy is not absent: an app that answers at all, its process alive, is
// there, and a second one ends instead of taking its place.
TEST(Resident, AnAppFindingTheRecordedOneBusyEndsItself) {
  desk d;
  busyPort busy;
  ASSERT_FALSE(makePrivateDirs(d.state.dir));
  ASSERT_FALSE(writePrivate("pallix.json", toJson(Info{busy.port(), "tok", ::getpid(), "1.0.0"})));
  const std::string before = readText(statePath("pallix.json"));
  process second({"app"});
  EXPECT_EQ(second.exitWithin(kWaitLimit), 0);
  EXPECT_EQ(readText(statePath("pallix.json")), before);
  EXPECT_NE(readText(statePath("pallix.log"))
                .find("Ovrin Pallix is already running (pid " + std::to_string(::getpid()) + ")"),
            std::string::npos);
}

// Opens a connection to the app at `port` and sends `bytes` on it (none for
// an idle one); -1 on failure.
int neighbourConnection(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopbackAddress(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// A neighbour that opens thousands of connections, idle or with half a
// request sent (no token needed), holds nothing the app's own clients need:
// "/ping" and an authorised call are answered, the command line does not
// take the app for absent, and a second app started meanwhile finds the
// first one there and ends, leaving "pallix.json" alone.
TEST(Resident, ThousandsOfIdleAndHalfSentConnectionsDoNotStarveTheApp) {
  desk d;
  process app({"app"});
  Info info = servingInfo(app.pid());
  ASSERT_NE(info.Port, 0);
  const std::string before = readText(statePath("pallix.json"));

  // Room in this process for the neighbour's connections.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const int many = static_cast<int>(std::min<rlim_t>(3000, limit.rlim_cur - 200));
  ASSERT_GE(many, 1000) << "too few file descriptors for the neighbour";
  std::vector<int> neighbour;
  for (int i = 0; i < many; ++i) {
    const int fd = neighbourConnection(
        static_cast<int>(info.Port), i % 2 ? "POST /call HTTP/1.1\r\nHost: x\r\nContent-Len" : "");
    ASSERT_GE(fd, 0) << "connection " << i;
    neighbour.push_back(fd);
  }
  // The app has taken every one of them.
  auto openInApp = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(app.pid()) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (openInApp() < neighbour.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(openInApp(), neighbour.size());

  auto ping = request(info, "GET", "/ping", "", "");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  auto call = request(info, "POST", "/call", R"({"tool":"desktop_apps","args":{}})", bearer(info));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  EXPECT_EQ(call->body.rfind("{\"ok\":", 0), 0u) << call->body;
  auto run = runProgram({"call", "desktop_apps"}, d.state.root.path());
  EXPECT_NE(run.status, -1);
  EXPECT_EQ(run.out.find("could not be reached"), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("could not be reached"), std::string::npos) << run.err;

  process second({"app"});
  EXPECT_EQ(second.exitWithin(kWaitLimit), 0);
  EXPECT_NE(readText(statePath("pallix.log"))
                .find("Ovrin Pallix is already running (pid " + std::to_string(app.pid()) + ")"),
            std::string::npos);
  // The same app still serves: no second one took its place.
  EXPECT_EQ(readText(statePath("pallix.json")), before);
  EXPECT_EQ(app.exitWithin(std::chrono::milliseconds(0)), -1);
  for (int fd : neighbour) ::close(fd);
}

// A neighbour holding more connections than the app has descriptors, that
// closes its oldest and opens a new one as fast as it can (so connections end
// while the app sheds the oldest to make room), cannot bring the app down:
// afterwards "/ping" and an authorised call are answered.
TEST(Resident, ConnectionsReopenedAtTheDescriptorLimitLeaveTheAppServing) {
  desk d;
  process app({"app"});
  Info info = servingInfo(app.pid());
  ASSERT_NE(info.Port, 0);
  // A limit the neighbour reaches at once.
  constexpr rlim_t kAppFiles = 256;
  const rlimit low{kAppFiles, kAppFiles};
  ASSERT_EQ(::prlimit(app.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  // A quarter more than the app can take: the oldest the neighbour closes
  // are the app's oldest, those it sheds.
  constexpr int kNeighbours = 2;
  constexpr std::size_t kEach = kAppFiles * 5 / 4 / kNeighbours;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::atomic<int> opened{0};
  std::vector<std::thread> neighbours;
  for (int n = 0; n < kNeighbours; ++n)
    neighbours.emplace_back([&] {
      std::deque<int> held;
      while (std::chrono::steady_clock::now() < until) {
        if (held.size() >= kEach) {
          ::close(held.front());
          held.pop_front();
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr = loopbackAddress(static_cast<int>(info.Port));
        if (fd >= 0 && (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
                        errno == EINPROGRESS)) {
          held.push_back(fd);
          ++opened;
        } else if (fd >= 0) {
          ::close(fd);
        }
      }
      for (int fd : held) ::close(fd);
    });
  for (auto& t : neighbours) t.join();
  ASSERT_GT(opened.load(), static_cast<int>(2 * kAppFiles));

  ASSERT_EQ(app.exitWithin(std::chrono::milliseconds(0)), -1) << "the app ended";
  auto ping = request(info, "GET", "/ping", "", "");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  auto call = request(info, "POST", "/call", R"({"tool":"desktop_apps","args":{}})", bearer(info));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->body.rfind("{\"ok\":true", 0), 0u) << call->body;
}

// The MCP server whose reader has gone: its answers cannot be written, which
// it ignores, and it still ends with status 0 when its input ends.
TEST(McpProcess, AnOutputThatIsGoneIsIgnored) {
  TempState state;
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);  // nobody reads the answers
  const pid_t pid =
      streams().dup(in[0], 0).dup(out[1], 1).open(2, "/dev/null", O_WRONLY).start({"mcp"});
  ASSERT_GT(pid, 0);
  ::close(in[0]);
  ::close(out[1]);
  std::string lines =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
  EXPECT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(in[1]);
  const std::optional<int> ended = reapWithin(pid);
  ASSERT_TRUE(ended) << "the program did not end when its input did";
  const int status = *ended;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace pallix::e2e
