// Test support: a desktop that records what consent, grants and the overlay
// show, with a person the test drives by hand. Banners, pills and the glow
// are kept as plain records; tests wait for a banner to appear and answer it
// the way the bridge would, through Consent::bannerAnswered.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/surface.h"

namespace pallix {

class FakeDesk {
 public:
  FakeDesk() {
    surface.bannerShow = [this](const BannerRequest& b) {
      std::lock_guard<std::mutex> lock(mu_);
      if (onScreen_) ++overlaps_;  // two banners up at once
      onScreen_ = b;
      shown_.push_back(b);
      changed_.notify_all();
    };
    surface.bannerHide = [this](int ident) {
      std::lock_guard<std::mutex> lock(mu_);
      if (onScreen_ && onScreen_->ident == ident) onScreen_.reset();
      hidden_.push_back(ident);
      changed_.notify_all();
    };
    surface.pillSet = [this](const std::string& t) { record(pills_, t); };
    surface.sonelPid = [this] {
      ++sonelAsked;
      return sonel.load();
    };
    surface.frameShow = [this](bool on) { record(frames_, on); };
    surface.overlayPill = [this](const std::string& t) { record(operatingPills_, t); };
    surface.trusted = [this](bool prompt) {
      if (prompt) ++accessibilityPrompts;
      return accessibility.load();
    };
    surface.screenOk = [this](bool request) {
      if (request) ++screenPrompts;
      return screen.load();
    };
    surface.openPage = [this](const std::string& page) { record(opened_, page); };
  }

  // Waits (real time, for other threads) until a banner other than
  // `notIdent` is on screen; nothing after `limit`.
  std::optional<BannerRequest> waitBanner(int notIdent = 0,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, limit,
                      [&] { return onScreen_ && onScreen_->ident != notIdent; });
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
  std::vector<BannerRequest> shown() { return copy(shown_); }
  std::vector<std::string> pills() { return copy(pills_); }
  std::vector<bool> frames() { return copy(frames_); }
  std::vector<std::string> operatingPills() { return copy(operatingPills_); }
  std::vector<std::string> opened() { return copy(opened_); }
  int overlaps() {
    std::lock_guard<std::mutex> lock(mu_);
    return overlaps_;
  }

  Surface surface;
  std::atomic<int> sonel{0};
  std::atomic<int> sonelAsked{0};
  std::atomic<bool> accessibility{true};
  std::atomic<bool> screen{true};
  std::atomic<int> accessibilityPrompts{0};
  std::atomic<int> screenPrompts{0};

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
  std::optional<BannerRequest> onScreen_;
  std::vector<BannerRequest> shown_;
  std::vector<int> hidden_;
  std::vector<std::string> pills_;
  std::vector<bool> frames_;
  std::vector<std::string> operatingPills_;
  std::vector<std::string> opened_;
  int overlaps_ = 0;
};

}  // namespace pallix
