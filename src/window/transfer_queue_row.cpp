#include "window/transfer_queue_row.h"

#include "ui/contextual_symbol.h"
#include "ui/theme_palette.h"
#include "window/transfer_motion_symbol_view.h"
#include "window/transfer_panel_rules.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrune {

namespace {

constexpr int horizontalPadding = 10;
constexpr int spacing = 9;
constexpr int symbolWidth = 18;
constexpr int lineSpacing = 3;

QFont nameFont() {
    return interfaceFont(11, QFont::Medium);
}

QFont detailFont() {
    QFont font = interfaceFont(9, QFont::Medium);
    font.setStyleHint(QFont::Monospace); // digits of equal width
    return font;
}

QFont errorFont() {
    return interfaceFont(9.5, QFont::Normal);
}

QFont statusFont() {
    return interfaceFont(9, QFont::Medium);
}

int heightWithDetailLines(int lines, const QFont& name, const QFont& detail, const QFont& error) {
    const int line = std::max(QFontMetrics(error).height(), QFontMetrics(detail).height());
    return std::max(int(TransferQueueRow::minimumHeight),
                    QFontMetrics(name).height() + lineSpacing + lines * line + 8);
}

int heightWithDetailLines(int lines) {
    return heightWithDetailLines(lines, nameFont(), detailFont(), errorFont());
}

// The room the name, the detail and the status share in a row `width` wide.
int fullRoom(int width) {
    const int left = horizontalPadding + symbolWidth + spacing;
    return std::max(0, width - horizontalPadding - 6 - left);
}

// The room the name and the detail have in a row `width` wide beside a status `statusWidth` wide.
int textRoom(int width, int statusWidth) {
    return std::max(0, fullRoom(width) - statusWidth);
}

// The status broken greedily at blanks into lines at most `room` wide (a word wider stands alone).
QStringList wrappedAt(const QStringList& words, const QFontMetrics& metrics, int room) {
    QStringList lines;
    for (const QString& word : words) {
        if (!lines.isEmpty() && metrics.horizontalAdvance(lines.last() + QLatin1Char(' ') + word) <= room)
            lines.last() += QLatin1Char(' ') + word;
        else
            lines.append(word);
    }
    return lines;
}

// The status on as few lines as leave the name and the bytes (`textNeeds` wide) their room, at most
// as many as the row holds (`height` high): a long status ("Backed Up" in Russian) never cuts a
// short name. Where the text needs more than half the row, the status still keeps that half; a line
// that does not fit it ends in an ellipsis.
QStringList statusLines(const QString& status, const QFontMetrics& metrics, int width, int height,
                        int textNeeds) {
    const int most = std::max(fullRoom(width) / 2, fullRoom(width) - textNeeds);
    if (metrics.horizontalAdvance(status) <= most)
        return {status};
    const QStringList words = status.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype held = std::max<qsizetype>(1, (height - 4) / std::max(1, metrics.height()));
    // The narrowest width that takes each number of lines: the widths of the runs of words.
    QList<int> widths;
    for (qsizetype first = 0; first < words.size(); ++first)
        for (qsizetype last = first; last < words.size(); ++last)
            widths.append(
                metrics.horizontalAdvance(words.mid(first, last - first + 1).join(QLatin1Char(' '))));
    std::sort(widths.begin(), widths.end());
    for (qsizetype count = 2; count <= std::min(held, words.size()); ++count)
        for (const int candidate : std::as_const(widths))
            if (candidate <= most && wrappedAt(words, metrics, candidate).size() <= count)
                return wrappedAt(words, metrics, candidate);
    // Too long for the room on the lines the row holds: the fewest lines, each cut to the room.
    QStringList lines = wrappedAt(words, metrics, most);
    while (lines.size() > held) {
        lines[held - 1] += QLatin1Char(' ') + lines.takeLast();
    }
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, most);
    return lines;
}

