#include "service/tools/script_check.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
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
  const char* pattern;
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

// The standard additions that reach past the app, and the forms of a script
// the language loads from elsewhere, matched on the script's code (its
// tokens with every text and bar word written empty), so that these words
// inside a text or a comment refuse nothing.
constexpr std::array<refusal, 9> kCodeRefusals = {{
    {R"((?i)\buse script\b|\bscript (""|\(|id\b|file\b|alias\b|posix file\b))", kLoadsScripts},
    {R"((?i)\b(application|app) named\b)", kNamesAnApp},
    {R"((?i)\b(open for access|close access|(get|set) eof|info for|list (folder|disks))\b)",
     kFiles},
    {R"((?i)\bsystem (attribute|info)\b)", "reads the system's settings and environment"},
    {R"((?i)\bopen location\b)", "opens an address in another app"},
    {R"((?i)\bmount volume\b)", "mounts a volume of another machine"},
    // Not "set volume of x to ...", an app's own property.
    {R"((?i)\bset volume (output|input|alert|with|without|[0-9(-])|\bvolume settings\b)",
     "changes or reads the system's sound volume"},
    {R"((?i)\b(the|set) clipboard\b|\bclipboard info\b)",
     "uses the clipboard (desktop_clipboard does that, with the person's consent)"},
    {R"((?i)\bchoose (from|file|folder|application|remote application|color|url)\b)", kDialog},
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

  compiled() {
    for (const auto& r : kRefusals) refusals.push_back(std::make_unique<RE2>(r.pattern));
    for (const auto& r : kCodeRefusals) codeRefusals.push_back(std::make_unique<RE2>(r.pattern));
  }
};

const compiled& rules() {
  static const compiled c;
  return c;
}

// One line of tokens: a statement, or the head or end of a block.
using statement = std::span<const scriptToken>;

std::vector<statement> statementsOf(const std::vector<scriptToken>& tokens) {
  std::vector<statement> out;
  size_t start = 0;
  for (size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && tokens[i].kind != scriptTokenKind::lineEnd) continue;
    if (i > start) out.emplace_back(tokens.data() + start, i - start);
    start = i + 1;
  }
  return out;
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
  return k < s.size() && s[k].kind == scriptTokenKind::word ? asciiLower(s[k].text) : std::string();
}

bool symbolAt(statement s, size_t k, std::string_view sym) {
  return k < s.size() && s[k].kind == scriptTokenKind::symbol && s[k].text == sym;
}

bool isName(const scriptToken& t) {
  return t.kind == scriptTokenKind::word || t.kind == scriptTokenKind::barWord;
}

// Identifiers are compared without regard to letter case, with bars or
// without.
std::string nameOf(const scriptToken& t) { return lowerCase(t.text); }

