// How long a bench runs. In full by default; with PALLIX_BENCH_SHORT set to
// anything but "0" (the smoke run of CI), a few rounds only: enough to show
// the bench still runs to its end, not enough for figures worth reading.
#pragma once

#include <cstdlib>
#include <string_view>

namespace pallix::bench {

inline bool shortRun() {
  const char* v = std::getenv("PALLIX_BENCH_SHORT");
  return v && *v && std::string_view(v) != "0";
}

// `full` in a full run, `brief` in a short one.
inline int rounds(int full, int brief) { return shortRun() ? brief : full; }

}  // namespace pallix::bench
