/*
 * Draws a text capsule whose colours are resolved from the theme at each paint, so the widget
 * stores only its text, tone and picture flag. The font set in the constructor serves both the
 * size hint and the painting, which keeps the measured width in step with the drawn one. The
 * setters store their value and ask for a repaint.
 */
#include "ui/badge.h"

#include "ui/theme_palette.h"

#include <QPainter>

namespace kestrune {

Badge::Badge(const QString& text, Tone tone, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , tone_(tone) {
    setObjectName(QStringLiteral("badge"));
    QFont badgeFont = interfaceFont(9, QFont::Medium);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, letterTracking);
    setFont(badgeFont);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setText(const QString& text) {
    if (text_ == text)
        return;
    text_ = text;
    // The size policy is fixed, so a new text must also announce its new size hint; tone and
    // picture flag leave the size alone.
    updateGeometry();
    update();
}

void Badge::setTone(Tone tone) {
    tone_ = tone;
    update();
}

void Badge::setOverPicture(bool over) {
    overPicture_ = over;
    update();
}

const ThemeColor& Badge::toneColour(Tone tone) {
    switch (tone) {
    case Tone::accent:
        return MTPTheme::link();
    case Tone::warning:
        return MTPTheme::warning();
    case Tone::neutral:
        break;
    }
    return MTPTheme::secondaryText();
}

QSize Badge::sizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(text_) + 2 * horizontalPadding, height};
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = toneColour(tone_).resolved(this);
    QColor fill = tint;
    QColor outline = tint;
    QColor ink = tint;
    if (overPicture_) {
        ink = textColourOn(tint);
        outline = withAlpha(ink, 0.2);
    } else {
        fill.setAlphaF(0.1f);
        outline.setAlphaF(0.2f);
    }
    // The stroke straddles the edge: inset half a pixel so all of it shows.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // At the hinted height of 20 the inset capsule is 19 high, so the radius of 9.5 makes the ends
    // full half circles.
    const qreal radius = capsule.height() / 2;
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text_);
}

} // namespace kestrune
