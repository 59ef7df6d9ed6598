// The simulated desktop's control channel: a Unix socket in the state
// directory through which tests act as the person and read the desktop's
// state. One request per connection: a line of JSON in, a line of JSON out.
// Each connection is served on a thread of its own (at most
// kMaxConnections at once; more wait to be accepted).
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/fd.h"
#include "common/mutex.h"

namespace pallix::platform {

// "desktop.sock" in the state directory (OVRIN_PALLIX_STATE when set and not
// empty, else ".tolv" in HOME).
std::string controlSocketPath();

class ControlChannel {
 public:
  static constexpr int kMaxConnections = 16;

  // Called on the connection's thread with one request line; returns the
  // reply line (without its newline). Several may run at once.
  using Handler = std::function<std::string(const std::string& request)>;

  // Listens on path (an old socket file there is replaced; missing folders
  // are made with mode 0700; the socket gets mode 0600).
  static Result<std::unique_ptr<ControlChannel>> open(const std::string& path, Handler handler);
  ~ControlChannel();  // stops listening, waits for the connections, removes the socket file

  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

 private:
  ControlChannel(UniqueFd listen_fd, UniqueFd stop_fd, std::string path, Handler handler);
  struct Connection {
    std::thread thread;
    // Guarded by the channel's mu_ (which an annotation here cannot name).
    bool done = false;
  };

  void serve();
  void answer(UniqueFd conn, Connection* self);
  void reap(bool all);  // joins finished connections (or all of them)

  UniqueFd listen_fd_;
  UniqueFd stop_fd_;  // eventfd: wakes serve() to end
  std::string path_;
  Handler handler_;
  Mutex mu_;
  std::condition_variable freed_;
  std::list<Connection> connections_ GUARDED_BY(mu_);
  int active_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

// Sends one request line to the channel at path and returns its reply line.
Result<std::string> askControl(const std::string& path, const std::string& request);

}  // namespace pallix::platform
