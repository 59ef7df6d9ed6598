#include "service/native.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "bridge/qv.h"
#include "common/mutex.h"
#include "service/native_loop.h"

namespace pallix {

cText cstr(const std::string& text) {
  cText copy(static_cast<char*>(std::malloc(text.size() + 1)));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy.get(), text.data(), text.size());
  copy.get()[text.size()] = '\0';
  return copy;
}

std::string goJSON(char* json) {
  if (json == nullptr) return "null";
  cText owned(json);
  return std::string(owned.get());
}

// Copies (cText) are locals: they are released in reverse order of their
// making when the wrapper is left, early or not.
namespace {

// An integer beyond 32 bits passes as the nearest 32-bit one, never as its
// low bits: a window past 2^31-1 stays past every window count and one below
// -2^31 stays below 0, so the bridge reads each as the caller meant.
int32_t fit32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
bool yes(int v) { return v == 1; }

// The handlers the consent and overlay units install; copied out under the
// lock and called without it.
struct handlerSet {
  Mutex mu;
  stopHandler stop GUARDED_BY(mu);
  bannerAnswerHandler answer GUARDED_BY(mu);
};

handlerSet& handlers() {
  static handlerSet h;
  return h;
}

void startStop(const char* source) {
  stopHandler run;
  {
    MutexLock lock(handlers().mu);
    run = handlers().stop;
  }
  if (!run) return;
  try {
    std::thread([run = std::move(run), s = std::string(source)] { run(s); }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Stop could not start a task: %s\n", e.what());
  }
}

}  // namespace

void onStop(stopHandler handler) {
  MutexLock lock(handlers().mu);
  handlers().stop = std::move(handler);
}

void onBannerAnswer(bannerAnswerHandler handler) {
  MutexLock lock(handlers().mu);
  handlers().answer = std::move(handler);
}

void nAppRun() { qv_app_run(); }
bool nTrusted(bool prompt) { return yes(qv_trusted(cbool(prompt))); }
bool nScreenOK(bool request) { return yes(qv_screen_ok(cbool(request))); }
std::string nApps() { return goJSON(qv_apps()); }
void nActivate(int64_t pid) { qv_activate(fit32(pid)); }
int64_t nSonelPID() { return qv_sonel_pid(); }
bool nWake(int64_t pid) { return yes(qv_wake(fit32(pid))); }
void nReveal(int64_t pid) { qv_reveal(fit32(pid)); }
void nHover(double x, double y) { qv_hover(x, y); }
std::string nWindows(int64_t pid) { return goJSON(qv_window_list(fit32(pid))); }
bool nOwnWindowAt(double x, double y) { return yes(qv_own_window_at(x, y)); }
std::string nScreens() { return goJSON(qv_screens()); }
std::string nClipGet() { return goJSON(qv_clip_get()); }
void nFrameShow(bool on) { qv_frame_show(cbool(on)); }
void nBannerHide(int64_t ident) { qv_banner_hide(fit32(ident)); }
void nScroll(double x, double y, int64_t dx, int64_t dy) { qv_scroll(x, y, fit32(dx), fit32(dy)); }

std::string nTree(int64_t pid, int64_t window, int64_t depth, int64_t limit) {
  return goJSON(qv_tree(fit32(pid), fit32(window), fit32(depth), fit32(limit)));
}

std::string nAct(int64_t pid, const std::string& path, const std::string& action,
                 const std::string& value) {
  cText p = cstr(path);
  cText a = cstr(action);
  cText v = cstr(value);
  return goJSON(qv_act(fit32(pid), p.get(), a.get(), v.get()));
}

void nClick(double x, double y, bool right, int64_t count) {
  qv_click(x, y, cbool(right), fit32(count));
}

void nDrag(double x1, double y1, double x2, double y2, int64_t hold_ms) {
  qv_drag(x1, y1, x2, y2, fit32(hold_ms));
}

void nType(int64_t pid, const std::string& text) {
  cText t = cstr(text);
  qv_type(fit32(pid), t.get());
}

void nKey(int64_t pid, int64_t key_code, bool command, bool shift, bool option, bool control) {
  qv_key(fit32(pid), fit32(key_code), cbool(command), cbool(shift), cbool(option), cbool(control));
}

std::string nOCR(const std::string& image_path) {
  cText p = cstr(image_path);
  return goJSON(qv_ocr(p.get()));
}

std::string nOCRRegion(const std::string& image_path, double x, double y, double w, double h,
                       double scale) {
  cText p = cstr(image_path);
  return goJSON(qv_ocr_region(p.get(), x, y, w, h, scale));
}

void nClipSet(const std::string& text) {
  cText t = cstr(text);
  qv_clip_set(t.get());
}

void nPoint(double x, double y, double w, double h, const std::string& label, int64_t seconds) {
  cText l = cstr(label);
  qv_point(x, y, w, h, l.get(), fit32(seconds));
}

void nOverlayPill(const std::string& text) {
  cText t = cstr(text);
  qv_overlay_pill(t.get());
}

void nBannerShow(int64_t ident, const std::string& who, const std::string& title,
                 const std::string& detail, const std::string& target, const std::string& icon_path,
                 bool run, int64_t seconds, int64_t waiting) {
  cText w = cstr(who);
  cText t = cstr(title);
  cText d = cstr(detail);
  cText g = cstr(target);
  cText i = cstr(icon_path);
  qv_banner_show(fit32(ident), w.get(), t.get(), d.get(), g.get(), i.get(), cbool(run),
                 fit32(seconds), fit32(waiting));
}

void nPillSet(const std::string& text) {
  cText t = cstr(text);
  qv_pill_set(t.get());
}

}  // namespace pallix

// The bridge calls these on the main thread; nothing here may wait or throw.
extern "C" {

void goPallixStop(void) { pallix::startStop(pallix::kOverlayStop); }

void goPillStop(void) { pallix::startStop(pallix::kPillStop); }

void goBannerAnswer(int ident, const char* word) {
  // Banners are numbered from 1. Identifier 0 is Stop's own way of answering
  // whatever banner is up; from the bridge no request waits for it.
  if (ident == 0) return;
  pallix::bannerAnswerHandler answer;
  {
    pallix::MutexLock lock(pallix::handlers().mu);
    answer = pallix::handlers().answer;
  }
  if (!answer) return;
  try {
    answer(ident, std::string(word ? word : ""));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a banner answer was lost: %s\n", e.what());
  }
}

}  // extern "C"
