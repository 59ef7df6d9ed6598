/*
 * Decides whether a tool call or an automation's run may go ahead. permit sorts the call with
 * classOf and lets free calls through at once, as well as reading calls while asking before
 * reading is off. It then refuses names and banner texts that could not be shown as they are, and
 * tries a run grant and a standing grant before taking its place in consentMu_'s line and asking
 * on the banner. bannerAsk shows one banner and waits on a one-place answerSlot that
 * bannerAnswered fills from another thread; the two meet through current_ under bannerMu_. settle
 * and requestRun turn the answer word into a grant, a one-off allowance or a refusal, and each
 * path past the text checks writes one log line through logDecision.
 */
#include "service/oversight/consent.h"

#include <fmt/core.h>

#include <condition_variable>
#include <optional>
#include <vector>

#include "common/format.h"
#include "common/utf8.h"
#include "service/tools/tools.h"

namespace pallix {
namespace {

// The countdown handed to the banner and the figure the not-answered sentences quote; how long
// bannerAsk actually waits is set by kLongestWait, not by this.
constexpr int kBannerSeconds = 60;
// Bound on bannerAsk's wait, measured on clock_'s steady time; a banner still unanswered at the
// deadline settles as "unanswered".
constexpr auto kLongestWait = std::chrono::seconds(900);
// Target for calls bound to no app, so grants and log lines for all such calls share one key per
// client.
constexpr char kThisMac[] = "this Mac";

}  // namespace

// Built once on first use and the same object returned each time, so refusals that wrap it can be
// recognised with Error::is.
const Error& errDenied() {
  static const Error e("the person denied it");
  return e;
}

const Error& errNotAnswered() {
  static const Error e("not answered");
  return e;
}

// Unknown names count as kActing, which permit never lets through without a grant or an answer.
int classOf(const std::string& tool, const desktopArgs& a) {
  const Tool* row = findTool(tool);
  return row ? row->Class(a) : kActing;
}

namespace {

// Whether the banner would show `c` otherwise than as itself.
bool hiddenOnBanner(char32_t c) {
  // C0 controls except the tab, DEL and the C1 range 0x80 to 0x9f; a newline is caught here too,
  // so a banner text passes only once its line breaks are blanks, as describe's details already
  // are.
  const bool control = (c < 0x20 && c != '\t') || (c >= 0x7f && c <= 0x9f);
  // The Arabic letter mark, the left-to-right and right-to-left marks, the embeddings and
  // overrides, and the isolates, each of which can change the order in which the text around it
  // appears.
  const bool reorders = c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
                        (c >= 0x2066 && c <= 0x2069);
  return control || reorders;
}

}  // namespace

// Walks the text one code point at a time and stops at the first that fails, so only that one is
// named; an empty text passes. For "Cli\a" the walk decodes C, l and i, then U+0007, and the
// sentence names U+0007, since {:04X} pads short values to four hex digits.
Error shownAsItIs(std::string_view text, std::string_view what) {
  // utf8::decode reads unsigned bytes, so bytes of 0x80 and above are not taken as negative.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t c = 0;
    // n is the count of bytes the sequence at p used; 0 means no valid UTF-8 sequence starts at p,
    // and the walk ends there since p could not move on.
    const std::size_t n = utf8::decode(p, end, c);
    if (n == 0)
      return Error(
          fmt::format("{} holds bytes that are not UTF-8, which the banner cannot show, so "
                      "nobody was asked; send it as UTF-8",
                      what));
    if (hiddenOnBanner(c))
      return Error(
          fmt::format("{} holds the character U+{:04X}, which the banner would not show as "
                      "it is, so nobody was asked; send it without",
                      what, static_cast<std::uint32_t>(c)));
    // Moves past the whole sequence, so a multi-byte letter such as é is judged once.
    p += n;
  }
  return {};
}

callDescription describe(const std::string& tool, const desktopApp* app, const desktopArgs& a) {
  const Tool* row = findTool(tool);
  if (!row) return {tool, ""};  // not a catalogue tool: the dispatcher refuses it first
  return row->Describe(namesOf(app, a), a);
}

