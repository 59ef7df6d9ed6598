// Consent: every tool call that acts on an app or looks at the screen, and
// every call that reads an app's controls unless the person turned that off,
// is let through on a run grant or a standing grant, or else asked of the
// person on the consent banner. One banner is on screen at a time; other
// requests wait their turn, in the order they came, and the banner shows how
// many wait. Each decision
// that needed consent is written to the action log. Run requests from
// automations are asked on the same banner.
//
// A request whose client has gone (its `gone` raised) while it waits for its
// turn or for the banner's answer is withdrawn: it leaves the line, or its
// banner is taken down, nothing is allowed, and the log says so.
//
// Lock order: the consent lock comes before the banner lock, the grant lock
// and the action-log lock; none of those is held while asking for it. The
// banner lock is held only for short steps, never across the wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/cancellation.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/fifo_mutex.h"
#include "common/format.h"  // trimSpace, used with the banner texts
#include "service/args.h"
#include "service/desk.h"
#include "service/desktop_app.h"
#include "service/oversight/action_log.h"
#include "service/oversight/grants.h"
#include "service/tools/describe.h"

namespace pallix {

// The two refusals recognised by identity wherever they are wrapped.
const Error& errDenied();       // "the person denied it"
const Error& errNotAnswered();  // "not answered"

// kFree, kReading, kLooking or kActing (tools.h), as the tool's catalogue
// row sorts the call; a name not in the catalogue counts as acting.
int classOf(const std::string& tool, const desktopArgs& args);

// The banner's words for a call, as the tool's catalogue row writes them.
callDescription describe(const std::string& tool, const desktopApp* app, const desktopArgs& args);

// Refuses a text the banner would show otherwise than it is: one holding
// bytes that are not UTF-8, a control character other than the tab (NUL
// among them: the banner's text would end there), or a character that
// reorders the text around it (a bidirectional embedding, override, isolate
// or mark); the person must see what they approve. `what` names the text.
Error shownAsItIs(std::string_view text, std::string_view what);

struct runGrant {
  std::string id;  // "run_" + 48 hex digits
  Clock::SystemTime until;
};

class consentGate {
 public:
  consentGate(desktopInterface& desk, const Clock& clock, grantTable& grants, actionLog& log,
              std::function<bool()> asksBeforeReading);

  // Allows the call (an empty Error) or refuses it with a sentence wrapping
  // errDenied or errNotAnswered (or, withdrawn, with one wrapping neither).
  // `app` is null for calls bound to no app. The caller key is not read:
  // grants are kept per client and target. `gone`, when given, is the
  // client's leaving.
  Error permit(const std::string& client, const std::string& grantId, const std::string& callerKey,
               const std::string& tool, const desktopApp* app, const desktopArgs& args,
               const Cancellation* gone = nullptr) EXCLUDES(consentMu_);

  // Asks an automation's run grant on a run banner; `seconds` as the caller
  // sent it. The id and caller key received are not read.
  Result<runGrant> requestRun(const std::string& client, const std::string& grantId,
                              const std::string& callerKey, const std::string& name,
                              std::int64_t seconds, const Cancellation* gone = nullptr)
      EXCLUDES(consentMu_);

  // Shows a banner and waits up to 900 s for its answer word; only the
  // holder of the consent lock puts a banner on screen. Nothing when the
  // client is gone: before (the banner is not shown) or while it waits (it
  // is taken down, and a later answer to it is dropped).
  std::optional<std::string> bannerAsk(const std::string& who, const std::string& title,
                                       const std::string& detail, const std::string& target,
                                       const std::string& iconPath, bool run,
                                       const Cancellation* gone) REQUIRES(consentMu_)
      EXCLUDES(bannerMu_);

  // Hands an answer to the banner being waited for and never waits itself.
  // Identifier 0 means whatever banner is current; a word for another
  // banner, or for one already answered, is dropped.
  void bannerAnswered(int ident, const std::string& word) EXCLUDES(bannerMu_);

  // Requests waiting for their turn at the banner right now.
  int waitingCount() const { return waiting_.load(); }

 private:
  struct answerSlot;  // the one-place answer channel of one banner

  Error settle(logEntry entry, const std::string& client, std::string word, std::uint64_t epoch);
  Error withdraw(logEntry entry);
  void logDecision(logEntry entry, const char* answer, const std::string& by);

  desktopInterface& desk_;
  const Clock& clock_;
  grantTable& grants_;
  actionLog& log_;
  const std::function<bool()> asksBeforeReading_;

  // Whoever holds it may put a banner on screen; handed on in the order the
  // requests asked for it, so none is passed over.
  FifoMutex consentMu_ ACQUIRED_BEFORE(bannerMu_);
  std::atomic<int> waiting_{0};

  Mutex bannerMu_;  // the banner lock
  int bannerCounter_ GUARDED_BY(bannerMu_) = 0;
  struct current {
    int ident = 0;
    std::shared_ptr<answerSlot> slot;
  };
  current current_ GUARDED_BY(bannerMu_);
};

}  // namespace pallix
