// One accepted HTTP connection as the library's Stream, read through a buffer
// of our own so that the listener decides the time-outs: a deadline for
// reading each request (head and body together), a limit on a write that
// makes no progress, and a wait between requests; every wait also ends when
// the server stops. It keeps count of the request body read, so the listener
// knows whether the connection can carry another request.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace pallix {

class connectionStream : public httplib::Stream {
 public:
  using clock = std::chrono::steady_clock;

  connectionStream(int fd, std::chrono::milliseconds writeLimit, std::function<bool()> stopping);

  // Waits up to `idle` for the first byte of a request; false when none
  // came, the peer closed or the server stops.
  bool awaitRequest(std::chrono::milliseconds idle);

  // Starts a request that must be read by `deadline`. A request line whose
  // method the library does not know is handed to it as "TRACE" (a method
  // it parses and routes but serves no handler for); `headRead` puts the
  // real word back.
  void beginRequest(clock::time_point deadline);

  // Called once the head is read: gives the real method back and an empty
  // body to a request that carries content but says nothing of its length.
  void headRead(httplib::Request& req);

  // Whether another request may follow on this connection: the body was
  // read to its declared end and nothing failed.
  bool reusable() const;

  // httplib::Stream
  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  // Waits until the socket is ready for `events` or the deadline passes;
  // false on time-out, error or stop.
  bool wait(short events, clock::time_point deadline) const;
  // Reads more into the buffer; false at the end of input, on error or when
  // the deadline passes.
  bool fill(clock::time_point deadline);
  void rewriteUnknownMethod();

  const int fd_;
  const std::chrono::milliseconds writeLimit_;
  const std::function<bool()> stopping_;

  std::string buf_;  // read and not yet taken
  size_t taken_ = 0;
  clock::time_point deadline_ = clock::time_point::max();

  // The current request.
  std::string realMethod_;       // set when the method was handed on as TRACE
  bool inBody_ = false;          // the head has been read
  bool chunked_ = false;
  std::uint64_t bodyLength_ = 0;  // Content-Length
  std::uint64_t bodyRead_ = 0;
  bool failed_ = false;          // a read or write failed or timed out
};

}  // namespace pallix
