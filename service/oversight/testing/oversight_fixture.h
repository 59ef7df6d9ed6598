// Test support: an oversight over a fakeDesk and a FakeClock, with its
// action log in a temporary state directory.
#pragma once

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/testing/test_state.h"
#include "service/oversight/oversight.h"
#include "service/testing/fake_desk.h"

namespace pallix {

class oversightFixture {
 protected:
  TempState state_;
  fakeDesk desk_;
  FakeClock clock_;
  std::atomic<bool> asks_{true};
  std::mutex notesMu_;
  std::vector<std::string> notes_;
  oversight o_{oversightConfig{&desk_, &clock_, [this] { return state_.dir; },
                               [this] { return asks_.load(); },
                               [this](const std::string& line) {
                                 std::lock_guard<std::mutex> lock(notesMu_);
                                 notes_.push_back(line);
                               }}};

  static desktopApp app(const std::string& name) {
    return {name, "com.example." + name, 42, false, "/Applications/" + name + ".app"};
  }

  // A consent request on a thread of its own, as the HTTP server makes them.
  std::future<Error> ask(std::string client, std::string tool, desktopApp target,
                         desktopArgs args = {}, std::string grantId = "") {
    return std::async(std::launch::async, [=, this] {
      return o_.consent().permit(client, grantId, "call-1", tool, &target, args);
    });
  }

  // The person answers the next banner (other than `after`) with `word`.
  bannerRequest answer(const std::string& word, int after = 0) {
    auto b = desk_.waitBanner(after);
    if (!b) return {};
    o_.consent().bannerAnswered(b->ident, word);
    return *b;
  }

  std::vector<std::string> logLines() {
    std::ifstream in(state_.dir + "/pallix-log.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The log's entries with the time left out, as compact JSON.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto& line : logLines()) {
      auto v = json::parse(line);
      if (!v.ok()) {
        out.push_back("unreadable: " + line);
        continue;
      }
      json::Value e = *v;
      e.erase("time");
      out.push_back(json::write(e));
    }
    return out;
  }
};

}  // namespace pallix