// The width a text takes as Qt's eliding measures it, to the fraction of a pixel, rounded up: a
// text given only its rounded width (92 for 92.1) would be cut ("24 кБ / 24 …").
int wholeWidth(const QFont& font, const QString& text) {
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

int widthOf(const QStringList& lines, const QFontMetrics& metrics) {
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// Whether the detail may break at the blank at `at`: never between a number and its unit ("12,3 КБ").
bool breaksAt(const QString& detail, qsizetype at) {
    return at > 0 && !detail.at(at - 1).isDigit();
}

// The detail in at most `lines` lines of `room`, broken where both lines then fit whole: after the
// last " · ", else after the last " / ", else after the last blank that is not inside a quantity;
// where no break leaves both whole, at the first of those whose first line fits (or anywhere), and
// what still does not fit ends in an ellipsis.
QStringList wrappedDetail(const QString& detail, const QFontMetrics& metrics, int room, int lines) {
    const QFontMetricsF exact(metrics);
    const auto fits = [&](const QString& text) { return exact.horizontalAdvance(text) <= room; };
    if (lines < 2 || fits(detail))
        return {metrics.elidedText(detail, Qt::ElideRight, room)};
    // Where the second line starts, for each break, in the order they are preferred.
    QList<qsizetype> breaks;
    for (const QString& separator : {QStringLiteral(" · "), QStringLiteral(" / ")})
        for (qsizetype at = detail.lastIndexOf(separator); at > 0; at = detail.lastIndexOf(separator, at - 1))
            breaks.append(at + separator.size());
    for (qsizetype at = detail.lastIndexOf(QLatin1Char(' ')); at > 0;
         at = detail.lastIndexOf(QLatin1Char(' '), at - 1))
        if (breaksAt(detail, at))
            breaks.append(at + 1);
    for (const qsizetype next : std::as_const(breaks))
        if (fits(detail.left(next).trimmed()) && fits(detail.mid(next)))
            return {detail.left(next).trimmed(), detail.mid(next)};
    for (const qsizetype next : std::as_const(breaks))
        if (fits(detail.left(next).trimmed()))
            return {detail.left(next).trimmed(), metrics.elidedText(detail.mid(next), Qt::ElideRight, room)};
    qsizetype cut = detail.size();
    while (cut > 1 && !fits(detail.left(cut)))
        --cut;
    return {detail.left(cut), metrics.elidedText(detail.mid(cut), Qt::ElideRight, room)};
}

// An error in at most `lines` lines of `room`: whole on one where it fits; on two, broken at a blank
// where both lines then fit whole, else before its last sentence, which says what to do (a failed
// save: its place on the first line, "Move it elsewhere, then choose Retry…" on the second), each
// line cut to the room. The tooltip holds it whole.
QStringList wrappedError(const QString& error, const QFontMetrics& metrics, int room, int lines) {
    const QFontMetricsF exact(metrics);
    const auto fits = [&](const QString& text) { return exact.horizontalAdvance(text) <= room; };
    const auto cut = [&](const QString& text) { return metrics.elidedText(text, Qt::ElideRight, room); };
    if (lines < 2 || fits(error))
        return {cut(error)};
    for (qsizetype at = error.lastIndexOf(QLatin1Char(' ')); at > 0;
         at = error.lastIndexOf(QLatin1Char(' '), at - 1)) {
        if (!fits(error.left(at)))
            continue;
        if (fits(error.mid(at + 1)))
            return {error.left(at), error.mid(at + 1)};
        break;
    }
    const qsizetype sentence = error.lastIndexOf(QStringLiteral(". "), error.size() - 3);
    if (sentence > 0)
        return {cut(error.left(sentence + 1)), cut(error.mid(sentence + 2))};
    qsizetype at = error.lastIndexOf(QLatin1Char(' '));
    while (at > 0 && !fits(error.left(at)))
        at = error.lastIndexOf(QLatin1Char(' '), at - 1);
    if (at <= 0)
        return {cut(error)};
    return {error.left(at), cut(error.mid(at + 1))};
}

// Only what the row draws: a progress report that changes nothing visible costs no repaint.
bool showsTheSame(const TransferQueueItem& a, const TransferQueueItem& b) {
    return a.name == b.name && a.direction == b.direction && a.purpose == b.purpose &&
           a.completed == b.completed && a.total == b.total && a.state == b.state && a.error == b.error &&
           a.errorInLanguages == b.errorInLanguages && a.bytesPerSecond == b.bytesPerSecond &&
           a.estimatedSecondsRemaining == b.estimatedSecondsRemaining;
}

} // namespace

TransferQueueRow::TransferQueueRow(const TransferQueueItem& item, QWidget* parent)
    : QWidget(parent)
    , item_(item)
    // Built with its first symbol: a new row does not animate in from nothing.
    , symbol_(new ContextualSymbol(TransferQueueRowRules::look(item).symbol, 12, this))
    , nameFont_(nameFont())
    , detailFont_(detailFont())
    , errorFont_(errorFont())
    , statusFont_(statusFont()) {
    // The list gives it a second line of detail where its width asks for one.
    setMinimumHeight(heightWithDetailLines(1));
    applyItem();
}

bool TransferQueueRow::detailTakesTwoLines(int width) {
    // A large game file on its way at a good rate, late in the hour: about the widest bytes and
    // rate a running transfer shows beside its status.
    TransferQueueItem running;
    running.state = TransferQueueItem::State::transferring;
    running.completed = 31'990'000'000;
    running.total = 31'990'000'000;
    running.bytesPerSecond = 38'200'000;
    running.estimatedSecondsRemaining = 59 * 60;
    const QFontMetrics statusMetrics(statusFont());
    const int status = widthOf(
        statusLines(TransferQueueRowRules::look(running).status, statusMetrics, width, 0, 0), statusMetrics);
    return wholeWidth(detailFont(), TransferQueueRowRules::progressDetail(running)) > textRoom(width, status);
}

int TransferQueueRow::rowHeight(int width) {
    return heightWithDetailLines(detailTakesTwoLines(width) ? 2 : 1);
}

QSize TransferQueueRow::sizeHint() const {
    return {TransferPanelRules::cardWidth, rowHeight(TransferPanelRules::cardWidth)};
}

QStringList TransferQueueRow::shownDetail() const {
    const std::optional<QString> detail = TransferQueueRowRules::detailLine(item_);
    if (!detail)
        return {};
    const bool error = TransferQueueRowRules::detailIsError(item_);
    const int status = statusWidth();
    // Two lines where the list made the row high enough for them.
    const int lines = height() >= heightWithDetailLines(2, nameFont_, detailFont_, errorFont_) ? 2 : 1;
    if (error)
        return wrappedError(*detail, QFontMetrics(errorFont_), textRoom(width(), status), lines);
    return wrappedDetail(*detail, QFontMetrics(detailFont_), textRoom(width(), status), lines);
}

QStringList TransferQueueRow::shownStatus() const {
    int textNeeds = wholeWidth(nameFont_, item_.name);
    if (!TransferQueueRowRules::detailIsError(item_))
        if (const std::optional<QString> detail = TransferQueueRowRules::detailLine(item_))
            textNeeds = std::max(textNeeds, wholeWidth(detailFont_, *detail));
    return statusLines(TransferQueueRowRules::look(item_).status, QFontMetrics(statusFont_), width(),
                       height(), textNeeds);
}

int TransferQueueRow::statusWidth() const {
    return widthOf(shownStatus(), QFontMetrics(statusFont_));
}

QString TransferQueueRow::shownName() const {
    return QFontMetrics(nameFont_).elidedText(item_.name, Qt::ElideMiddle, textRoom(width(), statusWidth()));
}

void TransferQueueRow::setItem(const TransferQueueItem& item) {
    if (showsTheSame(item_, item)) {
        item_ = item;
        return;
    }
    item_ = item;
    applyItem();
}

void TransferQueueRow::applyItem() {
    const TransferQueueRowRules::Look look = TransferQueueRowRules::look(item_);
    const ThemeColor& colour = panelColor(look.tint);
    const bool transferring = item_.state == TransferQueueItem::State::transferring;
    if (transferring) {
        if (!motion_ || motion_->direction() != item_.direction) {
            delete motion_;
            motion_ = new TransferMotionSymbol(item_.direction, this);
        }
        QPalette palette = motion_->palette();
        palette.setColor(QPalette::WindowText, colour.resolved(this));
        motion_->setPalette(palette);
        motion_->show();
        symbol_->hide();
    } else {
        if (motion_) {
            // Removing it ends its motion; a later transfer shows a fresh one.
            motion_->hide();
            motion_->deleteLater();
            motion_ = nullptr;
        }
        symbol_->setColour(colour);
        symbol_->setName(look.symbol);
        symbol_->show();
    }
    const std::optional<QString> detail = TransferQueueRowRules::detailLine(item_);
    setAccessibleName(
        QStringList{item_.name, detail.value_or(QString()), look.status}.join(QStringLiteral(", ")));
    // The row cuts the name to one line and the error to two at most; the tooltip holds both whole,
    // as plain text that wraps.
    setToolTip(Qt::convertFromPlainText(item_.error ? item_.name + QLatin1Char('\n') + *detail : item_.name,
                                        Qt::WhiteSpaceNormal));
    placeSymbols();
    update();
}

void TransferQueueRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSymbols();
}