int nesting(const scriptToken& t) {
  if (t.kind != scriptTokenKind::symbol) return 0;
  if (t.text == "(" || t.text == "{" || t.text == "[") return 1;
  if (t.text == ")" || t.text == "}" || t.text == "]") return -1;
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
bool leavesTell(const std::vector<statement>& lines) {
  int depth = 0;
  for (statement s : lines)
    if ((depth += blockChange(s)) < 0) return true;
  return false;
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
void bindTarget(statement s, size_t k, names& bound, size_t& listsUpTo) {
  k = pastOwner(s, k);
  if (k >= s.size()) return;
  if (isName(s[k])) {
    bound.insert(nameOf(s[k]));
    return;
  }
  if (!symbolAt(s, k, "{")) return;
  size_t j = std::max(k + 1, listsUpTo);
  for (; j < s.size() && !symbolAt(s, j, "}"); ++j)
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

void bindLine(statement s, names& bound) {
  size_t listsUpTo = 0;
  if (handlerHead(s)) {  // the handler, whose result is any value; its parameters; "on error"'s
    for (size_t k = 1; k < s.size(); ++k)
      if (isName(s[k]) && !(s[k].kind == scriptTokenKind::word && kLabels.contains(wordAt(s, k))))
        bound.insert(nameOf(s[k]));
  }
  const std::string first = wordAt(s, 0);
  if (first == "property" || first == "prop") bindTarget(s, 1, bound, listsUpTo);
  if (first == "global" || first == "local")
    for (size_t k = 1; k < s.size(); ++k)
      if (isName(s[k])) bound.insert(nameOf(s[k]));
  bool copies = false;
  for (size_t k = 0; k < s.size(); ++k) {
    const std::string w = wordAt(s, k);
    if (w == "set" && setsVariable(s, pastOwner(s, k + 1))) bindTarget(s, k + 1, bound, listsUpTo);
    if (w == "repeat" && wordAt(s, k + 1) == "with") bindTarget(s, k + 2, bound, listsUpTo);
    copies = copies || w == "copy";
  }
  // Where a copy's value ends is not worth a parse: on a line that copies,
  // whatever follows any "to" counts as set.
  if (copies)
    for (size_t k = 0; k + 1 < s.size(); ++k)
      if (wordAt(s, k) == "to") bindTarget(s, k + 1, bound, listsUpTo);
}

// Every variable the script sets, copies into, repeats over or takes as a
// parameter or property, every handler it defines, "result", which every
// statement sets, and "it" and "me", the targets of tells.
names boundNames(const std::vector<statement>& lines) {
  names bound = {"result", "it", "me"};
  for (statement s : lines) bindLine(s, bound);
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

// A file at `k`: a file or alias specifier, a path, a reference number from
// open for access, or anything the script computes.
bool fileAt(statement s, size_t k, const names& bound) {
  const std::string w = wordAt(s, k);
  return w == "file" || w == "alias" || w == "posix" ||
         (k < s.size() && s[k].kind == scriptTokenKind::number) || computedAt(s, k, bound);
}

// `application` or `app` followed by a value the script computes: an app
// chosen by the script rather than this one. Other words after it make the
// language's own phrases (application responses, path to application
// support, Finder's application file).
bool namesApp(statement s, size_t k, const names& bound) {
  const std::string w = wordAt(s, k);
  return (w == "application" || w == "app") && computedAt(s, k + 1, bound);
}

// `script` followed by a value the script computes, outside the line that
// defines a script object: a script loaded from elsewhere.
bool loadsScript(statement s, size_t k, const names& bound) {
  return wordAt(s, k) == "script" && !scriptDefinition(s) && computedAt(s, k + 1, bound);
}

// The standard additions' read and write: "read" followed by a file, "write"
// followed by its data and, outside parentheses, "to" anything (its target
// is a file whatever expression gives it). An app's own words do not take
// that shape (read status, read only, set write of x to 1).
bool usesFile(statement s, size_t k, const names& bound) {
  const std::string w = wordAt(s, k);
  if (w == "read") return fileAt(s, k + 1, bound);
  if (w != "write" || k + 1 >= s.size()) return false;
  const std::string data = wordAt(s, k + 1);
  if (data == "to" || data == "of" ||
      (s[k + 1].kind == scriptTokenKind::symbol && nesting(s[k + 1]) <= 0))
    return false;
  return topLevelTo(s, k + 2) + 1 < s.size();
}

struct tokenCheck {
  bool (*applies)(statement, size_t, const names&);
  const char* reason;
};

// The checks that look at a word and what follows it, in the order they
// are tried.
constexpr std::array<tokenCheck, 3> kTokenChecks = {{
    {loadsScript, kLoadsScripts},
    {usesFile, kFiles},
    {namesApp, kByExpression},
}};

const char* tokenRefusal(const std::vector<statement>& lines) {
  const names bound = boundNames(lines);
  for (const tokenCheck& check : kTokenChecks)
    for (statement s : lines)
      for (size_t k = 0; k < s.size(); ++k)
        if (check.applies(s, k, bound)) return check.reason;
  return nullptr;
}

Error refused(const char* reason) {
  return Error(std::string("the script ") + reason + "; it may only use the app's own commands");
}

}  // namespace

void compileScriptRules() { (void)rules(); }

Error checkScript(std::string_view script) {
  const compiled& c = rules();
  const std::vector<scriptToken> tokens = lexScript(script);
  const std::string joined = joinTokens(tokens);
  const re2::StringPiece written(script.data(), script.size());
  for (size_t i = 0; i < kRefusals.size(); ++i) {
    if (RE2::PartialMatch(written, *c.refusals[i]) || RE2::PartialMatch(joined, *c.refusals[i]))
      return refused(kRefusals[i].reason);
  }
  const std::string code = joinTokens(tokens, false);
  for (size_t i = 0; i < kCodeRefusals.size(); ++i)
    if (RE2::PartialMatch(code, *c.codeRefusals[i])) return refused(kCodeRefusals[i].reason);
  const std::vector<statement> lines = statementsOf(tokens);
  if (const char* reason = tokenRefusal(lines)) return refused(reason);
  if (leavesTell(lines)) return refused(kLeavesTell);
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
