/*
 * Answers the two macOS permission questions through a desktopInterface. granted reads a
 * permission without prompting. accessOf builds the permission tools' JSON and, when the
 * permission is missing, asks macOS to prompt and may open its privacy page. checkPermissions logs
 * both permissions through a callback.
 */
#include "service/tools/access.h"

#include <fmt/core.h>

#include "service/version.h"

namespace pallix {
namespace {

constexpr char kBundle[] = "com.tolv.pallix";
constexpr char kPrivacy[] = "System Settings \u203a Privacy & Security \u203a ";

struct permission {
  const char* pane;  // its name in System Settings
  const char* page;  // the address that opens its privacy page
};

const permission& permissionOf(const std::string& key) {
  static const permission accessibility{
      "Accessibility",
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
  static const permission screen{
      "Screen Recording",
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"};
  // Any key but "accessibility" picks Screen Recording; the entries are statics, so the returned
  // reference stays valid.
  return key == "accessibility" ? accessibility : screen;
}

// Lets macOS ask the person for the permission; the answer is not used.
void prompt(desktopInterface& desk, const std::string& key) {
  if (key == "accessibility") {
    desk.trusted(true);
  } else {
    desk.screenRecordingGranted(true);
  }
}

}  // namespace

bool granted(desktopInterface& desk, const std::string& key) {
  return key == "accessibility" ? desk.trusted(false) : desk.screenRecordingGranted(false);
}

std::string missing(const std::string& key) {
  const std::string pane = permissionOf(key).pane;
  return "macOS has not given Ovrin Pallix " + pane +
         " permission. Ask the person to turn it on in " + kPrivacy + pane + " \u203a " +
         kDisplayName + " (macOS has just shown them the prompt), then try again";
}

json::Value accessOf(desktopInterface& desk, const std::string& key, bool open) {
  const permission& p = permissionOf(key);
  const bool ok = granted(desk, key);
  json::Value answer = json::Value::map();
  answer.set("permission", p.pane).set("granted", ok).set("app", kDisplayName);
  // A granted permission returns only the three base fields, with no prompt and no page opened.
  if (ok) return answer;
  prompt(desk, key);
  if (open) {
    desk.openPage(p.page);  // a failure is ignored: "opened" is still added
    answer.set("opened", std::string(kPrivacy) + p.pane);
  }
  answer.set("next", missing(key));
  return answer;
}

void checkPermissions(desktopInterface& desk, const std::function<void(const std::string&)>& note) {
  // Each key is first read without a prompt. Only a missing one goes through accessOf with open
  // false, which prompts but opens no page, and its answer is discarded.
  for (const std::string key : {"accessibility", "screen_recording"}) {
    const char* pane = permissionOf(key).pane;
    if (granted(desk, key)) {
      note(fmt::format("{}: granted", pane));
      continue;
    }
    accessOf(desk, key, false);
    note(fmt::format("! {} is not granted to {} ({}): turn it on in {}{}", pane, kDisplayName,
                     kBundle, kPrivacy, pane));
  }
}

}  // namespace pallix
