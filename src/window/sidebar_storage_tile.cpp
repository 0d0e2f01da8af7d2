/*
 * Draws storage tiles and moves the one highlight shared by the tiles of a group. A tile reports a
 * change of selection to its group, which slides a separate widget lying behind the tiles from the
 * old holder to the new one; a tile without a group paints the highlight itself. Hovering animates
 * a single progress number, from which the scale, background and shadow all follow. Each paint
 * first gathers its state in look() and then draws from it, while moves and resizes of the
 * selected tile pass to the group so that the highlight keeps up with the layout.
 */
#include "window/sidebar_storage_tile.h"

#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "window/transfer_panel_rules.h"

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace kestrune {

namespace {

constexpr int symbolSize = 16;
constexpr int lockSize = 9;
constexpr qreal highlightFill = 0.11;
constexpr qreal highlightStroke = 0.28;
// This and shadowOpacity are the values at full hover and are multiplied by the hover progress: at
// 0.5 the fill alpha is 0.36 and the shadow alpha 0.03.
constexpr qreal hoverFill = 0.72;
constexpr qreal shadowOpacity = 0.06;
// The highlight's spring (a third of a second, lightly damped) as an easing of the same length.
constexpr int slideMilliseconds = 320;

QFont nameFont() {
    return interfaceFont(12, QFont::Medium);
}

QFont freeSpaceFont() {
    return interfaceFont(10, QFont::Medium);
}

QFont accessFont() {
    return interfaceFont(10);
}

QPainterPath roundedPath(const QRectF& rect) {
    QPainterPath path;
    path.addRoundedRect(rect, MTPTheme::innerRadius, MTPTheme::innerRadius);
    return path;
}

void paintHighlight(QPainter& painter, const QRectF& rect, const QWidget* widget) {
    const QColor accent = MTPTheme::link().resolved(widget);
    painter.setPen(QPen(withAlpha(accent, highlightStroke), 1));
    painter.setBrush(withAlpha(accent, highlightFill));
    // A one-pixel pen is centred on its path, so the inset of half a pixel keeps the whole stroke
    // inside: for a width of 100 the path runs from 0.5 to 99.5 and the stroke covers 0 to 100.
    painter.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5)));
}

class SelectionHighlight : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintHighlight(painter, QRectF(rect()), this);
    }
};

} // namespace

// The container owns both the group and the highlight, while the group owns the animation. Tile
// geometry is copied to the highlight unconverted, so the tiles must be direct children of this
// same container.
StorageSelectionGroup::StorageSelectionGroup(QWidget* container)
    : QObject(container)
    , highlight_(new SelectionHighlight(container))
    , slide_(new QPropertyAnimation(highlight_, "geometry", this)) {
    highlight_->setObjectName(QStringLiteral("storageHighlight"));
    highlight_->setAttribute(Qt::WA_TransparentForMouseEvents);
    highlight_->hide();
    slide_->setDuration(slideMilliseconds);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
}

bool StorageSelectionGroup::isSliding() const {
    return slide_->state() == QAbstractAnimation::Running;
}

// The tile must not be null. Stopping a running slide leaves the highlight where it has got to, so
// a quick second selection sets off from that point and not from the previous tile.
void StorageSelectionGroup::take(StorageButton* tile, bool animated) {
    // Shown still when the old tile gave it up in this same turn: then it slides.
    const bool wasShown = !highlight_->isHidden();
    // Set at once, so that a hide still queued by release() finds a holder and leaves the
    // highlight alone.
    holder_ = tile;
    slide_->stop();
    if (animated && wasShown) {
        slide_->setStartValue(highlight_->geometry());
        slide_->setEndValue(tile->geometry());
        slide_->start();
    } else {
        highlight_->setGeometry(tile->geometry());
    }
    highlight_->show();
    // Puts the highlight beneath its siblings, so that icons and text are painted over it.
    highlight_->lower();
}

// During a slide only the destination changes, so a layout change bends the movement without
// restarting it. Otherwise the highlight jumps straight to the tile.
void StorageSelectionGroup::follow(StorageButton* tile) {
    if (holder_ != tile)
        return;
    if (isSliding())
        slide_->setEndValue(tile->geometry());
    else
        highlight_->setGeometry(tile->geometry());
}

// A tile that is no longer the holder changes nothing here. That lets the owner select the new
// tile before clearing the old one: the late release must not take the highlight from its new
// holder.
void StorageSelectionGroup::release(StorageButton* tile) {
    if (holder_ != tile)
        return;
    holder_ = nullptr;
    // The owner may select the new tile after clearing the old one: the highlight stays until the
    // turn ends, so that it can slide over instead of appearing.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (holder_)
                return;
            slide_->stop();
            highlight_->hide();
        },
        Qt::QueuedConnection);
}

