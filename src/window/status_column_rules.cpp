/*
 * Plain integer geometry for a scrolling column of cards: the room it may take over a window, and
 * the scroll value to use as cards come, go or grow. The limit from warningLimit() feeds the later
 * functions, where an absent limit means no warning. placeOf() records a position and keptValue()
 * restores it in a new range; no state is held between calls.
 */
#include "window/status_column_rules.h"

#include <algorithm>

namespace kestrune::StatusColumnRules {

QRect bounds(const Surroundings& around) {
    const QRect& root = around.root;
    int top = std::max(root.top(), around.toolbarBottom);
    if (around.pageControlsBottom)
        top = std::max(top, *around.pageControlsBottom);
    top += inset;
    const int left = std::max(root.left(), around.detailLeft) + inset;
    // An exclusive edge, from left plus width because QRect::right() lies one short of it: 0 +
    // 1280 - 20 = 1260.
    const int right = root.left() + root.width() - inset;
    const int bottom = root.top() + root.height() - bottomInset;
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

int warningLimit(const WarningTitles& titles, int viewportHeight, std::optional<int> keptTitleBottom) {
    const int lowest = std::max(titles.newestTitleBottom, keptTitleBottom.value_or(titles.newestTitleBottom));
    if (lowest - titles.firstTop <= viewportHeight)
        return titles.firstTop;
    return titles.newestTop;
}

int keptCardValue(int value, int viewportHeight, int maximum, std::optional<int> warningLimit,
                  const KeptCard& card) {
    int shown = warningLimit ? std::min(value, *warningLimit) : value;
    // The card's bottom at the view's bottom, or its top at the view's top where it is higher: 300
    // to 1000 in 554 gives 854 - 554 = 300.
    const int whole = std::min(card.bottom, card.top + viewportHeight) - viewportHeight;
    const int titleRow = card.titleBottom - viewportHeight;
    // As much of the card as the newest warning's title leaves room for, and at least its title row.
    shown = std::max(shown, std::max(titleRow, warningLimit ? std::min(whole, *warningLimit) : whole));
    // Never past the card's own top: what is above it may show, its title row must.
    shown = std::min(shown, card.top);
    return std::clamp(shown, 0, std::max(0, maximum));
}

Place placeOf(int value, int maximum, std::optional<int> warningLimit) {
    if (warningLimit && value <= *warningLimit)
        return {true, value};
    return {false, maximum - value};
}

int keptValue(const Place& place, int maximum) {
    const int range = std::max(0, maximum);
    const int distance = std::clamp(place.distance, 0, range);
    return place.fromTop ? distance : range - distance;
}

int revealValue(int value, int top, int bottom, int viewportHeight, int maximum,
                std::optional<int> warningLimit) {
    int shown = value;
    if (bottom - top > viewportHeight)
        shown = top;
    else if (bottom > shown + viewportHeight)
        shown = bottom - viewportHeight;
    else if (top < shown)
        shown = top;
    // After the reveal, so the limit outweighs it: 245 with a limit of 120 becomes 120.
    if (warningLimit)
        shown = std::min(shown, *warningLimit);
    return std::clamp(shown, 0, std::max(0, maximum));
}

} // namespace kestrune::StatusColumnRules
