#include "window/transfer_queue_row.h"

#include "ui/contextual_symbol.h"
#include "ui/theme_palette.h"
#include "window/transfer_motion_symbol_view.h"
#include "window/transfer_panel_rules.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

namespace kestrune {

namespace {

constexpr int horizontalPadding = 10;
constexpr int spacing = 9;
constexpr int symbolWidth = 18;
constexpr int lineSpacing = 3;

// Only what the row draws: a progress report that changes nothing visible costs no repaint.
bool showsTheSame(const TransferQueueItem& a, const TransferQueueItem& b) {
    return a.name == b.name && a.direction == b.direction && a.purpose == b.purpose &&
           a.completed == b.completed && a.total == b.total && a.state == b.state && a.error == b.error &&
           a.bytesPerSecond == b.bytesPerSecond && a.estimatedSecondsRemaining == b.estimatedSecondsRemaining;
}

} // namespace

TransferQueueRow::TransferQueueRow(const TransferQueueItem& item, QWidget* parent)
    : QWidget(parent)
    , item_(item)
    // Built with its first symbol: a new row does not animate in from nothing.
    , symbol_(new ContextualSymbol(TransferQueueRowRules::look(item).symbol, 12, this))
    , nameFont_(interfaceFont(11, QFont::Medium))
    , detailFont_(interfaceFont(9, QFont::Medium))
    , errorFont_(interfaceFont(9.5, QFont::Normal))
    , statusFont_(interfaceFont(9, QFont::Medium)) {
    detailFont_.setStyleHint(QFont::Monospace); // digits of equal width
    setMinimumHeight(rowHeight());
    applyItem();
}

int TransferQueueRow::rowHeight() {
    const QFontMetrics name(interfaceFont(11, QFont::Medium));
    const QFontMetrics detail(interfaceFont(9.5, QFont::Normal));
    return std::max(minimumHeight, name.height() + lineSpacing + detail.height() + 8);
}

QSize TransferQueueRow::sizeHint() const {
    return {TransferPanelRules::cardWidth, rowHeight()};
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
    setToolTip(Qt::convertFromPlainText(
        item_.error ? item_.name + QLatin1Char('\n') + *item_.error : item_.name, Qt::WhiteSpaceNormal));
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
    const int textWidth = std::max(0, right - statusWidth - 6 - left);
    const std::optional<QString> detail = TransferQueueRowRules::detailLine(item_);
    const QFont& detailFont = TransferQueueRowRules::detailIsError(item_) ? errorFont_ : detailFont_;
    const QFontMetrics nameMetrics(nameFont_);
    const QFontMetrics detailMetrics(detailFont);
    const int block = nameMetrics.height() + (detail ? lineSpacing + detailMetrics.height() : 0);
    int y = (height() - block) / 2;
    painter.setFont(nameFont_);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(left, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(item_.name, Qt::ElideMiddle, textWidth));
    if (detail) {
        y += nameMetrics.height() + lineSpacing;
        painter.setFont(detailFont);
        painter.setPen(TransferQueueRowRules::detailIsError(item_)
                           ? MTPTheme::blocker().resolved(this)
                           : MTPTheme::secondaryText().resolved(this));
        painter.drawText(QRect(left, y, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         detailMetrics.elidedText(*detail, Qt::ElideRight, textWidth));
    }
}

} // namespace kestrune
