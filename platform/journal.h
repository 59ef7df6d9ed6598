// The simulated desktop's journal: every event it saw, in order, with what
// it reached and whether this program synthesised it. Tests read it to learn
// what happened.
#pragma once

#include <cstdint>
#include <string>

#include "platform/events.h"

namespace pallix::platform {

// One event as the desktop saw it.
struct JournalEntry {
  uint64_t seq = 0;
  Event event;
  // Lost (no Accessibility permission, or no such app), or a click that
  // reached a control of the program that was not enabled; why says which.
  bool dropped = false;
  std::string why;
  // What it reached: "app", "own", "menu", "menu bar", "desktop" or "lost".
  std::string reached;
  int pid = 0;
  int window = 0;                 // app window number, or the own window's number
  int64_t element = 0;            // the app element
  std::string kind;               // the own window's kind
  std::string view;               // the own view's identifier (filled in on delivery)
  const void* view_id = nullptr;  // that view (identity only)
};

}  // namespace pallix::platform
