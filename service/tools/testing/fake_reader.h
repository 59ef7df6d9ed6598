// A scripted stand-in for the bridge's tree calls, for the tests of the tree,
// menu and dictionary tools: it answers a fixed node list (or a text of the
// test's choosing) and records every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/mutex.h"
#include "service/testing/fake_desk.h"
#include "service/tools/tree.h"

namespace pallix {

// The app the reader tests read from.
inline const desktopApp kReaderApp{"Jotter", "org.example.jotter", 7, true, ""};

struct fakeAx : fakeDesk {
  std::vector<json::Value> nodes;      // the Tree nodes every read answers
  std::vector<std::string> treeTexts;  // when set, answered in turn instead
  bool wakes = false;                  // what a wake answers
  bool staysBehind = false;            // the app never comes to the front
  std::string actAnswer = R"({"ok":true})";

  // "wake 7", "tree 7 -1 25 3000", "act 7 0.1 press v", "sleep 900", "front 7",
  // "activate 7"
  std::vector<std::string> calls;
  Mutex lock;  // the screenshot lock of this reader
  axReader reader{*this, lock};

  // A node with a path, a role and a title; more members with set().
  static json::Value node(const std::string& path, const std::string& role,
                          const std::string& title = "") {
    json::Value n = json::Value::map();
    n.set("path", path).set("role", role);
    if (!title.empty()) n.set("title", title);
    return n;
  }

  std::string tree() {
    if (!treeTexts.empty()) {
      std::string t = treeTexts.front();
      if (treeTexts.size() > 1) treeTexts.erase(treeTexts.begin());
      return t;
    }
    json::Value r = json::Value::map();
    r.set("windows", 1).set("nodes", json::Value::array(nodes));
    return json::write(r, json::WriteOptions::bridge());
  }

  bool wake(int64_t pid) override {
    calls.push_back("wake " + std::to_string(pid));
    return wakes;
  }
  std::string tree(int64_t pid, int64_t window, int64_t depth, int64_t limit) override {
    calls.push_back("tree " + std::to_string(pid) + " " + std::to_string(window) + " " +
                    std::to_string(depth) + " " + std::to_string(limit));
    return tree();
  }
  std::string act(int64_t pid, const std::string& path, const std::string& action,
                  const std::string& value) override {
    calls.push_back("act " + std::to_string(pid) + " " + path + " " + action + " " + value);
    return actAnswer;
  }
  void reveal(int64_t pid) override { calls.push_back("front " + std::to_string(pid)); }
  void activate(int64_t pid) override { calls.push_back("activate " + std::to_string(pid)); }
  std::vector<desktopApp> apps() override {
    desktopApp app = kReaderApp;
    app.front = !staysBehind;
    return {app};
  }
  void pause(std::chrono::milliseconds d) override {
    calls.push_back("sleep " + std::to_string(d.count()));
  }
};

// A tool's answer as compact JSON, or "error: " and its sentence.
inline std::string written(const Result<json::Value>& r) {
  if (!r.ok()) return "error: " + r.error().message();
  return json::write(*r);
}

}  // namespace pallix
