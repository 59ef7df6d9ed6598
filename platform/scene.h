// The scene: a JSON description of the simulated desktop at start (screens,
// running apps with their windows, accessibility trees, menus and script
// rules, the pasteboard, both permissions, the display settings and which
// of the program's windows the simulated person answers, and how). Read from the file named by
// OVRIN_PALLIX_SCENE, else the built-in scene. scene-format.md describes the
// format.
//
// Reading is strict: an unknown member, a wrong type or a bad word is a fault
// named by its place in the file ("apps[1].policy: ...").
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/desktop.h"

namespace pallix::platform {

// An attribute or action name mapped to the AXError number it answers.
using InjectedErrors = std::map<std::string, int, std::less<>>;

// One thing that happens when an action is performed or an attribute set.
struct Effect {
  enum class Kind { set, append, show, hide, focus, open_menu, activate };
  Kind kind = Kind::set;
  std::string target;  // set, append, focus, open_menu: an element id
  std::string text;    // set, append
  int window = 0;      // show, hide: a window number of the same app
  std::string app;     // activate: a bundle id
  double after = 0;    // seconds
};

// Action or attribute name → its effects, in order.
using Effects = std::map<std::string, std::vector<Effect>, std::less<>>;

struct SceneScroll {
  Size content;
  Point offset;
};

struct SceneElement {
  std::string id;  // unique within the app; may be empty
  std::string role, subrole, title, description, help, placeholder, identifier;
  AttrValue value;
  bool enabled = true;
  bool focused = false;  // the app's focused element at start
  std::optional<Rect> frame;
  std::vector<std::string> actions;
  std::vector<std::string> settable;
  double font_size = 13;
  bool accent = false;     // a default button
  bool draggable = false;  // a left drag moves it (with its children)
  InjectedErrors errors;
  Effects on;
  std::optional<SceneScroll> scroll;
  std::vector<SceneElement> children;
};

// Text painted in a window that accessibility does not see.
struct DrawnText {
  std::string text;
  Rect frame;
  double font_size = 13;
};

struct SceneWindow {
  int number = 0;
  std::optional<std::string> title;
  Rect frame;
  int layer = 0;
  bool minimised = false;
  InjectedErrors errors;
  std::vector<SceneElement> children;
  std::vector<DrawnText> drawn;
};

// A menu of the menu bar, a menu item, or an item holding a submenu (one
// with `items`). A title "" is a separator.
struct SceneMenu {
  std::string title;
  std::string id;
  std::string key;  // the command-key equivalent
  bool enabled = true;
  Effects on;
  std::optional<std::vector<SceneMenu>> items;
};

enum class Consent { granted, denied, ask };

struct ScriptRule {
  std::string match;  // RE2, found anywhere in the script
  std::optional<std::string> result;
  struct Failure {
    int number = 0;
    std::string message;
  };
  std::optional<Failure> error;
  double delay = 0;
};

struct SceneScript {
  Consent consent = Consent::granted;
  std::vector<ScriptRule> rules;
};

struct SceneApp {
  std::optional<std::string> name, bundle, path;  // path resolved against the scene's folder
  int pid = 0;
  Policy policy = Policy::regular;
  bool asleep = false;
  InjectedErrors errors;
  std::vector<SceneWindow> windows;  // front to back
  std::vector<SceneMenu> menus;
  std::optional<SceneScript> script;  // none: not scriptable
};

// How the simulated person answers the program: on each new window of the
// kind the scene names, presses the control with this identifier after so
// many seconds, or never.
struct Person {
  std::string window = "banner";
  std::optional<std::string> control = "allow";
  double after = 1.0;
};

struct Display {
  bool dark = false;
  bool increase_contrast = false;
  bool reduce_motion = false;
};

struct Scene {
  std::vector<Screen> screens;  // the primary first; never empty once read
  std::vector<SceneApp> apps;   // workspace order
  int active_pid = 0;           // 0: no app is active
  std::optional<std::string> pasteboard;
  Permission accessibility = Permission::granted;
  Permission screen_recording = Permission::granted;
  Display display;
  Person person;
};

// A scene from JSON text; the fault names its place in the text. Relative
// bundle paths are resolved against folder (left as they are when empty).
Result<Scene> parseScene(std::string_view text, const std::string& folder = "");

// A scene from a file; the fault names the file and the fault.
Result<Scene> loadScene(const std::string& path);

// The built-in scene: one screen, a few small apps that show each thing the
// format offers once (Sonel, the host app, among them), both permissions
// granted, a person who allows after about one second.
Scene defaultScene();

// The scene this process starts with: OVRIN_PALLIX_SCENE when set and not
// empty, else the default scene.
Result<Scene> startScene();

// Words of the scene format, shared with the control channel.
std::optional<Permission> permissionNamed(std::string_view word);
const char* permissionWord(Permission p);
const char* policyWord(Policy p);
const char* consentWord(Consent c);

}  // namespace pallix::platform
