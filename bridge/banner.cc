// The consent banner as a record on the desktop: its texts, the Deny and
// Allow controls, the duration menu, the countdown and the one answer it
// gives through goBannerAnswer. Everything runs on the main thread; the two
// interface functions only queue.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "platform/main_queue.h"

namespace pallix::bridge {

namespace {

using platform::desktop;
using platform::mainQueue;

struct Choice {
  const char* word;
  const char* row;    // the duration menu's row, "" for none
  const char* label;  // the Allow button's title
};

constexpr Choice kChoices[] = {
    {"once", "Once", "Allow once"},
    {"10m", "For 10 minutes", "Allow for 10 minutes"},
    {"1h", "For 1 hour", "Allow for 1 hour"},
    {"sonel", "Until Sonel restarts", "Allow until Sonel restarts"},
    {"allow", "", "Allow"},
};

std::string allowLabel(const std::string& word) {
  for (const Choice& c : kChoices)
    if (word == c.word) return c.label;
  return "Allow";
}

std::string resultText(const std::string& word) {
  if (word == "deny") return "Denied";
  if (word == "unanswered") return "Not answered, so denied";
  if (word == "once" || word == "allow") return "Allowed";
  std::string label = allowLabel(word);
  return "Allowed" + label.substr(std::string("Allow").size());
}

struct Banner {
  int ident = 0;
  bool run = false;
  std::string choice;
  bool answered = false;
  int window = 0;
  int menu = 0;  // the open duration menu's window, 0 when closed
  platform::MainQueue::TimerId countdown = 0;
};

std::unique_ptr<Banner> current;  // main thread only

constexpr double kCardWidth = 360;
constexpr double kTitleHeight = 20;  // one line of the 15-point title

Banner* bannerOf(int window) {
  return current && current->window == window ? current.get() : nullptr;
}

void closeMenu(Banner& b) {
  if (b.menu) desktop().closeWindow(b.menu);
  b.menu = 0;
}

void leave(int window) {
  Banner* b = bannerOf(window);
  if (!b) return;
  mainQueue().cancel(b->countdown);
  closeMenu(*b);
  desktop().closeWindow(b->window);
  current.reset();
}

void layoutControls(int window);

void choose(int window, const std::string& word) {
  Banner* b = bannerOf(window);
  if (!b || b->answered) return;
  b->answered = true;
  mainQueue().cancel(b->countdown);
  closeMenu(*b);
  goBannerAnswer(b->ident, word.c_str());
  if (platform::OwnWindow* w = desktop().window(window)) {
    w->controls.clear();
    w->texts.push_back(resultText(word));
    desktop().windowChanged(window);
  }
  mainQueue().after(std::chrono::milliseconds(750), [window] { leave(window); });
}

void pick(int window, const std::string& word) {
  Banner* b = bannerOf(window);
  if (!b || b->answered) return;
  b->choice = word;
  closeMenu(*b);
  layoutControls(window);
}

void toggleMenu(int window) {
  Banner* b = bannerOf(window);
  platform::OwnWindow* w = desktop().window(window);
  if (!b || !w) return;
  if (b->menu) {
    closeMenu(*b);
    return;
  }
  platform::Rect f = w->frame;
  platform::OwnWindow menu = ownWindow("menu", {f.x + f.w - 200, f.y + f.h - 44 + 30, 200, 106}, 29);
  menu.label = "How long to allow";
  for (const Choice& c : kChoices) {
    if (*c.row == '\0') continue;
    std::string word = c.word;
    menu.controls.push_back({word, c.row, [window, word] { pick(window, word); }});
  }
  menu.visible = true;
  b->menu = desktop().addWindow(std::move(menu));
}

void layoutControls(int window) {
  Banner* b = bannerOf(window);
  platform::OwnWindow* w = desktop().window(window);
  if (!b || !w) return;
  w->controls.clear();
  w->controls.push_back({"deny", "Deny", [window] { choose(window, "deny"); }});
  w->controls.push_back({"allow", allowLabel(b->choice), [window] {
                           if (Banner* now = bannerOf(window)) choose(window, now->choice);
                         }});
  if (!b->run) w->controls.push_back({"chevron", "", [window] { toggleMenu(window); }});
  desktop().windowChanged(window);
}

struct Request {
  int ident;
  std::string who, title, detail, target, icon;
  bool run;
  int seconds;
  int waiting;
};

void show(const Request& r) {
  if (current) leave(current->window);
  auto b = std::make_unique<Banner>();
  b->ident = r.ident;
  b->run = r.run;
  b->choice = r.run ? "allow" : "once";
  int total = std::max(r.seconds, 5);

  platform::Rect vis = desktop().screens().front().visible;
  double height = kTitleHeight + (r.detail.empty() ? 0 : 18) + 108;
  double top = vis.y + 8;
  if (auto pill = accessPillFrame()) top = pill->y + pill->h + 6;
  platform::OwnWindow w = ownWindow("banner", {vis.x + vis.w - 12 - kCardWidth, top, kCardWidth, height}, 28);
  std::string note = r.waiting >= 1 ? fmt::format(" · {} more waiting", r.waiting) : "";
  w.texts = {fmt::format("{} · now{}", r.who, note), r.title};
  if (!r.detail.empty()) w.texts.push_back(r.detail);
  w.texts.push_back("⏎ allow · esc deny");
  w.label = fmt::format("{} asks: {}{}", r.who, r.title, r.detail.empty() ? "" : ". " + r.detail);
  w.visible = true;

  current = std::move(b);
  int window = desktop().addWindow(std::move(w));
  current->window = window;
  current->countdown = mainQueue().after(std::chrono::seconds(total),
                                         [window] { choose(window, "unanswered"); });
  layoutControls(window);
}

}  // namespace

}  // namespace pallix::bridge

extern "C" {

void qv_banner_show(int ident, const char* who, const char* title, const char* detail,
                    const char* target, const char* icon_path, int run, int seconds,
                    int waiting) {
  try {
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    pallix::bridge::Request r{ident,      text(who), text(title), text(detail), text(target),
                              text(icon_path), run != 0, seconds,     waiting};
    pallix::bridge::onMain([r = std::move(r)] { pallix::bridge::show(r); });
  } catch (...) {
  }
}

void qv_banner_hide(int ident) {
  pallix::bridge::onMain([ident] {
    using pallix::bridge::current;
    if (current && current->ident == ident && !current->answered) {
      current->answered = true;
      pallix::bridge::leave(current->window);
    }
  });
}

}  // extern "C"
