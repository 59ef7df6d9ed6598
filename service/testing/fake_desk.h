// Test support: the one fake of the desktop. It records what consent, grants
// and the overlay show, with a person the test drives by hand: banners, pills
// and the glow are kept as plain records; tests wait for a banner to appear
// and answer it the way the bridge would, through consentGate::bannerAnswered.
// The tools' side answers from the public members below and writes each
// call into `calls`; a test that needs more overrides a method.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/desk.h"
#include "service/tool_gate.h"

namespace pallix {

class fakeDesk : public desktopInterface {
 public:
  void bannerShow(const bannerRequest& b) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (onScreen_) ++overlaps_;  // two banners up at once
    onScreen_ = b;
    shown_.push_back(b);
    changed_.notify_all();
  }
  void bannerHide(int ident) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (onScreen_ && onScreen_->ident == ident) onScreen_.reset();
    hidden_.push_back(ident);
    changed_.notify_all();
  }
  void pillSet(const std::string& t) override { record(pills_, t); }
  int64_t sonelPid() override {
    ++sonelAsked;
    return sonel.load();
  }
  void frameShow(bool on) override { record(frames_, on); }
  void overlayPill(const std::string& t) override { record(operatingPills_, t); }
  bool trusted(bool prompt) override {
    if (prompt) ++accessibilityPrompts;
    return accessibility.load();
  }
  bool screenRecordingGranted(bool request) override {
    if (request) ++screenPrompts;
    return screenRecording.load();
  }
  void openPage(const std::string& page) override { record(opened_, page); }

  // --- the tools' side ----------------------------------------------------------
  std::vector<desktopApp> apps() override {
    std::lock_guard<std::mutex> lock(mu_);
    return appList;
  }
  void reveal(int64_t pid) override { note("reveal " + std::to_string(pid)); }
  void activate(int64_t pid) override { note("activate " + std::to_string(pid)); }
  std::string windows(int64_t pid) override {
    note("windows " + std::to_string(pid));
    return windowList;
  }
  bool ownWindowAt(double, double) override { return ownWindow.load(); }
  std::vector<deskScreen> screens() override { return screenList; }
  bool wake(int64_t pid) override {
    note("wake " + std::to_string(pid));
    return false;
  }
  std::string tree(int64_t pid, int64_t window, int64_t depth, int64_t limit) override {
    note("tree " + std::to_string(pid) + " " + std::to_string(window) + " " +
         std::to_string(depth) + " " + std::to_string(limit));
    return R"({"windows":0,"nodes":[]})";
  }
  std::string act(int64_t pid, const std::string& path, const std::string& action,
                  const std::string& value) override {
    note("act " + std::to_string(pid) + " " + path + " " + action + " " + value);
    return R"({"ok":true})";
  }
  Result<RunResult> capture(const std::vector<std::string>&) override {
    note("capture");
    return Error("no screen in this test");
  }
  std::string ocr(const std::string&) override { return "[]"; }
  std::string ocrRegion(const std::string&, double, double, double, double, double) override {
    return "[]";
  }
  void click(double, double, bool, int64_t) override { note("click"); }
  void drag(double, double, double, double, int64_t) override { note("drag"); }
  void hover(double, double) override { note("hover"); }
  void scroll(double, double, int64_t, int64_t) override { note("scroll"); }
  void key(int64_t pid, const keyChord& k) override {
    note("key " + std::to_string(pid) + " " + std::to_string(k.code));
  }
  void type(int64_t pid, const std::string& text) override {
    note("type " + std::to_string(pid) + " " + text);
  }
  std::string clipGet() override {
    std::lock_guard<std::mutex> lock(mu_);
    return clipboard;
  }
  void clipSet(const std::string& text) override { note("clip set " + text); }
  void point(double, double, double, double, const std::string& label, int64_t) override {
    note("point " + label);
  }
  void pause(std::chrono::milliseconds d) override { note("pause " + std::to_string(d.count())); }

  // Waits (real time, for other threads) until a banner other than
  // `notIdent` is on screen; nothing after `limit`.
  std::optional<bannerRequest> waitBanner(
      int notIdent = 0, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, limit, [&] { return onScreen_ && onScreen_->ident != notIdent; });
    if (onScreen_ && onScreen_->ident != notIdent) return onScreen_;
    return std::nullopt;
  }
  // Waits until banner `ident` has been withdrawn.
  bool waitHidden(int ident) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (int h : hidden_)
        if (h == ident) return true;
      return false;
    });
  }
  std::vector<bannerRequest> shown() { return copy(shown_); }
  std::vector<std::string> pills() { return copy(pills_); }
  std::vector<bool> frames() { return copy(frames_); }
  std::vector<std::string> operatingPills() { return copy(operatingPills_); }
  std::vector<std::string> opened() { return copy(opened_); }
  int overlaps() {
    std::lock_guard<std::mutex> lock(mu_);
    return overlaps_;
  }

  std::vector<std::string> calls() { return copy(calls_); }

  // What the tools' side answers; set them before the code under test runs.
  std::vector<desktopApp> appList;
  std::string windowList = "[]";
  std::vector<deskScreen> screenList{{0, 0, 1440, 900, 2}};
  std::string clipboard = R"({"text":""})";
  std::atomic<bool> ownWindow{false};  // every point is on the program's own window

  std::atomic<int> sonel{0};
  std::atomic<int> sonelAsked{0};
  std::atomic<bool> accessibility{true};
  std::atomic<bool> screenRecording{true};
  std::atomic<int> accessibilityPrompts{0};
  std::atomic<int> screenPrompts{0};

 protected:
  void note(const std::string& call) { record(calls_, call); }

 private:
  template <class T>
  void record(std::vector<T>& to, const T& v) {
    std::lock_guard<std::mutex> lock(mu_);
    to.push_back(v);
    changed_.notify_all();
  }
  template <class T>
  std::vector<T> copy(const std::vector<T>& v) {
    std::lock_guard<std::mutex> lock(mu_);
    return v;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::optional<bannerRequest> onScreen_;
  std::vector<bannerRequest> shown_;
  std::vector<int> hidden_;
  std::vector<std::string> pills_;
  std::vector<bool> frames_;
  std::vector<std::string> operatingPills_;
  std::vector<std::string> opened_;
  std::vector<std::string> calls_;
  int overlaps_ = 0;
};

// A dispatcher's gate that lets every call through and marks nothing.
struct openGate : toolGate {
  Error permit(const caller&, const std::string&, const desktopApp*, const desktopArgs&) override {
    return {};
  }
  void operating(const desktopApp&, const std::string&) override {}
};

}  // namespace pallix
