// The pieces every window of the program is built from: rounded cards, the
// brand ring, labels, symbols, the countdown bar and the buttons. Each is a
// platform view that draws itself on the canvas in the colours of the
// current appearance. Main thread only, like the windows they sit in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/button_style.h"
#include "bridge/colors.h"
#include "platform/views.h"

namespace pallix::bridge {

using platform::Canvas;
using platform::Event;
using platform::Point;
using platform::View;

// A colour that follows the appearance, resolved when drawn.
using Tint = Color (*)(bool isDark);
Color whiteTint(bool isDark);

// `qv_card`: the card's surface, outline and shine drawn in bounds.
void qv_card(Canvas& canvas, platform::Rect bounds, double radius, bool isDark, bool contrast);

// Every rounded card: restyled from the current appearance each time it draws.
class QVCard : public View {
 public:
  QVCard(platform::Rect frame, double radius);
  double radius() const { return radius_; }
  void setRadius(double radius);
  void draw(Canvas& canvas) override;

  // Reported when the pointer enters or leaves the card (tracking is on
  // when either is set).
  std::function<void()> onEnter, onExit;
  void mouseEntered(const Event& e) override;
  void mouseExited(const Event& e) override;

 private:
  double radius_;
};

// The brand ring (`qv_ring`) at the view's size, described as "Ovrin".
class RingView : public View {
 public:
  explicit RingView(platform::Rect frame);
  void draw(Canvas& canvas) override;
};
// The ring's arcs on a canvas, in a square of side s at origin.
void qv_ring(Canvas& canvas, Point origin, double s);

// A named symbol tinted with a colour of the appearance.
class SymbolView : public View {
 public:
  SymbolView(platform::Rect frame, platform::Symbol symbol, Tint tint);
  void draw(Canvas& canvas) override;

 private:
  platform::Symbol symbol_;
  Tint tint_;
};

// A picture drawn into the view's bounds.
class ImageView : public View {
 public:
  ImageView(platform::Rect frame, platform::Image image) : View(frame), image_(std::move(image)) {}
  void draw(Canvas& canvas) override { canvas.drawImage(image_, bounds()); }

 private:
  platform::Image image_;
};

// A text label (`qvText`): one line, or wrapping up to `lines`, cut at the
// tail (or in the middle when set so).
class Label : public View {
 public:
  Label(std::vector<std::pair<std::string, platform::Font>> parts, std::vector<Tint> tints,
        int lines);
  void setText(const std::string& text);  // one run in the first part's font and tint
  void setParts(std::vector<std::pair<std::string, platform::Font>> parts, std::vector<Tint> tints);
  std::string text() const;
  platform::Truncation truncation = platform::Truncation::tail;
  int lines() const { return lines_; }
  void draw(Canvas& canvas) override;
  std::string title() const override { return text(); }
  // The size of the text on one line.
  platform::Size fittingSize() const;
  // Sizes the label to its text (one line).
  void sizeToFit();
  std::vector<platform::TextRun> runs(bool isDark) const;

 private:
  std::vector<std::pair<std::string, platform::Font>> parts_;
  std::vector<Tint> tints_;
  int lines_;
};

std::unique_ptr<Label> qvText(const std::string& text, Tint tint, int lines, double size,
                              platform::Weight weight);
// The label's height wrapped at width, rounded up, measured within 400 points.
double qvHeight(const Label& label, double width);

// The countdown bar: the brand gradient across `fraction` of the width.
class QVBar : public View {
 public:
  explicit QVBar(platform::Rect frame);
  double fraction() const { return fraction_; }
  void setFraction(double fraction);  // clamped to 0..1
  void draw(Canvas& canvas) override;
  // The radius of the card the bar lies at the bottom of: the bar is drawn
  // inside the card's outline, its ends cut by the rounded corners.
  double cornerRadius = 0;

 private:
  double fraction_ = 1;
};

// Every button of the program. It answers the person only: pointer and key
// events this program synthesised itself are ignored, so the assistant can
// never press its own consent or Stop buttons.
class QVButton : public View {
 public:
  using Action = std::function<void(QVButton&)>;
  // `kind:title:target:action:`: titled, sized by fit.
  static std::unique_ptr<QVButton> make(ButtonKind kind, const std::string& title, Action action);

  ButtonKind kind() const { return kind_; }
  void setKind(ButtonKind kind);
  bool hovered() const { return hovered_; }
  void setHovered(bool hovered);
  bool checked() const { return checked_; }
  void setChecked(bool checked);
  int corners() const { return corners_; }
  void setCorners(int corners);
  bool highlighted() const { return highlighted_; }

  void setTitle(const std::string& title);
  // The title's font: buttonFont(kind) unless set otherwise.
  platform::Font font() const { return font_; }
  void setFont(platform::Font font);
  std::string title() const override { return title_; }
  // The key that presses the button as an equivalent (0: none).
  int keyEquivalent = 0;

  void fit();
  platform::Path shape() const;
  void draw(Canvas& canvas) override;

  void mouseEntered(const Event& e) override;
  void mouseExited(const Event& e) override;
  void mouseDown(const Event& e) override;
  void mouseUp(const Event& e) override;
  bool acceptsFirstResponder() const override { return true; }
  // The focus ring lies outside ringShape.
  void drawFocusRingMask(platform::FocusRingMask& mask) const override { mask.fill(ringShape()); }
  // The shape pulled in by the ring's width on a side where the other half
  // of a split button joins it, so that the ring there lies within this
  // half; while the ring shows, the button fills only this, and the ring
  // at the joint lies over the card as it does on the other sides.
  platform::Path ringShape() const;
  // Whether the ring shows: the button is its key window's first responder.
  bool ringShown() const;
  void keyDown(const Event& e) override;
  bool performKeyEquivalent(const Event& e) override;

  // Runs the action as if the person had clicked.
  void performClick();

 private:
  QVButton(ButtonKind kind, std::string title, Action action);
  ButtonKind kind_;
  std::string title_;
  Action action_;
  bool hovered_ = false;
  bool checked_ = false;
  bool highlighted_ = false;
  int corners_ = kCornersLeft;
  platform::Font font_;
};

// The view's appearance and the contrast setting, as drawing reads them.
struct Look {
  bool dark = false;
  bool contrast = false;
};
Look currentLook();

}  // namespace pallix::bridge
