/*
 * Draws one filmstrip tile and decides when to ask for its picture. The owner reports selection,
 * the current file and visibility through the setters; the last two raise a generation number and
 * may start a load, whose answer counts only while that number is unchanged. Selection drives a
 * progress value from 0 to 1, eased by an animation, which paintButton turns into the outline's
 * colour and width. Clicking does not select the tile by itself.
 */
#include "preview/preview_filmstrip_tile.h"

#include "preview/preview_sheet_rules.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace kestrune {

PreviewFilmstripItem::PreviewFilmstripItem(const MTPObject& object, PreviewThumbnailSource thumbnails,
                                           QWidget* parent)
    : AnimatedPressButton(parent)
    , object_(object)
    , thumbnails_(std::move(thumbnails))
    , symbol_(PreviewSheetRules::tileSymbol(object.name))
    , outline_(new QVariantAnimation(this)) {
    setFixedSize(side, side);
    setToolTip(object.name);
    setAccessibleName(object.name);
    // Without this, the setChecked call in setSelected would have no effect.
    setCheckable(true);
    outline_->setDuration(outlineMilliseconds);
    outline_->setEasingCurve(QEasingCurve::OutQuad);
    connect(outline_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        selection_ = value.toReal();
        update();
    });
}

void PreviewFilmstripItem::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    // Checked is how assistive tools hear that this is the selected tile.
    setChecked(selected);
    const qreal target = selected ? 1 : 0;
    // Stopped before either path, so a running animation cannot overwrite the value set directly
    // below.
    outline_->stop();
    if (reduceMotion() || !isVisible()) {
        selection_ = target;
        update();
        return;
    }
    // Starting from the present progress keeps a quick reversal smooth: a tile deselected at 0.4
    // eases back from 0.4 and does not jump to 1 first.
    outline_->setStartValue(selection_);
    outline_->setEndValue(target);
    outline_->start();
}

void PreviewFilmstripItem::setCurrent(bool current) {
    if (current_ == current)
        return;
    current_ = current;
    // A new question: whatever was asked before is no longer wanted.
    ++generation_;
    if (onScreen_)
        load();
}

void PreviewFilmstripItem::setOnScreen(bool onScreen) {
    if (onScreen_ == onScreen)
        return;
    onScreen_ = onScreen;
    // Raised in both directions. A tile that leaves and returns before its answer arrives drops
    // that answer and relies on the new request.
    ++generation_;
    if (onScreen)
        load();
}

// Does nothing once a picture is held or when there is no source to call, so the setters may call
// it freely.
void PreviewFilmstripItem::load() {
    if (!image_.isNull() || !thumbnails_)
        return;
    ++requests_;
    // Captured by value to mark this request. If it is 3 here and setCurrent raises generation_ to
    // 4 before the answer comes, the answer is dropped. An empty answer leaves the symbol in
    // place, and a later change of state may ask again.
    const quint64 generation = generation_;
    QCoro::connect(thumbnails_(object_), this, [this, generation](std::optional<LoadedAppImage> loaded) {
        if (generation != generation_ || !loaded || loaded->image.isNull())
            return;
        image_ = loaded->image;
        update();
    });
}

// A checkable button would otherwise toggle itself on a click, and the checked state would part
// from selected_.
void PreviewFilmstripItem::nextCheckState() {
    // Selection follows the preview, not the click.
}

PressEffect PreviewFilmstripItem::effectFor(bool pressed) const {
    return PressableButtonStyle::effect(pressed, reduceMotion());
}

void PreviewFilmstripItem::paintButton(QPainter& painter, const QRectF& rect, qreal) {
    QPainterPath shape;
    shape.addRoundedRect(rect.adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
    painter.save();
    painter.setClipPath(shape);
    painter.fillPath(shape, MTPTheme::card().resolved(this));
    if (!image_.isNull()) {
        // Filled, not fitted: the overflow is cut by the clip.
        const QSizeF scaled = QSizeF(image_.size()).scaled(rect.size(), Qt::KeepAspectRatioByExpanding);
        // Centred so that both sides lose the same amount: in a 44-point square, a 400 by 200
        // picture becomes 88 by 44 and loses 22 points left and right.
        const QRectF target(rect.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image_);
    } else {
        constexpr int symbolSize = 16;
        painter.drawPixmap(rect.center() - QPointF(symbolSize / 2.0, symbolSize / 2.0),
                           SymbolIcons::tinted(symbol_, symbolSize, MTPTheme::secondaryText().resolved(this),
                                               devicePixelRatioF()));
    }
    // Ends the clip, which starts 1 point in and would cut the outer edge of the outline drawn
    // next.
    painter.restore();

    // The outline eases from the thin image outline to the thick accent one.
    const QColor thin = MTPTheme::imageOutline().resolved(this);
    const QColor accent = MTPTheme::link().resolved(this);
    const qreal t = selection_;
    const QColor colour = QColor::fromRgbF(thin.redF() + (accent.redF() - thin.redF()) * t,
                                           thin.greenF() + (accent.greenF() - thin.greenF()) * t,
                                           thin.blueF() + (accent.blueF() - thin.blueF()) * t,
                                           thin.alphaF() + (accent.alphaF() - thin.alphaF()) * t);
    const qreal width = 1 + t;
    painter.setPen(QPen(colour, width));
    painter.setBrush(Qt::NoBrush);
    // Keeps the outer edge half a point inside the rect at any width: the stroke covers 0.5 to 1.5
    // when unselected and 0.5 to 2.5 when selected, so the outline grows inwards.
    const qreal inset = width / 2 + 0.5;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
}

void PreviewFilmstripItem::paintFocusRing(QPainter& painter, const QRectF& rect) {
    // The shown tile's accent outline is where the usual ring goes: the focus adds a second accent
    // ring inside it, on a band of the card colour so that it shows on a dark picture too.
    AnimatedPressButton::paintFocusRing(painter, rect);
    painter.save();
    // A 6-point pen centred 5 points in covers 2 to 8. The inner ring comes last, or this band
    // would paint over it.
    painter.setPen(QPen(MTPTheme::card().resolved(this), 6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(5, 5, -5, -5), cornerRadius - 4, cornerRadius - 4);
    painter.restore();
    paintInsetRing(painter, rect.adjusted(2, 2, -2, -2), MTPTheme::link().resolved(this), cornerRadius - 2);
}

} // namespace kestrune
