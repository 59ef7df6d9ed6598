// Test support: recognised lines written as a test means them, and a screen
// whose pictures and words are scripted (no desktop, no recogniser).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/test_state.h"
#include "service/testing/fake_desk.h"
#include "service/tools/screenshot.h"

namespace pallix::testing {

// A line of text at (x, y), every character 10 pixels wide and 20 high; each
// run of non-blank characters is a word with its own box.
inline screenWord lineAt(const std::string& text, double x, double y) {
  screenWord line{text, {x, y, 10.0 * static_cast<double>(text.size()), 20}, 0.9, {}};
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    line.Words.push_back(
        {text.substr(i, end - i),
         {x + 10.0 * static_cast<double>(i), y, 10.0 * static_cast<double>(end - i), 20},
         0,
         {}});
    i = end;
  }
  return line;
}

// The first 24 bytes of a PNG file of w x h pixels (all the size needs).
inline std::string pngHeader(uint32_t w, uint32_t h) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {w, h})
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift & 0xff);
  return b + std::string("\x08\x06\0\0\0\0\0\0\0", 9);
}

// A desktop for the screen tools: one app (pid 4101) in front at once, or
// never, with the windows of `windowList`; every capture writes `picture` to the path
// it is given (or answers `captureAnswer` when that is set) and is
// remembered; recognition answers `lines` and the enlarged reading `region`.
// Pauses pass at once.
struct scriptedScreen : fakeDesk {
  bool allowed = true;
  bool staysBehind = false;
  std::string picture = pngHeader(2880, 1800);
  std::optional<Result<RunResult>> captureAnswer;
  std::vector<screenWord> lines;
  std::string region = "[]";
  std::vector<std::vector<std::string>> captures;
  std::vector<std::vector<double>> regionsRead;

  bool screenRecordingGranted(bool) override { return allowed; }
  std::vector<desktopApp> apps() override {
    return {{"Jotter", "org.example.jotter", 4101, !staysBehind, ""}};
  }
  void pause(std::chrono::milliseconds) override {}
  Result<RunResult> capture(const std::vector<std::string>& args) override {
    captures.push_back(args);
    if (captureAnswer) return *captureAnswer;
    std::ofstream(args.back(), std::ios::binary) << picture;
    return RunResult{"", "", 0, 0, false, false};
  }
  std::string ocr(const std::string&) override { return json::write(linesValue(lines)); }
  std::string ocrRegion(const std::string&, double x, double y, double w, double h,
                        double s) override {
    regionsRead.push_back({x, y, w, h, s});
    return region;
  }
};

// A test on a scripted screen: one app, one caller, a fresh state folder.
struct screenTest : ::testing::Test {
  TempState state;
  scriptedScreen desk;
  shotReader reader{desk};
  desktopApp app{"Jotter", "org.example.jotter", 4101, true, ""};
  caller who{"a test", "", "key-1"};
};

}  // namespace pallix::testing
