// The stand-in programs osascript, PlistBuddy and plutil, run as processes
// from bin/ as the service runs them; osascript talks to a small control
// channel of the test's own that answers canned replies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "common/testing/test_state.h"
#include "platform/control_channel.h"
#include "platform/image.h"
#include "platform/sim_desktop.h"
#include "platform/testing/test_desktop.h"

namespace pallix::platform {
namespace {

// PALLIX_BIN_DIR is a compile-time string, so literal concatenation joins it with the slash before
// the program name is appended.
std::string bin(const char* name) { return std::string(PALLIX_BIN_DIR "/") + name; }

// Runs argv with optional standard input and an optional time limit; if the program cannot be run
// at all, a test failure is recorded and an empty RunResult comes back, so the caller's own checks
// fail too instead of the test stopping.
RunResult runProgram(std::vector<std::string> argv, std::optional<std::string> input = {},
                     std::optional<std::chrono::milliseconds> timeout = {}) {
  RunOptions o;
  o.input = std::move(input);
  o.timeout = timeout;
  Result<RunResult> r = run(argv, o);
  EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.error().message();
  return r.ok() ? *r : RunResult{};
}

// A desktop that answers every script request with the reply it is given,
// and keeps the requests it received.
class CannedDesktop {
 public:
  // The handler records each request line and answers with whatever reply_ holds at that moment,
  // so answer() can change the reply between runs while the same channel stays open; a failed open
  // is reported and leaves channel_ empty.
  CannedDesktop() {
    auto channel = ControlChannel::open(controlSocketPath(), [this](const std::string& line) {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
      return reply_;
    });
    EXPECT_TRUE(channel.ok()) << channel.error().message();
    if (channel.ok()) channel_ = std::move(*channel);
  }
  void answer(std::string reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  // An empty string means no request yet; tests compare this before and after a run to see whether
  // the program sent anything.
  std::string lastRequest() {
    std::lock_guard lock(mu_);
    return requests_.empty() ? "" : requests_.back();
  }

 private:
  // Guards reply_ and requests_, which both the channel's handler and the test's own calls touch.
  std::mutex mu_;
  std::string reply_;
  std::vector<std::string> requests_;
  // Declared last, so it is destroyed first, before the fields its handler uses.
  std::unique_ptr<ControlChannel> channel_;
};

// The text the service sends: the script inside a tell to the app's bundle.
std::string wrapped(const std::string& script, const std::string& bundle = "com.example.jotter") {
  // The bundle goes between the quotes as given, with no escaping, so a bundle holding a backslash
  // and a quote appears in the source exactly as written.
  return "tell application id \"" + bundle + "\"\n" + script + "\nend tell";
}

// The common fields without braces, so a case builds its reply as an opening brace, these fields,
// any extra fields and a closing brace.
constexpr const char* kJotter = R"("ok":true,"app":"Jotter","scriptable":true,"consent":"granted")";

TEST(Osascript, AnswersAsTheRealProgramFromTheDesktopsReply) {
  TempState state;
  CannedDesktop desktop;
  // "tell application id "com.example.jotter"\n" is 41 characters, so a
  // script of five characters runs from 41 to 46.
  struct Case {
    const char* name;
    std::string reply;
    std::string out;
    std::string err;
    int exit;
  };
  const std::string j = kJotter;
  // osascript either prints the result in source form plus a newline and exits 0, or writes an
  // execution error with the span and number to standard error and exits 1; denied consent wins
  // over any result or app error, and an unscriptable app with no error of its own gets -1708.
  const Case cases[] = {
      {"a result in source form", "{" + j + R"(,"result":"{\"Groceries\", \"Ideas\"}","delay":0})",
       "{\"Groceries\", \"Ideas\"}\n", "", 0},
      {"no result", "{" + j + "}", "", "", 0},
      {"the app's error with its number",
       "{" + j +
           R"(,"error":{"number":-1708,"message":"Jotter got an error: Can’t continue bogus."}})",
       "", "41:46: execution error: Jotter got an error: Can’t continue bogus. (-1708)\n", 1},
      {"automation refused",
       R"({"ok":true,"app":"Jotter","scriptable":true,"consent":"denied","result":"2"})", "",
       "41:46: execution error: Not authorized to send Apple events to Jotter. (-1743)\n", 1},
      {"an app that cannot be scripted",
       R"({"ok":true,"app":"Calc","scriptable":false,"consent":"granted"})", "",
       "41:46: execution error: Calc got an error: AppleEvent not handled. (-1708)\n", 1},
      {"the desktop's own error for an app that cannot be scripted",
       R"({"ok":true,"app":"Calc","scriptable":false,"error":{"number":-1708,"message":"no."}})",
       "", "41:46: execution error: no. (-1708)\n", 1},
      {"consent comes before the app's answer",
       R"({"ok":true,"app":"Jotter","scriptable":true,"consent":"denied",)"
       R"("error":{"number":-1,"message":"m"}})",
       "", "41:46: execution error: Not authorized to send Apple events to Jotter. (-1743)\n", 1},
      {"an app that is not running", "{" + j + R"(,"running":false})", "",
       "41:46: execution error: Jotter got an error: Application isn’t running. (-600)\n", 1},
      {"the desktop refuses", R"({"ok":false,"error":"no running app has the bundle id x"})", "",
       "osascript: no running app has the bundle id x\n", 1},
      {"the desktop answers nonsense", "nonsense", "",
       "osascript: the simulated desktop answered with no JSON object\n", 1},
  };
  // One channel serves every case and only the canned reply changes; every run sends the script
  // "bogus", so the span stays 41:46.
  for (const Case& c : cases) {
    desktop.answer(c.reply);
    RunResult r = runProgram({bin("osascript"), "-s", "s", "-"}, wrapped("bogus"));
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.exitCode, c.exit) << c.name;
  }
}

TEST(Osascript, AsksTheDesktopForTheAppAndTheScriptInsideTheTell) {
  TempState state;
  CannedDesktop desktop;
  desktop.answer("{" + std::string(kJotter) + R"(,"result":"2"})");
  // The bundle holds an escaped quote inside the tell, which the request must carry unescaped; a
  // trailing newline after end tell must be accepted, and the non-ASCII guillemets must pass
  // through unchanged.
  RunResult r = runProgram({bin("osascript"), "-s", "s", "-"},
                           wrapped("count notes\nreturn «class note»", R"(odd\"id)") + "\n");
  EXPECT_EQ(r.out, "2\n");
  // The request is checked as parsed JSON rather than as text, so neither field order nor escaping
  // matters here.
  Result<json::Value> request = json::parse(desktop.lastRequest());
  ASSERT_TRUE(request.ok()) << desktop.lastRequest();
  EXPECT_EQ(request->find("do")->asString(), "script");
  EXPECT_EQ(request->find("bundle")->asString(), "odd\"id");
  EXPECT_EQ(request->find("script")->asString(), "count notes\nreturn «class note»");
}

TEST(Osascript, SleepsTheDelayItselfSoThatAKillEndsTheRun) {
  TempState state;
  CannedDesktop desktop;
  desktop.answer("{" + std::string(kJotter) + R"(,"result":"2","delay":0.3})");
  const auto start = std::chrono::steady_clock::now();
  // With a delay of 0.3 seconds, the run must take at least 300 ms and still print the result.
  RunResult slept = runProgram({bin("osascript"), "-s", "s", "-"}, wrapped("count"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(slept.out, "2\n");

  desktop.answer("{" + std::string(kJotter) + R"(,"result":"2","delay":60})");
  // A delay of 60 seconds against a 300 ms limit: the run is killed by a signal before it prints
  // anything, which shows the result is written only after the program's own sleep.
  RunResult killed = runProgram({bin("osascript"), "-s", "s", "-"}, wrapped("count"),
                                std::chrono::milliseconds(300));
  EXPECT_TRUE(killed.timedOut);
  EXPECT_NE(killed.signal, 0);
  EXPECT_EQ(killed.out, "");
}

TEST(Osascript, RefusesWhatItDoesNotSupport) {
  TempState state;
  // Missing, other or extra arguments: no arguments at all, an inline -e script, output modes
  // other than s, a script file, another language, and a trailing extra word.
  const std::vector<std::vector<std::string>> unsupported = {
      {},     {"-e", "return 1"},       {"-s", "h", "-"},          {"-s", "o", "-"},
      {"-s"}, {"-s", "s", "file.scpt"}, {"-l", "JavaScript", "-"}, {"-s", "s", "-", "extra"}};
  for (std::vector<std::string> args : unsupported) {
    args.insert(args.begin(), bin("osascript"));
    RunResult r = runProgram(args, wrapped("count"));
    // args.size() tells the failing case apart in the message.
    EXPECT_EQ(r.exitCode, 1) << args.size();
    EXPECT_EQ(r.err.rfind("usage: osascript", 0), 0u) << r.err;
  }
  // A script that is not wrapped in a tell to an app id is refused with a sentence naming the
  // wrapper it expects.
  RunResult bare = runProgram({bin("osascript"), "-s", "s", "-"}, "return 1\n");
  EXPECT_EQ(bare.exitCode, 1);
  EXPECT_NE(bare.err.find("wrapped in tell application id"), std::string::npos) << bare.err;

  // No CannedDesktop exists in this test, so nothing listens on the control path and the run must
  // fail with the no-desktop sentence.
  RunResult nobody = runProgram({bin("osascript"), "-s", "s", "-"}, wrapped("count"));
  EXPECT_EQ(nobody.exitCode, 1);
  EXPECT_EQ(nobody.err.rfind("osascript: no simulated desktop answered", 0), 0u) << nobody.err;
}

// An Info.plist and a few broken files in a temporary folder.
struct PlistFiles {
  // dir is declared first because the path members below are initialized from it, in declaration
  // order.
  TempDir dir;
  std::string info = dir.path() + "/Info.plist";
  std::string broken = dir.path() + "/broken.plist";
  std::string binary = dir.path() + "/binary.plist";
  // This file is never written, so the tests can check that neither program creates it.
  std::string missing = dir.path() + "/missing.plist";
  PlistFiles() {
    std::ofstream(info) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                           "<dict><key>CFBundleName</key><string>Jotter</string>"
                           "<key>OSAScriptingDefinition</key><string>Jotter.sdef</string>"
                           "<key>Kinds</key><array><string>note</string></array></dict>\n"
                           "</plist>\n";
    // An unfinished document, so reading it fails with a parse error.
    std::ofstream(broken) << "<plist><dict><key>a</key>";
    // Starts with the binary plist header; plutil's message below calls it a binary property list,
    // and PlistBuddy reports an error reading the file.
    std::ofstream(binary) << "bplist00\x01\x02";
  }
};

TEST(PlistBuddy, PrintsAnEntryOrSaysItDoesNotExist) {
  PlistFiles f;
  struct Case {
    std::vector<std::string> args;
    std::string out;
    // Compared with rfind(err, 0) == 0, so an empty prefix accepts any standard error.
    std::string err;  // a prefix
    int exit;
  };
  // Several -c commands print in order; a missing file gets the Will Create line on standard
  // output and is then read as an empty dict in which the entry does not exist; only Print is
  // understood.
  const Case cases[] = {
      {{"-c", "Print :OSAScriptingDefinition", f.info}, "Jotter.sdef\n", "", 0},
      {{"-c", "Print :CFBundleName", "-c", "Print :Kinds", f.info},
       "Jotter\nArray {\n    note\n}\n",
       "",
       0},
      {{"-c", "Print :Nope", f.info}, "", "Print: Entry, \":Nope\", Does Not Exist\n", 1},
      {{"-c", "Print :OSAScriptingDefinition", f.missing},
       "File Doesn't Exist, Will Create: " + f.missing + "\n",
       "Print: Entry, \":OSAScriptingDefinition\", Does Not Exist\n",
       1},
      {{"-c", "Print :CFBundleName", f.broken}, "", "Error Reading File: " + f.broken + "\n", 1},
      {{"-c", "Print :CFBundleName", f.binary}, "", "Error Reading File: " + f.binary + "\n", 1},
      {{"-c", "Set :CFBundleName Other", f.info}, "", "Unrecognized Command: Set", 1},
      {{f.info}, "", "Usage: PlistBuddy", 1},
      {{"-x", "-c", "Print", f.info}, "", "Usage: PlistBuddy", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), bin("PlistBuddy"));
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.exitCode, c.exit) << c.args[1];
  }
  // The missing file is still absent and Info.plist still holds its original name, since neither
  // Print nor the refused Set writes anything.
  EXPECT_FALSE(std::filesystem::exists(f.missing));
  EXPECT_NE(readText(f.info).find("<string>Jotter</string>"), std::string::npos);
}

TEST(Plutil, ConvertsToJsonOnStandardOutputOnly) {
  PlistFiles f;
  // The output is compact JSON with keys in the file's order and no trailing newline.
  RunResult ok = runProgram({bin("plutil"), "-convert", "json", "-o", "-", f.info});
  EXPECT_EQ(ok.out,
            R"({"CFBundleName":"Jotter","OSAScriptingDefinition":"Jotter.sdef","Kinds":["note"]})");
  EXPECT_EQ(ok.exitCode, 0);

  const std::string written = f.dir.path() + "/out.json";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // a prefix
  };
  // Read failures print the reader's own message; output to a file, no -o, another format or
  // another verb is refused with the usage line.
  const Case cases[] = {
      {{"-convert", "json", "-o", "-", f.missing}, f.missing + " does not exist"},
      {{"-convert", "json", "-o", "-", f.broken}, f.broken + ": it is not a valid property list"},
      {{"-convert", "json", "-o", "-", f.binary}, f.binary + ": it is a binary property list"},
      {{"-convert", "json", "-o", written, f.info}, "usage: plutil"},
      {{"-convert", "json", f.info}, "usage: plutil"},
      {{"-convert", "xml1", "-o", "-", f.info}, "usage: plutil"},
      {{"-lint", f.info}, "usage: plutil"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), bin("plutil"));
    RunResult r = runProgram(argv);
    // Every refusal exits 1 and writes nothing to standard output.
    EXPECT_EQ(r.exitCode, 1) << c.err;
    EXPECT_EQ(r.out, "") << c.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // The refused -o PATH must not have created the file.
  EXPECT_FALSE(std::filesystem::exists(written));
}