// --- asking ---------------------------------------------------------------

struct consentGate::answerSlot {
  // Guards word; filled is waited on under it.
  Mutex mu;
  std::condition_variable filled;
  // Empty until the first answer; bannerAnswered never overwrites it once set.
  std::optional<std::string> word GUARDED_BY(mu);
};

// Holds references to desk, clock, grants and log, so each must outlive the gate;
// asksBeforeReading is called afresh on each reading call, so the setting can change while the
// gate runs.
consentGate::consentGate(desktopInterface& desk, const Clock& clock, grantTable& grants,
                         actionLog& log, std::function<bool()> asksBeforeReading)
    : desk_(desk),
      clock_(clock),
      grants_(grants),
      log_(log),
      asksBeforeReading_(std::move(asksBeforeReading)) {}

std::optional<std::string> consentGate::bannerAsk(const std::string& who, const std::string& title,
                                                  const std::string& detail,
                                                  const std::string& target,
                                                  const std::string& iconPath, bool run,
                                                  const Cancellation* gone) {
  if (Cancellation::raised(gone)) return std::nullopt;  // its turn came as it left
  // Shared with current_, so bannerAnswered can reach the slot while this frame waits, and the
  // slot lives until both have let go.
  auto slot = std::make_shared<answerSlot>();
  const Clock::SteadyTime deadline =
      clock_.steady() + kLongestWait;  // from before the banner shows
  int ident = 0;
  {
    // Identifiers rise from 1 under bannerMu_, so 0 never names a banner and is free to mean "the
    // current one" in bannerAnswered.
    MutexLock lock(bannerMu_);
    ident = ++bannerCounter_;
    // Published before bannerShow, so an answer that comes the moment the banner appears already
    // finds its slot.
    current_ = {ident, slot};
  }
  // How many permits stand in line behind this banner; run requests never add to it.
  const int waiting = waiting_.load();
  desk_.bannerShow({ident, who, title, detail, target, iconPath, run, kBannerSeconds, waiting});

  // Stays "unanswered" if the deadline passes with no word in the slot.
  std::optional<std::string> word = "unanswered";
  {
    Cancellation::Wake wake(gone, slot->mu, slot->filled);
    MutexLock lock(slot->mu);
    // Returns once a word is in, the client is gone or the deadline on clock_ passes; with a test
    // clock the deadline passes only when that clock is moved.
    clock_.waitUntil(lock.native(), slot->filled, deadline, [&]() REQUIRES(slot->mu) {
      return slot->word.has_value() || Cancellation::raised(gone);
    });
    // Copied out under slot->mu; an empty slot leaves "unanswered".
    if (slot->word) word = slot->word;
    // Nobody is left to act for, whatever the person answered.
    if (Cancellation::raised(gone)) word.reset();
  }
  {
    MutexLock lock(bannerMu_);
    // Cleared only if it is still this banner's, so from here on bannerAnswered drops any word for
    // it.
    if (current_.ident == ident) current_ = {};
  }
  // Taken down after current_ is cleared, so no answer to this banner is accepted once it has left
  // the screen.
  desk_.bannerHide(ident);
  return word;
}

// Locks bannerMu_ and then the slot's mutex, while bannerAsk never holds both at once. With banner
// 6 current, ident 6 or 0 is taken and ident 5 or 7 is dropped; with no banner up, any ident is
// dropped.
void consentGate::bannerAnswered(int ident, const std::string& word) {
  MutexLock lock(bannerMu_);
  if (!current_.slot || (ident != 0 && ident != current_.ident)) return;
  answerSlot& slot = *current_.slot;
  {
    MutexLock slotLock(slot.mu);
    if (slot.word) return;  // the channel holds one word; later ones are dropped
    slot.word = word;
  }
  // Wakes the waiting bannerAsk; the word is already set, so its predicate holds when it wakes.
  slot.filled.notify_all();
}

// --- deciding -------------------------------------------------------------

