#include "ui/desktop_style.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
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

} // namespace
} // namespace kestrune
