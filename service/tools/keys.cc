#include "service/tools/keys.h"

#include <map>
#include <thread>

#include "common/format.h"
#include "service/tools/dispatcher.h"

namespace pallix {
namespace {

using std::chrono::milliseconds;

constexpr int64_t kKeyV = 9;
constexpr auto kRestoreAfter = std::chrono::seconds(3);

// Virtual key codes of an ANSI layout, by name.
const std::map<std::string, int64_t, std::less<>>& keyNames() {
  static const std::map<std::string, int64_t, std::less<>> names = {
      {"a", 0},          {"s", 1},       {"d", 2},        {"f", 3},
      {"h", 4},          {"g", 5},       {"z", 6},        {"x", 7},
      {"c", 8},          {"v", 9},       {"b", 11},       {"q", 12},
      {"w", 13},         {"e", 14},      {"r", 15},       {"y", 16},
      {"t", 17},         {"1", 18},      {"2", 19},       {"3", 20},
      {"4", 21},         {"6", 22},      {"5", 23},       {"=", 24},
      {"9", 25},         {"7", 26},      {"-", 27},       {"8", 28},
      {"0", 29},         {"]", 30},      {"o", 31},       {"u", 32},
      {"[", 33},         {"i", 34},      {"p", 35},       {"l", 37},
      {"j", 38},         {"'", 39},      {"k", 40},       {";", 41},
      {"\\", 42},        {",", 43},      {"/", 44},       {"n", 45},
      {"m", 46},         {".", 47},      {"`", 50},       {"enter", 36},
      {"return", 36},    {"tab", 48},    {"space", 49},   {"delete", 51},
      {"backspace", 51}, {"escape", 53}, {"esc", 53},     {"forwarddelete", 117},
      {"home", 115},     {"end", 119},   {"pageup", 116}, {"pagedown", 121},
      {"left", 123},     {"right", 124}, {"down", 125},   {"up", 126},
      {"f1", 122},       {"f2", 120},    {"f3", 99},      {"f4", 118},
      {"f5", 96},        {"f6", 97},     {"f7", 98},      {"f8", 100},
      {"f9", 101},       {"f10", 109},   {"f11", 103},    {"f12", 111},
  };
  return names;
}

// Sets the modifier a piece names; false when it names none.
bool modifier(const std::string& piece, keyChord& chord) {
  if (piece == "cmd" || piece == "command" || piece == "meta" || piece == "⌘")
    return chord.command = true;
  if (piece == "shift" || piece == "⇧") return chord.shift = true;
  if (piece == "option" || piece == "opt" || piece == "alt" || piece == "⌥")
    return chord.option = true;
  if (piece == "ctrl" || piece == "control" || piece == "⌃") return chord.control = true;
  return false;
}

}  // namespace

Result<keyChord> parseKeys(const std::string& keys) {
  std::string squeezed;
  for (char c : keys)
    if (c != ' ') squeezed += c;
  const std::string text = lowerCase(squeezed);
  keyChord chord;
  std::string name;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    if (plus == std::string::npos) plus = text.size();
    const std::string piece = text.substr(start, plus - start);
    if (!piece.empty() && !modifier(piece, chord)) name = piece;
    start = plus + 1;
  }
  auto found = keyNames().find(name);
  if (name.empty() || found == keyNames().end())
    return Error(quotedText(keys) +
                 " is not a key this knows: use letters, digits, enter, tab, escape, arrows, "
                 "f1-f12 with cmd/shift/option/ctrl");
  chord.code = found->second;
  return chord;
}

typist::typist(desktopInterface& desk, const Clock& clock) : desk_(desk), clock_(clock) {
  timer_ = std::thread([this] { runTimer(); });
}

typist::~typist() {
  {
    MutexLock lock(mu_);
    shutdown_ = true;
  }
  timerSet_.notify_all();
  timer_.join();
}

std::string typist::clipText() const {
  const std::string clip = desk_.clipGet();
  auto value = json::parse(clip);
  if (!value.ok()) return "";
  std::string text;
  json::Fields f(*value);
  f.text("text", text);
  return f.error() ? "" : text;
}

std::string typist::typeText(int64_t pid, const std::string& text, bool keystrokes) {
  if (keystrokes) {
    desk_.type(pid, text);
    return "keystrokes";
  }
  MutexLock turn(turn_);
  {
    MutexLock lock(mu_);
    due_.reset();  // a pending restore would undo this paste
    if (!saved_) {
      savedText_ = clipText();
      saved_ = true;
    }
    pastedText_ = text;
  }
  timerSet_.notify_all();
  desk_.clipSet(text);
  desk_.pause(milliseconds(80));
  desk_.key(pid, keyChord{kKeyV, true, false, false, false});
  desk_.pause(milliseconds(400));
  {
    MutexLock lock(mu_);
    due_ = clock_.steady() + kRestoreAfter;
  }
  timerSet_.notify_all();
  return "pasted";
}

Error typist::clipSetByCaller(const std::string& text) {
  if (Error err = wholeText(text, "set")) return err;
  MutexLock turn(turn_);
  {
    MutexLock lock(mu_);
    due_.reset();
    saved_ = false;
    savedText_.clear();
    pastedText_.clear();
  }
  timerSet_.notify_all();
  desk_.clipSet(text);
  return {};
}

bool typist::holding() const {
  MutexLock lock(mu_);
  return saved_;
}

void typist::putClipBack() {
  if (saved_ && !savedText_.empty() && clipText() == pastedText_) desk_.clipSet(savedText_);
  saved_ = false;
  savedText_.clear();
  pastedText_.clear();
  due_.reset();
}

// The restore timer. It decides to fire and restores under the clipboard
// lock in one go, so a paste that has taken the lock to stop it is never
// undone halfway.
void typist::runTimer() {
  MutexLock lock(mu_);
  for (;;) {
    timerSet_.wait(lock.native(), [&]() REQUIRES(mu_) { return due_ || shutdown_; });
    if (shutdown_) return;
    const Clock::SteadyTime due = *due_;
    if (!clock_.waitUntil(lock.native(), timerSet_, due,
                          [&]() REQUIRES(mu_) { return shutdown_ || due_ != std::optional(due); }))
      putClipBack();
  }
}

Result<json::Value> desktopKey(desktopInterface& desk, const desktopApp& app,
                               const desktopArgs& args) {
  auto chord = parseKeys(args.Keys);
  if (!chord.ok()) return chord.error();
  if (Error err = inFront(app, desk)) return err;
  desk.key(app.pid, *chord);
  json::Value v = json::Value::map();
  v.set("app", app.name).set("pressed", args.Keys);
  return v;
}

Result<json::Value> desktopType(desktopInterface& desk, typist& typer, const desktopApp& app,
                                const desktopArgs& args) {
  if (Error err = inFront(app, desk)) return err;
  if (!args.Path.empty()) (void)desk.act(app.pid, args.Path, "focus", "");
  const std::string way = typer.typeText(app.pid, args.Text, args.Keys1);
  json::Value v = json::Value::map();
  v.set("app", app.name).set("as", way).set("typed", static_cast<int64_t>(codePoints(args.Text)));
  return v;
}

}  // namespace pallix
