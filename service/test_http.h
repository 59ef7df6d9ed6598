// One HTTP request to a server of ours on the loopback address, for tests that
// speak to it as a client would: any method, body, Authorization and extra
// headers.
#pragma once

#include <httplib.h>

#include <string>

namespace pallix {

inline httplib::Result loopbackRequest(int port, const std::string& method, const std::string& path,
                                       const std::string& body, const std::string& auth,
                                       const httplib::Headers& extra = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60);  // a call may wait on the simulated person
  httplib::Request req;
  req.method = method;
  req.path = path;
  req.body = body;
  if (!auth.empty()) req.set_header("Authorization", auth);
  for (const auto& [k, v] : extra) req.set_header(k, v);
  return c.send(req);
}

}  // namespace pallix
