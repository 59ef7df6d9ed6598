// The desktop as the service sees it: every question the service asks of the
// Mac and every thing it does there, in the service's own types. The
// resident app builds one `bridgeDesk` (the native wrappers behind it) and
// hands it to what needs it; tests hand over one fake instead.
//
// Methods may be called from any thread, several at a time. JSON answers
// are the bridge's text, undecoded; the callers decode what they read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/process.h"
#include "service/desktop_app.h"

namespace pallix {

// One consent banner as the bridge draws it.
struct bannerRequest {
  int ident = 0;
  std::string who;
  std::string title;
  std::string detail;
  std::string target;
  std::string iconPath;
  bool run = false;
  int seconds = 60;
  int waiting = 0;
};

// One screen: its frame in screen points and its pixels per point (0 when
// the desktop does not say).
struct deskScreen {
  double x = 0, y = 0, w = 0, h = 0;
  double scale = 0;
};

// A macOS virtual key code and its modifiers.
struct keyChord {
  int64_t code = 0;
  bool command = false, shift = false, option = false, control = false;
};

// How long `capture` lets the screenshot program run.
inline constexpr std::chrono::seconds kCaptureDeadline{30};

class desktopInterface {
 public:
  virtual ~desktopInterface() = default;

  // --- the permissions --------------------------------------------------------
  virtual bool trusted(bool prompt) = 0;                  // Accessibility; may let macOS prompt
  virtual bool screenRecordingGranted(bool request) = 0;  // Screen Recording; may let macOS ask
  virtual void openPage(const std::string& address) = 0;  // a settings page; waits

  // --- apps and windows -------------------------------------------------------
  virtual std::vector<desktopApp> apps() = 0;  // the running apps, in the bridge's order
  virtual void reveal(int64_t pid) = 0;        // un-minimise, raise, make frontmost
  virtual void activate(int64_t pid) = 0;
  virtual int64_t sonelPid() = 0;                // 0 when the host app is not running
  virtual std::string windows(int64_t pid) = 0;  // array of Window entry
  virtual bool ownWindowAt(double x, double y) = 0;
  virtual std::vector<deskScreen> screens() = 0;  // the primary first

  // --- accessibility ------------------------------------------------------------
  virtual bool wake(int64_t pid) = 0;  // switches an app's tree on; true when it did
  virtual std::string tree(int64_t pid, int64_t window, int64_t depth, int64_t limit) = 0;
  virtual std::string act(int64_t pid, const std::string& path, const std::string& action,
                          const std::string& value) = 0;  // Action result

  // --- pictures and words -----------------------------------------------------
  // Runs `screencapture` with these arguments, output and errors together.
  virtual Result<RunResult> capture(const std::vector<std::string>& args) = 0;
  virtual std::string ocr(const std::string& imagePath) = 0;  // array of screenWord
  virtual std::string ocrRegion(const std::string& imagePath, double x, double y, double w,
                                double h, double scale) = 0;  // array of Region line

  // --- input ----------------------------------------------------------------
  virtual void click(double x, double y, bool right, int64_t count) = 0;
  virtual void drag(double x1, double y1, double x2, double y2, int64_t holdMs) = 0;
  virtual void hover(double x, double y) = 0;
  virtual void scroll(double x, double y, int64_t dx, int64_t dy) = 0;
  virtual void key(int64_t pid, const keyChord& chord) = 0;
  virtual void type(int64_t pid, const std::string& text) = 0;
  virtual std::string clipGet() = 0;  // the Clipboard result {"text"}
  virtual void clipSet(const std::string& text) = 0;

  // --- the program's own windows ------------------------------------------------
  virtual void bannerShow(const bannerRequest& banner) = 0;
  virtual void bannerHide(int ident) = 0;                 // never calls back
  virtual void pillSet(const std::string& text) = 0;      // access pill; empty hides it
  virtual void frameShow(bool on) = 0;                    // the screen-edge glow
  virtual void overlayPill(const std::string& text) = 0;  // operating pill; empty hides it
  virtual void point(double x, double y, double w, double h, const std::string& label,
                     int64_t seconds) = 0;  // the halo

  // --- time -----------------------------------------------------------------
  // The pauses the tools make while the desktop catches up.
  virtual void pause(std::chrono::milliseconds d) = 0;
};

// The bridge's app list decoded; an undecodable list is empty.
std::vector<desktopApp> runningApps();
std::vector<desktopApp> appsOf(std::string_view bridgeJson);
// The screens of the bridge's list; entries without a frame of four numbers
// are left out.
std::vector<deskScreen> screensOf(std::string_view bridgeJson);

// The desktop through the native bridge's wrappers.
class bridgeDesk : public desktopInterface {
 public:
  bool trusted(bool prompt) override;
  bool screenRecordingGranted(bool request) override;
  void openPage(const std::string& address) override;
  std::vector<desktopApp> apps() override;
  void reveal(int64_t pid) override;
  void activate(int64_t pid) override;
  int64_t sonelPid() override;
  std::string windows(int64_t pid) override;
  bool ownWindowAt(double x, double y) override;
  std::vector<deskScreen> screens() override;
  bool wake(int64_t pid) override;
  std::string tree(int64_t pid, int64_t window, int64_t depth, int64_t limit) override;
  std::string act(int64_t pid, const std::string& path, const std::string& action,
                  const std::string& value) override;
  Result<RunResult> capture(const std::vector<std::string>& args) override;
  std::string ocr(const std::string& imagePath) override;
  std::string ocrRegion(const std::string& imagePath, double x, double y, double w, double h,
                        double scale) override;
  void click(double x, double y, bool right, int64_t count) override;
  void drag(double x1, double y1, double x2, double y2, int64_t holdMs) override;
  void hover(double x, double y) override;
  void scroll(double x, double y, int64_t dx, int64_t dy) override;
  void key(int64_t pid, const keyChord& chord) override;
  void type(int64_t pid, const std::string& text) override;
  std::string clipGet() override;
  void clipSet(const std::string& text) override;
  void bannerShow(const bannerRequest& banner) override;
  void bannerHide(int ident) override;
  void pillSet(const std::string& text) override;
  void frameShow(bool on) override;
  void overlayPill(const std::string& text) override;
  void point(double x, double y, double w, double h, const std::string& label,
             int64_t seconds) override;
  void pause(std::chrono::milliseconds d) override;
};

}  // namespace pallix
