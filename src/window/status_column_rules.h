#pragma once

#include <QRect>
#include <optional>

namespace kestrune {

// Where the column of status cards stands over the main window and which part of it shows where
// it scrolls, as plain functions of the geometry the root view reads.
namespace StatusColumnRules {

// The cards keep this far from the edges of what they float over, and only this far from the
// window's bottom.
inline constexpr int inset = 20;
inline constexpr int bottomInset = 5;

// What the column floats over, in the root view's coordinates.
struct Surroundings {
    QRect root;
    // The first row below the toolbar.
    int toolbarBottom = 0;
    // The detail column's left edge: the sidebar lies left of it.
    int detailLeft = 0;
    // The first row below the shown page's own fixed controls (the browser's breadcrumb bar with
    // select-all and the view options), where the page has such a row.
    std::optional<int> pageControlsBottom;
};

// The room the column may take: over the detail page's content only, never over the toolbar,
// the page's fixed controls or the sidebar. Empty where the window has no such room.
QRect bounds(const Surroundings& around);

// Where the column of warnings stands (column coordinates): the top of the first shown warning,
// and the top and title's end of the newest (lowest) one.
struct WarningTitles {
    int firstTop = 0;
    int newestTop = 0;
    int newestTitleBottom = 0;
};

// The furthest the column may be scrolled down and still show the warnings' titles: every title
// where the view holds them together (and with them the title row of the transfer card below them,
// reaching down to `keptTitleBottom`), else the newest's.
int warningLimit(const WarningTitles& titles, int viewportHeight, std::optional<int> keptTitleBottom = {});

// The transfer card below the warnings (column coordinates): its top, the end of its title row with
// the close button, and its bottom.
struct KeptCard {
    int top = 0;
    int titleBottom = 0;
    int bottom = 0;
};
// The scroll value that keeps the transfer card's title row in view however many warnings stand
// above it: `value` as far as the warnings' titles allow, brought down to show the whole card where
// the view holds it below them, else as much of it as shows below the newest warning's title; its
// title row wins where the view cannot hold it beside that title.
int keptCardValue(int value, int viewportHeight, int maximum, std::optional<int> warningLimit,
                  const KeptCard& card);

// Which part of the column shows, kept as cards come, go and grow: counted from the top while a
// warning's title is in view (what grows below never pushes it out), else from the bottom, where
// the column is anchored.
struct Place {
    bool fromTop = false;
    int distance = 0;
    bool operator==(const Place&) const = default;
};
Place placeOf(int value, int maximum, std::optional<int> warningLimit);
// The scroll value that keeps `place` in a column whose range now ends at `maximum`.
int keptValue(const Place& place, int maximum);

// The scroll value that shows a card that came, from `top` to `bottom` (exclusive) in the column,
// starting from `value`: whole where the view holds it, else its top; but never scrolled past the
// warnings' titles, which show first.
int revealValue(int value, int top, int bottom, int viewportHeight, int maximum,
                std::optional<int> warningLimit);

} // namespace StatusColumnRules

} // namespace kestrune
