// The service's side of the native desktop bridge: one wrapper per qv_
// function the service uses, in the service's own types. Only the plumbing
// that implements desktopInterface (desk.cc) and the tests of the bridge see
// this header: the layers above reach the desktop through desktopInterface,
// so each has a fake. The event loop and the callbacks are in native_loop.h.
//
// Wrappers copy texts for the call (the bridge sees a text up to its first
// NUL), copy JSON answers out and free the bridge's allocation. They keep no
// state and may be called from any thread; the window functions only queue
// their work, and nOwnWindowAt waits for the main thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace pallix {

// --- conversions --------------------------------------------------------------

struct freeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using cText = std::unique_ptr<char, freeDeleter>;

// A malloc'ed NUL-terminated copy of text, freed when the owner goes.
cText cstr(const std::string& text);

// The bytes of a bridge JSON answer before its NUL; frees the answer. A null
// pointer (never given by the bridge) reads as "null".
std::string goJSON(char* json);

inline int cbool(bool b) { return b ? 1 : 0; }

// --- wrappers -----------------------------------------------------------------
// Integers pass as 32-bit ones, those beyond that range as the nearest
// (never wrapped). JSON answers come back as bytes.

bool nTrusted(bool prompt);
bool nScreenOK(bool request);
std::string nApps();  // array of desktopApp
void nActivate(int64_t pid);
int64_t nSonelPID();  // 0 when not running
bool nWake(int64_t pid);
void nReveal(int64_t pid);
void nHover(double x, double y);
std::string nWindows(int64_t pid);  // array of Window entry
bool nOwnWindowAt(double x, double y);
std::string nScreens();  // array of {"frame", "scale"}
std::string nClipGet();  // Clipboard result
void nFrameShow(bool on);
void nBannerHide(int64_t ident);
void nScroll(double x, double y, int64_t dx, int64_t dy);
std::string nTree(int64_t pid, int64_t window, int64_t depth, int64_t limit);  // Tree result
std::string nAct(int64_t pid, const std::string& path, const std::string& action,
                 const std::string& value);  // Action result
void nClick(double x, double y, bool right, int64_t count);
void nDrag(double x1, double y1, double x2, double y2, int64_t hold_ms);
void nType(int64_t pid, const std::string& text);
void nKey(int64_t pid, int64_t key_code, bool command, bool shift, bool option, bool control);
std::string nOCR(const std::string& image_path);  // array of screenWord
std::string nOCRRegion(const std::string& image_path, double x, double y, double w, double h,
                       double scale);  // array of Region line
void nClipSet(const std::string& text);
void nPoint(double x, double y, double w, double h, const std::string& label, int64_t seconds);
void nOverlayPill(const std::string& text);
void nBannerShow(int64_t ident, const std::string& who, const std::string& title,
                 const std::string& detail, const std::string& target, const std::string& icon_path,
                 bool run, int64_t seconds, int64_t waiting);
void nPillSet(const std::string& text);

}  // namespace pallix
