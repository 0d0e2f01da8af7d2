/*
 * Shows the backup sheets' texts, paths and symbols in theme colours and fits a path to the width
 * it gets. Each label resolves its colour against its own palette when it is built and again on a
 * palette change. For paths, linesAt() alone decides the breaks and the shortening: painting,
 * shownText() and heightForWidth() all go through it, so the height asked for matches the lines
 * drawn at that width.
 */
#include "backups/backup_label_view.h"

#include "ui/plain_text.h"
#include "ui/symbol_icons.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace kestrune {

ToneLabel::ToneLabel(const QString& text, const ThemeColor& colour, const QFont& font, QWidget* parent)
    : QLabel(parent)
    , colour_(colour) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    apply();
}

void ToneLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // setPalette() in apply() sends this label another PaletteChange; without the flag the two
    // would call each other again.
    if (event->type() == QEvent::PaletteChange && !applying_)
        apply();
}

void ToneLabel::apply() {
    applying_ = true;
    QPalette shown = palette();
    shown.setColor(QPalette::WindowText, colour_.resolved(shown));
    setPalette(shown);
    applying_ = false;
}

// The base copies `path` before the member takes it by move, as bases are initialised first.
PathLabel::PathLabel(QString path, const ThemeColor& colour, const QFont& font, QWidget* parent,
                     Qt::TextElideMode elide)
    : ToneLabel(path, colour, font, parent)
    , path_(std::move(path))
    , elide_(elide) {
    setToolTip(PlainText::toolTip(path_));
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void PathLabel::setTwoLines(bool twoLines) {
    twoLines_ = twoLines;
    QSizePolicy policy = sizePolicy();
    // As high as its lines at the width it gets: not held to the one line of its size hint.
    policy.setVerticalPolicy(twoLines ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    policy.setHeightForWidth(twoLines);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

QStringList PathLabel::linesAt(int width) const {
    // Margins wider than the label leave zero or less here.
    width = std::max(1, width);
    const QFontMetrics metrics(font());
    if (!twoLines_ || metrics.horizontalAdvance(path_) <= width)
        return {metrics.elidedText(path_, elide_, width)};
    // How much of the path the first line holds, broken as `mode` lets it (at least one letter).
    const auto firstLine = [&](QTextOption::WrapMode mode) {
        QTextLayout layout(path_, font());
        QTextOption option;
        option.setWrapMode(mode);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(width);
        const int length = line.textLength();
        layout.endLayout();
        // An empty path has already returned above, so the upper bound is at least 1.
        return std::clamp(length, 1, int(path_.size()));
    };
    int length = firstLine(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // With room for 10 equal letters, "/saves/abcdefghijkl" first breaks after "/saves/" and
    // leaves 12, too many; broken anywhere it gives "/saves/abc" and "defghijkl", and nothing is
    // cut.
    if (metrics.horizontalAdvance(path_.mid(length)) > width)
        length = firstLine(QTextOption::WrapAnywhere);
    return {path_.left(length), metrics.elidedText(path_.mid(length), Qt::ElideLeft, width)};
}

QStringList PathLabel::shownLines() const {
    return linesAt(contentsRect().width());
}

QString PathLabel::shownText() const {
    return shownLines().join(QLatin1Char('\n'));
}

bool PathLabel::hasHeightForWidth() const {
    return twoLines_;
}

int PathLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // linesAt() measures text only, so the margins come off first, as contentsRect() does for
    // painting.
    const int inner = width - margins.left() - margins.right();
    return int(linesAt(inner).size()) * fontMetrics().height() + margins.top() + margins.bottom();
}

QSize PathLabel::sizeHint() const {
    if (!twoLines_)
        return ToneLabel::sizeHint();
    const QMargins margins = contentsMargins();
    // Asks for the whole path on one line; heightForWidth() adds the second line when the width
    // falls short.
    return {fontMetrics().horizontalAdvance(path_) + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize PathLabel::minimumSizeHint() const {
    if (!twoLines_)
        return ToneLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    return {1, fontMetrics().height() + margins.top() + margins.bottom()};
}

void PathLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QStringList lines = shownLines();
    const int lineHeight = fontMetrics().height();
    // The lines as one block, in the middle of the room the layout gave.
    QRect line = contentsRect();
    // Two lines of 16 in a height of 50 start 9 down; in a height of 20 they start 6 above, losing
    // as much at both ends.
    line.setTop(line.top() + (line.height() - lineHeight * int(lines.size())) / 2);
    line.setHeight(lineHeight);
    for (const QString& text : lines) {
        painter.drawText(line, int(Qt::AlignLeft | Qt::AlignVCenter), text);
        line.translate(0, lineHeight);
    }
}

ToneSymbol::ToneSymbol(QString symbol, const ThemeColor& colour, QWidget* parent)
    : QLabel(parent)
    , symbol_(std::move(symbol))
    , colour_(colour) {
    setAlignment(Qt::AlignCenter);
    apply();
}

// Needs no guard like ToneLabel's, since apply() sets a pixmap and leaves the palette alone.
void ToneSymbol::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        apply();
}

void ToneSymbol::apply() {
    setPixmap(SymbolIcons::tinted(symbol_, 16, colour_.resolved(palette()), devicePixelRatioF()));
}

void followWrappedTexts(QWidget& sheet, int floor) {
    if (!sheet.layout())
        return;
    // With a floor of 200, texts needing 240 give 240, and 200 again once a wider sheet needs only
    // 180.
    const int least = std::max(floor, sheet.layout()->totalMinimumHeightForWidth(sheet.width()));
    // A new minimum makes the layout run again and so brings another call; an unchanged one ends
    // the round.
    if (least != sheet.minimumHeight())
        sheet.setMinimumHeight(least);
}

} // namespace kestrune
