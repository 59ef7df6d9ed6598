/*
 * Decides whether a desktop tool call or an automation run may go ahead and records every decision
 * in the action log. classOf ranks tools from free (0) to acting (3), and describe turns a call
 * into the banner's title and detail line. permit lets the lower classes through, then lets a run
 * grant id decide alone, then a standing grant. Otherwise the request waits its turn on a
 * first-in-first-out lock, checks grants again, and asks with a banner. bannerAsk shows the banner
 * and blocks until bannerAnswered delivers the person's word or the longest wait passes. settle
 * turns that word into a grant, a log line and an error. requestRun asks for a run grant the same
 * way, under the same lock.
 */
#include "service/consent.h"

#include <condition_variable>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "common/format.h"

namespace pallix {
namespace {

// The countdown handed to the banner and quoted in the "nobody answered" error.
constexpr int kBannerSeconds = 60;
// The longest bannerAsk blocks, counted from before the banner shows.
constexpr auto kLongestWait = std::chrono::seconds(900);
constexpr char kThisMac[] = "this Mac";

// The typographic quotes the banner puts around a value.
std::string quote(const std::string& x) { return "\u201c" + shorten(x, 60) + "\u201d"; }

// e.g. {"File", "Save"} joined with " › " gives "File › Save".
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

// Text without a newline comes back whole, since npos takes the substring to the end.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// rfind at position 0 is a starts-with test: "AXButton" gives "Button", while "Button" comes back
// unchanged.
std::string withoutPrefix(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
}

struct Names {
  std::string app;      // the app's name, or "this Mac"
  std::string where;    // "the screen" or the app's name
  std::string thing;    // the control's name, else its role without "AX"
  std::string control;  // "Control at " + path, or empty
};

// A call without an app names "this Mac". A screen-wide call says "the screen" wherever `where` is
// used.
Names namesOf(const desktopApp* app, const desktopArgs& a) {
  Names n;
  n.app = app ? app->name : kThisMac;
  n.where = a.Screen ? "the screen" : n.app;
  n.thing = orElse(a.Name, withoutPrefix(a.Role, "AX"));
  n.control = a.Path.empty() ? "" : "Control at " + a.Path;
  return n;
}

// e.g. action "set" with Name "Total" and Value "42" gives "Change a field in" plus the app name,
// with detail "Total → “42”".
Request describeAct(const Names& n, const desktopArgs& a) {
  if (a.Action == "raise") return {"Bring " + n.app + " to the front", ""};
  if (a.Action == "set")
    return {"Change a field in " + n.app, orElse(n.thing, n.control) + " \u2192 " + quote(a.Value)};
  if (a.Action == "focus") return {"Focus a control in " + n.app, orElse(n.thing, n.control)};
  if (!n.thing.empty()) return {"Press " + quote(n.thing) + " in " + n.app, n.control};
  return {"Press a control in " + n.app, n.control};
}

Request describePointer(const std::string& tool, const Names& n, const desktopArgs& a) {
  if (tool == "desktop_click") {
    // Double wins over Right when both are set.
    const std::string verb = a.Double ? "Double-click" : a.Right ? "Right-click" : "Click";
    if (!a.Click.empty()) return {verb + " " + quote(a.Click) + " in " + n.app, ""};
    return {verb + " in " + n.app, "At " + wholeNumber(a.X) + ", " + wholeNumber(a.Y)};
  }
  if (tool == "desktop_drag") {
    if (a.FromText.empty()) return {"Drag in " + n.app, ""};
    const std::string to = quote(a.ToText);
    // quote of an empty ToText yields just the two marks, so the drag shows only its starting
    // text.
    if (to == "\u201c\u201d") return {"Drag in " + n.app, quote(a.FromText)};
    return {"Drag in " + n.app, quote(a.FromText) + " \u2192 " + to};
  }
  if (tool == "desktop_hover") return {"Point at something in " + n.app, a.Click};
  if (tool == "desktop_point")
    return {"Point at something in " + n.app,
            orElse(a.Word, orElse(n.thing, "A point on the screen"))};
  // desktop_scroll
  return {"Scroll " + orElse(a.Direction, "down") + " in " + n.app,
          a.Until.empty() ? "" : "Until " + quote(a.Until) + " shows"};
}

Request describeSight(const std::string& tool, const Names& n, const desktopArgs& a) {
  if (tool == "desktop_screenshot") return {"Take a screenshot of " + n.where, ""};
  if (tool == "desktop_wait") {
    const std::string words = orElse(a.Text, a.Gone);
    if (words.empty()) return {"Watch " + n.where + " until it settles", ""};
    return {"Watch " + n.where + " for " + quote(words), ""};
  }
  if (tool == "desktop_table") return {"Read a table off " + n.where, ""};
  return {"Read a value off " + n.where, orElse(a.Near, a.Pattern)};  // desktop_read
}

}  // namespace

const Error& errDenied() {
  static const Error e("the person denied it");
  return e;
}

const Error& errNotAnswered() {
  static const Error e("not answered");
  return e;
}

// Class 0 is never asked. Class 1 reads and is asked only when asksBeforeReading says so. Classes
// 2 and 3 always go on to the grant checks in permit, and any tool not listed here ranks 3.
int classOf(const std::string& tool, const desktopArgs& a) {
  if (tool == "desktop_ax" || tool == "desktop_screen") return 0;
  if (tool == "desktop_apps" || tool == "desktop_tree" || tool == "desktop_find" ||
      tool == "desktop_dictionary")
    return 1;
  // Reading the menus is class 1, and choosing an item is class 3.
  if (tool == "desktop_menu") return a.Menu.empty() ? 1 : 3;
  // Without a word it only reports a position (class 1); pointing at a word reads the screen
  // (class 2).
  if (tool == "desktop_point") return trimSpace(a.Word).empty() ? 1 : 2;
  if (tool == "desktop_clipboard") return a.Set ? 3 : 1;
  if (tool == "desktop_screenshot" || tool == "desktop_wait" || tool == "desktop_table" ||
      tool == "desktop_read")
    return 2;
  return 3;
}

Request describe(const std::string& tool, const desktopApp* app, const desktopArgs& a) {
  const Names n = namesOf(app, a);
  if (tool == "desktop_apps") return {"See which apps are open", ""};
  if (tool == "desktop_clipboard") {
    if (a.Set) return {"Replace the clipboard", quote(*a.Set)};
    return {"Read the clipboard", ""};
  }
  if (tool == "desktop_tree") return {"Read the controls of " + n.app, ""};
  if (tool == "desktop_find") return {"Find a control in " + n.app, orElse(n.thing, "Any control")};
  if (tool == "desktop_dictionary") return {"Read what " + n.app + " can be scripted to do", ""};
  if (tool == "desktop_menu") {
    if (a.Menu.empty()) return {"Read the menus of " + n.app, ""};
    return {"Choose " + join(a.Menu, " \u203a ") + " in " + n.app, ""};
  }
  if (tool == "desktop_act") return describeAct(n, a);
  if (tool == "desktop_type") return {"Type in " + n.app, quote(a.Text)};
  if (tool == "desktop_key") return {"Press " + a.Keys + " in " + n.app, ""};
  if (tool == "desktop_click" || tool == "desktop_drag" || tool == "desktop_hover" ||
      tool == "desktop_point" || tool == "desktop_scroll")
    return describePointer(tool, n, a);
  if (tool == "desktop_script") return {"Run an AppleScript in " + n.app, firstLine(trimSpace(a.Script))};
  if (tool == "desktop_screenshot" || tool == "desktop_wait" || tool == "desktop_table" ||
      tool == "desktop_read")
    return describeSight(tool, n, a);
  return {tool, ""};  // not a catalogue tool: the dispatcher refuses it first
}

// --- asking ---------------------------------------------------------------

struct Consent::Slot {
  // Shared by bannerAsk and bannerAnswered. The shared_ptr keeps the slot alive after current_ is
  // cleared or replaced.
  std::mutex mu;
  std::condition_variable filled;
  std::optional<std::string> word;
};

Consent::Consent(const Surface& surface, const Clock& clock, Grants& grants, ActionLog& log,
                 std::function<bool()> asksBeforeReading)
    : surface_(surface),
      clock_(clock),
      grants_(grants),
      log_(log),
      asksBeforeReading_(std::move(asksBeforeReading)) {}

std::string Consent::bannerAsk(const std::string& who, const std::string& title,
                               const std::string& detail, const std::string& target,
                               const std::string& iconPath, bool run) {
  auto slot = std::make_shared<Slot>();
  const Clock::SteadyTime deadline = clock_.steady() + kLongestWait;  // from before the banner shows
  int ident = 0;
  {
    std::lock_guard<std::mutex> lock(bannerMu_);
    // Each banner gets a new ident, so an answer meant for an earlier banner cannot fill this one.
    ident = ++bannerCounter_;
    current_ = {ident, slot};
  }
  // The number of requests queued behind this one, shown on the banner.
  const int waiting = waiting_.load();
  surface_.bannerShow({ident, who, title, detail, target, iconPath, run, kBannerSeconds, waiting});

  std::string word = "unanswered";
  {
    std::unique_lock<std::mutex> lock(slot->mu);
    // waitUntil returns false when the deadline passes without a word, and the word then stays
    // "unanswered".
    if (clock_.waitUntil(lock, slot->filled, deadline,
                          [&] { return slot->word.has_value(); }))
      word = *slot->word;
  }
  {
    std::lock_guard<std::mutex> lock(bannerMu_);
    // Cleared only if no newer banner has taken current_ meanwhile.
    if (current_.ident == ident) current_ = {};
  }
  surface_.bannerHide(ident);
  return word;
}

void Consent::bannerAnswered(int ident, const std::string& word) {
  std::lock_guard<std::mutex> lock(bannerMu_);
  // Ident 0 answers whichever banner is current. With no banner up, or a stale ident, the word is
  // dropped.
  if (!current_.slot || (ident != 0 && ident != current_.ident)) return;
  Slot& slot = *current_.slot;
  {
    std::lock_guard<std::mutex> slotLock(slot.mu);
    if (slot.word) return;  // the channel holds one word; later ones are dropped
    slot.word = word;
  }
  // Notified after the slot lock is released, still under bannerMu_.
  slot.filled.notify_all();
}

// --- deciding -------------------------------------------------------------

void Consent::record(logEntry entry, const char* answer, const std::string& by) {
  entry.Answer = answer;
  entry.By = by;
  log_.writeLog(std::move(entry));
}

Error Consent::permit(const std::string& client, const std::string& grantId,
                      const std::string& /*callerKey*/, const std::string& tool,
                      const desktopApp* app, const desktopArgs& args) {
  const int cls = classOf(tool, args);
  // Class 0, or class 1 while reading needs no consent, passes without a log entry.
  if (cls == 0 || (cls == 1 && !asksBeforeReading_())) return {};

  const std::string target = app ? app->name : kThisMac;
  const std::string icon = app ? app->path : "";
  const Request req = describe(tool, app, args);
  logEntry entry{"", client, tool, target, req.title, "", ""};

  // A run grant alone decides a call that carries its id.
  if (!grantId.empty()) {
    // The run's holder replaces the client name in the log.
    if (auto who = grants_.runHolder(grantId)) {
      entry.Client = *who;
      record(std::move(entry), "allowed", "run grant");
      return {};
    }
    // An id that no longer holds a grant is denied outright; the person is not asked.
    record(std::move(entry), "denied", "run grant over");
    return Error::wrap(fmt::format("{}: this run's approval has ended or was stopped, so {} was "
                                   "not done. Start the run again to be asked anew",
                                   errDenied().message(), quotedText(req.title)),
                       errDenied());
  }
  if (grants_.holds(client, target)) {
    record(std::move(entry), "allowed", "grant");
    return {};
  }

  // Counted as waiting only once it holds its place: whoever sees the count
  // knows the order is settled.
  const std::uint64_t place = consentMu_.take();
  ++waiting_;
  consentMu_.waitTurn(place);
  // adopts the lock taken by waitTurn and releases it when permit returns, after settle, so one
  // banner is up at a time.
  FifoLock turn(consentMu_, std::adopt_lock);
  --waiting_;
  // A banner answered while this request waited may have granted it.
  if (grants_.holds(client, target)) {
    record(std::move(entry), "allowed", "grant");
    return {};
  }
  // Read before the banner and passed to give. settle treats a refused give as a denial.
  const std::uint64_t epoch = grants_.epoch();
  const std::string word = bannerAsk(client, req.title, req.detail, target, icon, false);
  return settle(std::move(entry), client, word, epoch);
}

Error Consent::settle(logEntry entry, const std::string& client, std::string word,
                      std::uint64_t epoch) {
  // Only these three words make a standing grant, and "once" allows this call alone.
  if (word == "10m" || word == "1h" || word == "sonel") {
    // A Stop that came while the banner was up has the last say.
    if (grants_.give(client, entry.Target, word, epoch)) {
      record(std::move(entry), "allowed", word);
      return {};
    }
    word = "deny";
  } else if (word == "once") {
    record(std::move(entry), "allowed", word);
    return {};
  }
  // Copied before `entry` is moved into the log.
  const std::string title = entry.What;
  if (word == "unanswered") {
    record(std::move(entry), "not answered", word);
    return Error::wrap(
        fmt::format("{}: nobody answered the request on screen within {} seconds ({}), so it was "
                    "not done. Ask the person to watch for the banner at the top right, then try "
                    "again",
                    errNotAnswered().message(), kBannerSeconds, title),
        errNotAnswered());
  }
  // "deny", a refused grant and any unknown word all end here as a denial.
  record(std::move(entry), "denied", word);
  return Error::wrap(fmt::format("{}: {}. Do not try again unless they ask you to",
                                 errDenied().message(), title),
                     errDenied());
}

Result<RunGrant> Consent::requestRun(const std::string& client, const std::string& /*grantId*/,
                                     const std::string& /*callerKey*/, const std::string& name,
                                     std::int64_t seconds) {
  // A name of only spaces is refused before anyone is asked.
  const std::string trimmed = trimSpace(name);
  if (trimmed.empty()) return Error("name the automation");
  const std::string title = "Run automation " + quote(trimmed);
  const std::chrono::seconds duration = runDuration(seconds);
  const std::string detail = "In any app, for up to " + span(duration);

  std::string word;
  std::uint64_t epoch = 0;
  {
    // Held only while the banner is up; run requests are not counted as waiting.
    FifoLock turn(consentMu_);
    // The lock taken just above is held only for the epoch read and the banner; the run is logged
    // after it is released.
    epoch = grants_.epoch();
    word = bannerAsk(client, title, detail, "any app", "", true);
  }
  logEntry entry{"", client, "run", trimmed, title, "", ""};
  // Only "allow" grants a run; any other word falls through to unanswered or denied.
  if (word == "allow") {
    const std::string id = newRunId();
    if (grants_.giveRun(id, trimmed, clock_.steady() + duration, epoch)) {
      record(std::move(entry), "allowed", word);
      // The grant expires on the steady clock, while the caller gets the wall-clock end time.
      return RunGrant{id, clock_.now() + duration};
    }
    word = "deny";  // Stop came while the banner was up
  }
  if (word == "unanswered") {
    record(std::move(entry), "not answered", word);
    return Error::wrap(fmt::format("{}: nobody approved the run of {} within {} seconds",
                                   errNotAnswered().message(), quotedText(trimmed), kBannerSeconds),
                       errNotAnswered());
  }
  record(std::move(entry), "denied", word);
  return Error::wrap(
      fmt::format("{}: the run of {}", errDenied().message(), quotedText(trimmed)), errDenied());
}

}  // namespace pallix
