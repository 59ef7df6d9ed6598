// The consent banner: a floating card at the top right that asks the person
// to allow or deny one request, counts down, offers a duration menu, and
// gives one answer through goBannerAnswer. Everything runs on the main
// thread; the two interface functions only queue.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "bridge/animation.h"
#include "bridge/banner_layout.h"
#include "bridge/drawing.h"
#include "bridge/own_windows.h"
#include "bridge/qv.h"
#include "platform/main_queue.h"
#include "platform/workspace.h"

namespace pallix::bridge {

namespace {

using platform::mainQueue;
using platform::ownWindows;
using platform::Weight;
using Clock = platform::MainQueue::Clock;

// Presses that come this soon after a banner appeared answer nothing: a
// click meant for the banner before it must not answer this one. Deny and
// Allow stay disabled until then, so the press is seen to be dropped.
constexpr auto kArming = std::chrono::milliseconds(500);

// One request as copied from the C interface: null strings become empty and run is the C int
// tested against zero. seconds and waiting arrive unclamped; show raises seconds to
// kShortestCountdown and negative waiting to zero.
struct Request {
  int ident;
  std::string who, title, detail, target, icon;
  bool run;
  int seconds;
  int waiting;
};

// The banner's window: may become key (Return and Escape reach it), never
// main; Escape that no control takes runs onEscape.
class QVBannerPanel : public OwnPanel {
 public:
  explicit QVBannerPanel(Rect frame) : OwnPanel(bridge::kWindowBanner, frame, 28) {}
  bool canBecomeKey() const override { return true; }
  // Stores the callback in OwnPanel's onCancel, the same member toggleMenu sets directly on the
  // menu panel.
  void setOnEscape(std::function<void()> f) { onCancel = std::move(f); }
};

// Draws the card's shadow: a soft dark copy of its rounded rectangle, 8
// points lower.
class CardShadow : public View {
 public:
  CardShadow(Rect frame, Rect card) : View(frame), card_(card) { accessibility.hidden = true; }
  void draw(Canvas& canvas) override {
    double opacity = darkAppearance() ? 0.45 : 0.14;
    // The y offset of -8 moves the shadow down because y grows upward here; the stack's 28-point
    // margin around the card gives the shadow room to draw.
    canvas.shadow(platform::Path::roundedRect(card_, 14), Color{0, 0, 0, opacity}, 18, {0, -8});
  }

 private:
  Rect card_;
};

// One banner's whole life. build makes the views, showNow places it and starts the 30-per-second
// tick, choose sends the single answer and schedules leave. Most closures hold it weakly, so they
// do nothing once current and leaving let go; the timer in leave holds it strongly until the fade
// ends.
struct QVBanner : std::enable_shared_from_this<QVBanner> {
  PanelRef panel;  // the views below live while it does
  // These are non-owning pointers into the panel's view tree, valid only while panel is.
  View* stack = nullptr;
  QVCard* card = nullptr;
  View* actions = nullptr;
  QVButton* deny = nullptr;
  QVButton* allow = nullptr;
  QVButton* chevron = nullptr;
  Label* header = nullptr;
  Label* hint = nullptr;
  QVBar* bar = nullptr;
  // Holds the duration menu panel while it is open and is empty otherwise; toggleMenu and Escape
  // test exactly that.
  PanelRef menu;
  bool timer = false;  // the countdown runs
  // who and waitingNote feed the header on each tick. choice is the word Allow sends: allow for a
  // run request, otherwise once until the menu changes it.
  std::string who, choice, waitingNote;
  int ident = 0;
  bool run = false;
  // Set by choose or hide. Every answer path returns on it, so goBannerAnswer runs at most once
  // per banner, and never after hide.
  bool answered = false;
  // While true, tick stops draining left but still ages the header. Hovering the card and opening
  // the menu set it.
  bool paused = false;
  // All three are in seconds; left / total is the bar's fraction, and age counts up from the first
  // tick, paused or not.
  double total = 0, left = 0, age = 0;
  bool armed = false;  // kArming has passed since it appeared
  // Bumped by appear and leave. The delayed close in leave runs only if no later animation has
  // bumped it since.
  int motion = 0;      // the stack's current animation; older ones stop
  // Kept from build so showNow can place the panel when it shows.
  StackLayout layout;

