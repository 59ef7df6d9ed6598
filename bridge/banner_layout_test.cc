/*
 * Checks the layout and text functions against hand-worked numbers: card contents, the stack for
 * each waiting count, placement with and without the access pill, the action row, the duration
 * menu and every choice word. Each expected rect follows from the formulas, so changing a margin
 * means changing it here too.
 */
#include "bridge/banner_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace pallix::bridge;

TEST(BannerLayout, CardContentsFromTheBottomLeft) {
  const double t = 20;  // one title line
  const double m = cardHeight(t, true);
  // 20 + 18 + 108.
  EXPECT_EQ(m, 146);
  EXPECT_EQ(cardHeight(t, false), 128);  // no detail: 18 lower
  CardLayout c = cardLayout(m, t);
  // The ring is at 146 - 36 = 110; the title sits at 146 - 50 - 20 = 76, and the detail 18 below
  // it at 58.
  EXPECT_EQ(c.ring, (Rect{14, 110, 16, 16}));
  EXPECT_EQ(c.header, (Rect{36, 109, 274, 17}));
  EXPECT_EQ(c.icon, (Rect{318, 104, 28, 28}));
  EXPECT_EQ(c.title, (Rect{14, 76, 332, 20}));
  EXPECT_EQ(c.detail, (Rect{14, 58, 332, 16}));
  EXPECT_EQ(c.actions, (Rect{14, 16, 332, 28}));
  EXPECT_EQ(c.bar, (Rect{0, 0, 360, 2.5}));
}

// Negative counts act as zero and counts over two as two. The height grows 6 per behind-card: 128
// + 56 = 184, then 190, then 196.
TEST(BannerLayout, CardsBehindForTheNumberWaiting) {
  const double m = 128;
  struct Case {
    int waiting;
    double height, cardY;
    std::vector<BehindCard> behind;
  } cases[] = {
      {-4, 184, 28, {}},
      {0, 184, 28, {}},
      {1, 190, 34, {{{38, 28, 340, m}, 0.75}}},
      {2, 196, 40, {{{48, 28, 320, m}, 0.5}, {{38, 34, 340, m}, 0.75}}},
      {5, 196, 40, {{{48, 28, 320, m}, 0.5}, {{38, 34, 340, m}, 0.75}}},
  };
  for (const Case& c : cases) {
    StackLayout s = stackLayout(m, c.waiting);
    EXPECT_EQ(s.size, (Size{416, c.height})) << c.waiting;
    EXPECT_EQ(s.card, (Rect{28, c.cardY, 360, m})) << c.waiting;
    ASSERT_EQ(s.behind.size(), c.behind.size()) << c.waiting;
    for (size_t i = 0; i < c.behind.size(); i++) {
      EXPECT_EQ(s.behind[i].frame, c.behind[i].frame) << c.waiting << " " << i;
      EXPECT_EQ(s.behind[i].alpha, c.behind[i].alpha) << c.waiting << " " << i;
    }
  }
}

TEST(BannerLayout, PlacedTopRightOrBelowTheAccessPill) {
  // The visible top is 70 + 805 = 875.
  const Rect visible{0, 70, 1440, 805};  // bottom-left origin: 25 points of menu bar above
  StackLayout s = stackLayout(128, 1);
  Rect alone = bannerFrame(visible, std::nullopt, s);
  // The card's right edge 12 inside, its top 8 below the visible top.
  EXPECT_EQ(alone.x + s.card.maxX(), 1428);
  // 875 - 8 = 867.
  EXPECT_EQ(alone.y + s.card.maxY(), 867);
  EXPECT_EQ(alone.w, 416);
  EXPECT_EQ(alone.h, s.size.h);
  // A pill at y 835 puts the card's top at 835 - 6 = 829; x does not depend on the pill.
  Rect below = bannerFrame(visible, Rect{1100, 835, 328, 32}, s);
  EXPECT_EQ(below.y + s.card.maxY(), 829);
  EXPECT_EQ(below.x, alone.x);
}

