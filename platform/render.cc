// The renderer: the desktop's picture drawn on one canvas of the captured
// screen. Pictures hold global top-left points; the canvas has its origin at
// the bottom left, so every frame is flipped once, in `Screen::local`.
// App controls are dark text on light fills (an accent button excepted) so
// that text recognition reads them as a person would.
#include "platform/render.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "platform/at_once.h"
#include "platform/canvas.h"

namespace pallix::platform {

namespace {

// Colours and sizes of the stand-in desktop's look.
const Color kInk = Color::hex(0x1D1D1F);
const Color kGreyInk = Color::hex(0x9A9A9E);
const Color kTitleInk = Color::hex(0x3C3C40);
const Color kWhite = Color::hex(0xFFFFFF);
const Color kWindowFill = Color::hex(0xF4F4F6);
const Color kTitleBarFill = Color::hex(0xE6E6E9);
const Color kHairline = Color::hex(0xC4C4C8);
const Color kAccent = Color::hex(0x1160CE);
const Color kSelection = Color::hex(0xD6E4FA);
const Color kMenuFill = Color::hex(0xF2F2F4);
constexpr double kMenuBarHeight = 24;
constexpr double kTitleBarHeight = 28;
constexpr double kMenuRowHeight = 22;

struct Screen {
  Rect area;   // global points
  Rect drawn;  // the part of it the canvas holds, global points
  Rect local(const Rect& r) const {
    return {r.x - area.x, area.h - (r.y - area.y) - r.h, r.w, r.h};
  }
};

std::vector<TextRun> runs(const std::string& text, double size, Color color,
                          Weight weight = Weight::regular) {
  return {{text, Font{size, weight}, color}};
}

TextLayout oneLine(Align align = Align::left) { return {1, Truncation::tail, align, true}; }

Rect inset(Rect r, double dx, double dy) {
  return {r.x + dx, r.y + dy, r.w - 2 * dx, r.h - 2 * dy};
}

// A soft shadow made of a few widening translucent outlines: cheap at any
// size, unlike a blur.
void softShadow(Canvas& c, Rect r, double radius) {
  for (int i = 1; i <= 4; ++i) {
    const double g = 2.0 * i;
    c.fill(Path::roundedRect({r.x - g / 2, r.y - g, r.w + g, r.h + g}, radius + g / 2),
           Color::hex(0x000000, 0.045));
  }
}

void wallpaper(Canvas& c, const Screen& screen) {
  const Rect all = screen.local(screen.area);
  c.fill(Path::rect(all), Color::hex(0x3F6387));  // plain: a gradient costs 20 ms
}

void menuBar(Canvas& c, const Screen& screen, const Rect& primary,
             const std::vector<std::string>& titles) {
  const Rect bar = screen.local({primary.x, primary.y, primary.w, kMenuBarHeight});
  c.fill(Path::rect(bar), Color::hex(0xF6F6F8));
  c.fill(Path::rect({bar.x, bar.y, bar.w, 1}), kHairline);
  double x = bar.x + 20;
  for (size_t i = 0; i < titles.size(); ++i) {
    const auto text = runs(titles[i], 13, kInk, i == 0 ? Weight::bold : Weight::regular);
    const double w = measureText(text, 0, {}).w;
    c.drawText(text, {x, bar.y, w + 2, bar.h}, oneLine());
    x += w + 20;
  }
}

// ---- elements by role ----

bool isOneOf(std::string_view role, std::initializer_list<std::string_view> roles) {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

void button(Canvas& c, const Picture::Item& it, Rect r) {
  const Path shape = Path::roundedRect(r, std::min(6.0, r.h / 2));
  if (it.accent && it.enabled) {
    c.fill(shape, kAccent);
    c.drawText(runs(it.text, it.font_size, kWhite, Weight::semibold), inset(r, 6, 0),
               oneLine(Align::centre));
    return;
  }
  c.fill(shape, kWhite);
  c.stroke(shape, it.focused ? kAccent : kHairline, it.focused ? 2 : 1);
  c.drawText(runs(it.text, it.font_size, it.enabled ? kInk : kGreyInk, Weight::medium),
             inset(r, 6, 0), oneLine(Align::centre));
}

void textField(Canvas& c, const Picture::Item& it, Rect r, bool many_lines) {
  c.fill(Path::rect(r), kWhite);
  c.stroke(Path::rect(inset(r, 0.5, 0.5)), it.focused ? kAccent : kHairline, it.focused ? 2 : 1);
  const Rect inner = inset(r, 5, 3);
  const auto text = runs(it.text, it.font_size, it.enabled ? kInk : kGreyInk);
  if (many_lines) {
    const double line = measureText(runs("Xg", it.font_size, kInk), 0, {}).h;
    const int lines = std::max(1, int(inner.h / std::max(line, 1.0)));
    c.drawText(text, inner, {lines, Truncation::tail, Align::left, false});
  } else {
    c.drawText(text, inner, oneLine());
  }
}

void label(Canvas& c, const Picture::Item& it, Rect r, Color color,
           Weight weight = Weight::regular) {
  if (it.text.empty()) return;
  const auto text = runs(it.text, it.font_size, it.enabled ? color : kGreyInk, weight);
  const double line = measureText(text, 0, {}).h;
  const int lines = std::max(1, int(r.h / std::max(line, 1.0)));
  c.drawText(text, r, {lines, Truncation::tail, Align::left, lines == 1});
}

void checkBox(Canvas& c, const Picture::Item& it, Rect r, bool round) {
  const double side = std::min(14.0, r.h);
  const Rect box{r.x, r.y + (r.h - side) / 2, side, side};
  const Path shape = round ? Path::ellipse(box) : Path::roundedRect(box, 3);
  c.fill(shape, kWhite);
  c.stroke(shape, kHairline, 1);
  label(c, it, {r.x + side + 6, r.y, r.w - side - 6, r.h}, kInk);
}

void item(Canvas& c, const Screen& screen, const Picture::Item& it) {
  const Rect r = screen.local(it.frame);
  const std::string_view role = it.role;
  if (isOneOf(role, {"AXButton", "AXPopUpButton", "AXMenuButton"})) {
    button(c, it, r);
  } else if (isOneOf(role, {"AXTextField", "AXSearchField", "AXComboBox"})) {
    textField(c, it, r, false);
  } else if (role == "AXTextArea") {
    textField(c, it, r, true);
  } else if (isOneOf(role, {"AXCheckBox", "AXRadioButton"})) {
    checkBox(c, it, r, role == "AXRadioButton");
  } else if (isOneOf(role, {"AXRow", "AXCell"})) {
    if (it.focused) c.fill(Path::rect(r), kSelection);
    if (role == "AXCell") c.stroke(Path::rect(inset(r, 0.5, 0.5)), Color::hex(0xE2E2E6), 1);
    label(c, it, inset(r, 6, 0), kInk);
  } else if (isOneOf(role, {"AXScrollArea", "AXTable", "AXList", "AXOutline"})) {
    c.fill(Path::rect(r), kWhite);
    c.stroke(Path::rect(inset(r, 0.5, 0.5)), kHairline, 1);
  } else if (role == "AXImage") {
    c.fill(Path::roundedRect(r, 4), Color::hex(0xD0D4DC));
  } else if (role == "AXLink") {
    label(c, it, r, kAccent);
  } else if (role == "AXHeading") {
    label(c, it, r, kInk, Weight::bold);
  } else {
    label(c, it, r, kInk);  // static texts, drawn text, groups with a text
  }
}

// What an item draws stays this close to its frame (focus rings, glyphs
// reaching out of their box).
constexpr double kItemReach = 24;

bool outside(const Rect& frame, const Rect& drawn) {
  return frame.maxY() + kItemReach <= drawn.y || frame.y - kItemReach >= drawn.maxY();
}

void items(Canvas& c, const Screen& screen, const std::vector<Picture::Item>& list) {
  for (const Picture::Item& it : list) {
    // Laying text out costs most: nothing is drawn for a strip it misses.
    if (it.frame.empty() || outside(it.frame, screen.drawn)) continue;
    if (it.clip.empty()) {
      item(c, screen, it);
      continue;
    }
    c.save();
    c.clip(Path::rect(screen.local(it.clip)));
    item(c, screen, it);
    c.restore();
  }
}

void window(Canvas& c, const Screen& screen, const Picture::Window& w) {
  const Rect r = screen.local(w.frame);
  if (r.empty()) return;
  softShadow(c, r, 10);
  const Path outline = Path::roundedRect(r, 10);
  c.fill(outline, kWindowFill);
  c.save();
  c.clip(outline);
  const Rect bar{r.x, r.maxY() - kTitleBarHeight, r.w, kTitleBarHeight};
  c.fill(Path::rect(bar), kTitleBarFill);
  c.fill(Path::rect({bar.x, bar.y, bar.w, 1}), kHairline);
  // Pale enough that recognition does not take them for letters.
  const unsigned lights[] = {0xFFA9A3, 0xFFDB8A, 0x8EE39A};
  for (int i = 0; i < 3; ++i)
    c.fill(Path::ellipse({bar.x + 12 + i * 20, bar.y + 8, 12, 12}), Color::hex(lights[i]));
  c.drawText(runs(w.title, 13, kTitleInk, Weight::medium), inset(bar, 80, 0),
             oneLine(Align::centre));
  items(c, screen, w.items);
  c.restore();
  c.stroke(Path::roundedRect(inset(r, 0.5, 0.5), 10), Color::hex(0x000000, 0.18), 1);
}

void menu(Canvas& c, const Screen& screen, const Picture::Menu& m) {
  const Rect r = screen.local(m.frame);
  if (r.empty()) return;
  softShadow(c, r, 6);
  c.fill(Path::roundedRect(r, 6), kMenuFill);
  c.stroke(Path::roundedRect(inset(r, 0.5, 0.5), 6), kHairline, 1);
  double top = m.frame.y + 5;  // rows without frames are stacked from the top
  for (const Picture::Item& it : m.items) {
    Rect row =
        it.frame.empty() ? Rect{m.frame.x + 5, top, m.frame.w - 10, kMenuRowHeight} : it.frame;
    top = row.maxY();
    const Rect lr = screen.local(row);
    if (it.text.empty()) {
      c.fill(Path::rect({lr.x + 6, lr.y + lr.h / 2, lr.w - 12, 1}), kHairline);
      continue;
    }
    Color ink = it.enabled ? kInk : kGreyInk;
    if (it.focused && it.enabled) {
      c.fill(Path::roundedRect(lr, 4), kAccent);
      ink = kWhite;
    }
    c.drawText(runs(it.text, it.font_size, ink), {lr.x + 14, lr.y, lr.w - 20, lr.h}, oneLine());
  }
}

// Draws what of the picture lies in `drawn` (global points), in the
// screen's own coordinates.
void draw(Canvas& c, const Picture& picture, const Rect& drawn) {
  const Screen screen{picture.screen, drawn};
  if (picture.backdrop) {
    wallpaper(c, screen);
    menuBar(c, screen, picture.primary.empty() ? picture.screen : picture.primary,
            picture.app_content ? picture.menu_bar : std::vector<std::string>{});
  }
  if (picture.app_content) {
    for (const Picture::Window& w : picture.windows) window(c, screen, w);
    for (const Picture::Menu& m : picture.menus) menu(c, screen, m);
  }
  for (const Picture::Layer& layer : picture.own) {
    if (layer.alpha <= 0) continue;
    const Rect r = screen.local(layer.frame);
    c.save();
    c.clip(Path::rect(r));  // keeps the layer no larger than the window
    c.beginLayer(layer.alpha);
    c.drawImage(layer.image, r);
    c.endLayer();
    c.restore();
  }
}

// Strips of rows drawn at once, each on a canvas of its own moved by whole
// pixels (so each pixel comes out as on one canvas), on the crew every
// picture's work shares, whose threads keep their text machinery from one
// picture to the next.
constexpr int kRowsPerStrip = 128;
constexpr int kMostStrips = 8;

}  // namespace

Image render(const Picture& picture) {
  const int height = int(std::lround(picture.screen.h * picture.scale));
  return render(picture, std::clamp(height / kRowsPerStrip, 1, kMostStrips));
}

Image render(const Picture& picture, int strips) {
  const Rect& screen = picture.screen;
  const int height = int(std::lround(screen.h * picture.scale));
  strips = std::clamp(strips, 1, std::max(height, 1));
  if (strips == 1) {
    Canvas c({screen.w, screen.h}, picture.scale);
    draw(c, picture, screen);
    return c.image();
  }
  std::vector<Image> parts(static_cast<size_t>(strips));
  atOnce(size_t(strips), [&](size_t k) {
    const int first = height * int(k) / strips, end = height * int(k + 1) / strips;
    Canvas c({screen.w, (end - first) / picture.scale}, picture.scale);
    c.translate(0, -(height - end) / picture.scale);
    draw(c, picture,
         {screen.x, screen.y + first / picture.scale, screen.w, (end - first) / picture.scale});
    parts[k] = c.image();
  });
  Image image{parts[0].width, 0, {}};
  size_t bytes = 0;
  for (const Image& part : parts) bytes += part.rgba.size();
  image.rgba.reserve(bytes);  // one block, never copied again as it grows
  for (Image& part : parts) {
    image.height += part.height;
    image.rgba.insert(image.rgba.end(), part.rgba.begin(), part.rgba.end());
  }
  return image;
}

}  // namespace pallix::platform
