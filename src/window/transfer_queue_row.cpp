#include "window/transfer_queue_row.h"

#include "ui/contextual_symbol.h"
#include "ui/theme_palette.h"
#include "window/transfer_motion_symbol_view.h"
#include "window/transfer_panel_rules.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <algorithm>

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

// The room the name and the detail have in a row `width` wide beside a status `statusWidth` wide.
int textRoom(int width, int statusWidth) {
    const int left = horizontalPadding + symbolWidth + spacing;
    return std::max(0, width - horizontalPadding - statusWidth - 6 - left);
}

// The detail in at most `lines` lines of `room`: broken after the last " · " whose part fits, else
// after the last blank that fits (or anywhere); what still does not fit ends in an ellipsis.
QStringList wrappedDetail(const QString& detail, const QFontMetrics& metrics, int room, int lines) {
    if (lines < 2 || metrics.horizontalAdvance(detail) <= room)
        return {metrics.elidedText(detail, Qt::ElideRight, room)};
    const QString separator = QStringLiteral(" · ");
    for (qsizetype at = detail.lastIndexOf(separator); at > 0; at = detail.lastIndexOf(separator, at - 1)) {
        const QString first = detail.left(at + 2);
        if (metrics.horizontalAdvance(first) <= room)
            return {first, metrics.elidedText(detail.mid(at + separator.size()), Qt::ElideRight, room)};
    }
    qsizetype cut = detail.size();
    while (cut > 1 && metrics.horizontalAdvance(detail.left(cut)) > room)
        --cut;
    const qsizetype blank = detail.left(cut + 1).lastIndexOf(QLatin1Char(' '));
    if (blank > 0)
        cut = blank + 1;
    return {detail.left(cut).trimmed(), metrics.elidedText(detail.mid(cut), Qt::ElideRight, room)};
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
    const int status =
        QFontMetrics(statusFont()).horizontalAdvance(TransferQueueRowRules::look(running).status);
    return QFontMetrics(detailFont()).horizontalAdvance(TransferQueueRowRules::progressDetail(running)) >
           textRoom(width, status);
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
    const int status = QFontMetrics(statusFont_).horizontalAdvance(TransferQueueRowRules::look(item_).status);
    // Two lines where the list made the row high enough for them; an error keeps to one, whole in
    // the tooltip.
    const bool twoLines = height() >= heightWithDetailLines(2, nameFont_, detailFont_, errorFont_);
    return wrappedDetail(*detail, QFontMetrics(error ? errorFont_ : detailFont_), textRoom(width(), status),
                         !error && twoLines ? 2 : 1);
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
    // The row cuts the name and the error to one line each; the tooltip holds both whole, as plain
    // text that wraps.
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

    const TransferQueueRowRules::Look look = TransferQueueRowRules::look(item_);
    const int right = width() - horizontalPadding;
    painter.setFont(statusFont_);
    const int statusWidth = QFontMetrics(statusFont_).horizontalAdvance(look.status);
    painter.setPen(MTPTheme::secondaryText().resolved(this));
    painter.drawText(QRect(right - statusWidth, 0, statusWidth, height()), Qt::AlignVCenter | Qt::AlignRight,
                     look.status);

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
    painter.drawText(QRect(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(item_.name, Qt::ElideMiddle, textWidth));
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
