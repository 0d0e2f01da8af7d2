/*
 * Draws one named symbol and, when the name changes, cross-fades from the old image to the new.
 * setName moves the current name into outgoing_ and starts the animation, whose ticks store
 * progress_ and ask for a repaint. Painting reads only that stored state: while outgoing_ is
 * empty, the current symbol is drawn at rest.
 */
#include "ui/contextual_symbol.h"

#include "ui/symbol_icons.h"
#include "ui/view_environment.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kestrune {

namespace {

// Linear in each part, since the easing curve has already shaped `progress`. Halfway from hidden
// to resting gives opacity 0.5, scale 0.625 and blur 2.
ContextualSymbol::Modifier blend(const ContextualSymbol::Modifier& from, const ContextualSymbol::Modifier& to,
                                 qreal progress) {
    return {from.opacity + (to.opacity - from.opacity) * progress,
            from.scale + (to.scale - from.scale) * progress, from.blur + (to.blur - from.blur) * progress};
}

} // namespace

ContextualSymbol::ContextualSymbol(const QString& name, int symbolSize, QWidget* parent)
    : QWidget(parent)
    , name_(name)
    , symbolSize_(symbolSize)
    , colour_(MTPTheme::secondaryText())
    , animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("contextualSymbol"));
    setAttribute(Qt::WA_TranslucentBackground);
    animation_->setDuration(transitionMilliseconds);
    // A critically damped spring settles without overshoot; an out-cubic curve is close to it.
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toReal();
        update();
    });
    // Runs only when the animation reaches its end; the stop() in setName does not emit this
    // signal.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        outgoing_.reset();
        progress_ = 1;
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ContextualSymbol::setName(const QString& name) {
    if (name == name_)
        return;
    // start() does nothing on a running animation, so it is stopped first. A change in
    // mid-transition drops the older outgoing symbol, and the one that was growing in becomes the
    // outgoing one.
    animation_->stop();
    if (reduceMotion()) {
        outgoing_.reset();
        name_ = name;
        progress_ = 1;
        update();
        return;
    }
    outgoing_ = name_;
    name_ = name;
    progress_ = 0;
    animation_->start();
}

void ContextualSymbol::setColour(const ThemeColor& colour) {
    colour_ = colour;
    update();
}

bool ContextualSymbol::reduceMotion() const {
    // A value set on this widget wins over the environment, even when it is false.
    if (reduceMotion_)
        return *reduceMotion_;
    return ViewEnvironment::motionReduced();
}

void ContextualSymbol::setReduceMotion(bool reduce) {
    // Read at the next setName; a transition already running plays on.
    reduceMotion_ = reduce;
}

bool ContextualSymbol::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

QSize ContextualSymbol::sizeHint() const {
    return {symbolSize_, symbolSize_};
}

void ContextualSymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (outgoing_)
        paintSymbol(painter, *outgoing_, blend(resting, hidden, progress_));
    // Painted second, so the new symbol lies over the old one.
    paintSymbol(painter, name_, outgoing_ ? blend(hidden, resting, progress_) : resting);
}

void ContextualSymbol::paintSymbol(QPainter& painter, const QString& name, const Modifier& modifier) {
    if (modifier.opacity <= 0 || modifier.scale <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    QPixmap image = SymbolIcons::tinted(name, symbolSize_, colour_.resolved(this), ratio);
    if (modifier.blur > 0.05) {
        // A cheap blur: down-sample and let the smooth scaling below spread the pixels again.
        const qreal factor = 1.0 / (1.0 + modifier.blur);
        image = image.scaled(image.size() * factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio * factor);
    }
    painter.save();
    painter.setOpacity(modifier.opacity);
    const QPointF centre = QRectF(rect()).center();
    // With the origin at the centre, scaling shrinks the symbol towards its middle rather than its
    // top left corner.
    painter.translate(centre);
    painter.scale(modifier.scale, modifier.scale);
    painter.drawPixmap(QRectF(-symbolSize_ / 2.0, -symbolSize_ / 2.0, symbolSize_, symbolSize_), image,
                       QRectF(image.rect()));
    painter.restore();
}

} // namespace kestrune
