// The scene: a JSON description of the simulated desktop at start (screens,
// running apps with windows and accessibility trees, the pasteboard, both
// permissions and how the simulated person answers a banner). Read from the
// file named by OVRIN_PALLIX_SCENE, else the built-in default scene.
//
// Reading is strict: an unknown member, a wrong type or a bad word is a fault
// named by its place in the file ("apps[1].policy: ...").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/desktop.h"

namespace pallix::platform {

// How the simulated person answers a banner: presses the control with this id
// after so many seconds, or never.
struct Person {
  std::optional<std::string> banner_control = "allow";
  double banner_after = 1.0;
};

struct Scene {
  std::vector<Screen> screens;   // the primary first; never empty once read
  std::vector<App> apps;         // workspace order
  int active_pid = 0;            // 0: no app is active
  std::optional<std::string> pasteboard;
  Permission accessibility = Permission::granted;
  Permission screen_recording = Permission::granted;
  Person person;
};

// A scene from JSON text; the fault names its place in the text.
Result<Scene> parseScene(std::string_view text);

// A scene from a file; the fault names the file and the fault.
Result<Scene> loadScene(const std::string& path);

// The built-in scene: one screen, a few small apps (Sonel among them), both
// permissions granted, a person who allows after about one second.
Scene defaultScene();

// The scene this process starts with: OVRIN_PALLIX_SCENE when set and not
// empty, else the default scene.
Result<Scene> startScene();

// Words of the scene format, shared with the control channel.
std::optional<Permission> permissionNamed(std::string_view word);
const char* permissionWord(Permission p);
const char* policyWord(Policy p);

}  // namespace pallix::platform