void TransferQueueRow::placeSymbols() {
    const QRect area(horizontalPadding, 0, symbolWidth, height());
    const QSize hint = symbol_->sizeHint();
    symbol_->setGeometry(QRect(
        QPoint(area.center().x() - hint.width() / 2 + 1, area.center().y() - hint.height() / 2 + 1), hint));
    if (motion_)
        motion_->move(area.center().x() - TransferMotionSymbol::side / 2 + 1,
                      area.center().y() - TransferMotionSymbol::side / 2 + 1);
}

void TransferQueueRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = MTPTheme::muted().resolved(this);
    background.setAlphaF(background.alphaF() * 0.62);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), MTPTheme::innerRadius, MTPTheme::innerRadius);
    painter.fillPath(shape, background);

    const int right = width() - horizontalPadding;
    painter.setFont(statusFont_);
    const QStringList status = shownStatus();
    const QFontMetrics statusMetrics(statusFont_);
    const int statusWidth = widthOf(status, statusMetrics);
    painter.setPen(MTPTheme::secondaryText().resolved(this));
    const int statusHeight = int(status.size()) * statusMetrics.height();
    int statusY = (height() - statusHeight) / 2;
    for (const QString& line : status) {
        painter.drawText(QRect(right - statusWidth, statusY, statusWidth, statusMetrics.height()),
                         Qt::AlignVCenter | Qt::AlignRight, line);
        statusY += statusMetrics.height();
    }

    const int left = horizontalPadding + symbolWidth + spacing;
    const int textWidth = textRoom(width(), statusWidth);
    const QStringList detail = shownDetail();
    const QFont& lineFont = TransferQueueRowRules::detailIsError(item_) ? errorFont_ : detailFont_;
    const QFontMetrics nameMetrics(nameFont_);
    const QFontMetrics detailMetrics(lineFont);
    const int block = nameMetrics.height() +
                      (detail.isEmpty() ? 0 : lineSpacing + int(detail.size()) * detailMetrics.height());
    int y = (height() - block) / 2;
    painter.setFont(nameFont_);
    painter.setPen(palette().color(QPalette::WindowText));
    // Not clipped to its line: a face whose underscore lies below its descent ("slot_0.sav" at the
    // large size) would lose it.
    painter.drawText(QRect(left, y, textWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shownName());
    y += nameMetrics.height() + lineSpacing;
    painter.setFont(lineFont);
    painter.setPen(TransferQueueRowRules::detailIsError(item_) ? MTPTheme::blocker().resolved(this)
                                                               : MTPTheme::secondaryText().resolved(this));
    for (const QString& line : detail) {
        painter.drawText(QRect(left, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += detailMetrics.height();
    }
}

} // namespace kestrune