void consentGate::logDecision(logEntry entry, const char* answer, const std::string& by) {
  // Fills the two fields that say how the call was decided, then hands the entry to the log.
  entry.Answer = answer;
  entry.By = by;
  log_.writeLog(std::move(entry));
}

Error consentGate::permit(const std::string& client, const std::string& grantId,
                          const std::string& /*callerKey*/, const std::string& tool,
                          const desktopApp* app, const desktopArgs& args,
                          const Cancellation* gone) {
  const int cls = classOf(tool, args);
  // Reading calls skip asking only while asksBeforeReading_ returns false; every other class goes
  // on to the checks below.
  if (cls == kFree || (cls == kReading && !asksBeforeReading_())) return {};

  // Grants are keyed by client and this target, so a call with no app shares "this Mac" with every
  // other app-less call from that client.
  const std::string target = app ? app->name : kThisMac;
  const std::string icon = app ? app->path : "";
  const callDescription req = describe(tool, app, args);
  // Refused before anything is decided or logged: the person must be able to
  // read what they are asked, and the log to say what was asked.
  if (Error err = shownAsItIs(client, "the client's name (X-Pallix-Client)")) return err;
  // Checks title and detail as describe wrote them, not the raw arguments, so line breaks that it
  // turned into blanks pass.
  for (const std::string* shown : {&req.title, &req.detail})
    if (Error err = shownAsItIs(*shown, "the request as the banner shows it")) return err;
  logEntry entry{"", client, tool, target, req.title, "", ""};

  // A run grant alone decides a call that carries its id.
  if (!grantId.empty()) {
    if (auto who = grants_.runHolder(grantId)) {
      // The log names the run's holder, as grants_ reports it, in place of the calling client.
      entry.Client = *who;
      logDecision(std::move(entry), "allowed", "run grant");
      return {};
    }
    // An id that no longer holds is refused outright, with no banner, even when the client also
    // holds a standing grant for this target.
    logDecision(std::move(entry), "denied", "run grant over");
    return Error::wrap(fmt::format("{}: this run's approval has ended or was stopped, so {} was "
                                   "not done. Start the run again to be asked anew",
                                   errDenied().message(), quotedText(req.title)),
                       errDenied());
  }
  // Checked before taking a place in line, so a granted call never waits behind banners.
  if (grants_.holds(client, target)) {
    logDecision(std::move(entry), "allowed", "grant");
    return {};
  }

  // Counted as waiting only once it holds its place: whoever sees the count
  // knows the order is settled.
  const std::uint64_t place = consentMu_.take();
  ++waiting_;
  const bool its_turn = consentMu_.waitTurn(place, gone);
  // Decremented whether the turn came or the client left, so the count covers only requests still
  // in line.
  --waiting_;
  // The client left the line without getting the turn, so there is nothing to release.
  if (!its_turn) return withdraw(std::move(entry));
  // waitTurn already holds consentMu_; turn lets it go when permit returns, after settle has
  // logged and stored any grant, so the next request in line sees that grant.
  FifoLock turn(consentMu_, std::adopt_lock);
  // A banner answered while this request waited may have granted it.
  if (grants_.holds(client, target)) {
    logDecision(std::move(entry), "allowed", "grant");
    return {};
  }
  // Read while holding the turn and before the banner shows; give refuses a grant when grants_ has
  // moved on from this epoch, which is how a Stop during the banner gets the last say.
  const std::uint64_t epoch = grants_.epoch();
  auto word = bannerAsk(client, req.title, req.detail, target, icon, false, gone);
  // Empty only when the client left before or during the banner.
  if (!word) return withdraw(std::move(entry));
  return settle(std::move(entry), client, std::move(*word), epoch);
}

// The sentence wraps neither errDenied nor errNotAnswered, so callers can tell a withdrawal apart
// from the person's refusal.
Error consentGate::withdraw(logEntry entry) {
  // Copied before the entry is moved into the log.
  const std::string title = entry.What;
  logDecision(std::move(entry), "withdrawn", "client gone");
  return Error(
      fmt::format("withdrawn: the client that asked ({}) has gone, so it was not done", title));
}