  void build(const Request& r, int waiting);
  void tick();
  void pressed(QVButton& b);
  void choose(const std::string& word);
  void toggleMenu();
  void picked(const std::string& word);
  void closeMenu();
  void layoutActions();
  void appear();
  void setPaused(bool paused);
};

// Replaced in show and cleared by leave; hide acts only on this one.
std::shared_ptr<QVBanner> current;  // on screen or about to be
// Keeps a leaving banner alive and makes show wait 240 ms, past the 220 ms leave animation, before
// the next one appears.
std::shared_ptr<QVBanner> leaving;  // its leave animation runs

void leave(std::shared_ptr<QVBanner> b);

// --- building --------------------------------------------------------------

void QVBanner::build(const Request& r, int waiting) {
  // Every closure built here captures this weak pointer. build must therefore run on a banner
  // already owned by a shared_ptr, as show does; otherwise weak_from_this is empty.
  std::weak_ptr<QVBanner> weak = weak_from_this();
  waitingNote = bridge::waitingNote(waiting);

  // The header starts empty; showNow calls tick once right after appearing, and that fills it.
  auto headerLabel = qvText("", secondaryLabelColor, 1, 12, Weight::medium);
  auto title = qvText(r.title, labelColor, 2, 15, Weight::semibold);
  auto hintLabel =
      qvText("⏎ allow · esc deny", qv_contrast() ? secondaryLabelColor : tertiaryLabelColor, 1, 11,
             Weight::regular);
  hintLabel->sizeToFit();
  hintLabel->accessibility.hidden = true;

  // The title's wrapped height decides the whole card: a one-line title of 20 with a detail line
  // gives a card of 146.
  const double t = qvHeight(*title, kTitleWidth);
  const double m = cardHeight(t, !r.detail.empty());
  const CardLayout at = cardLayout(m, t);
  const StackLayout stackAt = stackLayout(m, waiting);
  layout = stackAt;

  auto cardView = std::make_unique<QVCard>(stackAt.card, 14);
  cardView->addSubview(std::make_unique<RingView>(at.ring))->accessibility.hidden = true;
  headerLabel->setFrame(at.header);
  header = static_cast<Label*>(cardView->addSubview(std::move(headerLabel)));

  auto tile = std::make_unique<QVCard>(at.icon, 7);
  tile->accessibility = {"AXImage", r.target, "", "", false};
  // With no icon path, a symbol chosen by run stands in, centred in the 28-point tile (6 + 16 +
  // 6).
  if (r.icon.empty()) {
    platform::Symbol symbol{r.run ? "gearshape.2.fill" : "macwindow", 16, Weight::regular};
    tile->addSubview(std::make_unique<SymbolView>(Rect{6, 6, 16, 16}, symbol, secondaryLabelColor));
  } else {
    // The image is 24 points, inset 2 on each side of the 28-point tile.
    tile->addSubview(
        std::make_unique<ImageView>(Rect{2, 2, 24, 24}, platform::workspaceIcon(r.icon, 24, 2)));
  }
  cardView->addSubview(std::move(tile));

  title->setFrame(at.title);
  cardView->addSubview(std::move(title));
  if (!r.detail.empty()) {
    auto detail = qvText(r.detail, secondaryLabelColor, 1, 12, Weight::regular);
    detail->setFrame(at.detail);
    cardView->addSubview(std::move(detail));
  }

  auto row = std::make_unique<View>(at.actions);
  // Centres the fitted hint vertically in the 28-point action row.
  hintLabel->setFrame(
      {0, (28 - hintLabel->frame().h) / 2, hintLabel->frame().w, hintLabel->frame().h});
  hint = static_cast<Label*>(row->addSubview(std::move(hintLabel)));
  // One handler serves all three buttons; pressed tells them apart by address.
  auto press = [weak](QVButton& button) {
    if (auto self = weak.lock()) self->pressed(button);
  };
  auto denyButton = QVButton::make(ButtonKind::plain, "Deny", press);
  denyButton->identifier = "deny";
  // Escape and Return act as these buttons' keys, but both buttons start disabled, so neither key
  // answers before arming.
  denyButton->keyEquivalent = platform::kKeyEscape;
  denyButton->accessibility.help = "Do not allow it";
  deny = static_cast<QVButton*>(row->addSubview(std::move(denyButton)));
  // Run requests get the plain allow word and no chevron; other requests start at once and can
  // pick a longer word from the menu.
  choice = r.run ? "allow" : "once";
  auto allowButton = QVButton::make(ButtonKind::primary, qvLabelFor(choice), press);
  allowButton->identifier = "allow";
  allowButton->keyEquivalent = platform::kKeyReturn;
  // With a chevron, Allow uses the square corners so it can meet the chevron edge to edge, as
  // layoutActions places them.
  allowButton->setCorners(r.run ? kCornersBoth : kCornersSquare);
  allow = static_cast<QVButton*>(row->addSubview(std::move(allowButton)));
  if (!r.run) {
    auto chevronButton = QVButton::make(ButtonKind::chevron, "", press);
    chevronButton->identifier = "chevron";
    chevronButton->accessibility.label = "Allow for longer";
    chevronButton->accessibility.help = "Choose once, 10 minutes, 1 hour, or until Sonel restarts";
    chevron = static_cast<QVButton*>(row->addSubview(std::move(chevronButton)));
  }
  actions = cardView->addSubview(std::move(row));
  // Needs deny, allow, hint and any chevron to exist already, because it reads their fitted sizes.
  layoutActions();
  deny->enabled = allow->enabled = false;  // until armed
  // Tab cycles deny, allow, the chevron if there is one, then back to deny.
  deny->nextKeyView = allow;
  allow->nextKeyView = chevron ? static_cast<View*>(chevron) : deny;
  if (chevron) chevron->nextKeyView = deny;

  auto barView = std::make_unique<QVBar>(at.bar);
  barView->cornerRadius = 14;  // the card's corners cut the bar's ends
  bar = static_cast<QVBar*>(cardView->addSubview(std::move(barView)));

  // show sets total before build, so the help states the clamped countdown.
  cardView->accessibility = {"AXGroup", cardLabel(r.who, r.title, r.detail), "",
                             cardHelp(static_cast<int>(total)), false};
  cardView->tracksMouse = true;
  cardView->identifier = "card";
  // Hovering pauses the countdown and makes the panel key so Return and Escape reach it; leaving
  // the card resumes the countdown.
  cardView->onEnter = [weak] {
    if (auto self = weak.lock()) {
      self->setPaused(true);
      if (self->panel) self->panel->makeKey();
    }
  };
  cardView->onExit = [weak] {
    if (auto self = weak.lock()) self->setPaused(false);
  };

  auto stackView = std::make_unique<View>(Rect{0, 0, stackAt.size.w, stackAt.size.h});
  for (const BehindCard& c : stackAt.behind) {
    View* behind = stackView->addSubview(std::make_unique<QVCard>(c.frame, 14));
    behind->setAlpha(c.alpha);
    behind->accessibility.hidden = true;
  }
  stackView->addSubview(std::make_unique<CardShadow>(stackView->bounds(), stackAt.card));
  card = static_cast<QVCard*>(stackView->addSubview(std::move(cardView)));

  auto window = std::make_unique<QVBannerPanel>(Rect{0, 0, stackAt.size.w, stackAt.size.h});
  // Escape first closes an open menu. Only with no menu, and once armed, does it deny, so an early
  // Escape is dropped like an early click.
  window->setOnEscape([weak] {
    auto self = weak.lock();
    if (!self) return;
    if (self->menu) {
      self->closeMenu();
    } else if (self->armed) {
      self->choose("deny");
    }
  });
  stack = stackView.get();
  window->setContentView(std::move(stackView));
  // Return goes to Allow from the start, though Allow stays disabled until armed.
  window->makeFirstResponder(allow);
  panel = addPanel(std::move(window));
}

// Re-places the row from the buttons' current sizes; picked calls this again after Allow's title
// changes width.
void QVBanner::layoutActions() {
  std::optional<Size> chevronSize;
  if (chevron) chevronSize = Size{chevron->frame().w, chevron->frame().h};
  ActionLayout at =
      bridge::layoutActions(actions->frame().w, {deny->frame().w, deny->frame().h},
                            {allow->frame().w, allow->frame().h}, chevronSize, hint->frame().w);
  deny->setFrame(at.deny);
  allow->setFrame(at.allow);
  if (chevron) chevron->setFrame(*at.chevron);
  hint->setHidden(at.hintHidden);
}

// --- counting down ---------------------------------------------------------

void QVBanner::tick() {
  // Stops after an answer, or once the panel is gone.
  if (answered || !panel) return;
  // Each call is one 1/30-second frame of the repeat in showNow. Paused frames still advance age,
  // so the header keeps counting while the bar holds still.
  if (!paused) left -= 1.0 / 30;
  age += 1.0 / 30;
  bar->setFraction(left / total);
  header->setText(headerText(who, age, waitingNote));
  // Running out of time answers unanswered, which refused counts as a denial.
  if (left <= 0) choose("unanswered");
}

void QVBanner::setPaused(bool on) { paused = on; }

// --- answering -------------------------------------------------------------

void QVBanner::pressed(QVButton& button) {
  // The chevron only toggles the menu; it never answers.
  if (&button == chevron) {
    toggleMenu();
    return;
  }
  if (&button == deny) choose("deny");
  if (&button == allow) choose(choice);
}

// The row that replaces the buttons once answered.
std::unique_ptr<View> resultRow(Rect frame, const std::string& word) {
  const std::string text = resultText(word);
  // Red for deny, secondary grey for a timeout, and green for every allow word.
  Tint tint = word == "deny" ? systemRed : word == "unanswered" ? secondaryLabelColor : systemGreen;
  auto row = std::make_unique<View>(frame);
  auto label = qvText(text, labelColor, 1, 13, Weight::semibold);
  label->sizeToFit();
  const double w = label->frame().w, h = label->frame().h;
  const double textX = frame.w - w;
  label->setFrame({textX, (frame.h - h) / 2, w, h});
  const char* symbol = refused(word) ? "xmark.circle.fill" : "checkmark.circle.fill";
  row->addSubview(std::make_unique<SymbolView>(Rect{textX - 26, (frame.h - 20) / 2, 20, 20},
                                               platform::Symbol{symbol, 15, Weight::semibold},
                                               tint));
  row->addSubview(std::move(label));
  row->identifier = "result";
  row->accessibility = {"AXStaticText", text, "", "", false};
  return row;
}

void QVBanner::choose(const std::string& word) {
  // The guard and flag come first, so a press, Escape and the timeout landing in the same frame
  // send one answer between them.
  if (answered) return;
  answered = true;
  // Clearing timer ends the repeat at its next call.
  timer = false;
  closeMenu();
  goBannerAnswer(ident, word.c_str());
  // The buttons are hidden rather than removed: the click that answered is
  // still being delivered to one of them.
  actions->setHidden(true);
  // The result row takes the hidden row's frame, in the card's coordinates.
  card->addSubview(resultRow(actions->frame(), word));
  bar->setHidden(true);
  ownWindows().announce(resultText(word), 90);
  std::weak_ptr<QVBanner> weak = weak_from_this();
  // The result stays on screen for 750 ms before the banner leaves.
  mainQueue().after(std::chrono::milliseconds(750), [weak] {
    if (auto self = weak.lock()) leave(self);
  });
}

// --- the duration menu -----------------------------------------------------

void QVBanner::toggleMenu() {
  if (menu) {
    closeMenu();
    return;
  }
  const std::vector<std::string> words = menuWords();
  const int rows = static_cast<int>(words.size());
  // Adds the panel's origin to the chevron's frame in the window, giving the screen coordinates
  // that menuFrame expects.
  Rect c = chevron->frameInWindow();
  Rect chevronOnScreen{panel->frame().x + c.x, panel->frame().y + c.y, c.w, c.h};
  auto window =
      std::make_unique<OwnPanel>(bridge::kWindowMenu, menuFrame(chevronOnScreen, rows), 29);
  window->hasShadow = true;
  const double h = menuHeight(rows);
  auto content = std::make_unique<QVCard>(Rect{0, 0, kMenuWidth, h}, 9);
  content->accessibility = {"AXMenu", "How long to allow", "", "", false};
  std::weak_ptr<QVBanner> weak = weak_from_this();
  QVButton* first = nullptr;
  QVButton* previous = nullptr;
  QVButton* focus = nullptr;
  // Builds the rows top down and links them into a Tab ring. The row for the current choice is
  // checked and gets focus; otherwise the first row does.
  for (int i = 0; i < rows; i++) {
    const std::string word = words[i];
    // Indexing choiceWords by i relies on the entries with a menu row coming first in choiceWords,
    // in the order menuWords returns them.
    auto row = QVButton::make(ButtonKind::menuRow, choiceWords()[i].row, [weak, word](QVButton&) {
      if (auto self = weak.lock()) self->picked(word);
    });
    row->identifier = word;
    row->setChecked(word == choice);
    row->setFrame(menuRowFrame(i, h));
    row->accessibility.role = "AXMenuItem";
    auto* added = static_cast<QVButton*>(content->addSubview(std::move(row)));
    if (!first) first = added;
    if (previous) previous->nextKeyView = added;
    if (added->checked()) focus = added;
    previous = added;
  }
  if (previous) previous->nextKeyView = first;
  window->setContentView(std::move(content));
  // Escape in the menu closes it and makes the banner key again.
  window->onCancel = [weak] {
    if (auto self = weak.lock()) {
      self->closeMenu();
      if (self->panel) self->panel->makeKey();
    }
  };
  window->makeFirstResponder(focus ? focus : first);
  menu = addPanel(std::move(window));
  // As a child window, the menu moves and orders with the banner panel.
  panel->addChildWindow(menu.get());
  menu->orderFront();
  menu->makeKey();
  // The countdown holds while the menu is open. Closing the menu does not unpause it; the card's
  // onExit does.
  setPaused(true);
}

// Changes only the word Allow will send; nothing is answered until Allow is pressed.
void QVBanner::picked(const std::string& word) {
  choice = word;
  allow->setTitle(qvLabelFor(word));
  // Fitting the new title changes Allow's width, so the row is laid out again to keep Allow
  // against the chevron.
  allow->fit();
  layoutActions();
  closeMenu();
  panel->makeKey();
  panel->makeFirstResponder(allow);
}

void QVBanner::closeMenu() {
  if (!menu) return;
  closeLater(menu);
  // menu is cleared at once, since toggleMenu and Escape test it, while the window itself closes
  // through closeLater.
  menu = PanelRef();
}

// --- appearing and leaving -------------------------------------------------

void QVBanner::appear() {
  const platform::Moment now = Clock::now();
  // Bumping motion marks earlier animations as stale for leave's delayed close. The model values
  // are set to the end state; the animations only draw the way there.
  ++motion;
  stack->setAlpha(1);
  stack->setTranslationX(0);
  platform::Animation fadeIn;
  fadeIn.to = 1;
  fadeIn.start = now;
  fadeIn.duration = 0.18;
  stack->addAnimation(platform::kAnimateAlpha, fadeIn);
  // Calm mode drops any shift animation and keeps only the 0.18 s fade.
  if (qv_calm()) {
    stack->removeAnimation(platform::kAnimateShift);
    return;
  }
  platform::Animation slide;
  // Slides in from 56 points right to the model's 0, lasting until the spring settles.
  slide.from = 56;
  slide.start = now;
  slide.spring = platform::Spring{22, 260, 1};
  slide.duration = platform::springSettles(56, *slide.spring);
  stack->addAnimation(platform::kAnimateShift, slide);
}

void leave(std::shared_ptr<QVBanner> b) {
  // Clears current only if it is still this banner; a banner that was replaced is already off
  // current.
  if (current == b) current.reset();
  if (!b->panel) return;  // gone with a replaced desktop
  leaving = b;
  b->closeMenu();
  b->timer = false;
  // mine identifies this leave. If anything bumps motion within the 0.22 s, the panel is not
  // closed here.
  const int mine = ++b->motion;
  // From wherever the appearing has got to, out to the right, holding the
  // end: the model values are the end, the animations the way there.
  const platform::Moment now = Clock::now();
  View* stack = b->stack;
  auto out = [&](const char* key, double from, double to) {
    platform::Animation a;
    a.from = from;
    a.to = to;
    a.start = now;
    a.duration = 0.22;
    a.curve = platform::Curve::easeIn;
    stack->addAnimation(key, a);
  };
  // Calm mode fades in place; otherwise the stack also slides 48 points right.
  const double shift = qv_calm() ? 0 : 48;
  // Starting from the presented values means a banner still fading in leaves from where it is
  // drawn, not from its model value.
  out(platform::kAnimateAlpha, stack->presented(platform::kAnimateAlpha, stack->alpha(), now), 0);
  out(platform::kAnimateShift,
      stack->presented(platform::kAnimateShift, stack->translationX(), now), shift);
  stack->setAlpha(0);
  stack->setTranslationX(shift);
  mainQueue().after(platform::seconds(0.22), [b, mine] {
    // Clears leaving only if no later leave has replaced it.
    if (leaving == b) leaving.reset();
    if (b->motion == mine) closeLater(b->panel);
  });
}

void showNow(const std::shared_ptr<QVBanner>& b) {
  // A delayed call for a banner that has been replaced, or whose panel is gone, does nothing.
  if (current != b || !b->panel) return;
  // The panel is placed now rather than in build, so it uses the current screen and access pill.
  b->panel->setFrame(bannerFrame(mainVisibleFrame(), accessPillFrame(), b->layout));
  b->panel->orderFront();
  b->appear();
  b->timer = true;
  std::weak_ptr<QVBanner> weak = b;
  // The repeat stops when this returns false: once the banner is gone or its timer is cleared.
  repeat(1.0 / 30, [weak] {
    auto self = weak.lock();
    if (!self || !self->timer) return false;
    self->tick();
    return self->timer;
  });
  // This immediate tick fills the header before the first frame; it also takes 1/30 s off the
  // countdown unless paused.
  b->tick();
  ownWindows().announce(b->card->accessibility.label + ". Allow or deny.", 90);
  // After kArming, Escape and both buttons go live together; if the panel is gone by then, nothing
  // changes.
  mainQueue().after(kArming, [weak] {
    auto self = weak.lock();
    if (self && self->panel) self->armed = self->deny->enabled = self->allow->enabled = true;
  });
}

void show(const Request& r) {
  // Drops a leaving banner whose panel is already gone, so it does not delay this one.
  if (leaving && !leaving->panel) leaving.reset();
  if (current) leave(current);  // replaced: no answer from it
  auto b = std::make_shared<QVBanner>();
  b->ident = r.ident;
  b->who = r.who;
  b->run = r.run;
  // Counts below kShortestCountdown are raised to it: a request for 2 seconds counts down from 5.
  b->total = b->left = std::max(r.seconds, kShortestCountdown);
  b->build(r, std::max(r.waiting, 0));
  current = b;
  if (leaving) {
    mainQueue().after(std::chrono::milliseconds(240), [b] { showNow(b); });
  } else {
    showNow(b);
  }
}

void hide(int ident) {
  // Takes the banner away without an answer. Only an unanswered current banner with a matching
  // ident is affected, and setting answered stops a late press from answering.
  if (current && current->ident == ident && !current->answered) {
    current->answered = true;
    leave(current);
  }
}

}  // namespace

}  // namespace pallix::bridge

extern "C" {

// Copies every string before queueing. An exception while copying is caught and that request is
// dropped.
void qv_banner_show(int ident, const char* who, const char* title, const char* detail,
                    const char* target, const char* icon_path, int run, int seconds, int waiting) {
  try {
    auto text = [](const char* t) { return std::string(t ? t : ""); };
    pallix::bridge::Request r{ident,           text(who), text(title), text(detail), text(target),
                              text(icon_path), run != 0,  seconds,     waiting};
    pallix::bridge::onMain([r = std::move(r)] { pallix::bridge::show(r); });
  } catch (...) {
  }
}

void qv_banner_hide(int ident) {
  // Only queues; the ident check runs on the main thread.
  pallix::bridge::onMain([ident] { pallix::bridge::hide(ident); });
}

}  // extern "C"
