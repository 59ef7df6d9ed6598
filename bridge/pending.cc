// The accessibility functions of the interface give their fixed "nothing"
// answers until the bridge reads trees: an empty tree, an element that is
// not there.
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

}  // extern "C"
