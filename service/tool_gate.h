// What the dispatcher asks before and around a tool call: consent for it,
// and the operating state while it runs. The resident app's oversight is
// the gate; tests put in one that records or lets everything through.
#pragma once

#include <string>

#include "common/error.h"
#include "service/args.h"
#include "service/caller.h"
#include "service/desktop_app.h"

namespace pallix {

class toolGate {
 public:
  virtual ~toolGate() = default;
  // An empty error allows the call. `app` is null for calls bound to no app.
  virtual Error permit(const caller& who, const std::string& tool, const desktopApp* app,
                       const desktopArgs& args) = 0;
  // Marks the operating state in `app`, labelled `doing`.
  virtual void operating(const desktopApp& app, const std::string& doing) = 0;
};

}  // namespace pallix
