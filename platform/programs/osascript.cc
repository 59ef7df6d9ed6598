// Stand-in for `osascript`, as far as the program uses it:
// `osascript -s s -` reads a script of the form
//
//   tell application id "BUNDLE"
//   SCRIPT
//   end tell
//
// from standard input and asks the resident simulated desktop, over its
// control channel, how the app answers it ({"do":"script",...}). The delay
// the desktop names is slept here, in this process, so that killing it (a
// time limit, Stop) ends the run for real. Then it answers as the real
// program does: the result in source form and a newline on standard output
// and exit status 0, or "START:END: execution error: MESSAGE (NUMBER)" on
// standard error and exit status 1.
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "platform/control_channel.h"

namespace {

using pallix::Error;
using pallix::Result;
namespace json = pallix::json;

int usage() {
  std::fprintf(stderr,
               "usage: osascript [-s s] [-]\n"
               "This osascript runs only a script read from standard input, its result "
               "in source form.\n");
  return 1;
}

// "-s s -", "-s s" or "-"; -s may also name e (errors on standard error, the
// default anyway). Human-readable results (h), errors on standard output (o),
// -e, -l, -i and script files are not supported.
bool supported(int argc, char** argv) {
  bool source = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-s" && i + 1 < argc) {
      const std::string_view flags = argv[++i];
      if (flags.find_first_not_of("se") != std::string_view::npos) return false;
      source = flags.find('s') != std::string_view::npos;
    } else if (arg != "-" || i + 1 != argc) {
      return false;
    }
  }
  return source;
}

struct Wrapped {
  std::string bundle;
  std::string script;  // between the tell line and the end tell line
  size_t start = 0;    // the script's range in characters, for error lines
  size_t end = 0;
};

size_t characters(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The bundle identifier between the quotes of `tell application id "..."`,
// a backslash escaping the character after it (\n, \r and \t their controls).
std::optional<std::string> bundleOf(std::string_view line) {
  static constexpr std::string_view kTell = "tell application id \"";
  if (line.substr(0, kTell.size()) != kTell) return std::nullopt;
  std::string out;
  for (size_t i = kTell.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (line.substr(i + 1).find_first_not_of(" \t\r") != std::string_view::npos)
        return std::nullopt;
      return out;
    }
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    out += c;
  }
  return std::nullopt;
}

std::optional<Wrapped> unwrap(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
    text.remove_suffix(1);
  const size_t first = text.find('\n');
  const size_t last = text.rfind('\n');
  if (first == std::string_view::npos) return std::nullopt;
  std::optional<std::string> bundle = bundleOf(text.substr(0, first));
  std::string_view endLine = text.substr(last + 1);
  while (!endLine.empty() && (endLine.front() == ' ' || endLine.front() == '\t'))
    endLine.remove_prefix(1);
  if (!bundle || endLine != "end tell") return std::nullopt;
  Wrapped w;
  w.bundle = std::move(*bundle);
  w.script = first < last ? std::string(text.substr(first + 1, last - first - 1)) : "";
  w.start = characters(text.substr(0, first + 1));
  w.end = w.start + characters(w.script);
  return w;
}

// The desktop's answer to {"do":"script"}.
struct Answer {
  std::string app;
  bool running = true;
  bool scriptable = false;
  std::string consent = "granted";
  std::optional<std::string> result;
  std::optional<int64_t> errorNumber;
  std::string errorMessage;
  double delay = 0;
};

Result<Answer> ask(const Wrapped& w) {
  json::Value request = json::Value::ordered();
  request.set("do", "script").set("bundle", w.bundle).set("script", w.script);
  const std::string path = pallix::platform::controlSocketPath();
  Result<std::string> reply = pallix::platform::askControl(path, json::write(request));
  if (!reply.ok())
    return Error(fmt::format("no simulated desktop answered ({}); is ovrin-pallix running?",
                             reply.error().message()));
  Result<json::Value> v = json::parse(*reply);
  if (!v.ok() || !v->isObject()) return Error("the simulated desktop answered with no JSON object");
  const json::Value* ok = v->findExact("ok");
  if (!ok || !ok->isBool() || !ok->asBool()) {
    const json::Value* sentence = v->findExact("error");
    return Error(sentence && sentence->isString() ? sentence->asString()
                                                  : "the simulated desktop refused the script");
  }
  Answer a;
  json::Fields f(*v);
  f.text("app", a.app).boolean("running", a.running).boolean("scriptable", a.scriptable);
  f.text("consent", a.consent).text("result", a.result).number("delay", a.delay);
  if (const json::Value* e = f.member("error"); e && e->isObject()) {
    int64_t number = 0;
    json::Fields(*e).integer("number", number).text("message", a.errorMessage);
    a.errorNumber = number;
  }
  if (f.error())
    return Error("the simulated desktop's answer is malformed: " + f.error().message());
  return a;
}

// The delay the desktop named, slept in this process.
void sleepFor(double seconds) {
  if (!(seconds > 0)) return;
  std::this_thread::sleep_for(std::chrono::duration<double>(std::fmin(seconds, 86400.0)));
}

int fail(const Wrapped& w, std::string_view message, int64_t number) {
  std::fprintf(stderr, "%zu:%zu: execution error: %.*s (%lld)\n", w.start, w.end,
               static_cast<int>(message.size()), message.data(), static_cast<long long>(number));
  return 1;
}

// The real program's answer for what the desktop said; checked in the order
// an Apple event meets them: the app must run, the person must allow
// automation, then the app answers (the desktop's error when it names one,
// else the real program's error for an app that cannot be scripted, else the
// result).
int answer(const Wrapped& w, const Answer& a) {
  if (!a.running) return fail(w, a.app + " got an error: Application isn’t running.", -600);
  if (a.consent == "denied")
    return fail(w, "Not authorized to send Apple events to " + a.app + ".", -1743);
  if (a.errorNumber) return fail(w, a.errorMessage, *a.errorNumber);
  if (!a.scriptable) return fail(w, a.app + " got an error: AppleEvent not handled.", -1708);
  if (a.result) std::printf("%s\n", a.result->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!supported(argc, argv)) return usage();
  const std::string text(std::istreambuf_iterator<char>(std::cin), {});
  std::optional<Wrapped> w = unwrap(text);
  if (!w) {
    std::fprintf(stderr,
                 "osascript: this osascript runs only a script wrapped in tell application id "
                 "\"...\" and end tell\n");
    return 1;
  }
  Result<Answer> a = ask(*w);
  if (!a.ok()) {
    std::fprintf(stderr, "osascript: %s\n", a.error().message().c_str());
    return 1;
  }
  sleepFor(a->delay);
  return answer(*w, *a);
}
