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

struct inputSink {
  platform::EventPoster& poster;
  std::function<void(int ms)> pause;
};

void click(const inputSink& s, double x, double y, bool right, int count);
void hover(const inputSink& s, double x, double y);
void scroll(const inputSink& s, double x, double y, int dx, int dy);
void drag(const inputSink& s, double x1, double y1, double x2, double y2, int hold_ms);
void type(const inputSink& s, int pid, std::string_view text);
void key(const inputSink& s, int pid, int code, bool command, bool shift, bool option,
         bool control);

}  // namespace pallix::bridge
