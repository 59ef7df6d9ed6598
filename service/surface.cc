/*
 * Binds every Surface member to its native wrapper, so the resident app gets one struct whose
 * functions reach the desktop directly. The banner request is unpacked field by field into
 * nBannerShow, the host app's process id is narrowed to the int that Surface declares, and opening
 * a page runs the platform's open program.
 */
#include "service/surface.h"

#include "common/process.h"
#include "service/native.h"
#include "service/programs.h"

namespace pallix {

Surface nativeSurface() {
  Surface s;
  s.bannerShow = [](const BannerRequest& b) {
    nBannerShow(b.ident, b.who, b.title, b.detail, b.target, b.iconPath, b.run, b.seconds,
                b.waiting);
  };
  s.bannerHide = [](int ident) { nBannerHide(ident); };
  s.pillSet = [](const std::string& text) { nPillSet(text); };
  s.sonelPid = [] { return static_cast<int>(nSonelPID()); };
  s.frameShow = [](bool on) { nFrameShow(on); };
  s.overlayPill = [](const std::string& text) { nOverlayPill(text); };
  s.trusted = [](bool prompt) { return nTrusted(prompt); };
  s.screenOk = [](bool request) { return nScreenOK(request); };
  s.openPage = [](const std::string& address) {
    // Waited for, at most 10 s; a failure is ignored.
    RunOptions o;
    o.timeout = std::chrono::seconds(10);
    run({platformProgram("open"), address}, o);
  };
  return s;
}

}  // namespace pallix
