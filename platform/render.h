// The renderer: what the screen shows, drawn into pixels. The desktop takes
// a Picture of its current state under its lock (cheap copies of texts and
// frames) and the renderer draws it off the main thread: wallpaper, the
// active app's menu bar, app windows back to front with title bars, their
// elements by role with their text (dark on light, so recognition can read
// them), open menus, and the program's own windows already drawn.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/image.h"

namespace pallix::platform {

struct Picture {
  // One thing drawn inside a window or menu. Frames are global top-left
  // points; clip is the visible part (a scroll area's viewport), empty for
  // none.
  struct Item {
    std::string role;  // "AXButton", "AXTextField", "AXStaticText", "AXRow", "AXCell", ...
    std::string text;  // what it shows: title, value or drawn text
    Rect frame;
    Rect clip;
    bool enabled = true;
    bool focused = false;
    double font_size = 13;
    bool accent = false;  // a default button: white text on a blue fill
  };
  struct Window {
    Rect frame;
    std::string title;
    std::vector<Item> items;  // in drawing order
    int number = 0;           // the window server's
  };
  struct Menu {
    Rect frame;
    std::vector<Item> items;  // "AXMenuItem" rows; text "" draws a separator
  };
  struct Layer {  // one of the program's own windows, already drawn
    Rect frame;   // global top-left points
    Image image;  // at the screen's scale
    double alpha = 1;
  };

  Rect screen;       // the area drawn, global points
  double scale = 2;  // pixels per point
  // The primary screen, along whose top the menu bar lies (empty: `screen`
  // is it). A picture of one window (backdrop false) has neither wallpaper
  // nor menu bar: what lies outside the window stays clear.
  Rect primary;
  bool backdrop = true;
  bool app_content = true;            // false without the screen permission
  std::vector<std::string> menu_bar;  // the active app's bar titles, app name first
  std::vector<Window> windows;        // back to front
  std::vector<Menu> menus;            // open menus, back to front
  std::vector<Layer> own;             // capturable own windows, back to front
};

// The whole picture at its scale: screen.w × scale by screen.h × scale pixels
// (rounded), whatever screens the area lies on.
Image render(const Picture& picture);
// The same pixels, drawn in `strips` bands of rows at once (render chooses
// their number by the picture's size).
Image render(const Picture& picture, int strips);

}  // namespace pallix::platform
