/*
 * Checks that theme colours follow the window colour of a palette or widget, and that shared,
 * fixed and translucent colours keep their values.
 */
#include "ui/mtp_theme.h"

#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Sets the Window role alone, since the appearance test reads no other.
QPalette paletteWithWindow(QColor window) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}

} // namespace

TEST(MTPTheme, AdaptiveColoursFollowTheAppearanceTheyAreDrawnIn) {
    const QPalette dark = paletteWithWindow(QColor(30, 30, 30));
    const QPalette light = paletteWithWindow(QColor(240, 240, 240));
    EXPECT_EQ(MTPTheme::canvas().resolved(dark), QColor(16, 19, 24));
    EXPECT_EQ(MTPTheme::primaryText().resolved(dark), QColor(245, 246, 242));
    EXPECT_EQ(MTPTheme::canvas().resolved(light), QColor(245, 246, 242));
    EXPECT_EQ(MTPTheme::primaryText().resolved(light), QColor(18, 21, 26));

    QWidget widget;
    // The widget's palette is read at each call, so the same colour resolves anew after
    // setPalette, without showing the widget.
    widget.setPalette(dark);
    EXPECT_EQ(MTPTheme::secondaryText().resolved(&widget), QColor(168, 177, 189));
    widget.setPalette(light);
    EXPECT_EQ(MTPTheme::secondaryText().resolved(&widget), QColor(80, 89, 101));
}

TEST(MTPTheme, SharedColoursAndOpacities) {
    // Compares both variants by value, not the addresses.
    EXPECT_EQ(MTPTheme::warning(), MTPTheme::blocker());
    EXPECT_EQ(MTPTheme::elevated(), MTPTheme::card());
    EXPECT_EQ(MTPTheme::link().light(), MTPTheme::link().dark());
    EXPECT_EQ(MTPTheme::card().light(), QColor(Qt::white));
    // Alpha is stored as a 16-bit integer and read back as a float, so 0.09 doesn't return
    // exactly.
    EXPECT_NEAR(MTPTheme::border().light().alphaF(), 0.09, 0.005);
    EXPECT_EQ(MTPTheme::border().dark(), QColor(43, 50, 61));
    EXPECT_NEAR(MTPTheme::imageOutline().dark().alphaF(), 0.1, 0.005);
    EXPECT_EQ(MTPTheme::radius, 14);
    EXPECT_EQ(MTPTheme::innerRadius, 8);
}
