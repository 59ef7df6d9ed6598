// Test support: an Oversight over a FakeDesk and a FakeClock, with its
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

class OversightFixture {
 protected:
  TempState state;
  FakeDesk desk;
  FakeClock clock;
  std::atomic<bool> asks{true};
  std::mutex notesMu;
  std::vector<std::string> notes;
  Oversight o{OversightConfig{&desk, &clock, [this] { return state.dir; },
                              [this] { return asks.load(); },
                              [this](const std::string& line) {
                                std::lock_guard<std::mutex> lock(notesMu);
                                notes.push_back(line);
                              }}};

  static desktopApp app(const std::string& name) {
    return {name, "com.example." + name, 42, false, "/Applications/" + name + ".app"};
  }

  // A consent request on a thread of its own, as the HTTP server makes them.
  std::future<Error> ask(std::string client, std::string tool, desktopApp target,
                         desktopArgs args = {}, std::string grantId = "") {
    return std::async(std::launch::async, [=, this] {
      return o.consent().permit(client, grantId, "call-1", tool, &target, args);
    });
  }

  // The person answers the next banner (other than `after`) with `word`.
  BannerRequest answer(const std::string& word, int after = 0) {
    auto b = desk.waitBanner(after);
    if (!b) return {};
    o.consent().bannerAnswered(b->ident, word);
    return *b;
  }

  std::vector<std::string> logLines() {
    std::ifstream in(state.dir + "/pallix-log.jsonl");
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
