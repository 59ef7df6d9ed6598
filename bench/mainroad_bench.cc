// Whole-process measurements of the main road, in one run:
//  (a) the round trip of one MCP tools/call through `ovrin-pallix mcp` and
//      the resident app, for desktop_apps allowed by a standing grant (no
//      banner): median and p99 over 1,000 calls, against a bare "/ping" round
//      trip. The grant is given as a person gives it: the first call's banner
//      is answered "for 10 minutes" through the simulated desktop's controls;
//  (b) the throughput of "/call" from 64 concurrent clients, with the share
//      of failed requests;
//  (c) what a tool call waiting on the person costs: many calls from a second
//      MCP server wait on a banner nobody answers, and the growth of resident
//      memory (VmRSS) per waiting call is taken of that MCP server and of the
//      resident app; and how soon a desktop_ax call sent behind them is
//      answered.
// Prints figures; asserts nothing about speed. Every wait is bounded: a run
// that cannot go on says why and ends with status 1.
// A short run (PALLIX_BENCH_SHORT, see bench_run.h) takes a few rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_run.h"
#include "common/json.h"
#include "common/testing/test_state.h"
#include "platform/control_channel.h"
#include "tests/resident.h"

using namespace pallix;
using namespace pallix::e2e;
using clock_type = std::chrono::steady_clock;
using pallix::bench::rounds;