// A click only runs the action; the tile does not select itself, and the selection changes through
// setSelected(). A tile built as selected takes the highlight before a layout has placed it, and
// its later move and resize events correct the position.
StorageButton::StorageButton(const MTPStorage& storage, bool isSelected, MTPDeviceProfile profile,
                             StorageSelectionGroup* selectionGroup, std::function<void()> action,
                             QWidget* parent)
    : AnimatedPressButton(parent)
    , storage_(storage)
    , profile_(profile)
    , group_(selectionGroup)
    , action_(std::move(action))
    , hoverAnimation_(new QPropertyAnimation(this, "hoverProgress", this))
    , shadow_(new QGraphicsDropShadowEffect(this)) {
    setObjectName(QStringLiteral("storageButton"));
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    PlainText::setButtonText(*this, storage_.displayName());
    hoverAnimation_->setDuration(hoverMilliseconds);
    hoverAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    shadow_->setBlurRadius(14);
    shadow_->setOffset(0, 3);
    setGraphicsEffect(shadow_);
    applyShadow();
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a tile without an action ignores the
        // click.
        if (action_)
            action_();
    });
    updateAccessibility();
    setSelected(isSelected);
}

// Clears the group's holder if it is this tile, which would otherwise be left pointing at a
// destroyed object.
StorageButton::~StorageButton() {
    if (group_)
        group_->release(this);
}

void StorageButton::setSelected(bool selected) {
    // Being selected already is not enough to stop here: if another tile has taken the highlight
    // meanwhile, selecting this one again must go on to take() and win it back.
    if (selected_ == selected && (!selected || !group_ || group_->holder() == this)) {
        update();
        return;
    }
    selected_ = selected;
    if (group_) {
        if (selected)
            group_->take(this, !reduceMotion());
        else
            group_->release(this);
    }
    applyShadow();
    update();
}

StorageButton::Look StorageButton::look() const {
    Look look;
    look.symbol = StorageTileRules::symbol(storage_, profile_);
    look.lock = StorageTileRules::isReadOnly(storage_);
    look.bar = StorageTileRules::hasCapacity(storage_);
    // The fraction is asked for only when the storage has a capacity; without one the bar is left
    // out and the detail line shows the access text.
    look.usedFraction = look.bar ? StorageTileRules::usedFraction(storage_) : 0;
    look.detail =
        look.bar ? StorageTileRules::freeSpaceText(storage_) : StorageTileRules::accessText(storage_);
    look.highlight = selected_;
    look.hoverBackground = !selected_ && hoverProgress_ > 0;
    look.scale = reduceMotion() ? 1 : 1 + (hoverScale - 1) * hoverProgress_;
    look.shadowOpacity = selected_ ? 0 : shadowOpacity * hoverProgress_;
    return look;
}

// Called for each step of the hover animation, or once with the final value under reduced motion.
// The shadow belongs to the graphics effect and not to paintButton(), so it needs its own update.
void StorageButton::setHoverProgress(qreal progress) {
    hoverProgress_ = progress;
    applyShadow();
    update();
}

// Adds up the same rows and gaps that paintButton() lays out, so the two must change together.
// Room for the lock is counted even when none is shown.
QSize StorageButton::sizeHint() const {
    const QFontMetrics name(nameFont());
    const int row = std::max(iconFrame, name.height());
    const int detail = StorageTileRules::hasCapacity(storage_)
                           ? barHeight + columnSpacing + QFontMetrics(freeSpaceFont()).height()
                           : QFontMetrics(accessFont()).height();
    const int height = std::max(minimumHeight, padding + row + columnSpacing + detail + padding);
    const int width = padding + iconFrame + rowSpacing + name.horizontalAdvance(storage_.displayName()) + 4 +
                      lockSize + padding;
    return {width, height};
}

// Leaves out the width of the name, which may shrink and be elided, but keeps the full height.
QSize StorageButton::minimumSizeHint() const {
    return {padding + iconFrame + rowSpacing + 4 + lockSize + padding, sizeHint().height()};
}

PressEffect StorageButton::effectFor(bool pressed) const {
    return PressableButtonStyle::effect(pressed, reduceMotion());
}

