#include "bridge/input.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bridge/qv.h"
#include "common/utf8.h"

namespace pallix::bridge {
namespace {

using platform::Event;
using platform::EventType;

constexpr int kFirstMovePause = 60;
constexpr int kClickPause = 40;
constexpr int kScrollStep = 40;
constexpr int kScrollPause = 12;
constexpr int kDragSteps = 24;
constexpr int kDragPause = 16;
constexpr int kDefaultHold = 120;
constexpr int kTypePause = 8;

Event pointer(EventType type, double x, double y, int button = 0, int clickState = 0) {
  Event e;
  e.type = type;
  e.location = {x, y};
  e.button = button;
  e.click_state = clickState;
  return e;
}

Event keyEvent(EventType type, int code, uint64_t flags, std::u16string text = {}) {
  Event e;
  e.type = type;
  e.key_code = code & 0xFFFF;
  e.flags = flags;
  e.text = std::move(text);
  return e;
}

// The text as UTF-16 code units; nothing at all when it is not valid UTF-8.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    char32_t cp;
    const size_t n = utf8::decode(p, end, cp);
    if (n == 0) return {};
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    p += n;
  }
  return out;
}

int typedKeyCode(char16_t unit) {
  switch (unit) {
    case u'\n':
    case u'\r':
      return 36;
    case u' ':
      return 49;
    case u'\t':
      return 48;
    default:
      return 0;
  }
}

}  // namespace

void click(const InputSink& s, double x, double y, bool right, int count) {
  const int button = right ? 1 : 0;
  s.poster.post(pointer(EventType::mouseMoved, x, y, button));
  s.pause(kFirstMovePause);
  const EventType down = right ? EventType::rightMouseDown : EventType::leftMouseDown;
  const EventType up = right ? EventType::rightMouseUp : EventType::leftMouseUp;
  for (int i = 1; i <= std::max(count, 1); ++i) {
    s.poster.post(pointer(down, x, y, button, i));
    s.poster.post(pointer(up, x, y, button, i));
    s.pause(kClickPause);
  }
}

void hover(const InputSink& s, double x, double y) {
  s.poster.post(pointer(EventType::mouseMoved, x, y));
}

void scroll(const InputSink& s, double x, double y, int dx, int dy) {
  s.poster.post(pointer(EventType::mouseMoved, x, y));
  s.pause(kFirstMovePause);
  // In 64 bits: the magnitude of INT_MIN does not fit an int.
  const int64_t larger = std::max(std::llabs(int64_t{dx}), std::llabs(int64_t{dy}));
  const int64_t steps = larger < kScrollStep ? 1 : larger / kScrollStep;
  Event e = pointer(EventType::scrollWheel, x, y);
  e.wheel_vertical = static_cast<int>(-(int64_t{dy} / steps));
  e.wheel_horizontal = static_cast<int>(-(int64_t{dx} / steps));
  for (int64_t i = 0; i < steps; ++i) {
    s.poster.post(e);
    s.pause(kScrollPause);
  }
}

void drag(const InputSink& s, double x1, double y1, double x2, double y2, int hold_ms) {
  s.poster.post(pointer(EventType::mouseMoved, x1, y1));
  s.pause(kFirstMovePause);
  s.poster.post(pointer(EventType::leftMouseDown, x1, y1));
  s.pause(hold_ms >= 1 ? hold_ms : kDefaultHold);
  if (x1 != x2 || y1 != y2) {
    for (int k = 1; k <= kDragSteps; ++k) {
      s.poster.post(pointer(EventType::leftMouseDragged, x1 + (x2 - x1) * k / kDragSteps,
                            y1 + (y2 - y1) * k / kDragSteps));
      s.pause(kDragPause);
    }
  }
  s.poster.post(pointer(EventType::leftMouseUp, x2, y2));
}

void type(const InputSink& s, int pid, std::string_view text) {
  for (char16_t unit : utf16(text)) {
    const int code = typedKeyCode(unit);
    s.poster.postToPid(pid, keyEvent(EventType::keyDown, code, 0, std::u16string(1, unit)));
    s.poster.postToPid(pid, keyEvent(EventType::keyUp, code, 0, std::u16string(1, unit)));
    s.pause(kTypePause);
  }
}

void key(const InputSink& s, int pid, int code, bool command, bool shift, bool option,
         bool control) {
  uint64_t flags = 0;
  if (command) flags |= platform::kFlagCommand;
  if (shift) flags |= platform::kFlagShift;
  if (option) flags |= platform::kFlagOption;
  if (control) flags |= platform::kFlagControl;
  s.poster.postToPid(pid, keyEvent(EventType::keyDown, code, flags));
  s.poster.postToPid(pid, keyEvent(EventType::keyUp, code, flags));
}

}  // namespace pallix::bridge

namespace {

// The process's poster, asked anew each time (tests replace the desktop).
pallix::bridge::InputSink real() {
  return {pallix::platform::events(),
          [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
}

}  // namespace

extern "C" {

void qv_click(double x, double y, int right, int count) {
  pallix::bridge::click(real(), x, y, right != 0, count);
}

void qv_hover(double x, double y) { pallix::bridge::hover(real(), x, y); }

void qv_scroll(double x, double y, int dx, int dy) { pallix::bridge::scroll(real(), x, y, dx, dy); }

void qv_drag(double x1, double y1, double x2, double y2, int hold_ms) {
  pallix::bridge::drag(real(), x1, y1, x2, y2, hold_ms);
}

void qv_type(int pid, const char* text) {
  try {
    pallix::bridge::type(real(), pid, text ? text : "");
  } catch (...) {
    // Nothing is reported: typing that cannot be done is lost.
  }
}

void qv_key(int pid, int key_code, int command, int shift, int option, int control) {
  pallix::bridge::key(real(), pid, key_code, command != 0, shift != 0, option != 0, control != 0);
}

}  // extern "C"