namespace {

// The longest any one answer may take: the MCP server's, or a control
// request's, or the banner's appearing.
constexpr auto kPatience = std::chrono::seconds(10);

double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct figures {
  double median, p99;
};

figures summary(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// `ovrin-pallix mcp` on two pipes.
class mcpProcess {
 public:
  mcpProcess() {
    if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) std::abort();
    pid_ = streams().dup(in_[0], 0).dup(out_[1], 1).open(2, "/dev/null", O_WRONLY).start({"mcp"});
    ::close(in_[0]);
    ::close(out_[1]);
  }
  // The server ends when its input does; one that does not is killed.
  ~mcpProcess() {
    ::close(in_[1]);
    auto end = clock_type::now() + kPatience;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (clock_type::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(out_[0]);
  }

  pid_t pid() const { return pid_; }

  // Sends one line and reads one answer line.
  std::string ask(const std::string& line) { return send(line) ? answer() : ""; }

  bool send(const std::string& line) {
    std::string text = line + "\n";
    return ::write(in_[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The next answer line; empty when none came within kPatience.
  std::string answer() {
    auto end = clock_type::now() + kPatience;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
      pollfd ready{out_[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[65536];
      ssize_t n = ::read(out_[0], chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int in_[2], out_[2];
  pid_t pid_ = -1;
  std::string buf_;
};

// The simulated desktop's answer to one control request, or null.
json::Value control(const std::string& request) {
  auto reply = platform::askControl(platform::controlSocketPath(), request);
  auto value = json::parse(reply.ok() ? *reply : "");
  return value.ok() ? std::move(value).value() : json::Value();
}

bool bannerShown() {
  json::Value state = control(R"({"do":"state"})");
  const json::Value* windows = state.isObject() ? state.findExact("windows") : nullptr;
  if (!windows || !windows->isArray()) return false;
  for (const auto& w : windows->items()) {
    const json::Value* kind = w.findExact("kind");
    const json::Value* visible = w.findExact("visible");
    if (kind && kind->isString() && kind->asString() == "banner" && visible && visible->asBool())
      return true;
  }
  return false;
}

// Acts as the person on the banner about to show: once it has been up longer
// than the half second in which it takes no press, opens its duration menu,
// chooses "For 10 minutes" and presses Allow. False when that failed.
bool allowForTenMinutes() {
  auto end = clock_type::now() + kPatience;
  while (!bannerShown()) {
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  for (const char* press : {R"({"do":"press","window":"banner","control":"chevron"})",
                            R"({"do":"press","window":"menu","control":"10m"})",
                            R"({"do":"press","window":"banner","control":"allow"})"}) {
    json::Value reply = control(press);
    const json::Value* ok = reply.isObject() ? reply.findExact("ok") : nullptr;
    if (!ok || !ok->asBool()) return false;
  }
  return true;
}

struct rate {
  int ok = 0, failed = 0;
  double seconds = 0;
  double perSecond() const { return (ok + failed) / seconds; }
};

// Requests from 64 clients at once, each on one kept-alive connection.
rate throughput(const Info& info, const std::string& method, const std::string& path,
                const std::string& body, const httplib::Headers& headers) {
  constexpr int kClients = 64;
  const int perClient = rounds(300, 10);
  std::atomic<int> ok{0}, failed{0};
  std::vector<std::thread> clients;
  auto t0 = clock_type::now();
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      httplib::Client http("127.0.0.1", static_cast<int>(info.Port));
      http.set_keep_alive(true);
      http.set_tcp_nodelay(true);
      http.set_read_timeout(kPatience);
      for (int n = 0; n < perClient; ++n) {
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.body = body;
        req.headers = headers;
        auto res = http.send(req);
        bool good = res && res->status == 200 &&
                    (path != "/call" || res->body.rfind("{\"ok\":true", 0) == 0);
        ++(good ? ok : failed);
      }
    });
  for (auto& t : clients) t.join();
  return {ok.load(), failed.load(), ms(clock_type::now() - t0) / 1000};
}

void report(const char* what, const rate& r, const rate& baseline) {
  int total = r.ok + r.failed;
  std::printf(
      "%s from 64 clients: %d requests in %.2f s = %.0f/s (%.2fx the /ping rate),"
      " failed %d (%.2f%%)\n",
      what, total, r.seconds, r.perSecond(), r.perSecond() / baseline.perSecond(), r.failed,
      100.0 * r.failed / total);
}

// A number from /proc/<pid>/status (in kB for the memory figures), or -1.
long statusOf(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Waits until both processes run `more` threads beyond those counted in
// `before`. False when they did not within kPatience.
bool threadsGrew(const std::vector<pid_t>& pids, const std::vector<long>& before, long more) {
  auto end = clock_type::now() + kPatience;
  for (;;) {
    bool grown = true;
    for (size_t i = 0; i < pids.size(); ++i)
      grown = grown && statusOf(pids[i], "Threads") >= before[i] + more;
    if (grown) return true;
    if (clock_type::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// (c): `waiting` desktop_apps calls from an MCP server of a client with no
// grant, all waiting on the banner (the first on screen, the rest for their
// turn), which nobody answers within the bench.
int waitingCalls(pid_t app, int waiting) {
  ScopedEnv clientEnv("OVRIN_PALLIX_CLIENT", "Waiting assistant");
  mcpProcess mcp;
  const std::string ax = R"(,"method":"tools/call","params":{"name":"desktop_ax"}})";
  // Taken from here: the server has only its reading thread, and the app's
  // threads kept after the calls of (b) have ended (they are kept 2 s).
  mcp.ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::vector<pid_t> pids{mcp.pid(), app};
  std::vector<long> threads, rss;
  for (pid_t p : pids) {
    threads.push_back(statusOf(p, "Threads"));
    rss.push_back(statusOf(p, "VmRSS"));
  }
  for (int i = 0; i < waiting; ++i)
    mcp.send(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"desktop_apps","arguments":{}}})");
  if (!threadsGrew(pids, threads, waiting)) {
    std::fprintf(stderr, "(c): the calls did not all wait at once\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settled in their waits
  std::vector<double> perCall;
  for (size_t i = 0; i < pids.size(); ++i)
    perCall.push_back(double(statusOf(pids[i], "VmRSS") - rss[i]) / waiting);
  auto t0 = clock_type::now();
  std::string answer = mcp.ask(R"({"jsonrpc":"2.0","id":"ax")" + ax);
  const double axMs = ms(clock_type::now() - t0);
  if (answer.find(R"("id":"ax")") == std::string::npos) {
    std::fprintf(stderr, "(c): desktop_ax behind the waiting calls was not answered: %s\n",
                 answer.c_str());
    return 1;
  }
  std::printf(
      "(c) %d calls waiting on a banner: resident memory per waiting call %.1f KiB in the MCP"
      " server, %.1f KiB in the resident app; desktop_ax sent behind them answered in %.3f ms\n",
      waiting, perCall[0], perCall[1], axMs);
  // The server is killed rather than left to wait for its calls.
  ::kill(mcp.pid(), SIGKILL);
  return 0;
}

}  // namespace

int main() {
  TempState state;
  std::string scene = state.root.path() + "/scene.json";
  // The scene's person never answers by itself: the benchmark answers for them.
  std::ofstream(scene) << R"({"apps": [{"name": "Jotter", "bundle": "org.pallix.bench.jotter",)"
                          R"( "pid": 4101}], "active": 4101,)"
                          R"( "person": {"banner": null}})";
  ScopedEnv sceneEnv("OVRIN_PALLIX_SCENE", scene.c_str());
  ScopedEnv clientEnv("OVRIN_PALLIX_CLIENT", nullptr);  // the MCP server's own name
  ScopedEnv noGrantEnv("OVRIN_PALLIX_GRANT", nullptr);
  process app({"app"});
  Info info = servingInfo(app.pid());
  if (info.Port == 0) {
    std::fprintf(stderr, "the resident app did not start\n");
    return 1;
  }
  const std::string auth = "Bearer " + info.Token;

  // Baseline: a bare "/ping" on a fresh connection.
  const int calls = rounds(1000, 20);
  std::vector<double> pings;
  for (int i = 0; i < calls; ++i) {
    auto t0 = clock_type::now();
    request(info, "GET", "/ping", "", "");
    pings.push_back(ms(clock_type::now() - t0));
  }

  // (a) MCP round trips. The first call shows a banner; the person allows
  // the MCP client "for 10 minutes", and that standing grant lets every
  // later call through without one.
  const std::string callLine =
      R"(,"method":"tools/call","params":{"name":"desktop_apps","arguments":{}}})";
  mcpProcess mcp;
  mcp.ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  mcp.send(R"({"jsonrpc":"2.0","id":"first")" + callLine);
  bool allowed = allowForTenMinutes();
  std::string first = mcp.answer();
  if (!allowed || first.find("structuredContent") == std::string::npos) {
    std::fprintf(stderr, "no standing grant: %s\n", first.c_str());
    return 1;
  }
  std::vector<double> trips;
  int wrong = 0;
  for (int i = 1; i <= calls; ++i) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + callLine;
    auto t0 = clock_type::now();
    std::string answer = mcp.ask(line);
    trips.push_back(ms(clock_type::now() - t0));
    if (answer.empty()) {
      std::fprintf(stderr, "call %d: no answer from the MCP server\n", i);
      return 1;
    }
    if (answer.find("structuredContent") == std::string::npos) ++wrong;
  }
  figures ping = summary(pings), trip = summary(trips);
  std::printf("baseline /ping round trip: median %.3f ms, p99 %.3f ms\n", ping.median, ping.p99);
  std::printf(
      "(a) MCP tools/call desktop_apps: median %.3f ms, p99 %.3f ms over %zu calls"
      " (%d failed); median %.1fx the /ping baseline; goal median < 2 ms\n",
      trip.median, trip.p99, trips.size(), wrong, trip.median / ping.median);

  // (b) "/call" throughput from 64 concurrent clients, against "/ping".
  auto ping64 = throughput(info, "GET", "/ping", "", {});
  report("baseline /ping", ping64, ping64);
  // The same client name as the MCP server's, so its standing grant holds.
  auto call64 = throughput(info, "POST", "/call", R"({"tool":"desktop_apps"})",
                           {{"Authorization", auth}, {"X-Pallix-Client", "Ovrin assistant"}});
  report("(b) /call desktop_apps", call64, ping64);
  std::printf("goal for (b): more than 5000 calls/s and 0 failed\n");
  if (ping64.ok == 0 || call64.ok == 0) {
    std::fprintf(stderr, "no request of (b) was answered\n");
    return 1;
  }

  // How the calls were decided, from the action log.
  std::string log = readText(statePath("pallix-log.jsonl"));
  auto count = [&](const std::string& part) {
    int n = 0;
    for (size_t at = 0; (at = log.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  std::printf(
      "action log: %d allowed by the person's \"10m\", %d by the standing grant,"
      " %d by a run grant\n",
      count(R"("by":"10m")"), count(R"("by":"grant")"), count(R"("by":"run grant")"));

  return waitingCalls(app.pid(), rounds(500, 50));
}
