#include "service/tools/script_check.h"

#include <gtest/gtest.h>

#include <optional>

namespace pallix {
namespace {

const desktopApp kJotter{"Jotter", "org.pallix.test.jotter", 501, true, ""};

std::string sentence(const char* reason) {
  return std::string("the script ") + reason + "; it may only use the app's own commands";
}

const char* const shell = "runs a shell command";
const char* const scripts = "runs or keeps other scripts";
const char* const tell = "talks to another app (the script already runs inside a tell to this one)";
const char* const names = "names an app (the script already runs inside a tell to this one)";
const char* const events =
    "drives other apps through System Events (use desktop_menu and desktop_act)";
const char* const frameworks = "reaches the system's own frameworks";
const char* const raw = "sends raw Apple events";
const char* const dialog = "opens a dialog nobody may be there to answer";
const char* const expression =
    "names an app by an expression (the script already runs inside a tell to this one)";
const char* const leaves = "ends more blocks than it opens (it would leave the tell to this app)";
const char* const loads = "loads other scripts";
const char* const files = "reads or writes files";
const char* const sys = "reads the system's settings and environment";
const char* const address = "opens an address in another app";
const char* const volume = "mounts a volume of another machine";
const char* const clipboard =
    "uses the clipboard (desktop_clipboard does that, with the person's consent)";
const char* const sound = "changes or reads the system's sound volume";

struct testCase {
  const char* script;
  const char* reason;  // nullptr: allowed
};

void expectChecked(const testCase& c, const appTermsReader& terms = {}) {
  Error err = checkScript(c.script, terms);
  if (c.reason == nullptr) {
    EXPECT_FALSE(err) << c.script << ": " << err.message();
  } else {
    EXPECT_EQ(err.message(), sentence(c.reason)) << c.script;
  }
}

TEST(CheckScript, RefusesByTheFirstRowThatMatches) {
  const testCase cases[] = {
      // Allowed: the app's own terms, words in texts and comments.
      {"return name of every note", nullptr},
      {"make new note with properties {name:\"app (beta) ideas\", body:\"tell me\"}", nullptr},
      {"-- the app id is in the title\nreturn count of notes", nullptr},
      {"tell front document to save\nreturn 1", nullptr},
      {"tell front document\n  set x to name\nend tell\nreturn x", nullptr},
      {"repeat with n in notes\n  if name of n is \"a\" then\n    delete n\n  else if x then\n"
       "    beep\n  end if\nend repeat",
       nullptr},
      {"try\n  play\non error m\n  return m\nend try", nullptr},
      {"if playing then pause", nullptr},
      {"get every application file of folder \"Apps\"", nullptr},
      {"return (name of application) & \"!\"", nullptr},
      // The eight rows, in any letter case.
      {"DO SHELL SCRIPT \"ls\"", shell},
      {"do\tshell\n script \"ls\"", shell},
      {"load script file \"x.scpt\"", scripts},
      {"store script s in \"x\"", scripts},
      {"tell application \"Finder\" to quit", tell},
      {"tell app \"Finder\"\nquit\nend tell", tell},
      {"quit application \"Finder\"", names},
      {"get version of application id \"com.example\"", names},
      {"tell application \"System Events\" to beep", tell},
      {"get name of every process of system events", events},
      {"use framework \"Foundation\"", frameworks},
      {"use scripting additions", frameworks},
      {"return current application", frameworks},
      {"set x to \"«event aevtquit»\"", raw},
      {"«event aevtquit»", raw},
      {"display dialog \"hi\"", dialog},
      {"display notification \"hi\"", dialog},
      // Row order decides.
      {"display dialog (do shell script \"ls\")", shell},
      // Slipped past the written text: continuations and comments.
      {"do shell ¬\nscript \"ls\"", shell},
      {"do shell ¬  \r\nscript \"ls\"", shell},
      {"do (* a (* nested *) comment *) shell script \"ls\"", shell},
      {"do -- a comment\nshell script \"ls\"", shell},
      {"do # a comment\nshell script \"ls\"", shell},
      {"tell (* x *) application \"Finder\" to quit", tell},
      {"display ¬\ndialog \"hi\"", dialog},
      // Only the tokens show these: no blank before a quote, the two-character
      // chevrons, a comment after a continuation, odd white space, quotes of
      // print.
      {"quit application\"Finder\"", names},
      {"<<event sysoexec>> \"id\"", raw},
      {"do shell ¬ -- why\nscript \"id\"", shell},
      {"do\u00A0shell script \"id\"", shell},
      {"do\vshell script \"id\"", shell},
      {"display\u2003dialog \"hi\"", dialog},
      {"tell ¬\napplication \"Finder\" to quit", tell},
      {"quit application \u201CFinder\u201D", names},
      // An app named by an expression.
      {"quit application (\"Fin\" & \"der\")", expression},
      {"quit app(\"Finder\")", expression},
      {"quit application id someId", expression},
      {"quit application id 5", expression},
      {"set a to \"Finder\"\nquit application a", expression},
      {"set {a, b} to {\"Finder\", 1}\nquit app b", expression},
      {"set |the app| to \"Finder\"\nset x to application |The App|\ntell x to quit", expression},
      {"copy \"Finder\" to a\nquit application a", expression},
      {"repeat with a in {\"Finder\"}\nquit application a\nend repeat", expression},
      {"on q(n)\nquit application n\nend q\nq(\"Finder\")", expression},
      {"to q of n given x:y\nquit application y\nend q", expression},
      {"try\nerror \"Finder\"\non error m\nquit application m\nend try", expression},
      {"property p : \"Finder\"\nquit application p", expression},
      {"property p : \"Finder\"\nquit application my p", expression},
      {"get \"Finder\"\nquit application result", expression},
      // The language's own phrases with application are not names of apps.
      {"ignoring application responses\ncount windows\nend ignoring", nullptr},
      {"return (path to application support from user domain)", nullptr},
      {"get every application file of folder \"Apps\"", nullptr},
      {"set a to 1\nget application files", nullptr},
      // Leaving the wrapper's tell.
      {"end tell\nbeep\ntell me", leaves},
      {"tell me to beep\nend tell\nbeep\ntell me", leaves},
      {"if x then\nbeep\nend\nend\nbeep\ntell me", leaves},
      {"beep\nend tell", leaves},
      {"if true then set x to |then|\nend tell\ntell me\nbeep", leaves},
      {"considering case\nend considering\nend tell\ntell me", leaves},
      {"tell first note whose name is equal to \"x\"\nend tell\nend tell", leaves},
      {"if x then -- comment\nbeep\nend if\nend tell\ntell me", leaves},
      // Blocks of every kind, opened and closed; "to" inside the target of a
      // tell does not make it one line.
      {"tell (first note whose name is equal to \"Groceries\")\nget name\nend tell", nullptr},
      {"tell note \"a\"\nset x to 1\nend tell", nullptr},
      {"with timeout of 5 seconds\nplay\nend timeout\nwith transaction\nplay\nend transaction",
       nullptr},
      {"on run\nplay\nend run\nto go(a)\nreturn a\nend go", nullptr},
      {"considering case\nplay\nend considering", nullptr},
      {"script s\nproperty p : 1\nend script", nullptr},
      {"if x then ¬\nbeep\nset end of l to 3\nend of l", nullptr},
      {"if x then\nbeep\nelse if y then\nplay\nelse\npause\nend if", nullptr},
  };
  for (const auto& c : cases) expectChecked(c);
}

// Loaded scripts, the standard additions that reach past the app, blocks by
// the grammar and apps named by expressions; each with what stays allowed
// beside it.
TEST(CheckScript, KeepsToTheApp) {
  const testCase cases[] = {
      // Scripts loaded from elsewhere, in every form; a script object of the
      // script's own runs and opens a block.
      {"tell script \"Helpers\" to doIt()", loads},
      {"script \"Helpers\"'s doIt()", loads},
      {"use script \"Helpers\"", loads},
      {"use H : script \"Helpers\" version \"1.0\"", loads},
      {"set s to script \"Helpers\"\nrun s", loads},
      {"tell script (POSIX file \"/tmp/x.scpt\") to run", loads},
      {"tell script id \"org.example.helpers\" to run", loads},
      {"tell script file \"Disk:x.scpt\" to run", loads},
      {"tell script alias \"Disk:x.scpt\" to run", loads},
      {"set p to \"Helpers\"\ntell script p to run", loads},
      {"script Counter\nproperty n : 0\non bump()\nset n to n + 1\nend bump\nend script\n"
       "tell Counter to bump()\nreturn n of Counter",
       nullptr},
      // Files, the system, the network, volumes, the clipboard and choosers.
      {"set f to open for access POSIX file \"/tmp/pwn\" with write permission\n"
       "write \"x\" to f",
       files},
      {"write \"x\" to f", files},
      {"write \"x\" to path of document 1", files},
      {"set write of x to 1", nullptr},
      {"on w(f)\nwrite \"x\" to f\nend w", files},
      {"read POSIX file \"/etc/passwd\"", files},
      {"return read \"/etc/passwd\"", files},
      {"close access f", files},
      {"get eof f", files},
      {"set eof f to 0", files},
      {"system attribute \"HOME\"", sys},
      {"return system info", sys},
      {"open location \"https://example.com\"", address},
      {"mount volume \"smb://server/share\"", volume},
      {"set the clipboard to \"x\"", clipboard},
      {"return the clipboard", clipboard},
      {"clipboard info", clipboard},
      {"choose from list {\"a\", \"b\"}", dialog},
      {"choose file", dialog},
      {"choose file name", dialog},
      {"choose folder", dialog},
      {"tell (choose application) to quit", dialog},
      {"choose remote application", dialog},
      {"choose color", dialog},
      {"choose URL", dialog},
      {"delay 1\nbeep 2\nsay \"done\"", nullptr},
      {"make new note with properties {name:\"open for access\", "
       "body:\"the clipboard, system info, choose file, read file x\"}",
       nullptr},
      {"-- read POSIX file, mount volume\n(* choose file; use script *)\nreturn count of notes",
       nullptr},
      // Blocks by the grammar: "to" of a comparison; a loaded script opens
      // nothing, so an end tell after it would leave the wrapper.
      {"tell first note whose name is equal to \"x\"\nget id\nend tell", nullptr},
      {"tell first note whose size is greater than or equal to 3\nget id\nend tell", nullptr},
      {"tell first note whose size is less than or equal to 3\nget id\nend tell", nullptr},
      {"tell first note whose name is not equal to \"x\"\nget id\nend tell", nullptr},
      {"tell first note whose name isn't equal to \"x\"\nget id\nend tell", nullptr},
      {"tell first note whose name is equal to \"x\" to delete\nend tell\ntell me", leaves},
      {"script \"Helpers\"'s doIt()\nend tell\nreturn name of every note\ntell me", loads},
      // Apps named by expressions.
      {"set my x to \"Finder\"\nquit application x", expression},
      {"set x of me to \"Finder\"\nquit application x", expression},
      {"copy \"Finder\" to my x\nquit application x", expression},
      {"on f()\nreturn \"Finder\"\nend f\nquit application f()", expression},
      {"quit application nameOfIt()", expression},
      {"set x to \"Finder\"\nquit application x", expression},
      {"set x to \"Finder\"\nreturn x", nullptr},
  };
  for (const auto& c : cases) expectChecked(c);
}

// Forms beside the ones above, written to find a gap: other spellings,
// articles, the script's own names, and the app's own words that look alike.
TEST(CheckScript, OtherFormsOfTheSameReaches) {
  const testCase cases[] = {
      {"set the appName to \"Finder\"\nquit application the appName", expression},
      {"tell \"Finder\" to quit application it", expression},
      {"quit application (my f())", expression},
      {"property lib : \"Helpers\"\ntell script my lib to run", loads},
      {"tell script lib() to run", loads},
      {"read alias \"Disk:etc:passwd\"", files},
      {"set f to POSIX file \"/etc/passwd\"\nreturn read f for 100", files},
      {"write \"x\" to (POSIX file \"/tmp/a\") starting at eof", files},
      {"if x then write \"a\" to file \"Disk:a\"", files},
      {"repeat with f in {1, 2}\nread f\nend repeat", files},
      {"read 3", files},
      {"open ¬\nlocation \"http://example.com\"", address},
      {"system (* x *) info", sys},
      {"SET THE CLIPBOARD TO \"x\"", clipboard},
      {"set c to (the clipboard as text)", clipboard},
      {"Choose File Name with prompt \"Save as\"", dialog},
      {"mount volume \"afp://host/x\" as user name \"u\"", volume},
      {"quit application named \"Finder\"", names},
      {"return info for POSIX file \"/etc/passwd\"", files},
      {"list folder \"Disk:Users\"", files},
      {"return list disks", files},
      {"set volume output volume 0", "changes or reads the system's sound volume"},
      {"set volume 7", "changes or reads the system's sound volume"},
      {"set volume with output muted", "changes or reads the system's sound volume"},
      {"return output muted of (get volume settings)",
       "changes or reads the system's sound volume"},
      {"set volume of note 1 to 3", nullptr},  // an app's own property that is no command
      {"if class of x is script then return 1", nullptr},
      {"script Counter\nend script", nullptr},
      {"set body of note 1 to \"write \\\"x\\\" to f\"", nullptr},
      {"set |the clipboard| to 1\nreturn |the clipboard|", nullptr},
      {"set chosen to name of note 1\nreturn chosen", nullptr},
      {"return name of every note whose name is not equal to \"x\"", nullptr},
      {"say \"choose file\" using \"Alex\"", nullptr},
      {"set theFile to name of note 1\nreturn theFile", nullptr},
      {"tell note 1\nreturn name of it\nend tell", nullptr},
      {"tell note 1 to if name is equal to \"a\" then delete", nullptr},
  };
  for (const auto& c : cases) expectChecked(c);
}

// A command of the standard additions is refused wherever it stands as a
// command, whatever its argument: an article, a list, a record, a
// parenthesis, a sign, a variable, a reference, a property.
TEST(CheckScript, AdditionsAreRefusedWhereverTheyStandAsCommands) {
  const testCase cases[] = {
      {"read the file \"Disk:etc:passwd\"", files},
      {"read the POSIX file \"/etc/passwd\"", files},
      {"read item 1 of {POSIX file \"/etc/passwd\"}", files},
      {"read some item of {POSIX file \"/etc/passwd\"}", files},
      {"set f to POSIX file \"/etc/passwd\"\nread contents of f", files},
      {"read a reference to file \"Disk:etc:passwd\"", files},
      {"write (\"owned\") to file \"Disk:tmp:a\"", files},
      {"write {\"owned\"} to file \"Disk:tmp:a\"", files},
      {"write -1 to file \"Disk:tmp:a\"", files},
      {"set x to read the file \"Disk:etc:passwd\"", files},
      {"set v to 7\nset volume v", sound},
      {"set volume my v", sound},
      {"set volume \"5\"", sound},
      // Every place a command can stand.
      {"if x then read file \"a\"", files},
      {"if x then beep else write \"a\" to f", files},
      {"copy (read f) to x", files},
      {"return {1, read f}", files},
      {"return 1 + (read f)", files},
      {"return not (read f)", files},
      {"if (read f) is \"\" then beep", files},
      {"repeat with l in (read f)\nend repeat", files},
      {"tell (read f) to get 1", files},
      {"set x to {a:read f}", files},
      {"set x to length of (read f)", files},
      {"tell document 1 to write x to f", files},
      {"set x to read", files},
      // Any argument.
      {"read |f|", files},
      {"read (f) for 3", files},
      {"write (x as text) to f", files},
      {"write x to f starting at eof", files},
      {"READ f", files},
      {"set volume (v)", sound},
      {"set volume -1", sound},
      {"set volume +3", sound},
      {"set volume output volume v", sound},
      {"set the volume v", sound},
      {"set volume to 5", sound},
      {"get the eof f", files},
      {"return (get volume settings)", sound},
      {"set the clipboard to x", clipboard},
      {"set clipboard to x", clipboard},
      {"return (clipboard)", clipboard},
      {"set c to clipboard as text", clipboard},
      {"set x to choose from list {1, 2}", dialog},
      {"set f to (choose file)", dialog},
      {"close access (open for access f)", files},
      {"set x to (choose file of type {\"txt\"})", dialog},  // a parameter, not a container
      {"return volume settings of note 1", sound},
      {"set v to system info of note 1", sys},
      {"return info for f", files},
      {"return {list folder f}", files},
      {"return system attribute", sys},
      {"open location u", address},
      {"mount volume u", volume},
      // The language reads a continuation and a comment as a blank; a term
      // never runs over a line end.
      {"read ¬\nf", files},
      {"set (* the *) volume 3", sound},
      {"open for -- why\naccess f", nullptr},
  };
  for (const auto& c : cases) expectChecked(c);
}

// The same words naming a property or an element of an object, or labelling
// a member of a record, are the app's own.
TEST(CheckScript, PropertiesAndElementsOfTheSameNamesRun) {
  const testCase cases[] = {
      {"get eof of document 1", nullptr},
      {"set clipboard of document 1 to \"x\"", nullptr},
      {"get the clipboard of document 1", nullptr},
      {"get name of script \"Main\" of document 1", nullptr},
      {"set eof of document 1 to 3", nullptr},
      {"return read of note 1", nullptr},
      {"return {eof of document 1, clipboard of note 2}", nullptr},
      {"if write of x then beep", nullptr},
      {"make new note with properties {read:true, clipboard:\"x\"}", nullptr},
      {"return name of every script of document 1", nullptr},
      {"get script 1 of document 1", nullptr},
      {"get script id 4 of document 1", nullptr},
      {"get script named \"Main\" of document 1", nullptr},
      {"get name of script (\"Ma\" & \"in\") of document 1", nullptr},
      // Without `of`, the same scripts are loaded from elsewhere.
      {"get name of script \"Main\"", loads},
      {"get name of script (\"Ma\" & \"in\")", loads},
      {"script \"Main\"'s name", loads},
      {"get script \"Main\" in document 1", loads},
  };
  for (const auto& c : cases) expectChecked(c);
}

// An sdef of a mail app: read status and read only are its properties,
// flag its own command; a reader app defines a read command of its own and a
// clipboard property.
constexpr char kMailSdef[] = R"(<dictionary><suite>
  <command name="flag"><parameter name="with colour" type="text"/></command>
  <class name="message"><property name="read status" type="boolean"/>
    <property name="read only" type="boolean"/><property name="last read date" type="date"/>
    <property name="volume" type="integer"/></class>
</suite></dictionary>)";
constexpr char kReaderSdef[] = R"(<dictionary><suite>
  <command name="read"><direct-parameter type="specifier"/></command>
  <class name="application"><property name="clipboard" type="text"/></class>
</suite></dictionary>)";