Error consentGate::settle(logEntry entry, const std::string& client, std::string word,
                          std::uint64_t epoch) {
  // The standing-grant words. give stores a grant for the client and target unless the epoch is
  // stale; if it refuses, the word becomes "deny", and the log reads "by":"deny".
  if (word == "10m" || word == "1h" || word == "sonel") {
    // A Stop that came while the banner was up has the last say.
    if (grants_.give(client, entry.Target, word, epoch)) {
      logDecision(std::move(entry), "allowed", word);
      return {};
    }
    word = "deny";
  } else if (word == "once") {
    logDecision(std::move(entry), "allowed", word);
    return {};
  }
  const std::string title = entry.What;
  // Any other word falls through to a denial by that word, so "deny", a run banner's "allow" or an
  // unknown word all refuse with errDenied.
  if (word == "unanswered") {
    logDecision(std::move(entry), "not answered", word);
    return Error::wrap(
        fmt::format("{}: nobody answered the request on screen within {} seconds ({}), so it was "
                    "not done. Ask the person to watch for the banner at the top right, then try "
                    "again",
                    errNotAnswered().message(), kBannerSeconds, title),
        errNotAnswered());
  }
  logDecision(std::move(entry), "denied", word);
  return Error::wrap(
      fmt::format("{}: {}. Do not try again unless they ask you to", errDenied().message(), title),
      errDenied());
}

Result<runGrant> consentGate::requestRun(const std::string& client, const std::string& /*grantId*/,
                                         const std::string& /*callerKey*/, const std::string& name,
                                         std::int64_t seconds, const Cancellation* gone) {
  // The trimmed name is what the banner, the log target and the grant carry; a blank name is
  // refused before any banner or log line.
  const std::string trimmed = trimSpace(name);
  if (trimmed.empty()) return Error("name the automation");
  if (Error err = shownAsItIs(client, "the client's name (X-Pallix-Client)")) return err;
  if (Error err = shownAsItIs(trimmed, "the automation's name")) return err;
  const std::string title = "Run automation " + quote(trimmed);
  // runDuration turns the caller's seconds into the span; the banner's detail and both expiry
  // times come from it.
  const std::chrono::seconds duration = runDuration(seconds);
  const std::string detail = "In any app, for up to " + span(duration);

  std::optional<std::string> answer;
  std::uint64_t epoch = 0;
  // Held only while the banner is up; run requests are not counted as waiting.
  if (consentMu_.waitTurn(consentMu_.take(), gone)) {
    // Released at the closing brace; the epoch taken under it still lets giveRun below refuse a
    // run if a Stop came during the banner.
    FifoLock turn(consentMu_, std::adopt_lock);
    epoch = grants_.epoch();
    answer = bannerAsk(client, title, detail, "any app", "", true, gone);
  }
  // The log keeps the trimmed name in full as the target, under the tool name "run".
  logEntry entry{"", client, "run", trimmed, title, "", ""};
  // Empty when the client left while waiting for the turn or during the banner.
  if (!answer) return withdraw(std::move(entry));
  std::string word = std::move(*answer);
  // Only "allow" grants a run; "once" or any standing-grant word on a run banner is refused by
  // that word.
  if (word == "allow") {
    const std::string id = newRunId();
    // The grant expires on the steady clock while the caller is told a system-clock time; both are
    // now plus duration.
    if (grants_.giveRun(id, trimmed, clock_.steady() + duration, epoch)) {
      logDecision(std::move(entry), "allowed", word);
      return runGrant{id, clock_.now() + duration};
    }
    word = "deny";  // Stop came while the banner was up
  }
  if (word == "unanswered") {
    logDecision(std::move(entry), "not answered", word);
    return Error::wrap(fmt::format("{}: nobody approved the run of {} within {} seconds",
                                   errNotAnswered().message(), quotedText(trimmed), kBannerSeconds),
                       errNotAnswered());
  }
  logDecision(std::move(entry), "denied", word);
  return Error::wrap(fmt::format("{}: the run of {}", errDenied().message(), quotedText(trimmed)),
                     errDenied());
}

}  // namespace pallix
