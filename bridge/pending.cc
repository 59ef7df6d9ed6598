// The accessibility, window-list and reveal functions of the interface give
// their fixed "nothing" answers until the simulated desktop reads trees and
// lists windows: an empty tree, an element that is not there, an empty list, 0.
#include "bridge/answer.h"
#include "bridge/qv.h"
#include "bridge/records.h"

extern "C" {

int qv_wake(int) { return 0; }

char* qv_tree(int, int, int, int) {
  return pallix::bridge::qv_json(pallix::bridge::treeResult(0, {}));
}

char* qv_act(int, const char* path, const char*, const char*) {
  try {
    return pallix::bridge::qv_json(pallix::bridge::actionMissing(path ? path : ""));
  } catch (...) {
    return pallix::bridge::qvAnswer("null");
  }
}

char* qv_window_list(int) { return pallix::bridge::qvAnswer("[]"); }
int qv_reveal(int) { return 0; }

}  // extern "C"
