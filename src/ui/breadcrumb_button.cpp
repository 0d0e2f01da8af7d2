#include "ui/breadcrumb_button.h"

#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/theme_palette.h"

#include <QPainter>

namespace kestrune {

BreadcrumbButton::BreadcrumbButton(const QString& text, QWidget* parent)
    : AnimatedPressButton(parent) {
    setObjectName(QStringLiteral("breadcrumbButton"));
    // A device folder name: never looked up, never read as markup.
    PlainText::setButtonText(*this, text);
    setToolTip(PlainText::toolTip(text));
    setFont(interfaceFont(11, QFont::Medium));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize BreadcrumbButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // One pixel each side: an advance that rounds down must not elide the whole name.
    return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding + 2,
            std::max(minimumHeight, metrics.height())};
}

QSize BreadcrumbButton::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    return {
        std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("W…")) + 2 * horizontalPadding),
        sizeHint().height()};
}

PressEffect BreadcrumbButton::effectFor(bool pressed) const {
    return PressableButtonStyle::effect(pressed, reduceMotion());
}

void BreadcrumbButton::paintButton(QPainter& painter, const QRectF& rect, qreal) {
    QColor background = MTPTheme::card().resolved(this);
    background.setAlphaF(0.65f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter.setPen(MTPTheme::secondaryText().resolved(this));
    painter.setFont(font());
    const QRectF textRect = rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    // One line: a name too long for the bar is cut with an ellipsis, the tooltip keeps it whole.
    const QString shown = QFontMetrics(font()).elidedText(text(), Qt::ElideMiddle, int(textRect.width()));
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace kestrune