void StorageButton::paintButton(QPainter& painter, const QRectF& bounds, qreal backgroundOpacity) {
    const Look shown = look();
    // Hovering lifts the tile: a hundredth larger about the centre.
    const QPointF centre = bounds.center();
    painter.translate(centre);
    painter.scale(shown.scale, shown.scale);
    painter.translate(-centre);
    // Set after the scaling, so the clip grows with the tile.
    painter.setClipPath(roundedPath(bounds));

    painter.save();
    // Multiplied into the opacity already set, and confined by save and restore to the background,
    // so that the icon and text do not fade with it.
    painter.setOpacity(painter.opacity() * backgroundOpacity);
    // In a group the highlight widget already shows behind this tile; painting it here too would
    // double the tint.
    if (shown.highlight && !group_) {
        paintHighlight(painter, bounds, this);
    } else if (shown.hoverBackground) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(MTPTheme::muted().resolved(this), hoverFill * hoverProgress_));
        painter.drawPath(roundedPath(bounds));
    }
    painter.restore();

    const QRectF content = bounds.adjusted(padding, padding, -padding, -padding);
    const QFontMetricsF nameMetrics(nameFont());
    const qreal rowHeight = std::max<qreal>(iconFrame, nameMetrics.height());
    const QRectF row(content.left(), content.top(), content.width(), rowHeight);

    const qreal ratio = devicePixelRatioF();
    const QColor iconColour =
        selected_ ? MTPTheme::link().resolved(this) : MTPTheme::secondaryText().resolved(this);
    const QPixmap icon = SymbolIcons::tinted(shown.symbol, symbolSize, iconColour, ratio);
    painter.drawPixmap(
        QPointF(row.left() + (iconFrame - symbolSize) / 2.0, row.center().y() - symbolSize / 2.0), icon);

    // Works inwards from the right edge: at 200, a lock moves it to 191 and the spacer to 187;
    // without a lock it ends at 196.
    qreal nameRight = row.right();
    if (shown.lock) {
        const QPixmap lock = SymbolIcons::tinted(QStringLiteral("lock.fill"), lockSize,
                                                 MTPTheme::tertiaryText().resolved(this), ratio);
        painter.drawPixmap(QPointF(row.right() - lockSize, row.center().y() - lockSize / 2.0), lock);
        nameRight -= lockSize;
    }
    nameRight -= 4; // the spacer before the lock
    const QRectF nameRect(row.left() + iconFrame + rowSpacing, row.top(),
                          nameRight - row.left() - iconFrame - rowSpacing, row.height());
    painter.setFont(nameFont());
    painter.setPen(MTPTheme::primaryText().resolved(this));
    painter.drawText(
        nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        nameMetrics.elidedText(storage_.displayName(), Qt::ElideRight, std::max<qreal>(0, nameRect.width())));

    qreal top = row.bottom() + columnSpacing;
    painter.setPen(MTPTheme::secondaryText().resolved(this));
    if (shown.bar) {
        const QRectF track(content.left(), top, content.width(), barHeight);
        // Keeps the missing pen of the bar from reaching the detail text, which needs the pen set
        // above.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(MTPTheme::secondaryText().resolved(this), 0.2));
        painter.drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
        if (shown.usedFraction > 0) {
            painter.setBrush(MTPTheme::link().resolved(this));
            QRectF used = track;
            // Fractions above 1 are cut to the full track, and small ones are widened to the bar's
            // height so that the rounded ends keep their shape.
            used.setWidth(std::max<qreal>(barHeight, track.width() * std::min(1.0, shown.usedFraction)));
            painter.drawRoundedRect(used, barHeight / 2.0, barHeight / 2.0);
        }
        painter.restore();
        top += barHeight + columnSpacing;
        painter.setFont(freeSpaceFont());
    } else {
        painter.setFont(accessFont());
    }
    const QFontMetricsF detailMetrics(painter.font());
    painter.drawText(QRectF(content.left(), top, content.width(), detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     detailMetrics.elidedText(shown.detail, Qt::ElideRight, content.width()));
}

void StorageButton::enterEvent(QEnterEvent* event) {
    AnimatedPressButton::enterEvent(event);
    setHovered(true);
}

void StorageButton::leaveEvent(QEvent* event) {
    AnimatedPressButton::leaveEvent(event);
    setHovered(false);
}

// Only a selected tile can hold the highlight, and follow() checks again that this one does.
void StorageButton::moveEvent(QMoveEvent* event) {
    AnimatedPressButton::moveEvent(event);
    if (group_ && selected_)
        group_->follow(this);
}

void StorageButton::resizeEvent(QResizeEvent* event) {
    AnimatedPressButton::resizeEvent(event);
    if (group_ && selected_)
        group_->follow(this);
}

void StorageButton::changeEvent(QEvent* event) {
    AnimatedPressButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyShadow();
}

void StorageButton::setHovered(bool hovered) {
    if (hovered_ == hovered)
        return;
    hovered_ = hovered;
    const qreal target = hovered ? 1 : 0;
    hoverAnimation_->stop();
    if (reduceMotion()) {
        setHoverProgress(target);
        return;
    }
    // Starts from the current progress, so leaving at 0.4 fades from 0.4 to 0 without first
    // jumping to 1.
    hoverAnimation_->setStartValue(hoverProgress_);
    hoverAnimation_->setEndValue(target);
    hoverAnimation_->start();
}

// Uses the same formula as look(), so both must change together. At zero opacity the effect is
// switched off, which spares Qt from rendering the tile through it.
void StorageButton::applyShadow() {
    const qreal opacity = selected_ ? 0 : shadowOpacity * hoverProgress_;
    shadow_->setColor(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity)));
    shadow_->setEnabled(opacity > 0);
}

// The bar and detail line exist only as painting, which assistive technology cannot read, so it
// gets text built from the same storage.
void StorageButton::updateAccessibility() {
    setAccessibleName(StorageTileRules::accessibleLabel(storage_));
    setAccessibleDescription(StorageTileRules::accessibleValue(storage_));
}

} // namespace kestrune
