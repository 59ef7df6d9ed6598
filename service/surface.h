// What consent, grants, the overlay and the permission checks ask of the
// desktop: the banner, the pills, the glow, the host app's process id, the
// two permissions and opening a settings page. The resident app binds it to
// the native wrappers; tests bind it to a fake person.
#pragma once

#include <functional>
#include <string>

namespace pallix {

struct BannerRequest {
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

struct Surface {
  std::function<void(const BannerRequest&)> bannerShow;
  std::function<void(int ident)> bannerHide;  // never calls back
  std::function<void(const std::string& text)> pillSet;  // access pill; empty hides it
  std::function<int()> sonelPid;                         // 0 when the host app is not running
  std::function<void(bool on)> frameShow;                // the screen-edge glow
  std::function<void(const std::string& text)> overlayPill;  // operating pill; empty hides it
  std::function<bool(bool prompt)> trusted;                  // Accessibility
  std::function<bool(bool request)> screenOk;                // Screen Recording
  std::function<void(const std::string& address)> openPage;  // opens a settings page, waits
};

// The binding to the native bridge that the resident app uses.
Surface nativeSurface();

}  // namespace pallix
