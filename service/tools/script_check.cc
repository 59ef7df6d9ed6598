#include "service/tools/script_check.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "common/format.h"
#include "common/json.h"
#include "service/tools/script_lexer.h"

namespace pallix {
namespace {

struct refusal {
  const char* pattern;  // a regular expression, or the words of a term
  const char* reason;
};

constexpr char kNamesAnApp[] = "names an app (the script already runs inside a tell to this one)";
constexpr char kDialog[] = "opens a dialog nobody may be there to answer";

// Checked on the script as written and on its tokens written back.
constexpr std::array<refusal, 8> kRefusals = {{
    {R"((?i)\bdo\s+shell\s+script\b)", "runs a shell command"},
    {R"((?i)\b(run|load|store)\s+script\b)", "runs or keeps other scripts"},
    {R"((?i)\btell\s+(application|app)\b)",
     "talks to another app (the script already runs inside a tell to this one)"},
    {R"((?i)\b(application|app)\s+(id\s+)?")", kNamesAnApp},
    {R"((?i)\bsystem\s+events\b)",
     "drives other apps through System Events (use desktop_menu and desktop_act)"},
    {R"((?i)\b(use\s+framework|use\s+scripting\s+additions|current\s+application)\b)",
     "reaches the system's own frameworks"},
    {"«", "sends raw Apple events"},
    {R"((?i)\bdisplay\s+(dialog|alert|notification)\b)", kDialog},
}};

constexpr char kLoadsScripts[] = "loads other scripts";
constexpr char kFiles[] = "reads or writes files";
constexpr char kSystem[] = "reads the system's settings and environment";
constexpr char kSound[] = "changes or reads the system's sound volume";
constexpr char kClipboard[] =
    "uses the clipboard (desktop_clipboard does that, with the person's consent)";

// Phrases of the language that load a script or name an app wherever they
// stand, matched on the script's code (its tokens with every text and bar
// word written empty), so that these words inside a text or a comment
// refuse nothing.
constexpr std::array<refusal, 2> kCodeRefusals = {{
    {R"((?i)\buse script\b)", kLoadsScripts},
    {R"((?i)\b(application|app) named\b)", kNamesAnApp},
}};

// The standard additions' commands that reach past the app, and the rule
// that refuses them. AppleScript runs such a command wherever it stands as
// one: at the head of a statement, after then or else, as the value of set,
// copy or return, inside parentheses or a list, as an operand; and whatever
// its argument is. So a term of this table is refused wherever it stands,
// except where the words are not the command:
// - the app's own dictionary defines a term as long or longer starting with
//   the same word (inside the tell AppleScript reads the app's terms first:
//   Mail's read status, an app's own read command);
// - it can name a property (one word, alone or after the language's get or
//   set) and `of` follows it: it names a property or element of an object
//   (eof of document 1, clipboard of document 1), or `:` follows it: it
//   labels a member of a record or a parameter. Longer terms are commands
//   whatever follows (choose file of type {"txt"}).
constexpr std::array<refusal, 25> kAdditions = {{
    {"read", kFiles},
    {"write", kFiles},
    {"open for access", kFiles},
    {"close access", kFiles},
    {"get eof", kFiles},
    {"set eof", kFiles},
    {"info for", kFiles},
    {"list folder", kFiles},
    {"list disks", kFiles},
    {"system attribute", kSystem},
    {"system info", kSystem},
    {"open location", "opens an address in another app"},
    {"mount volume", "mounts a volume of another machine"},
    {"set volume", kSound},
    {"volume settings", kSound},
    {"clipboard", kClipboard},
    {"clipboard info", kClipboard},
    {"choose from list", kDialog},
    {"choose file", kDialog},
    {"choose file name", kDialog},
    {"choose folder", kDialog},
    {"choose application", kDialog},
    {"choose remote application", kDialog},
    {"choose color", kDialog},
    {"choose url", kDialog},
}};

constexpr char kByExpression[] =
    "names an app by an expression (the script already runs inside a tell to this one)";

constexpr char kLeavesTell[] =
    "ends more blocks than it opens (it would leave the tell to this app)";

// The block form takes any line end (LF, CR or CR LF) and a comment after
// the head: scripts saved by older editors end lines with CR alone.
struct compiled {
  std::vector<std::unique_ptr<RE2>> refusals;
  std::vector<std::unique_ptr<RE2>> codeRefusals;
  RE2 oneLine{R"re((?is)^tell\s+(?:application|app)\s+(?:id\s+)?"([^"]+)"\s+to\s+(.+)$)re"};
  RE2 block{
      R"re((?is)^tell\s+(?:application|app)\s+(?:id\s+)?"([^"]+)"[ \t]*(?:(?:--|#)[^\r\n]*)?(?:\r\n|\r|\n)(.*)(?:\r\n|\r|\n)\s*end\s+tell\s*$)re"};

  termTable additions;

  compiled() {
    for (const auto& r : kRefusals) refusals.push_back(std::make_unique<RE2>(r.pattern));
    for (const auto& r : kCodeRefusals) codeRefusals.push_back(std::make_unique<RE2>(r.pattern));
    for (size_t i = 0; i < kAdditions.size(); ++i)
      additions.add(kAdditions[i].pattern, static_cast<int>(i));
  }
};

const compiled& rules() {
  static const compiled c;
  return c;
}

// Asks `cut` at once and then once every kEvery steps; true from its first
// yes on.
class checkpoint {
 public:
  explicit checkpoint(const std::function<bool()>& cut) : cut_(cut) {}
  bool now() {
    said_ = said_ || (cut_ && cut_());
    return said_;
  }
  bool step() { return ++steps_ % kEvery == 0 ? now() : said_; }
  bool said() const { return said_; }

 private:
  static constexpr size_t kEvery = 1 << 14;
  const std::function<bool()>& cut_;
  size_t steps_ = 0;
  bool said_ = false;
};

// One line of tokens: a statement, or the head or end of a block.
using statement = std::span<const scriptToken>;

// Hands `each` the lines of `tokens` in order, until it answers false or
// `cp` says to stop.
template <class Each>
void eachStatement(const std::vector<scriptToken>& tokens, checkpoint& cp, Each each) {
  size_t start = 0;
  for (size_t i = 0; i <= tokens.size(); ++i) {
    if (cp.step()) return;
    if (i < tokens.size() && tokens[i].kind != scriptTokenKind::lineEnd) continue;
    if (i > start && !each(statement(tokens.data() + start, i - start))) return;
    start = i + 1;
  }
}

// The reserved words are ASCII, so ASCII folding is enough to know them.
std::string asciiLower(std::string_view w) {
  std::string out(w);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The word at `k`, lower-cased; empty when there is none or it is not a word
// (a word in bars is never a reserved word).
std::string wordAt(statement s, size_t k) {
  return k < s.size() && s[k].kind == scriptTokenKind::word ? asciiLower(s[k].text())
                                                            : std::string();
}

bool symbolAt(statement s, size_t k, std::string_view sym) {
  return k < s.size() && s[k].kind == scriptTokenKind::symbol && s[k].text() == sym;
}

bool isName(const scriptToken& t) {
  return t.kind == scriptTokenKind::word || t.kind == scriptTokenKind::barWord;
}

// Identifiers are compared without regard to letter case, with bars or
// without.
std::string nameOf(const scriptToken& t) { return lowerCase(t.text()); }

int nesting(const scriptToken& t) {
  if (t.kind != scriptTokenKind::symbol) return 0;
  const std::string_view text = t.text();
  if (text == "(" || text == "{" || text == "[") return 1;
  if (text == ")" || text == "}" || text == "]") return -1;
  return 0;
}

// Where the word "to" first stands outside parentheses, braces and brackets
// from `from` on; the end of the line when nowhere. A "to" after "equal"
// belongs to a comparison (is equal to, is not equal to, is greater than or
// equal to, is less than or equal to), the language's only operators that
// end in it.
size_t topLevelTo(statement s, size_t from) {
  int depth = 0;
  for (size_t k = from; k < s.size(); ++k) {
    depth += nesting(s[k]);
    if (depth == 0 && wordAt(s, k) == "to" && wordAt(s, k - 1) != "equal") return k;
  }
  return s.size();
}

// `script Name` alone on its line defines a script object; `script` followed
// by anything else names one to load.
bool scriptDefinition(statement s) {
  return wordAt(s, 0) == "script" && (s.size() == 1 || (s.size() == 2 && isName(s[1])));
}

bool handlerHead(statement s) {
  const std::string first = wordAt(s, 0);
  return first == "on" || first == "to";
}

// How a line changes the nesting of blocks: +1 opens one, -1 ends one. The
// one-line forms (tell X to S, if C then S) open nothing.
int blockChange(statement s) {
  const std::string first = wordAt(s, 0);
  if (first == "end") return wordAt(s, 1) == "of" ? 0 : -1;  // "end of" a list is a place
  if (first == "tell") return topLevelTo(s, 1) < s.size() ? 0 : 1;
  if (first == "if") return wordAt(s, s.size() - 1) == "then" ? 1 : 0;
  if (first == "repeat" || first == "try" || first == "considering" || first == "ignoring")
    return 1;
  if (first == "script") return scriptDefinition(s) ? 1 : 0;
  if (handlerHead(s)) return wordAt(s, 1) == "error" ? 0 : 1;
  if (first == "using") return wordAt(s, 1) == "terms" && wordAt(s, 2) == "from" ? 1 : 0;
  if (first == "with") return wordAt(s, 1) == "timeout" || wordAt(s, 1) == "transaction" ? 1 : 0;
  return 0;
}

// True when some line ends a block the script did not open: the wrapper's
// own tell.
bool leavesTell(const std::vector<scriptToken>& tokens, checkpoint& cp) {
  int depth = 0;
  bool leaves = false;
  eachStatement(tokens, cp, [&](statement s) {
    leaves = (depth += blockChange(s)) < 0;
    return !leaves;
  });
  return leaves;
}

using names = std::set<std::string, std::less<>>;

// The labels of a handler's parameters, which name no variable.
const names kLabels = {"about", "above",   "against", "apart",   "around", "aside", "at",
                       "below", "beneath", "beside",  "between", "by",     "for",   "from",
                       "given", "instead", "into",    "of",      "on",     "onto",  "out",
                       "over",  "since",   "thru",    "through", "under",  "with",  "without"};

// Past the words AppleScript reads over before a variable: "the", and "my"
// and "its", which name a property of the script itself.
size_t pastOwner(statement s, size_t k) {
  for (std::string w = wordAt(s, k); w == "the" || w == "my" || w == "its"; w = wordAt(s, ++k)) {
  }
  return k;
}

// A variable or a list of them ({a, b}) at `k`. `listsUpTo` is where the
// line's lists were read to: a list inside one already read was read with it,
// which keeps a line of many nested lists linear.
void bindTarget(statement s, size_t k, names& bound, size_t& listsUpTo, checkpoint& cp) {
  k = pastOwner(s, k);
  if (k >= s.size()) return;
  if (isName(s[k])) {
    bound.insert(nameOf(s[k]));
    return;
  }
  if (!symbolAt(s, k, "{")) return;
  size_t j = std::max(k + 1, listsUpTo);
  for (; j < s.size() && !symbolAt(s, j, "}") && !cp.step(); ++j)
    if (isName(s[j])) bound.insert(nameOf(s[j]));
  listsUpTo = j;
}

// `set` followed at `k` by a list of variables, or by one variable (also as
// "x of me") and "to".
bool setsVariable(statement s, size_t k) {
  if (symbolAt(s, k, "{")) return true;
  if (k >= s.size() || !isName(s[k])) return false;
  if (wordAt(s, k + 1) == "of" && wordAt(s, k + 2) == "me") k += 2;
  return wordAt(s, k + 1) == "to";
}

void bindLine(statement s, names& bound, checkpoint& cp) {
  size_t listsUpTo = 0;
  if (handlerHead(s)) {  // the handler, whose result is any value; its parameters; "on error"'s
    for (size_t k = 1; k < s.size() && !cp.step(); ++k)
      if (isName(s[k]) && !(s[k].kind == scriptTokenKind::word && kLabels.contains(wordAt(s, k))))
        bound.insert(nameOf(s[k]));
  }
  const std::string first = wordAt(s, 0);
  if (first == "property" || first == "prop") bindTarget(s, 1, bound, listsUpTo, cp);
  if (first == "global" || first == "local")
    for (size_t k = 1; k < s.size() && !cp.step(); ++k)
      if (isName(s[k])) bound.insert(nameOf(s[k]));
  bool copies = false;
  for (size_t k = 0; k < s.size() && !cp.step(); ++k) {
    const std::string w = wordAt(s, k);
    if (w == "set" && setsVariable(s, pastOwner(s, k + 1)))
      bindTarget(s, k + 1, bound, listsUpTo, cp);
    if (w == "repeat" && wordAt(s, k + 1) == "with") bindTarget(s, k + 2, bound, listsUpTo, cp);
    copies = copies || w == "copy";
  }
  // Where a copy's value ends is not worth a parse: on a line that copies,
  // whatever follows any "to" counts as set.
  if (copies)
    for (size_t k = 0; k + 1 < s.size() && !cp.step(); ++k)
      if (wordAt(s, k) == "to") bindTarget(s, k + 1, bound, listsUpTo, cp);
}

// Every variable the script sets, copies into, repeats over or takes as a
// parameter or property, every handler it defines, "result", which every
// statement sets, and "it" and "me", the targets of tells.
names boundNames(const std::vector<scriptToken>& tokens, checkpoint& cp) {
  names bound = {"result", "it", "me"};
  eachStatement(tokens, cp, [&](statement s) {
    bindLine(s, bound, cp);
    return true;
  });
  return bound;
}

// A value the script computes at `k` (past "the", "my" and "its"): a
// parenthesis, an id, a text, a variable or handler of the script, or any
// handler call.
bool computedAt(statement s, size_t k, const names& bound) {
  k = pastOwner(s, k);
  if (k >= s.size()) return false;
  const scriptToken& t = s[k];
  return symbolAt(s, k, "(") || wordAt(s, k) == "id" || t.kind == scriptTokenKind::text ||
         (isName(t) && (bound.contains(nameOf(t)) || symbolAt(s, k + 1, "(")));
}

// `application` or `app` followed by a value the script computes: an app
// chosen by the script rather than this one. Other words after it make the
// language's own phrases (application responses, path to application
// support, Finder's application file).
bool namesApp(statement s, size_t k, const names& bound) {
  const std::string w = wordAt(s, k);
  return (w == "application" || w == "app") && computedAt(s, k + 1, bound);
}

// For each "(" of a line, the index of the ")" that closes it (the line's
// length when none does); 0 for every other token. A line has fewer tokens
// than the script has bytes, which 32 bits count.
using closers = std::vector<uint32_t>;

closers closersOf(statement s, checkpoint& cp) {
  // The parentheses still open are a stack kept in `out` itself: the entry
  // of each holds 1 + the index of the one open before it (0: none), until
  // its closer is found.
  closers out(s.size(), 0);
  uint32_t top = 0;  // 1 + the index of the innermost open one; 0: none
  for (size_t k = 0; k < s.size() && !cp.step(); ++k) {
    if (symbolAt(s, k, "(")) {
      out[k] = top;
      top = static_cast<uint32_t>(k + 1);
    } else if (symbolAt(s, k, ")") && top != 0) {
      const uint32_t open = top - 1;
      top = out[open];
      out[open] = static_cast<uint32_t>(k);
    }
  }
  while (top != 0) {
    const uint32_t open = top - 1;
    top = out[open];
    out[open] = static_cast<uint32_t>(s.size());
  }
  return out;
}

// Where a key after a class word ends, the key starting at `k`: a name or an
// index, `id` or `named` and a value, an expression in parentheses, a
// variable or property of the script, or a handler call. 0 when no key
// stands there.
size_t keyEnd(statement s, const closers& closers, size_t k, const names& bound) {
  k = pastOwner(s, k);
  const std::string w = wordAt(s, k);
  if (w == "id" || w == "named") k = pastOwner(s, k + 1);
  if (k >= s.size()) return 0;
  const scriptToken& t = s[k];
  const auto past = [&](size_t open) { return std::min<size_t>(closers[open] + 1, s.size()); };
  if (t.kind == scriptTokenKind::text || t.kind == scriptTokenKind::number) return k + 1;
  if (symbolAt(s, k, "(")) return past(k);
  if (isName(t) && symbolAt(s, k + 1, "(")) return past(k + 1);
  if (isName(t) && bound.contains(nameOf(t))) return k + 1;
  return 0;
}

// `script` and a key name one script: an element of an object when `of`
// follows (script "Main" of document 1), else one loaded from elsewhere
// (script "Helpers", script p, script ("x")); so is a script of a file.
// The line that defines a script object of the script's own is not one.
bool loadsScript(statement s, size_t k, const closers& closers, const names& bound) {
  if (wordAt(s, k) != "script" || scriptDefinition(s)) return false;
  const std::string next = wordAt(s, k + 1);
  if (next == "file" || next == "alias" || next == "posix") return true;
  const size_t end = keyEnd(s, closers, k + 1, bound);
  return end != 0 && wordAt(s, end) != "of";
}

// The first line, in order, where a script is loaded or an app is named by
// an expression; nullptr when none.
const char* loadedOrNamed(const std::vector<scriptToken>& tokens, const names& bound,
                          checkpoint& cp) {
  const char* found = nullptr;
  eachStatement(tokens, cp, [&](statement s) {
    const closers closers = closersOf(s, cp);
    for (size_t k = 0; k < s.size() && !found; ++k) {
      if (cp.step()) return false;
      if (loadsScript(s, k, closers, bound)) found = kLoadsScripts;
      if (!found && namesApp(s, k, bound)) found = kByExpression;
    }
    return !found;
  });
  return found;
}

// The words of an addition's term found at `k` are not its command: they
// can name a property (one word, alone or after the language's get or set)
// and `of` follows (a property or element of an object) or `:` does (a
// label). A longer term is a command whatever follows: "of type" is a
// parameter of choose file.
bool notACommand(const std::vector<scriptToken>& tokens, size_t k, const termTable::match& found) {
  const std::string first = termWord(tokens, k);
  const bool oneWord = found.words == 1 || (found.words == 2 && (first == "get" || first == "set"));
  const size_t end = found.end;
  return oneWord && end < tokens.size() &&
         (termWord(tokens, end) == "of" ||
          (tokens[end].kind == scriptTokenKind::symbol && tokens[end].text() == ":"));
}

// The first of the standard additions' commands, in the script's order, by
// the rule above kAdditions; nullptr when none. Without `app`, every term
// of the app is unknown. The app's terms are read over whole, the
// additions' a word at a time, so that a term starting inside one that is
// not its command is still seen.
const char* additionRefusal(const std::vector<scriptToken>& tokens, const termTable* app,
                            checkpoint& cp) {
  const termTable& additions = rules().additions;
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (cp.step()) return nullptr;
    const termTable::match found = additions.longestAt(tokens, k);
    const termTable::match own = app ? app->longestAt(tokens, k) : termTable::match{};
    if (own.words > 0 && own.words >= found.words) {
      k = own.end - 1;
      continue;
    }
    if (found.words > 0 && !notACommand(tokens, k, found))
      return kAdditions[static_cast<size_t>(found.tag)].reason;
  }
  return nullptr;
}

Error refused(const char* reason) {
  return Error(std::string("the script ") + reason + "; it may only use the app's own commands");
}

// The first row, in table order, whose expression matches one of `texts`.
const char* firstRow(std::span<const refusal> table, const std::vector<std::unique_ptr<RE2>>& res,
                     std::initializer_list<std::string_view> texts, checkpoint& cp) {
  for (size_t i = 0; i < table.size(); ++i) {
    for (std::string_view text : texts)
      if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *res[i]))
        return table[i].reason;
    if (cp.now()) return nullptr;
  }
  return nullptr;
}

}  // namespace

void compileScriptRules() { (void)rules(); }

const Error& checkCut() {
  static const Error e("the check was cut short");
  return e;
}

Error checkScript(std::string_view script, const appTermsReader& appTerms,
                  const std::function<bool()>& cut) {
  if (script.size() > kMostScriptBytes) return Error("the script is too long to check");
  const compiled& c = rules();
  checkpoint cp(cut);
  const std::vector<scriptToken> tokens = lexScript(script, [&] { return cp.now(); });
  if (cp.now()) return checkCut();
  // Each written-back text is let go before the next is made.
  const auto asked = [&] { return cp.now(); };
  for (const bool code : {false, true}) {
    const std::string joined = joinTokens(tokens, !code, asked);
    if (cp.said()) return checkCut();
    const char* reason = code ? firstRow(kCodeRefusals, c.codeRefusals, {joined}, cp)
                              : firstRow(kRefusals, c.refusals, {script, joined}, cp);
    if (reason) return refused(reason);
    if (cp.said()) return checkCut();
  }

  const char* reason = additionRefusal(tokens, nullptr, cp);
  // Only a script that uses an addition's words needs the app's own terms.
  if (reason && appTerms) {
    const termTable app = appTerms();
    if (cp.now()) return checkCut();
    reason = additionRefusal(tokens, &app, cp);
  }
  if (cp.said()) return checkCut();
  if (reason) return refused(reason);

  const names bound = boundNames(tokens, cp);
  reason = loadedOrNamed(tokens, bound, cp);
  const bool leaves = !reason && leavesTell(tokens, cp);
  if (cp.said()) return checkCut();
  if (reason) return refused(reason);
  if (leaves) return refused(kLeavesTell);
  return {};
}

std::string unwrapTell(const std::string& script, const desktopApp& app) {
  const std::string trimmed = trimSpace(script);
  for (const RE2* form : {&rules().oneLine, &rules().block}) {
    std::string named, inside;
    if (!RE2::PartialMatch(trimmed, *form, &named, &inside)) continue;
    if (json::foldEqual(named, app.name) || json::foldEqual(named, app.bundle))
      return trimSpace(inside);
    return script;
  }
  return script;
}

Error scriptError(const desktopApp& app, const std::string& message) {
  const auto has = [&](const char* n) { return message.find(n) != std::string::npos; };
  if (has("-1743"))
    return Error("macOS has not allowed Ovrin Pallix to control " + app.name +
                 ". Ask the person to turn it on in System Settings → Privacy & Security → "
                 "Automation → Ovrin Pallix → " +
                 app.name + " (macOS asks the first time; a no there is remembered)");
  if (has("-1708") || has("-1728") || has("-2741"))
    return Error(app.name + " did not understand the script: " + message +
                 ". Read what it understands with desktop_dictionary");
  if (message.empty()) return Error("the script failed in " + app.name);
  return Error("the script failed in " + app.name + ": " + message);
}

}  // namespace pallix