TEST(Screencapture, AsksTheDesktopAndAnswersAsTheRealProgram) {
  TempState state;
  CannedDesktop desktop;
  const std::string shot = state.root.path() + "/shot.png";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string reply;
    // Whether the PNG exists when the program checks for it; the canned desktop never writes one,
    // so the test creates it beforehand when this is true.
    bool file_there;
    std::string request;  // expected, "" when none is sent
    std::string err;      // a prefix of standard error
    int exit;
  };
  const std::string path = "\"path\":\"" + shot + "\"";
  // Expected requests keep the key order do, path, then window or rect, and whole numbers are
  // written without a fraction; grouped flags with an attached id must work, and a reply of ok
  // with no file written must still fail.
  const Case cases[] = {
      {"a window",
       {"-x", "-o", "-l", "42", shot},
       R"({"ok":true})",
       true,
       R"({"do":"capture",)" + path + R"(,"window":42})",
       "",
       0},
      {"attached id",
       {"-xo", "-l7", shot},
       R"({"ok":true})",
       true,
       R"({"do":"capture",)" + path + R"(,"window":7})",
       "",
       0},
      {"the whole screen",
       {"-x", shot},
       R"({"ok":true})",
       true,
       R"({"do":"capture",)" + path + "}",
       "",
       0},
      {"a rectangle",
       {"-R", "10,20,300,200.5", shot},
       R"({"ok":true})",
       true,
       R"({"do":"capture",)" + path + R"(,"rect":[10,20,300,200.5]})",
       "",
       0},
      {"no such window",
       {"-x", "-o", "-l", "9", shot},
       R"({"ok":false,"error":"no window 9"})",
       false,
       R"({"do":"capture",)" + path + R"(,"window":9})",
       "could not create image from window\n",
       1},
      {"said yes, wrote nothing",
       {"-l", "9", shot},
       R"({"ok":true})",
       false,
       R"({"do":"capture",)" + path + R"(,"window":9})",
       "could not create image from window\n",
       1},
      {"unknown flag", {"-C", shot}, "", false, "", "screencapture: illegal option -- C", 1},
      {"no file", {"-x"}, "", false, "", "usage: screencapture", 1},
      {"bad window id",
       {"-l", "x1", shot},
       "",
       false,
       "",
       "screencapture: invalid window id x1",
       1},
      {"bad rectangle",
       {"-R", "1,2,3", shot},
       "",
       false,
       "",
       "screencapture: invalid rect 1,2,3",
       1},
  };
  for (const Case& c : cases) {
    // Each case starts without the file, so only file_there decides whether it exists.
    std::filesystem::remove(shot);
    if (c.file_there) std::ofstream(shot) << "png";
    desktop.answer(c.reply);
    // Cases that fail before asking the desktop must leave the last request as it was.
    const std::string before = desktop.lastRequest();
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), bin("screencapture"));
    RunResult r = runProgram(argv);
    EXPECT_EQ(r.exitCode, c.exit) << c.name;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
    // A case that sends a request is checked against it exactly, as text, key order included.
    if (!c.request.empty())
      EXPECT_EQ(desktop.lastRequest(), c.request) << c.name;
    else
      EXPECT_EQ(desktop.lastRequest(), before) << c.name;
  }
}

