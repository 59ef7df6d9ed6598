#include "service/script_check.h"

#include <re2/re2.h>

#include <array>
#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include "common/json.h"
#include "common/format.h"

namespace pallix {
namespace {

constexpr char kNot[] = "¬";  // U+00AC, two bytes

struct refusal {
  const char* pattern;
  const char* reason;
};

// Checked on the script as written and as AppleScript reads it.
constexpr std::array<refusal, 8> kRefusals = {{
    {R"((?i)\bdo\s+shell\s+script\b)", "runs a shell command"},
    {R"((?i)\b(run|load|store)\s+script\b)", "runs or keeps other scripts"},
    {R"((?i)\btell\s+(application|app)\b)",
     "talks to another app (the script already runs inside a tell to this one)"},
    {R"((?i)\b(application|app)\s+(id\s+)?")",
     "names an app (the script already runs inside a tell to this one)"},
    {R"((?i)\bsystem\s+events\b)",
     "drives other apps through System Events (use desktop_menu and desktop_act)"},
    {R"((?i)\b(use\s+framework|use\s+scripting\s+additions|current\s+application)\b)",
     "reaches the system's own frameworks"},
    {"«", "sends raw Apple events"},
    {R"((?i)\bdisplay\s+(dialog|alert|notification)\b)",
     "opens a dialog nobody may be there to answer"},
}};

constexpr char kByExpression[] =
    "names an app by an expression (the script already runs inside a tell to this one)";

// Checked on the code alone, after the table above: an app named by a
// parenthesis or an id of any kind.
constexpr std::array<refusal, 2> kCodeRefusals = {{
    {R"((?i)\b(application|app)\s*\()", kByExpression},
    {R"((?i)\b(application|app)\s+id\b)", kByExpression},
}};

// `application` followed by a word: a variable naming the app, unless the
// word is one that makes `application` a class (Finder's application file)
// or joins it to the rest of a phrase.
constexpr char kByWord[] = R"((?i)\b(?:application|app)\s+([a-z_|][a-z0-9_]*))";
const std::set<std::string, std::less<>> kClassWords = {
    "of",  "in",   "to",   "is",    "as",      "and",  "or",      "then",      "else",
    "whose", "where", "that", "with", "without", "from", "by",     "at",        "file",
    "files", "process", "processes", "contains", "equals", "isn"};

constexpr char kLeavesTell[] =
    "ends more blocks than it opens (it would leave the tell to this app)";

struct compiled {
  std::vector<std::unique_ptr<RE2>> refusals;
  std::vector<std::unique_ptr<RE2>> codeRefusals;
  RE2 byWord{kByWord};
  RE2 oneLine{R"re((?is)^tell\s+(?:application|app)\s+(?:id\s+)?"([^"]+)"\s+to\s+(.+)$)re"};
  RE2 block{
      R"re((?is)^tell\s+(?:application|app)\s+(?:id\s+)?"([^"]+)"\s*\n(.*)\n\s*end\s+tell\s*$)re"};
  RE2 word{R"(([A-Za-z_]+))"};

  compiled() {
    for (const auto& r : kRefusals) refusals.push_back(std::make_unique<RE2>(r.pattern));
    for (const auto& r : kCodeRefusals) codeRefusals.push_back(std::make_unique<RE2>(r.pattern));
  }
};

const compiled& rules() {
  static const compiled c;
  return c;
}

bool startsWith(std::string_view s, size_t at, std::string_view what) {
  return s.substr(at, what.size()) == what;
}

// The length of a line continuation at `at` ("¬", blanks, a line break), 0
// when there is none.
size_t continuation(std::string_view s, size_t at) {
  if (!startsWith(s, at, kNot)) return 0;
  size_t j = at + sizeof kNot - 1;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  if (j < s.size() && s[j] == '\r') {
    ++j;
    if (j < s.size() && s[j] == '\n') ++j;
    return j - at;
  }
  if (j < s.size() && s[j] == '\n') return j + 1 - at;
  return 0;
}

// The end of a text in quotes or an identifier in bars that opens at `at`
// (a backslash takes the next character along).
size_t closing(std::string_view s, size_t at, char mark) {
  size_t j = at + 1;
  while (j < s.size()) {
    if (s[j] == '\\' && j + 1 < s.size()) {
      j += 2;
      continue;
    }
    if (s[j++] == mark) break;
  }
  return j;
}

// The end of a block comment opening at `at`; they nest.
size_t commentEnd(std::string_view s, size_t at) {
  size_t j = at + 2;
  int depth = 1;
  while (j < s.size() && depth > 0) {
    if (startsWith(s, j, "(*")) {
      ++depth;
      j += 2;
    } else if (startsWith(s, j, "*)")) {
      --depth;
      j += 2;
    } else {
      ++j;
    }
  }
  return j;
}

std::vector<std::string> wordsOf(std::string_view line) {
  std::vector<std::string> words;
  re2::StringPiece rest(line.data(), line.size());
  std::string w;
  while (RE2::FindAndConsume(&rest, rules().word, &w)) {
    for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    words.push_back(w);
  }
  return words;
}

// How a line of code changes the nesting of blocks: +1 opens one, -1 ends
// one. One-line forms (tell ... to ..., if ... then ...) open nothing.
int blockChange(std::string_view line) {
  const std::vector<std::string> w = wordsOf(line);
  if (w.empty()) return 0;
  const std::string& first = w.front();
  if (first == "end") return -1;
  if (first == "tell") {
    for (size_t i = 1; i < w.size(); ++i)
      if (w[i] == "to") return 0;
    return 1;
  }
  if (first == "if") return w.back() == "then" ? 1 : 0;
  if (first == "repeat" || first == "try" || first == "considering" || first == "ignoring" ||
      first == "script" || first == "to")
    return 1;
  if (first == "on") return w.size() > 1 && w[1] == "error" ? 0 : 1;
  if (first == "using") return w.size() > 1 && w[1] == "terms" ? 1 : 0;
  if (first == "with")
    return w.size() > 1 && (w[1] == "timeout" || w[1] == "transaction") ? 1 : 0;
  return 0;
}

// True when some line ends a block that the script did not open: the
// wrapper's own tell.
bool leavesTell(std::string_view code) {
  int depth = 0;
  size_t start = 0;
  while (start <= code.size()) {
    size_t end = code.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = code.size();
    depth += blockChange(code.substr(start, end - start));
    if (depth < 0) return true;
    start = end + 1;
  }
  return false;
}

Error refused(const char* reason) {
  return Error(std::string("the script ") + reason + "; it may only use the app's own commands");
}

}  // namespace

void compileScriptRules() { (void)rules(); }

scriptReadings readScript(std::string_view s) {
  scriptReadings r;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t n = continuation(s, i)) {
      r.normal += ' ';
      r.code += ' ';
      i += n;
    } else if (s[i] == '"') {
      const size_t j = closing(s, i, '"');
      r.normal.append(s.substr(i, j - i));
      r.code += "\"\"";
      i = j;
    } else if (s[i] == '|') {
      const size_t j = closing(s, i, '|');
      r.normal.append(s.substr(i, j - i));
      r.code.append(s.substr(i, j - i));
      i = j;
    } else if (startsWith(s, i, "(*")) {
      r.normal += ' ';
      r.code += ' ';
      i = commentEnd(s, i);
    } else if (startsWith(s, i, "--") || s[i] == '#') {
      r.normal += ' ';
      r.code += ' ';
      i = s.find_first_of("\r\n", i);
      if (i == std::string_view::npos) i = s.size();
    } else {
      r.normal += s[i];
      r.code += s[i];
      ++i;
    }
  }
  return r;
}

Error checkScript(std::string_view script) {
  const compiled& c = rules();
  const scriptReadings read = readScript(script);
  const re2::StringPiece written(script.data(), script.size());
  const re2::StringPiece normal(read.normal);
  for (size_t i = 0; i < kRefusals.size(); ++i) {
    if (RE2::PartialMatch(written, *c.refusals[i]) || RE2::PartialMatch(normal, *c.refusals[i]))
      return refused(kRefusals[i].reason);
  }
  const re2::StringPiece code(read.code);
  for (size_t i = 0; i < kCodeRefusals.size(); ++i) {
    if (RE2::PartialMatch(code, *c.codeRefusals[i])) return refused(kCodeRefusals[i].reason);
  }
  re2::StringPiece rest = code;
  std::string word;
  while (RE2::FindAndConsume(&rest, c.byWord, &word)) {
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!kClassWords.contains(word)) return refused(kByExpression);
  }
  if (leavesTell(read.code)) return refused(kLeavesTell);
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