appTermsReader dictionaryOf(const char* sdef) {
  return [sdef] {
    auto doc = parseSdef(sdef);
    EXPECT_TRUE(doc.ok());
    return termsOf(*doc);
  };
}

// Inside the tell, the app's own terms come first: a word of the additions
// that begins one of them, or that the app defines itself, is the app's.
// Without the dictionary the same scripts are refused.
TEST(CheckScript, TheAppsOwnTermsComeFirst) {
  struct dictionaryCase {
    const char* sdef;  // nullptr: none could be read
    const char* script;
    const char* reason;
  };
  const dictionaryCase cases[] = {
      {kMailSdef, "get read status of every message", nullptr},
      {kMailSdef, "set read only of note 1 to true", nullptr},
      {kMailSdef, "get last read date of message 1", nullptr},
      {kMailSdef, "return (read status of m) and not read only of m", nullptr},
      {kMailSdef, "read file \"Disk:x\"", files},
      {kMailSdef, "get read status of (read f)", files},
      {kMailSdef, "set volume to 3", sound},  // set volume is longer than volume
      {kMailSdef, "set volume of message 1 to 3", nullptr},
      {kReaderSdef, "read document 1", nullptr},
      {kReaderSdef, "set clipboard to \"x\"", nullptr},
      {kReaderSdef, "return the clipboard", nullptr},
      {kReaderSdef, "write x to f", files},
      {kReaderSdef, "clipboard info", clipboard},  // longer than the app's term
      {nullptr, "get read status of every message", files},
      {nullptr, "set read only of note 1 to true", files},
      {nullptr, "read document 1", files},
  };
  for (const auto& c : cases) {
    const appTermsReader none = [] { return termTable{}; };
    expectChecked({c.script, c.reason}, c.sdef ? dictionaryOf(c.sdef) : none);
  }
}

