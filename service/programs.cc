#include "service/programs.h"

namespace pallix {

std::string platformProgram(std::string_view name) {
#ifdef PALLIX_PROGRAMS_DIR
  // "/usr/libexec/PlistBuddy" becomes the stand-in "PlistBuddy".
  const auto slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return std::string(PALLIX_PROGRAMS_DIR "/") + std::string(base);
#else
  return std::string(name);
#endif
}

}  // namespace pallix
