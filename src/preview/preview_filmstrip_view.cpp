/*
 * Lays the preview's sibling files out as a scrolling row of tiles, keeps the highlighted one
 * centred and tells the tiles whether they are in view. setObjects builds the tiles, then
 * setHighlight marks and centres one of them. Scrolling, resizing, showing and hiding lead to
 * updateOnScreen, which is what lets tiles ask for thumbnails. Positions are computed from
 * constants shared with the layout, so the two must change together.
 */
#include "preview/preview_filmstrip_view.h"

#include "ui/view_environment.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace kestrune {

namespace {

constexpr int inset = 16;
constexpr int spacing = 8;
constexpr int pitch = PreviewFilmstripItem::side + spacing;

// Where a tile lies along the strip. Worked out rather than read from the tiles, whose geometry
// is only settled once the layout has run, which may be after the strip appeared.
int tileLeft(qsizetype index) {
    // With a pitch of 52, tile 0 starts at 16 and tile 3 at 172.
    return inset + int(index) * pitch;
}

} // namespace

PreviewFilmstripView::PreviewFilmstripView(PreviewThumbnailSource thumbnails, QWidget* parent)
    : QScrollArea(parent)
    , thumbnails_(std::move(thumbnails))
    , content_(new QWidget(this))
    , scroll_(new QPropertyAnimation(horizontalScrollBar(), "value", this)) {
    setFixedHeight(height);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // The tiles take the keyboard, and the strip scrolls to the one that has it; the strip itself
    // would be a stop with nothing to show it.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(inset, 8, inset, 8);
    row->setSpacing(spacing);
    // The stretch stays last and takes the spare width, so a few tiles keep to the left at their
    // fixed spacing.
    row->addStretch();
    setWidget(content_);
    scroll_->setDuration(scrollMilliseconds);
    scroll_->setEasingCurve(QEasingCurve::OutCubic);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &PreviewFilmstripView::updateOnScreen);
    // The range changes once the layout settles, which may be after centreOn ran, so the place is
    // set again. A running animation is left to finish.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (highlighted_ && !isScrolling())
            centreOn(*highlighted_, false);
        updateOnScreen();
    });
}

// A value set on this view wins over the environment's.
bool PreviewFilmstripView::reducesMotion() const {
    if (reduceMotion_)
        return *reduceMotion_;
    return ViewEnvironment::motionReduced();
}

// Lists are compared by id and order alone: the same ids keep their tiles, loaded pictures and
// scroll position.
void PreviewFilmstripView::setObjects(const QList<MTPObject>& objects) {
    QList<quint32> ids;
    for (const MTPObject& object : objects)
        ids.append(object.id);
    if (ids == ids_)
        return;
    qDeleteAll(tiles_);
    tiles_.clear();
    ids_ = ids;
    // Forgotten so that setHighlight centres again even when the same id is highlighted in the new
    // list.
    highlighted_.reset();
    centredOnce_ = false;
    auto* row = static_cast<QHBoxLayout*>(content_->layout());
    for (const MTPObject& object : objects) {
        auto* tile = new PreviewFilmstripItem(object, thumbnails_, content_);
        const quint32 id = object.id;
        connect(tile, &QAbstractButton::clicked, this, [this, id] { emit tileClicked(id); });
        // Inserted before the trailing stretch, which keeps the tiles in list order.
        row->insertWidget(row->count() - 1, tile);
        tiles_.append(tile);
    }
    content_->adjustSize();
    updateOnScreen();
}

void PreviewFilmstripView::setHighlight(quint32 highlighted, std::optional<quint32> current) {
    // Runs before the early return below, because `current` can change while the highlight stays
    // the same.
    for (PreviewFilmstripItem* tile : std::as_const(tiles_)) {
        tile->setSelected(tile->object().id == highlighted);
        tile->setCurrent(current && tile->object().id == *current);
    }
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    // The first placement never animates: the strip appears already centred.
    centreOn(highlighted, centredOnce_ && !reducesMotion());
    // While the strip is hidden this stays false, so showEvent centres it again with the width it
    // really has.
    centredOnce_ = isVisible();
}

void PreviewFilmstripView::setLocked(bool locked) {
    for (PreviewFilmstripItem* tile : std::as_const(tiles_))
        tile->setEnabled(!locked);
}

bool PreviewFilmstripView::isScrolling() const {
    return scroll_->state() == QAbstractAnimation::Running;
}

// Puts the tile's middle at the middle of the viewport, held within the strip's ends. With 20
// tiles and a viewport of 400 the content is 1064 wide, so the scroll value lies between 0 and
// 664: tile 10 gives 536 + 22 - 200 = 358, tile 0 is raised to 0 and tile 19 is cut from 826 to
// 664. An unknown id moves nothing.
void PreviewFilmstripView::centreOn(quint32 id, bool animated) {
    const qsizetype index = ids_.indexOf(id);
    if (index < 0)
        return;
    QScrollBar* bar = horizontalScrollBar();
    const int contentWidth = 2 * inset + int(tiles_.size()) * pitch - spacing;
    const int target = std::clamp(tileLeft(index) + PreviewFilmstripItem::side / 2 - viewport()->width() / 2,
                                  0, std::max(0, contentWidth - viewport()->width()));
    // The range may not know the new tiles yet.
    if (bar->maximum() < target)
        bar->setRange(0, target);
    // An earlier animation would otherwise go on moving the bar away from the new target.
    scroll_->stop();
    if (!animated || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(target);
    scroll_->start();
}

// A tile partly in view counts as on screen, one that merely touches the edge does not. Scrolled
// to 60 with a viewport of 400, tile 0 ends at 60 and is off, tile 8 starts at 432 and is on, and
// tile 9 at 484 is off.
void PreviewFilmstripView::updateOnScreen() {
    const bool shown = isVisible();
    const int left = horizontalScrollBar()->value();
    const int right = left + viewport()->width();
    for (qsizetype i = 0; i < tiles_.size(); ++i)
        tiles_[i]->setOnScreen(shown && tileLeft(i) < right &&
                               tileLeft(i) + PreviewFilmstripItem::side > left);
}

void PreviewFilmstripView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The centred position depends on the viewport's width, so it is worked out again without
    // animation.
    if (highlighted_ && !isScrolling())
        centreOn(*highlighted_, false);
    updateOnScreen();
}

void PreviewFilmstripView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (highlighted_ && !centredOnce_) {
        centreOn(*highlighted_, false);
        centredOnce_ = true;
    }
    updateOnScreen();
}

void PreviewFilmstripView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    // The strip no longer counts as visible here, so the tiles all go off screen and drop answers
    // still on their way.
    updateOnScreen();
}

} // namespace kestrune
