// The entry of `ovrin-pallix`: every role starts here.
#include <string_view>
#include <vector>

#include "service/ways_in/command.h"

int main(int argc, char** argv) {
  // The resident app's event loop must run on the process's main thread: the
  // role runs right here, on main()'s own thread, and never hands its work to
  // another before entering that loop.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return pallix::runCommand(args);
}
