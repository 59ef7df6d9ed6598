// The native desktop bridge as the service sees it: 30 flat functions of plain
// values and three callbacks the service defines. Nothing structured crosses
// except JSON text.
//
//   qv_app_run();                       // on the process's main thread, never returns
//   ...on another thread:
//   char* apps = qv_apps();             // "[{\"name\":...,\"pid\":...}]"
//   use(apps);
//   free(apps);
//
// Value rules:
//   - integers are 32-bit signed; booleans pass as 0 or 1; a pid is an integer.
//   - numbers are doubles: screen points (global, origin at the top left of the
//     primary screen) or image pixels.
//   - text in (const char*) is NUL-terminated UTF-8 owned by the caller; the
//     bridge reads or copies it before returning, so the caller may free it at
//     once. The text ends at its first NUL.
//   - JSON out (char*) is NUL-terminated UTF-8 allocated with malloc, never
//     NULL (at worst "null" or "[]"); the caller owns it and releases it with
//     free.
//   - text handed to a callback is owned by the bridge and valid only while the
//     callback runs.
//
// Threads: "caller" functions do all their work on the calling thread and may
// run on several threads at once; "queued" functions copy their texts, queue
// the work onto the main thread in call order and return at once; "waits"
// runs on the main thread and blocks the caller until done (runs directly
// when called on the main thread).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// --- application, permissions, apps -----------------------------------------

// Main thread only: makes the application (accessory policy, appearance from
// OVRIN_PALLIX_APPEARANCE) and runs its event loop; never returns.
void qv_app_run(void);

// Caller: 1 when the Accessibility permission is held, else 0; prompt != 0
// lets the system prompt when it is missing.
int qv_trusted(int prompt);

// Caller: 1 when the Screen Recording permission is held, else 0; request != 0
// asks for it when missing (a grant shows only to a later call).
int qv_screen_ok(int request);

// Caller: JSON array of desktopApp {"name","bundle","pid","front","path"},
// regular apps only, in the workspace's order.
char* qv_apps(void);

// Caller: 1 when the app with this pid was activated with all its windows, else 0.
int qv_activate(int pid);

// Caller: pid of the first running "com.tolv.sonel", 0 when none runs.
int qv_sonel_pid(void);

// --- accessibility -----------------------------------------------------------

// Caller: switches the app's accessibility tree on; 1 when at least one of the
// two attributes was set, else 0.
int qv_wake(int pid);

// Caller: JSON Tree result {"windows","nodes"} of the app's windows (window < 0:
// all of them) and menu bar, at most depth levels and node_cap nodes.
char* qv_tree(int pid, int window, int depth, int node_cap);

// Caller: JSON Action result {"ok","error"?,"element"?} of performing action
// (with value where it sets one) on the element at the Tree path.
char* qv_act(int pid, const char* path, const char* action, const char* value);

// --- input -------------------------------------------------------------------

// Caller, for the length of the gesture: left (right == 0) or right click,
// count clicks, at screen point (x, y).
void qv_click(double x, double y, int right, int count);

// Caller, for the length of the typing: types text into the app with this pid.
void qv_type(int pid, const char* text);

// Caller: presses one key with the given modifiers (each 0 or 1).
void qv_key(int pid, int key_code, int command, int shift, int option, int control);

// Caller: moves the pointer to (x, y).
void qv_hover(double x, double y);

// Caller, for the length of the gesture: scrolls by dx, dy at (x, y).
void qv_scroll(double x, double y, int dx, int dy);

// Caller, for the length of the gesture: drags from (x1, y1) to (x2, y2),
// holding hold_ms milliseconds before moving.
void qv_drag(double x1, double y1, double x2, double y2, int hold_ms);

// --- windows, clipboard, reveal ----------------------------------------------

// Caller: JSON array of Window entry {"id","title","frame"} of the app's
// on-screen windows.
char* qv_window_list(int pid);

// Caller: JSON array of {"frame": [x, y, w, h], "scale"} of the screens, the
// frames in screen points, the scale in pixels per point (2 on a Retina
// screen, 1 on a plain one); the primary first.
char* qv_screens(void);

// Waits: 1 when a window of this program lies at screen point (x, y), else 0.
// Must not be called while the main thread waits for the caller.
int qv_own_window_at(double x, double y);

// Caller: JSON Clipboard result {"text"}.
char* qv_clip_get(void);

// Caller: puts text on the general pasteboard.
void qv_clip_set(const char* text);

// Caller: 1 when the app had a window to raise, else 0.
int qv_reveal(int pid);

// --- text recognition --------------------------------------------------------

// Caller: JSON array of screenWord (recognised lines) of the image file;
// "[]" when it cannot be read.
char* qv_ocr(const char* image_path);

// Caller: JSON array of Region line of the region (x, y, w, h in image pixels)
// enlarged by scale; "[]" when the image cannot be read.
char* qv_ocr_region(const char* image_path, double x, double y, double w, double h, double scale);

// --- the program's windows ---------------------------------------------------

// Queued: shows the consent banner; the answer comes later through
// goBannerAnswer(ident, word).
void qv_banner_show(int ident, const char* who, const char* title, const char* detail,
                    const char* target, const char* icon_path, int run, int seconds, int waiting);

// Queued: withdraws the banner with this ident (no effect when another shows).
void qv_banner_hide(int ident);

// Queued: shows (on != 0) or hides the screen-edge glow.
void qv_frame_show(int on);

// Queued: shows the operating pill with text, hides it when text is "".
void qv_overlay_pill(const char* text);

// Queued: shows the access pill with text, hides it when text is "".
void qv_pill_set(const char* text);

// Queued: shows the pointer halo around (x, y, w, h) with label for seconds.
void qv_point(double x, double y, double w, double h, const char* label, int seconds);

// Queued: removes the pointer halo. The service never calls it.
void qv_point_clear(void);

// --- callbacks: declared here, defined by the service ------------------------
// All three are called on the main thread from the event loop and must return
// promptly.

// The operating pill's Stop was pressed.
void goPallixStop(void);

// The access pill's Stop was pressed.
void goPillStop(void);

// The banner ident was answered (or its countdown ran out) with a choice word;
// word is valid only during the call.
void goBannerAnswer(int ident, const char* word);

#ifdef __cplusplus
}  // extern "C"
#endif
