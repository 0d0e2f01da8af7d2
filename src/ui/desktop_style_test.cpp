#include "ui/desktop_style.h"
#include "ui/mtp_theme.h"
#include "ui/testing/ink_contrast.h"
#include "ui/testing/render_capture.h"
#include "ui/testing/scroll_bar_thumb.h"
#include "ui/theme_palette.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>
#include <memory>

namespace kestrune {
namespace {

// The widest run of background columns between the first and the last inked column of a menu
// item's row: the gap between the command and its shortcut.
int widestGap(const QImage& image, QRect row) {
    // Inside the menu's frame.
    row = row.adjusted(3, 3, -3, -3) & image.rect().adjusted(3, 3, -3, -3);
    const QRgb background = image.pixel(row.left(), row.center().y());
    int first = -1;
    int last = -1;
    QList<bool> inked(image.width(), false);
    for (int x = row.left(); x <= row.right(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
            if (qAbs(qGray(image.pixel(x, y)) - qGray(background)) > 60) {
                inked[x] = true;
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
    int widest = 0;
    int run = 0;
    for (int x = first; x <= last; ++x) {
        run = inked[x] ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    return widest;
}

// The gap before "Ctrl+A" in a menu drawn in `style` with the application's font, as the text size
// sets it for every menu.
int shortcutGap(QStyle& style, const QFont& font) {
    const QFont kept = QApplication::font();
    QApplication::setFont(font);
    int gap = 0;
    {
        QMenu menu;
        menu.setStyle(&style);
        QAction* longest = menu.addAction(QStringLiteral("Select All Files"));
        longest->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
        menu.addAction(QStringLiteral("Rename…"))->setShortcut(QKeySequence(Qt::Key_F2));
        menu.adjustSize();
        gap = widestGap(menu.grab().toImage(), menu.actionGeometry(longest));
    }
    QApplication::setFont(kept);
    return gap;
}

// Fusion's own gap is a few fixed pixels, and with a monospaced face it even cuts the command to
// fit: at the larger sizes "Select All FilesCtrl+A" ran together. (Fusion fails this at 20 and 28
// pixels in the monospaced face and at 28 in the other.)
TEST(DesktopStyle, AMenuKeepsAGapOfLettersBeforeAShortcutAtEveryTextSize) {
    const std::unique_ptr<QStyle> style(makeDesktopStyle());
    for (const char* family : {"Sans Serif", "monospace"}) {
        for (const int pixels : {13, 20, 28}) {
            SCOPED_TRACE(std::string(family) + " " + std::to_string(pixels));
            QFont font(QString::fromLatin1(family));
            font.setPixelSize(pixels);
            const int letter = QFontMetrics(font).horizontalAdvance(QLatin1Char('M'));
            EXPECT_GE(shortcutGap(*style, font), letter * 3 / 2);
        }
    }
}

// Fusion keeps five pixels between a push button's frame and its label, frame included: a long
// label at a large text size read as touching the frame.
TEST(DesktopStyle, APushButtonKeepsRoomAroundItsLabel) {
    const std::unique_ptr<QStyle> style(makeDesktopStyle());
    for (const int pixels : {13, 20}) {
        QFont font(QStringLiteral("monospace"));
        font.setPixelSize(pixels);
        QPushButton button(QStringLiteral("Rebuild Search Index"));
        button.setStyle(style.get());
        button.setFont(font);
        const int label = QFontMetrics(font).horizontalAdvance(button.text());
        EXPECT_GE(button.sizeHint().width(), label + 2 * pushButtonLabelInset) << pixels;
    }
}

// Fusion drew the thumb lighter than its track, so on the light palette the track was what stood
// out: after End the grey sat at the top. The thumb stands out in both appearances, drawn where the
// value puts it.
TEST(DesktopStyle, AScrollBarsThumbStandsOutWhereItsValuePutsIt) {
    const std::unique_ptr<QStyle> style(makeDesktopStyle());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QPalette palette = MTPTheme::palette(dark);
        QScrollBar bar(Qt::Vertical);
        bar.setStyle(style.get());
        bar.setPalette(palette);
        bar.setRange(0, 300);
        bar.setPageStep(300);
        bar.resize(14, 400);
        QList<double> centres;
        for (const int value : {0, 150, 300}) {
            bar.setValue(value);
            const std::optional<double> centre =
                testing::drawnThumbCentre(bar.grab().toImage(), palette.color(QPalette::Window), bar.width());
            ASSERT_TRUE(centre) << "no thumb stands out at " << value;
            centres.append(*centre);
        }
        render::renderInAppearance(bar, QStringLiteral("scroll-bar-end"), dark);
        // Half the range is on view: the thumb is half the track long.
        EXPECT_LT(centres[0], 0.3);
        EXPECT_NEAR(centres[1], 0.5, 0.03);
        EXPECT_GT(centres[2], 0.7);
    }
}

// The box of a check box and the ring of a radio button read on the page and on a card at 3:1 or
// more in both appearances, ticked or not: Fusion outlines them in a shade of the window colour,
// which on the dark page hardly shows (about 1.2:1).
TEST(DesktopStyle, ACheckBoxAndARadioButtonReadInBothAppearances) {
    const std::unique_ptr<QStyle> style(makeDesktopStyle());
    for (const bool dark : {false, true}) {
        for (const ThemeColor* surface : {&MTPTheme::canvas(), &MTPTheme::card()}) {
            for (const bool ticked : {false, true}) {
                SCOPED_TRACE(std::string(dark ? "dark" : "light") +
                             (surface == &MTPTheme::card() ? " on a card" : " on the page") +
                             (ticked ? " ticked" : ""));
                QPalette palette = MTPTheme::palette(dark);
                palette.setColor(QPalette::Window, surface->resolved(dark));
                QCheckBox box;
                QRadioButton radio;
                for (QAbstractButton* button :
                     {static_cast<QAbstractButton*>(&box), static_cast<QAbstractButton*>(&radio)}) {
                    button->setStyle(style.get());
                    button->setPalette(palette);
                    button->setBackgroundRole(QPalette::Window);
                    button->setAutoFillBackground(true);
                    button->setChecked(ticked);
                    button->resize(24, 24);
                    const QImage image = button->grab().toImage();
                    const QRect indicator(QPoint(2, 2), QSize(18, 18));
                    const QColor fill = image.pixelColor(0, 0);
                    EXPECT_EQ(fill, surface->resolved(dark));
                    EXPECT_GE(testing::inkContrast(image, indicator, fill), 3.0)
                        << button->metaObject()->className();
                }
                if (surface == &MTPTheme::card() && !ticked)
                    render::renderInAppearance(box, QStringLiteral("check-box"), dark);
            }
        }
    }
}

// The thumb stands out more under the pointer and more again while dragged; a disabled bar's
// hardly does.
TEST(DesktopStyle, AScrollBarsThumbDarkensUnderThePointerAndWhileDragged) {
    QStyleOptionSlider bar;
    bar.palette = MTPTheme::palette(false);
    const int window = qGray(bar.palette.color(QPalette::Window).rgb());
    const auto contrast = [&](QStyle::State state, QStyle::SubControls active) {
        bar.state = state;
        bar.activeSubControls = active;
        return window - qGray(scrollBarThumbColor(bar).rgb());
    };
    const int idle = contrast(QStyle::State_Enabled, QStyle::SC_None);
    const int hovered = contrast(QStyle::State_Enabled | QStyle::State_MouseOver, QStyle::SC_ScrollBarSlider);
    const int dragged = contrast(QStyle::State_Enabled | QStyle::State_Sunken, QStyle::SC_ScrollBarSlider);
    const int elsewhere =
        contrast(QStyle::State_Enabled | QStyle::State_MouseOver, QStyle::SC_ScrollBarAddLine);
    const int disabled = contrast(QStyle::State_None, QStyle::SC_None);
    EXPECT_GE(idle, 50);
    EXPECT_GT(hovered, idle);
    EXPECT_GT(dragged, hovered);
    EXPECT_EQ(elsewhere, idle) << "the pointer over an arrow";
    EXPECT_LT(disabled, idle);
}

} // namespace
} // namespace kestrune
