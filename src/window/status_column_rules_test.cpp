/*
 * Checks the column's placement and scroll arithmetic with fixed numbers, without a widget or an
 * event loop. Most tests walk a table of cases, where a row holds the inputs, the expected result
 * and a phrase that SCOPED_TRACE prints when a check in that row fails. Two of the loops also
 * check a rule that holds for their whole table, so a new row is tested against it too.
 */
#include "window/status_column_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace StatusColumnRules;

// A 1280 by 720 screen at the large text size, roughly: a window 650 high under its title and menu
// bars, a toolbar 44 high, the sidebar 254 wide and the browser's files from 170 down.
TEST(StatusColumnRulesTest, TheColumnFloatsOverThePagesContentOnly) {
    struct Case {
        const char* what;
        Surroundings around;
        QRect bounds;
    };
    // The rectangles follow from the insets: in the first row the top is 170 + 20 = 190, the left
    // 254 + 20 = 274, the width 1260 - 274 = 986 and the height 645 - 190 = 455. In the last the
    // bottom edge 175 lies above the top 190, so the height is 0 and not -15.
    const Case cases[] = {
        {"below the browser's breadcrumb bar, right of the sidebar",
         {QRect(0, 0, 1280, 650), 44, 254, 170},
         QRect(274, 190, 986, 455)},
        {"a page without controls of its own: below the toolbar",
         {QRect(0, 0, 1280, 650), 44, 254, std::nullopt},
         QRect(274, 64, 986, 581)},
        {"the sidebar hidden", {QRect(0, 0, 1280, 650), 44, 0, 170}, QRect(20, 190, 1240, 455)},
        {"no toolbar", {QRect(0, 0, 1000, 400), 0, 0, std::nullopt}, QRect(20, 20, 960, 375)},
        {"a window lower than its controls has no room",
         {QRect(0, 0, 1000, 180), 44, 0, 170},
         QRect(20, 190, 960, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed = bounds(c.around);
        EXPECT_EQ(placed, c.bounds) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                    << placed.height();
        // Checked apart from the exact rectangle; it holds for an empty room too, whose corner
        // stays in place.
        EXPECT_GE(placed.top(), c.around.toolbarBottom + inset);
        if (c.around.pageControlsBottom) {
            EXPECT_GE(placed.top(), *c.around.pageControlsBottom + inset);
        }
        EXPECT_GE(placed.left(), c.around.detailLeft + inset);
    }
}

TEST(StatusColumnRulesTest, TheWarningsTitlesShowTogetherWhereTheViewHoldsThemElseTheNewest) {
    // One warning: its own top.
    EXPECT_EQ(warningLimit({0, 0, 42}, 455), 0);
    // Two, the newest below a card 250 high: both titles where the view reaches the newest's.
    EXPECT_EQ(warningLimit({0, 260, 302}, 455), 0);
    // Just high enough: the title's end is exclusive, so a view of 302 still holds it.
    EXPECT_EQ(warningLimit({0, 260, 302}, 302), 0);
    EXPECT_EQ(warningLimit({0, 260, 302}, 280), 260);
}

// Two warning cards 280 high (the Russian recovery warnings at the large text size) above a transfer
// card at its least, 210 high with a title row 70 high, in a view 554 high (1280x720): the view
// cannot hold both warnings' titles and the card's title row, so it gives up the older warning's.
TEST(StatusColumnRulesTest, TheTransferCardsTitleRowStaysInViewBelowAnyWarnings) {
    const WarningTitles two{0, 290, 340};
    EXPECT_EQ(warningLimit(two, 554), 0) << "without the card both titles show from the top";
    // The title row ends at 650, past the view's 554, though the warnings' own titles end at 340.
    EXPECT_EQ(warningLimit(two, 554, 650), 290) << "the card's title row too: only the newest's";
    EXPECT_EQ(warningLimit(two, 700, 650), 0) << "a view that holds all three";
    struct Case {
        const char* what;
        int value;
        int viewport;
        int maximum;
        std::optional<int> limit;
        KeptCard card;
        int kept;
    };
    // First row: the whole card asks 790 - 554 = 236, under the limit of 290, and the range cuts
    // it to 226. Second: the limit is 0, yet the title row asks 650 - 554 = 96 and wins. The view
    // of 400 wants 390 for the whole card but stops at 290; at 300 the title row asks 350 and goes
    // past that limit.
    const Case cases[] = {
        {"from the top: brought down to the whole card", 0, 554, 226, 290, {580, 650, 790}, 226},
        {"where every warning's title shows, the card's title row does too",
         226,
         554,
         226,
         0,
         {580, 650, 790},
         96},
        {"a place between the two is kept", 250, 554, 400, 290, {580, 650, 790}, 250},
        {"a low view: as much of the card as shows below the newest title",
         0,
         400,
         390,
         290,
         {580, 650, 790},
         290},
        {"lower still: the title row wins over the newest title", 0, 300, 490, 290, {580, 650, 790}, 350},
        {"no warnings: the card whole", 0, 554, 100, std::nullopt, {0, 70, 210}, 0},
        {"a card higher than the view shows from its top", 0, 554, 700, std::nullopt, {300, 370, 1000}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int value = keptCardValue(c.value, c.viewport, c.maximum, c.limit, c.card);
        EXPECT_EQ(value, c.kept);
        EXPECT_LE(c.card.titleBottom, value + c.viewport) << "the title row below the view";
        EXPECT_GE(c.card.top, value) << "the title row above the view";
    }
}

TEST(StatusColumnRulesTest, APlaceIsKeptFromTheTopWhileAWarningsTitleShowsElseFromTheBottom) {
    struct Case {
        const char* what;
        int value;
        int maximum;
        std::optional<int> limit;
        Place place;
        int newMaximum;
        int kept;
    };
    // `place` is the record before the change and `kept` the value after it: 120 of 200, past the
    // limit 0, is 80 from the bottom, so a range of 300 gives 220. With 80 from the bottom and a
    // range of 30 the distance is cut to 30, which leaves 0.
    const Case cases[] = {
        {"the transfer card below the warning grows: the warning stays", 0, 100, 0, {true, 0}, 300, 0},
        {"scrolled a little, the title still in view", 30, 100, 60, {true, 30}, 300, 30},
        {"no warning: the bottom card stays where it stands", 100, 100, std::nullopt, {false, 0}, 300, 300},
        {"scrolled past the warning by hand", 120, 200, 0, {false, 80}, 300, 220},
        {"a column that shrank, kept from the top", 50, 100, 60, {true, 50}, 30, 30},
        {"a column that shrank, kept from the bottom", 20, 100, std::nullopt, {false, 80}, 30, 0},
        {"a column that stopped scrolling", 0, 100, 0, {true, 0}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Place place = placeOf(c.value, c.maximum, c.limit);
        EXPECT_EQ(place, c.place) << place.fromTop << " " << place.distance;
        EXPECT_EQ(keptValue(place, c.newMaximum), c.kept);
    }
}

TEST(StatusColumnRulesTest, ACardThatComesShowsButNeverScrollsAWarningsTitleAway) {
    struct Case {
        const char* what;
        int value;
        int top;
        int bottom;
        int viewport;
        int maximum;
        std::optional<int> limit;
        int shown;
    };
    // The second row scrolls up to 260 for the toast, then to 0 for the limit. Without a warning
    // 700 - 455 = 245 shows the card's end; a limit of 120 stops it at 120, and so does a range of
    // 120.
    const Case cases[] = {
        {"a toast under the warning, in view already", 0, 260, 320, 455, 500, 0, 0},
        {"a toast under the warning while the column showed its bottom", 300, 260, 320, 455, 300, 0, 0},
        {"a card below the view, no warning", 0, 500, 700, 455, 245, std::nullopt, 245},
        {"a card below the view under a warning", 0, 500, 700, 455, 245, 0, 0},
        {"a card below the view under a warning lower in the column", 0, 500, 700, 455, 245, 120, 120},
        {"a card higher than the view: its top", 0, 100, 700, 455, 245, std::nullopt, 100},
        {"a card above the view", 300, 50, 150, 455, 400, std::nullopt, 50},
        {"a card in view stays where it is", 100, 150, 250, 455, 400, std::nullopt, 100},
        {"never past the end of the range", 0, 500, 700, 455, 120, std::nullopt, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(revealValue(c.value, c.top, c.bottom, c.viewport, c.maximum, c.limit), c.shown);
    }
}

} // namespace
} // namespace kestrune
