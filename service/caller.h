// Who asks for a tool call: the client's name, the run grant it carries and
// its caller key. The HTTP server reads them from the request headers;
// consent decides by the first two and the screen tools keep each caller
// key's last screenshot. While the call is carried out, `gone` tells
// whether the client has left: a request waiting on the person is then
// withdrawn.
#pragma once

#include <string>

#include "common/cancellation.h"

namespace pallix {

struct caller {
  std::string who;                     // "X-Pallix-Client", "A script" when empty
  std::string grant;                   // "X-Pallix-Grant", the run-grant id or empty
  std::string key;                     // "X-Pallix-Caller", the caller key or empty
  const Cancellation* gone = nullptr;  // none when nobody watches the client
};

}  // namespace pallix
