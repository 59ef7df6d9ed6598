// Synthesised pointer, scroll-wheel and key input: which events a click, a
// hover, a scroll, a drag, typing and a key chord post, with their click
// states, wheel steps, flags and pauses. The qv_ functions post through the
// platform's event poster and really pause; tests pass a poster and a pause
// of their own and read the sequence.
#pragma once

#include <functional>
#include <string_view>

#include "platform/events.h"

namespace pallix::bridge {

struct InputSink {
  platform::EventPoster& poster;
  std::function<void(int ms)> pause;
};

void click(const InputSink& s, double x, double y, bool right, int count);
void hover(const InputSink& s, double x, double y);
void scroll(const InputSink& s, double x, double y, int dx, int dy);
void drag(const InputSink& s, double x1, double y1, double x2, double y2, int hold_ms);
void type(const InputSink& s, int pid, std::string_view text);
void key(const InputSink& s, int pid, int code, bool command, bool shift, bool option,
         bool control);

}  // namespace pallix::bridge