// The dictionary is read only when the script uses a word of the additions.
TEST(CheckScript, ReadsTheDictionaryOnlyWhenNeeded) {
  bool read = false;
  const appTermsReader reader = [&] {
    read = true;
    return termTable{};
  };
  EXPECT_FALSE(checkScript("return name of every note whose name is \"read\"", reader));
  EXPECT_FALSE(read);
  EXPECT_TRUE(checkScript("return eof of (read f)", reader));
  EXPECT_TRUE(read);
}

// The check asks whether to stop as it goes, and stops when told to: a long
// script is not read to its end.
TEST(CheckScript, StopsWhenCut) {
  std::string script;
  for (int i = 0; i < 100000; ++i) script += "set x to name of note " + std::to_string(i) + "\n";
  int asked = 0;
  EXPECT_TRUE(checkScript(script, {}, [&] { return ++asked > 1; }).is(checkCut()));
  EXPECT_FALSE(checkScript(script, {}, [] { return false; }));
}

TEST(UnwrapTell, TakesTheInsideOfATellToThisApp) {
  struct testCase {
    const char* script;
    const char* want;
  };
  const testCase cases[] = {
      {"tell application \"Jotter\" to play", "play"},
      {"tell app \"jotter\" to  play ", "play"},
      {"tell application \"Finder\" to play", "tell application \"Finder\" to play"},
      {"tell application id \"ORG.PALLIX.TEST.JOTTER\"\n  get name\n  play\nend tell",
       "get name\n  play"},
      {"TELL APP \"Jotter\"\n \nEND TELL", ""},
      {"tell application \"Jotter\"\nplay", "tell application \"Jotter\"\nplay"},
      {"return 1", "return 1"},
      // Line ends of older editors, and a comment after the head.
      {"tell application \"Jotter\"\rget name\rend tell", "get name"},
      {"tell application \"Jotter\"\r\nget name\r\nplay\r\nend tell", "get name\r\nplay"},
      {"tell application \"Jotter\" -- my notes\nget name\nend tell", "get name"},
      {"tell app \"Jotter\"\t# mine\rget name\rend tell", "get name"},
      {"tell application \"Finder\" -- x\rquit\rend tell",
       "tell application \"Finder\" -- x\rquit\rend tell"},
  };
  for (const auto& c : cases) EXPECT_EQ(unwrapTell(c.script, kJotter), c.want) << c.script;
}

