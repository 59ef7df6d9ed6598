#include "service/surface.h"

#include "service/native.h"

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
  // TODO(consent): run the platform's `open` through common's process runner
  // once it lands; until then the privacy page is not opened.
  s.openPage = [](const std::string&) {};
  return s;
}

}  // namespace pallix