TEST(Screencapture, WithoutADesktopFailsWithASentence) {
  TempState state;
  // No CannedDesktop here and neither -l nor -R, so the failure starts with the display sentence,
  // followed by the channel's reason.
  RunResult r = runProgram({bin("screencapture"), "-x", state.root.path() + "/x.png"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("could not create image from display: no simulated desktop answered", 0),
            0u)
      << r.err;
}

TEST(Screencapture, TheResidentDesktopWritesTheWindow) {
  // A resident desktop with one 800 by 600 screen at scale 2 and one window, number 7, of 320 by
  // 160 points.
  TestDesktop desk(R"({
    "screens": [{"frame": [0, 0, 800, 600], "visible": [0, 25, 800, 575], "scale": 2}],
    "apps": [{"name": "Tally", "bundle": "x.tally", "pid": 601,
      "windows": [{"number": 7, "title": "Sheet", "frame": [100, 100, 320, 160]}]}],
    "active": 601, "person": {"banner": null}})");
  const std::string shot = desk.stateDir() + "/window.png";
  // Window 7 is 320 by 160 points on a screen of scale 2, so the PNG should be 640 by 320 pixels.
  RunResult r = runProgram({bin("screencapture"), "-x", "-o", "-l", "7", shot});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Result<Image> image = loadImage(shot);
  ASSERT_TRUE(image.ok()) << image.error().message();
  EXPECT_EQ(image->width, 640);  // the window at the screen's scale
  EXPECT_EQ(image->height, 320);

  r = runProgram({bin("screencapture"), "-x", shot});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // With no -l or -R, the whole main screen is captured: 800 points wide at scale 2 gives 1600
  // pixels.
  EXPECT_EQ(loadImage(shot)->width, 1600);

  // No window has number 99, so standard error holds only the window sentence, with no reason
  // after it.
  r = runProgram({bin("screencapture"), "-x", "-o", "-l", "99", shot});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "could not create image from window\n");
}

}  // namespace
}  // namespace pallix::platform
