/*
 * Looks up header values by case-insensitive name and reduces a request target to its path.
 */
#include "service/ways_in/http_request.h"

#include <strings.h>

namespace pallix {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The size check comes first, so strncasecmp compares equal lengths and needs no terminating
  // zero.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string requestHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return value;
  return "";
}

bool requestHead::has(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (sameName(key, name)) return true;
  return false;
}

std::string targetPath(std::string_view target) {
  if (target.empty() || target.front() != '/') {
    // The absolute form: the path starts after the scheme and the authority.
    const auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::string(target);
    const auto path = target.find_first_of("/?#", scheme + 3);
    target = path == std::string_view::npos ? std::string_view("/") : target.substr(path);
    if (target.front() != '/') return "/";
  }
  return std::string(target.substr(0, target.find_first_of("?#")));
}

}  // namespace pallix
