// TEMPORARY: fixed "nothing" answers for every qv_ function so that the
// service links and runs while the bridge is written. Each function moves out
// of this file into its own unit as it is built; the file then goes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bridge/qv.h"

namespace {
char* copyOf(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* out = static_cast<char*>(std::malloc(n));
  if (out) std::memcpy(out, text, n);
  return out;
}
}  // namespace

extern "C" {

void qv_app_run(void) {
  for (;;) pause();
}
int qv_trusted(int) { return 0; }
int qv_screen_ok(int) { return 0; }
char* qv_apps(void) { return copyOf("[]"); }
int qv_activate(int) { return 0; }
int qv_sonel_pid(void) { return 0; }
int qv_wake(int) { return 0; }
char* qv_tree(int, int, int, int) { return copyOf("{\"windows\":0,\"nodes\":[]}"); }
char* qv_act(int, const char*, const char*, const char*) { return copyOf("{\"ok\":false}"); }
void qv_click(double, double, int, int) {}
void qv_type(int, const char*) {}
void qv_key(int, int, int, int, int, int) {}
void qv_hover(double, double) {}
void qv_scroll(double, double, int, int) {}
void qv_drag(double, double, double, double, int) {}
char* qv_window_list(int) { return copyOf("[]"); }
int qv_own_window_at(double, double) { return 0; }
char* qv_clip_get(void) { return copyOf("{\"text\":\"\"}"); }
void qv_clip_set(const char*) {}
int qv_reveal(int) { return 0; }
char* qv_ocr(const char*) { return copyOf("[]"); }
char* qv_ocr_region(const char*, double, double, double, double, double) { return copyOf("[]"); }
void qv_banner_show(int, const char*, const char*, const char*, const char*, const char*, int,
                    int, int) {}
void qv_banner_hide(int) {}
void qv_frame_show(int) {}
void qv_overlay_pill(const char*) {}
void qv_pill_set(const char*) {}
void qv_point(double, double, double, double, const char*, int) {}
void qv_point_clear(void) {}

}  // extern "C"
