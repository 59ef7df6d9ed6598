// The accessibility, window-list, reveal and text-recognition functions
// of the interface give their fixed "nothing" answers until the simulated
// desktop reads trees and draws screens: an empty tree, an
// element that is not there, empty lists, 0.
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
char* qv_ocr(const char*) { return pallix::bridge::qvAnswer("[]"); }
char* qv_ocr_region(const char*, double, double, double, double, double) {
  return pallix::bridge::qvAnswer("[]");
}

}  // extern "C"
