#include "service/ways_in/resident.h"

#include <malloc.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "common/log.h"
#include "service/desk.h"
#include "service/native_loop.h"
#include "service/oversight/consent.h"
#include "service/oversight/oversight.h"
#include "service/oversight/token.h"
#include "service/paths.h"
#include "service/tools/access.h"
#include "service/tools/dispatcher.h"
#include "service/tools/toolkit.h"
#include "service/version.h"
#include "service/ways_in/client.h"
#include "service/ways_in/instance.h"
#include "service/ways_in/listener.h"
#include "service/ways_in/roles.h"
#include "service/ways_in/server.h"

namespace pallix {

void openLogFile() {
  // The folder is made first, so that the very first run has a log too. When
  // the file cannot be opened the log goes to standard error alone: the app
  // runs on without it.
  (void)makePrivateDirs(stateDir());
  (void)logger().openFile(statePath("pallix.log"));
}

namespace {

// Memory that calls freed (pictures above all) goes back to the system once
// the calls have ended, rather than staying with the process.
void keepMemoryLean() {
  // Big blocks are mapped on their own, so freeing one gives it back at once.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
}

// What the HTTP routes reach: the dispatcher and consent's run grants.
class residentCalls : public callHandler {
 public:
  residentCalls(const dispatcher& desk, consentGate& consent) : desk_(desk), consent_(consent) {}
  Result<json::Value> desktop(const caller& who, const std::string& tool,
                              std::string_view args) override {
    return desk_.desktop(who, tool, args);
  }
  bool answersAtOnce(const caller& who, const std::string& tool, std::string_view args) override {
    return desk_.answersAtOnce(who, tool, args);
  }
  Result<grantMade> requestRun(const caller& who, const std::string& name,
                               int64_t seconds) override {
    auto made = consent_.requestRun(who.who, who.grant, who.key, name, seconds, who.gone);
    if (!made.ok()) return made.error();
    auto until = std::chrono::duration_cast<std::chrono::seconds>(made->until.time_since_epoch());
    return grantMade{made->id, static_cast<int64_t>(until.count())};
  }

 private:
  const dispatcher& desk_;
  consentGate& consent_;
};

[[noreturn]] void giveBackMemory(const listener& http) {
  std::uint64_t seen = 0;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::uint64_t carried = http.carried();
    if (carried != seen && http.quiet()) {
      seen = carried;
      malloc_trim(0);
    }
  }
}

}  // namespace

int runApp() {
  keepMemoryLean();
  openLogFile();
  auto note = [](const std::string& line) { logger().write(line); };

  // The lock decides, whatever the app holding it answers or how slowly; it
  // is held until the process ends. The ping still finds an app of a build
  // that held no lock. An app that answers at all, even only to say it is
  // busy, is there: a second one would take its place in "pallix.json"
  // while it still serves.
  static const instanceLock lock(instanceLockPath());
  auto [recorded, unread] = readInfo();
  if (!lock.held() && !lock.error()) {
    logLine("{} is already running (pid {})", kDisplayName,
            lock.holder() ? lock.holder() : recorded.PID);
    return 0;
  }
  if (lock.error())
    logLine("the single-instance lock could not be taken: {}", lock.error().message());
  if (!unread && recorded.PID != ::getpid() && appAt(recorded) != presence::absent) {
    logLine("{} is already running (pid {})", kDisplayName, recorded.PID);
    return 0;
  }
  auto token = randomHex(24);
  if (!token.ok()) {
    logLine("no token: {}", token.error().message());
    return 1;
  }

  // The pieces live as long as the process: the event loop never returns.
  // Every piece works on the one desktop, the bridge's.
  static bridgeDesk bridge;
  static oversight oversight(oversightConfig{&bridge, &realClock(), [] { return stateDir(); },
                                             [] { return asksBeforeReading(); }, note});
  static consentGate& consent = oversight.consent();
  static overlayView& overlay = oversight.overlay();
  onStop([](const std::string& source) { overlay.stopAll(source); });
  onBannerAnswer([](int ident, const std::string& word) { consent.bannerAnswered(ident, word); });

  static toolKit kit(bridge, realClock(),
                     [](Clock::SteadyTime since) { return overlay.cutSince(since); });
  static dispatcher desk(oversight, kit);

  static residentCalls calls(desk, consent);
  static const server srv(*token, calls);
  static listener http(srv);
  auto port = http.bindLoopback();
  if (!port.ok()) {
    logLine("no port on 127.0.0.1: {}", port.error().message());
    return 1;
  }
  http.serveInBackground();

  Info info{*port, *token, ::getpid(), std::string(kVersion)};
  if (Error err = writePrivate("pallix.json", toJson(info))) {
    logLine("pallix.json could not be written: {}", err.message());
    std::_Exit(1);  // the serving thread ends with the process
  }
  logLine("{} {} serving on 127.0.0.1:{}", kDisplayName, kVersion, *port);

  std::thread([note] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    checkPermissions(bridge, note);
  }).detach();
  std::thread([] { giveBackMemory(http); }).detach();
  nAppRun();
  return 0;
}

}  // namespace pallix
