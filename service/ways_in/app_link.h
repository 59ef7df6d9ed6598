// One HTTP/1.1 connection of a client to the resident app on 127.0.0.1,
// spoken as bytes on a socket of our own, so that one deadline bounds a whole
// exchange however slowly the peer answers (or no deadline, for a call that
// waits on the person). A connection whose answer allows it is kept for the
// next request.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/mutex.h"

namespace pallix {

struct httpReply {
  int status = 0;
  std::string reason;  // the status line's reason phrase
  std::string body;
  bool keep = false;  // the connection may carry another request
};

// Why an exchange failed.
enum class linkFailure { none, write, read };

class appLink {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr clock::time_point kNoDeadline = clock::time_point::max();

  appLink() = default;
  // Connects to 127.0.0.1:port by `deadline`; the link is not valid when
  // that failed.
  static appLink dial(int port, clock::time_point deadline);

  bool valid() const { return fd_.valid(); }
  int port() const { return port_; }
  // Whether dialling failed because this process had no descriptor left.
  bool outOfDescriptors() const { return outOfDescriptors_; }

  // Sends `request` (a whole HTTP/1.1 request) and reads one answer by
  // `deadline`, at most `limit` bytes of it. Nothing on failure, and
  // `failed` says which half failed; the link is then no longer valid.
  std::optional<httpReply> exchange(std::string_view request, clock::time_point deadline,
                                    linkFailure& failed, std::size_t limit = SIZE_MAX);

 private:
  UniqueFd fd_;
  int port_ = 0;
  std::string pending_;  // bytes read past the last answer
  bool outOfDescriptors_ = false;
};

// Links kept between requests, by port; safe to share between threads.
class keptLinks {
 public:
  // A kept link to `port`, or an invalid one; links to other ports are let go.
  appLink take(int port) EXCLUDES(mu_);
  void give(appLink link) EXCLUDES(mu_);

 private:
  static constexpr std::size_t kMostKept = 16;
  Mutex mu_;
  std::vector<appLink> idle_ GUARDED_BY(mu_);
};

// GET "/ping" for `port`; with `close`, asking the app to end the connection.
std::string pingRequest(int port, bool close);

}  // namespace pallix
