// A running app as the native bridge lists it. Consent names the app and
// shows its icon from it; the dispatcher finds apps by it.
#pragma once

#include <cstdint>
#include <string>

namespace pallix {

struct desktopApp {
  std::string name;
  std::string bundle;  // bundle identifier
  int64_t pid = 0;
  bool front = false;  // the active app
  std::string path;    // bundle path; empty when unknown
};

}  // namespace pallix
