#include "service/tools/describe.h"

#include "common/format.h"

namespace pallix {
namespace {

std::string withoutPrefix(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
}

}  // namespace

callNames namesOf(const desktopApp* app, const desktopArgs& a) {
  callNames n;
  n.app = app ? app->name : "this Mac";
  n.where = a.Screen ? "the screen" : n.app;
  n.thing = orElse(a.Name, withoutPrefix(a.Role, "AX"));
  n.control = a.Path.empty() ? "" : "Control at " + a.Path;
  return n;
}

std::string quote(const std::string& x) { return "\u201c" + shorten(x, 60) + "\u201d"; }

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace pallix
