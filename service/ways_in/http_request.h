// What the HTTP listener hands to the routes and takes back from them, apart
// from any HTTP library: a request's head, the answer, and the two steps of
// a request (its head is judged as soon as it is read; a body is read only
// when the head asks for it, and the request is then carried out apart from
// the connections).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/cancellation.h"

namespace pallix {

struct requestHead {
  std::string method;  // as sent, letter case kept
  std::string path;    // the target's path: no query, an absolute-form target reduced to it
  std::vector<std::pair<std::string, std::string>> headers;
  bool hasBody = false;  // a length above zero, or chunks

  // The value of the first header of that name (in any letter case), or "".
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

struct httpAnswer {
  int status = 200;
  std::string contentType;  // none when empty
  std::string body;
  bool close = false;  // the connection ends once the answer is written
};

// A head's verdict: answered at once without reading any body (the
// connection then ends when a body was announced), or to be read with up to
// `bodyLimit` bytes of its body kept and carried out by `perform`.
struct headVerdict {
  std::optional<httpAnswer> now;
  std::size_t bodyLimit = 0;
};

class httpRoutes {
 public:
  virtual ~httpRoutes() = default;
  // Runs on the thread that reads connections: it must not wait.
  virtual headVerdict judge(const requestHead& head) const = 0;
  // A request whose head asked for its body, with at most the limit's bytes
  // of it (a longer body is cut there). May take as long as it needs;
  // `gone` is raised when the client closes its connection meanwhile.
  virtual httpAnswer perform(const requestHead& head, std::string body,
                             const Cancellation& gone) const = 0;
  // The answer to such a request when it can be given without waiting (on
  // the person, on another request, on the desktop's pauses): it is then
  // carried out on the thread that reads connections, handing it to another
  // thread costing more than the request itself. Nothing when it is for
  // `perform`.
  virtual std::optional<httpAnswer> performAtOnce(const requestHead& /*head*/,
                                                  std::string_view /*body*/) const {
    return std::nullopt;
  }
};

// The path of a request target: "/a/b" of "/a/b?c", and of the absolute form
// "http://host:1/a/b?c"; "*" and anything else unchanged.
std::string targetPath(std::string_view target);

}  // namespace pallix
