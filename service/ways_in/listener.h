// The resident app's HTTP listener on a loopback port the system chooses:
// event-driven (Boost.Beast on Asio), so a connection costs a socket and a
// little memory, never a thread, and no number of idle or half-sent
// connections holds up another.
//
// - Reading one request, head and body, has a deadline of its own, and a
//   connection idle between requests is closed after a short time.
// - Each head is judged by the routes as soon as it is read, before any of
//   the body; an answer given then (a refusal, "/ping") leaves the body
//   unread and ends the connection when a body was announced.
// - A request that asks for its body is read with at most the routes' limit
//   kept and then carried out on a call thread (see call_threads.h), as long
//   as it takes; its connection waits without a deadline meanwhile, and a
//   client that closes it is told to the request (httpRoutes::perform's
//   `gone`). One the routes can answer without waiting is carried out where
//   it was read.
// - A body takes memory as its bytes arrive, whatever length was announced.
// - When file descriptors run short, the connections that have not yet sent
//   a whole request head are closed, the oldest first, to make room.
// - A request line or head that is not HTTP gets one 400 and the connection
//   ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/error.h"
#include "service/ways_in/http_request.h"

namespace pallix {

// Backlog asked of the kernel for the listening socket (the kernel caps it at
// net.core.somaxconn).
inline constexpr int kListenBacklog = 1024;

struct listenerLimits {
  std::chrono::milliseconds readRequest{30000};  // head and body of one request
  std::chrono::milliseconds idle{5000};          // a kept-alive connection between requests
  std::chrono::milliseconds write{30000};        // writing one answer
  std::size_t ioThreads = 0;  // threads reading and writing connections; 0: one per processor
};

// The room a body of which `kept` bytes are read is given for its next
// bytes: it grows with what arrived, from a first few KiB to pieces of
// 64 KiB, never past `limit` nor past the `announced` bytes still to come
// (none for chunks), which reserve nothing by themselves.
std::size_t bodyRoom(std::size_t kept, std::size_t limit, std::optional<std::uint64_t> announced);

class listener {
 public:
  // `routes` must outlive the listener.
  explicit listener(const httpRoutes& routes, listenerLimits limits = {});
  ~listener();  // shuts down
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  // Binds "127.0.0.1:0" and starts listening; answers the port.
  Result<int> bindLoopback();
  // Serves on threads of its own until shutdown(); call after bindLoopback.
  void serveInBackground();
  // Stops accepting, closes every connection and waits for the requests
  // being carried out to finish.
  void shutdown();

  // Connections open now.
  std::size_t connections() const;
  // Requests carried out on call threads so far, and whether all of them
  // have ended.
  std::uint64_t carried() const;
  bool quiet() const;

  struct core;  // the connections and threads, known to listener.cc only

 private:
  std::unique_ptr<core> core_;
};

}  // namespace pallix
