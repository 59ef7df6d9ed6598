#include "service/desk.h"

#include <thread>

#include "common/json.h"
#include "service/native.h"
#include "service/programs.h"

namespace pallix {

std::vector<desktopApp> appsOf(std::string_view bridgeJson) {
  auto list = json::parse(bridgeJson);
  if (!list.ok() || !list->isArray()) return {};
  std::vector<desktopApp> apps;
  for (const auto& item : list->items()) {
    desktopApp a;
    json::Fields f(item, bridgeJson);
    f.text("name", a.name)
        .text("bundle", a.bundle)
        .integer("pid", a.pid)
        .boolean("front", a.front)
        .text("path", a.path);
    if (f.error()) return {};
    apps.push_back(std::move(a));
  }
  return apps;
}

std::vector<deskScreen> screensOf(std::string_view bridgeJson) {
  auto list = json::parse(bridgeJson);
  if (!list.ok() || !list->isArray()) return {};
  std::vector<deskScreen> screens;
  for (const auto& item : list->items()) {
    if (!item.isObject()) continue;
    std::vector<double> frame;
    deskScreen s;
    json::Fields(item, bridgeJson).numbers("frame", frame).number("scale", s.scale);
    if (frame.size() != 4) continue;
    s.x = frame[0], s.y = frame[1], s.w = frame[2], s.h = frame[3];
    screens.push_back(s);
  }
  return screens;
}

std::vector<desktopApp> runningApps() { return appsOf(nApps()); }

bool bridgeDesk::trusted(bool prompt) { return nTrusted(prompt); }
bool bridgeDesk::screenRecordingGranted(bool request) { return nScreenOK(request); }

void bridgeDesk::openPage(const std::string& address) {
  // Waited for, at most 10 s; a failure is ignored.
  RunOptions o;
  o.timeout = std::chrono::seconds(10);
  (void)run({platformProgram("open"), address}, o);
}

std::vector<desktopApp> bridgeDesk::apps() { return appsOf(nApps()); }
void bridgeDesk::reveal(int64_t pid) { nReveal(pid); }
void bridgeDesk::activate(int64_t pid) { nActivate(pid); }
int64_t bridgeDesk::sonelPid() { return nSonelPID(); }
std::string bridgeDesk::windows(int64_t pid) { return nWindows(pid); }
bool bridgeDesk::ownWindowAt(double x, double y) { return nOwnWindowAt(x, y); }
std::vector<deskScreen> bridgeDesk::screens() { return screensOf(nScreens()); }

bool bridgeDesk::wake(int64_t pid) { return nWake(pid); }

std::string bridgeDesk::tree(int64_t pid, int64_t window, int64_t depth, int64_t limit) {
  return nTree(pid, window, depth, limit);
}

std::string bridgeDesk::act(int64_t pid, const std::string& path, const std::string& action,
                            const std::string& value) {
  return nAct(pid, path, action, value);
}

Result<RunResult> bridgeDesk::capture(const std::vector<std::string>& args) {
  std::vector<std::string> argv{platformProgram("screencapture")};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.mergeOutput = true;
  o.timeout = kCaptureDeadline;
  return run(argv, o);
}

std::string bridgeDesk::ocr(const std::string& imagePath) { return nOCR(imagePath); }

std::string bridgeDesk::ocrRegion(const std::string& imagePath, double x, double y, double w,
                                  double h, double scale) {
  return nOCRRegion(imagePath, x, y, w, h, scale);
}

void bridgeDesk::click(double x, double y, bool right, int64_t count) {
  nClick(x, y, right, count);
}

void bridgeDesk::drag(double x1, double y1, double x2, double y2, int64_t holdMs) {
  nDrag(x1, y1, x2, y2, holdMs);
}

void bridgeDesk::hover(double x, double y) { nHover(x, y); }
void bridgeDesk::scroll(double x, double y, int64_t dx, int64_t dy) { nScroll(x, y, dx, dy); }

void bridgeDesk::key(int64_t pid, const keyChord& k) {
  nKey(pid, k.code, k.command, k.shift, k.option, k.control);
}

void bridgeDesk::type(int64_t pid, const std::string& text) { nType(pid, text); }
std::string bridgeDesk::clipGet() { return nClipGet(); }
void bridgeDesk::clipSet(const std::string& text) { nClipSet(text); }

void bridgeDesk::bannerShow(const bannerRequest& b) {
  nBannerShow(b.ident, b.who, b.title, b.detail, b.target, b.iconPath, b.run, b.seconds, b.waiting);
}

void bridgeDesk::bannerHide(int ident) { nBannerHide(ident); }
void bridgeDesk::pillSet(const std::string& text) { nPillSet(text); }
void bridgeDesk::frameShow(bool on) { nFrameShow(on); }
void bridgeDesk::overlayPill(const std::string& text) { nOverlayPill(text); }

void bridgeDesk::point(double x, double y, double w, double h, const std::string& label,
                       int64_t seconds) {
  nPoint(x, y, w, h, label, seconds);
}

void bridgeDesk::pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace pallix
