// The input, window-list and reveal functions of the interface give their
// fixed "nothing" answers until the simulated desktop routes input and lists
// windows: an empty list, 0.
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

void qv_click(double, double, int, int) {}
void qv_type(int, const char*) {}
void qv_key(int, int, int, int, int, int) {}
void qv_hover(double, double) {}
void qv_scroll(double, double, int, int) {}
void qv_drag(double, double, double, double, int) {}
char* qv_window_list(int) { return pallix::bridge::qvAnswer("[]"); }
int qv_reveal(int) { return 0; }

}  // extern "C"
