// The input, window-list and reveal functions of the interface give their
// fixed "nothing" answers until the simulated desktop routes input and lists
// windows: an empty list, 0.
#include "bridge/answer.h"
#include "bridge/qv.h"

extern "C" {

void qv_click(double, double, int, int) {}
void qv_type(int, const char*) {}
void qv_key(int, int, int, int, int, int) {}
void qv_hover(double, double) {}
void qv_scroll(double, double, int, int) {}
void qv_drag(double, double, double, double, int) {}
char* qv_window_list(int) { return pallix::bridge::qvAnswer("[]"); }
int qv_reveal(int) { return 0; }

}  // extern "C"