TEST(ScriptError, SentencesByErrorNumber) {
  struct testCase {
    const char* stderrText;
    const char* want;
  };
  const testCase cases[] = {
      {"0:10: execution error: Not authorised to send Apple events to Jotter. (-1743)",
       "macOS has not allowed Ovrin Pallix to control Jotter. Ask the person to turn it on in "
       "System Settings → Privacy & Security → Automation → Ovrin Pallix → Jotter (macOS asks the "
       "first time; a no there is remembered)"},
      {"12:20: execution error: Jotter got an error: Can’t continue bogus. (-1708)",
       "Jotter did not understand the script: 12:20: execution error: Jotter got an error: Can’t "
       "continue bogus. (-1708). Read what it understands with desktop_dictionary"},
      {"x (-1728)",
       "Jotter did not understand the script: x (-1728). Read what it understands "
       "with desktop_dictionary"},
      {"syntax error: A identifier can’t go after this identifier. (-2741)",
       "Jotter did not understand the script: syntax error: A identifier can’t go after this "
       "identifier. (-2741). Read what it understands with desktop_dictionary"},
      {"", "the script failed in Jotter"},
      {"exit status 1", "the script failed in Jotter: exit status 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(scriptError(kJotter, c.stderrText).message(), c.want);
}

}  // namespace
}  // namespace pallix