TEST(BannerLayout, ActionRowFromTheRight) {
  // The chevron is at 332 - 26 = 306, Allow at 306 - 96 = 210, and Deny at 210 - 8 - 70 = 132.
  ActionLayout split = layoutActions(332, {70, 28}, {96, 28}, Size{26, 28}, 120);
  EXPECT_EQ(*split.chevron, (Rect{306, 0, 26, 28}));
  EXPECT_EQ(split.allow, (Rect{210, 0, 96, 28}));  // touches the chevron
  EXPECT_EQ(split.deny, (Rect{132, 0, 70, 28}));   // 8 points apart
  EXPECT_FALSE(split.hintHidden);                  // 132 >= 120 + 10

  // With no chevron, Allow is at 332 - 60 = 272 and Deny at 272 - 8 - 70 = 194.
  ActionLayout run = layoutActions(332, {70, 28}, {60, 28}, std::nullopt, 120);
  EXPECT_FALSE(run.chevron);
  EXPECT_EQ(run.allow, (Rect{272, 0, 60, 28}));
  EXPECT_EQ(run.deny, (Rect{194, 0, 70, 28}));

  ActionLayout wide = layoutActions(332, {70, 28}, {220, 28}, Size{26, 28}, 120);
  // A 220-wide Allow pushes Deny to 332 - 26 - 220 - 8 - 70 = 8, under 120 + 10, so the hint
  // hides.
  EXPECT_TRUE(wide.hintHidden);
}

TEST(BannerLayout, DurationMenuBelowTheChevron) {
  // 24 × 4 + 10.
  EXPECT_EQ(menuHeight(4), 106);
  Rect chevron{1400, 700, 26, 28};
  EXPECT_EQ(menuFrame(chevron, 4), (Rect{1230, 592, 200, 106}));
  EXPECT_EQ(menuRowFrame(0, 106), (Rect{5, 77, 190, 24}));
  // The last of four rows lands on the 5-point bottom inset.
  EXPECT_EQ(menuRowFrame(3, 106), (Rect{5, 5, 190, 24}));
  // allow has no row, so the menu offers only four words.
  EXPECT_EQ(menuWords(), (std::vector<std::string>{"once", "10m", "1h", "sonel"}));
}

TEST(BannerLayout, Words) {
  struct Case {
    const char* word;
    const char* label;
    const char* result;
  } cases[] = {
      {"once", "Allow once", "Allowed"},
      {"10m", "Allow for 10 minutes", "Allowed for 10 minutes"},
      {"1h", "Allow for 1 hour", "Allowed for 1 hour"},
      {"sonel", "Allow until Sonel restarts", "Allowed until Sonel restarts"},
      {"allow", "Allow", "Allowed"},
      {"deny", "Allow", "Denied"},
      {"unanswered", "Allow", "Not answered, so denied"},
  };
  for (const Case& c : cases) {
    // deny and unanswered are not menu words, so they still label as plain Allow.
    EXPECT_EQ(qvLabelFor(c.word), c.label) << c.word;
    EXPECT_EQ(resultText(c.word), c.result) << c.word;
  }
  EXPECT_EQ(waitingNote(0), "");
  EXPECT_EQ(waitingNote(-2), "");
  EXPECT_EQ(waitingNote(3), " · 3 more waiting");
  // 9.99 floors to 9, which is under 10, so the header still reads "now".
  EXPECT_EQ(headerText("cli", 9.99, ""), "cli · now");
  EXPECT_EQ(headerText("cli", 10, " · 1 more waiting"), "cli · 10s ago · 1 more waiting");
  EXPECT_EQ(cardLabel("cli", "Click Save", ""), "cli asks: Click Save");
  EXPECT_EQ(cardLabel("cli", "Click Save", "In Jotter"), "cli asks: Click Save. In Jotter");
  EXPECT_EQ(cardHelp(5), "Denied in 5 seconds if not answered. Return allows, Escape denies.");
}

}  // namespace
