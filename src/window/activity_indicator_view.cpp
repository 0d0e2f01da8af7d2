/*
 * Draws a faint ring with a brighter arc turning on it, driven by an endless animation that runs
 * from 0 to 360 degrees in 900 ms. Each tick stores the angle and asks for a repaint, and
 * paintEvent reads the angle back. Showing the widget starts the animation and hiding it stops it,
 * so a hidden spinner causes no ticks.
 */
#include "window/activity_indicator_view.h"

#include "ui/mtp_theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kestrune {

ActivityIndicator::ActivityIndicator(int diameter, QWidget* parent)
    : QWidget(parent)
    , diameter_(diameter)
    , turn_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("progress"));
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(900);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toReal();
        update();
    });
}

bool ActivityIndicator::isSpinning() const {
    return turn_->state() == QAbstractAnimation::Running;
}

QSize ActivityIndicator::sizeHint() const {
    return {diameter_, diameter_};
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max(1.5, diameter_ / 8.0);
    const QRectF circle = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    QColor track = MTPTheme::tertiaryText().resolved(this);
    track.setAlphaF(0.3f);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(circle);
    painter.setPen(QPen(MTPTheme::secondaryText().resolved(this), stroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, counterclockwise from three o'clock. Subtracting from 90
    // starts at the top and turns clockwise: at angle_ 90 the leading end is at 0, with 100
    // degrees trailing behind.
    painter.drawArc(circle, int((90 - angle_) * 16), 100 * 16);
}

void ActivityIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    turn_->start();
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    turn_->stop();
}

} // namespace kestrune
