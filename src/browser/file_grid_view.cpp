/*
 * Lays out sections of objects as a scrolling grid of tiles, paints them and turns mouse, keyboard
 * and typed names into signals. New content replaces the sections, resets the handle-to-position
 * map and runs the layout, which the painting, hit testing, scrolling and accessibility lookups
 * then read. Layout is in content coordinates, and the scroll value is subtracted to reach the
 * viewport. The focused tile is the view's own state, while the selection is handed in: a click or
 * an arrow key emits a signal, and the marks change when showSelection() is called. Finished tiles
 * are cached as pixmaps; moving ones are painted directly.
 */
#include "browser/file_grid_view.h"

#include "browser/file_grid_accessibility.h"
#include "ui/mtp_theme.h"
#include "ui/pointer_hold.h"
#include "ui/theme_palette.h"
#include "ui/view_environment.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRegion>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <array>

namespace kestrune {

namespace {

// Shared by the measuring in headerHeight() and the painting, which must agree for the titles to
// fit their rows.
QFont headerFont() {
    return interfaceFont(11, QFont::Bold);
}

// The tiles in reading order, as the list has its rows: section after section.
class ReadingOrder {
public:
    // Keeps a reference to the sections, so it must not outlive them or be used after they change;
    // the callers build one per key event.
    explicit ReadingOrder(const QList<BrowserObjectSection>& sections)
        : sections_(sections) {
        for (const BrowserObjectSection& section : sections) {
            starts_.append(count_);
            count_ += section.objects.size();
        }
    }

    qsizetype count() const { return count_; }
    qsizetype placeOf(int section, int index) const { return starts_[section] + index; }
    const MTPObject& at(qsizetype place) const {
        // The last section starting at or before the place holds it (an empty one starts where
        // the next one does).
        const qsizetype section =
            std::upper_bound(starts_.cbegin(), starts_.cend(), place) - starts_.cbegin() - 1;
        // Sections of 3, 0 and 2 objects start at places 0, 3 and 3. Place 3 therefore resolves to
        // the last of them at index 0, skipping the empty one.
        return sections_[section].objects[place - starts_[section]];
    }
    // The returned function refers to this object and is valid only as long as it lives.
    TypeToSelect::Name names() const {
        return [this](qsizetype place) { return at(place).name; };
    }

private:
    const QList<BrowserObjectSection>& sections_;
    QList<qsizetype> starts_;
    qsizetype count_ = 0;
};

} // namespace

FileGridView::FileGridView(ThumbnailSlots::Loader loader, QWidget* parent)
    : QAbstractScrollArea(parent)
    , thumbnails_(new ThumbnailSlots(std::move(loader), this)) {
    setObjectName(QStringLiteral("fileGrid"));
    installFileGridAccessibility();
    // The start times in selectionChanges_ are readings of this clock, so it has to run before the
    // first selection arrives.
    clock_.start();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    PointerHold::install(*this);
    // Repaints the one tile whose image arrived. A handle that is no longer listed has an empty
    // rectangle and is ignored.
    connect(thumbnails_, &ThumbnailSlots::loaded, this, [this](quint32 handle) {
        const QRect rect = tileRect(handle);
        if (!rect.isEmpty())
            viewport()->update(rect.translated(0, -verticalScrollBar()->value()));
    });
}

void FileGridView::setContent(const QList<BrowserObjectSection>& sections, int thumbnailSize,
                              std::function<std::optional<QString>(const MTPObject&)> subtitle) {
    // Read before the new function replaces the old one, so that taking the subtitles away also
    // counts as a change to paint.
    const bool subtitled = subtitle_ || subtitle;
    subtitle_ = std::move(subtitle);
    if (sections == sections_ && thumbnailSize == thumbnailSize_ && !placed_.isEmpty()) {
        // The screen updates for every selection change: the same tiles are not painted again
        // for it. Only the subtitles (the library's game titles) may read otherwise.
        if (subtitled)
            viewport()->update();
        return;
    }
    sections_ = sections;
    thumbnailSize_ = thumbnailSize;
    // The map points at sections_, so it is reset after the assignment; the focus check below then
    // looks the handle up in the new content.
    positions_.reset(&sections_);
    if (focused_ && !positions_.contains(*focused_))
        focused_.reset();
    relayout();
    announceFileGridTilesShown(*this);
}

void FileGridView::setReduceMotion(std::function<bool()> reduceMotion) {
    reduceMotion_ = reduceMotion;
    thumbnails_->setReduceMotion(std::move(reduceMotion));
}

void FileGridView::showSelection(const QSet<quint32>& handles) {
    // The handles that are in one set but not the other: going from {1, 2} to {2, 3} changes 1 and
    // 3 and leaves tile 2 alone.
    const QSet<quint32> changed = (handles - selection_) + (selection_ - handles);
    selection_ = handles;
    // Earlier transitions end here. A tile without an entry counts as finished, so a large change
    // or reduced motion shows the new marks at once.
    selectionChanges_.clear();
    if ((!reduceMotion_ || !reduceMotion_()) && changed.size() <= mostAnimatedTiles) {
        const qint64 now = clock_.elapsed();
        for (const quint32 handle : changed)
            selectionChanges_.insert(handle, now);
    }
    // The spoken value says whether the tile is selected, so this has to follow the assignment of
    // selection_.
    describeFocusedTile();
    // Only the tiles that changed are painted again; a change of many (select-all) repaints all.
    if (changed.size() > mostRepaintedTiles) {
        viewport()->update();
        return;
    }
    for (const quint32 handle : changed)
        updateTile(handle);
}

// Takes an optional so that callers can pass the result of markedTile() or keyboardTile() as it
// is; no tile, or one that is not listed, repaints nothing.
void FileGridView::updateTile(std::optional<quint32> handle) {
    const QRect rect = handle ? tileRect(*handle) : QRect();
    if (!rect.isEmpty())
        viewport()->update(rect.translated(0, -verticalScrollBar()->value()));
}

// The grid widget speaks for its focused tile, so name and description are set first and the focus
// is announced after them. Without a focused tile both are cleared.
void FileGridView::describeFocusedTile() {
    const std::optional<BrowserGridTileContent> tile = focused_ ? tileContent(*focused_) : std::nullopt;
    setAccessibleName(tile ? BrowserGridTilePresentation::accessibleName(*tile->object, tile->subtitle)
                           : QString());
    setAccessibleDescription(tile ? BrowserGridTilePresentation::accessibleValue(tile->isSelected)
                                  : QString());
    if (tile)
        announceFileGridFocus(*this, *focused_);
}

// Runs from 0 to 1 over the duration. Halfway through, the cubic ease-out has already reached 1 -
// 0.5³ = 0.875.
qreal FileGridView::selectionProgress(quint32 handle) const {
    const auto changed = selectionChanges_.constFind(handle);
    if (changed == selectionChanges_.constEnd())
        return 1;
    // A critically damped spring, as an ease-out: no overshoot.
    const qreal progress = std::min<qreal>(1, qreal(clock_.elapsed() - *changed) / selectionMilliseconds);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress);
}

int FileGridView::headerHeight() const {
    return QFontMetrics(headerFont()).height() + headerSpacing;
}

// Computes the columns from the viewport width, then stacks the sections from top to bottom. The
// tile height depends on the column width, so the columns come first. Cached pixmaps go because
// their size may no longer fit.
void FileGridView::relayout() {
    const int width = std::max(0, viewport()->width() - 2 * padding);
    columns_ = BrowserGridColumns::fit(width, thumbnailSize_);
    tilePixmaps_.clear();
    placed_.clear();
    placed_.reserve(sections_.size());
    // Every titled header and every tile of a kind is as high as the others: each height is
    // measured once, not once per section (a folder grouped by day has thousands).
    const int titledHeaderHeight = headerHeight();
    // Slot 0 holds the height without a subtitle and slot 1 the height with one; each is filled
    // when a section first needs it.
    std::array<std::optional<int>, 2> tileHeights;
    const auto tileHeight = [&](bool hasSubtitles) {
        std::optional<int>& height = tileHeights[hasSubtitles ? 1 : 0];
        if (!height) {
            // Room for two name lines and the details, and a subtitle line when any tile of the
            // section has one. Measuring each name would cost a layout per tile.
            MTPObject sample;
            sample.name = QStringLiteral("M").repeated(200);
            sample.modifiedAt = QDateTime::currentDateTimeUtc();
            const BrowserGridTileContent measure{
                &sample, hasSubtitles ? std::optional<QString>(QString()) : std::nullopt, thumbnailSize_};
            height = browserGridTileHeight(measure, columns_.width, this);
        }
        return *height;
    };
    int y = padding;
    for (const BrowserObjectSection& section : sections_) {
        Placed placed;
        placed.top = y;
        placed.headerHeight = section.title ? titledHeaderHeight : 0;
        placed.tilesTop = y + placed.headerHeight;
        // One object with a subtitle is enough to make the tiles of its whole section taller,
        // which keeps the rows even.
        if (subtitle_)
            placed.hasSubtitles =
                std::any_of(section.objects.cbegin(), section.objects.cend(),
                            [this](const MTPObject& object) { return subtitle_(object).has_value(); });
        placed.tileHeight = tileHeight(placed.hasSubtitles);
        // Rounds up: 10 objects in 4 columns take (10 + 3) / 4 = 3 rows.
        const int rows = int((section.objects.size() + columns_.count - 1) / columns_.count);
        // Spacing lies between rows, one less than there are rows. An empty section would come out
        // negative, so it is held at zero height.
        placed.bottom = placed.tilesTop +
                        std::max(0, rows * placed.tileHeight + (rows - 1) * BrowserGridColumns::rowSpacing);
        placed_.append(placed);
        y = placed.bottom + sectionSpacing;
    }
    // The loop leaves a section gap after the last section; it is taken back and replaced by the
    // bottom padding.
    contentHeight_ = sections_.isEmpty() ? 0 : y - sectionSpacing + padding;
    // Shrinking the range can move the scroll value and so call scrollContentsBy(), which reads
    // the layout; placed_ must be complete by now.
    verticalScrollBar()->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(24);
    viewport()->update();
}

// In content coordinates, before scrolling. With 4 columns, index 5 falls in row 1, column 1.
QRect FileGridView::tileRect(int section, int index) const {
    const Placed& placed = placed_[section];
    const int row = index / columns_.count;
    const int column = index % columns_.count;
    return {padding + column * (columns_.width + BrowserGridColumns::spacing),
            placed.tilesTop + row * (placed.tileHeight + BrowserGridColumns::rowSpacing), columns_.width,
            placed.tileHeight};
}

// An unlisted handle gives an empty rectangle, which callers test for instead of looking the
// handle up themselves.
QRect FileGridView::tileRect(quint32 handle) const {
    const auto found = positions_.constFind(handle);
    if (found == positions_.constEnd())
        return {};
    return tileRect(found->first, found->second);
}

// Finds the first titled section that has not yet scrolled out above. If it starts below the top
// edge, its own header is still in place and nothing is pinned.
std::optional<std::pair<QRect, QString>> FileGridView::pinnedHeader() const {
    const int scrolled = verticalScrollBar()->value();
    for (int section = 0; section < placed_.size(); ++section) {
        const Placed& placed = placed_[section];
        if (!sections_[section].title || placed.bottom < scrolled)
            continue;
        if (placed.top > scrolled)
            return std::nullopt;
        // Pushed up by the end of its own section, never into the next.
        const int top = std::min(0, placed.bottom - scrolled - placed.headerHeight);
        // The rectangle is in viewport coordinates. With a header 24 high and a section ending 10
        // below the top edge, the header sits at 10 - 24 = -14, partly pushed out.
        return std::pair{QRect(0, top, viewport()->width(), placed.headerHeight), *sections_[section].title};
    }
    return std::nullopt;
}

std::optional<quint32> FileGridView::markedTile() const {
    return hasFocus() ? keyboardTile() : std::nullopt;
}

// With no focused tile the first one stands in, but only while the window shows keyboard focus, so
// that someone tabbing in sees where the keys will start. It does not set focused_.
std::optional<quint32> FileGridView::keyboardTile() const {
    if (focused_)
        return focused_;
    if (!window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return std::nullopt;
    for (const BrowserObjectSection& section : sections_)
        if (!section.objects.isEmpty())
            return section.objects.first().id;
    return std::nullopt;
}

// The result points at the object passed in and must not outlive it. Thumbnail and opacity are
// left to paintEvent(), so asking for a tile's content elsewhere requests no image.
BrowserGridTileContent FileGridView::content(const MTPObject& object) const {
    BrowserGridTileContent tile{&object, subtitle_ ? subtitle_(object) : std::nullopt, thumbnailSize_,
                                selection_.contains(object.id), markedTile() == object.id};
    tile.selectionProgress = selectionProgress(object.id);
    if (copyProgress_)
        tile.copyProgress = copyProgress_(object.id);
    return tile;
}

// The content points into sections_, so it is for immediate use and must not be kept across
// setContent().
std::optional<BrowserGridTileContent> FileGridView::tileContent(quint32 handle) const {
    const auto found = positions_.constFind(handle);
    if (found == positions_.constEnd())
        return std::nullopt;
    return content(sections_[found->first].objects[found->second]);
}

void FileGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int scrolled = verticalScrollBar()->value();
    // Only what this frame exposes: a selection change repaints its tiles alone.
    const QRect visible = event->rect().translated(0, scrolled);
    const QColor headerText = MTPTheme::secondaryText().resolved(this);
    painter.setFont(headerFont());
    // The tiles whose thumbnail fades in or whose selection mark moves.
    QRegion moving;
    const QDate today = QDate::currentDate();
    for (int section = 0; section < placed_.size(); ++section) {
        const Placed& placed = placed_[section];
        if (placed.bottom < visible.top() || placed.top > visible.bottom())
            continue;
        if (sections_[section].title) {
            painter.setPen(headerText);
            painter.drawText(
                QRect(padding, placed.top - scrolled, viewport()->width() - 2 * padding, placed.headerHeight),
                Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, *sections_[section].title);
        }
        // Only the rows in view are painted, and only they ask for thumbnails.
        const int step = placed.tileHeight + BrowserGridColumns::rowSpacing;
        // While a section's header is exposed the difference is negative, hence the floor at row
        // 0. With a step of 180, an exposed top edge 500 below the first tile gives row 2.
        const int firstRow = std::max(0, (visible.top() - placed.tilesTop) / step);
        const int lastRow = (visible.bottom() - placed.tilesTop) / step;
        const QList<MTPObject>& objects = sections_[section].objects;
        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = 0; column < columns_.count; ++column) {
                const int index = row * columns_.count + column;
                if (index >= objects.size())
                    break;
                const QRect rect = tileRect(section, index);
                // The row range is a coarse estimate; this drops tiles that the exposed area does
                // not touch, such as those beside a single repainted tile.
                if (!rect.intersects(visible))
                    continue;
                BrowserGridTileContent tile = content(objects[index]);
                tile.thumbnail = thumbnails_->image(objects[index]);
                tile.thumbnailOpacity = thumbnails_->opacity(objects[index].id);
                const QRect target = rect.translated(0, -scrolled);
                const bool atRest = tile.thumbnailOpacity >= 1 && tile.selectionProgress >= 1;
                if (!atRest)
                    moving += target;
                // Copy progress, like a running fade, is not part of the cache key, so such a tile
                // is painted directly; a cached picture would freeze it.
                if (atRest && !tile.copyProgress)
                    painter.drawPixmap(target.topLeft(), tilePixmap(tile, rect.size(), today));
                else
                    paintBrowserGridTile(painter, target, tile, this);
            }
        }
    }
    // Painted after the tiles so that it covers those scrolling beneath it.
    if (const auto pinned = pinnedHeader()) {
        QColor plate = MTPTheme::canvas().resolved(this);
        plate.setAlphaF(0.96);
        painter.fillRect(pinned->first, plate);
        painter.setPen(headerText);
        painter.drawText(pinned->first.adjusted(padding, 0, -padding, -headerSpacing),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, pinned->second);
    }
    // Fading thumbnails and moving selection marks draw again on the next frame, alone.
    if (!moving.isEmpty())
        QTimer::singleShot(16, viewport(), [target = viewport(), moving] { target->update(moving); });
}

void FileGridView::focusInEvent(QFocusEvent*) {
    // The keyboard's tile alone shows the focus: the screen takes the keyboard away and back while
    // it updates (each selection change), which must not repaint every tile.
    updateTile(keyboardTile());
}

void FileGridView::focusOutEvent(QFocusEvent*) {
    updateTile(keyboardTile());
}

void FileGridView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // The tiles are drawn in the palette, the fonts and the locale (dates, sizes).
    switch (event->type()) {
    case QEvent::LocaleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
        forgetTilePixmaps();
        break;
    default:
        break;
    }
}

// Returns the cached picture, or paints it anew when something it depends on has changed. The
// reference points into the cache and is for use before the cache changes again.
const QPixmap& FileGridView::tilePixmap(const BrowserGridTileContent& tile, QSize size, const QDate& today) {
    const qreal ratio = devicePixelRatioF();
    // Holds what the picture depends on at rest. The thumbnail is compared by its cache key, 0
    // when there is none, and the pixel ratio in whole percent, 1.5 as 150. The date makes
    // pictures from yesterday be painted again.
    TileLook look{*tile.object,
                  tile.subtitle,
                  tile.isSelected,
                  tile.hasFocus,
                  tile.thumbnail ? tile.thumbnail->cacheKey() : 0,
                  size,
                  qRound(ratio * 100),
                  today};
    // A handle not seen before gets an empty entry here, whose null pixmap fails the test below.
    TilePixmap& cached = tilePixmaps_[tile.object->id];
    if (cached.look == look && !cached.pixmap.isNull())
        return cached.pixmap;
    // The pixmap is sized in device pixels: a 160 by 180 tile at ratio 1.5 needs 240 by 270.
    // Setting the ratio on it lets the tile be painted in the same logical units as on screen.
    QPixmap pixmap((QSizeF(size) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintBrowserGridTile(painter, QRect(QPoint(0, 0), size), tile, this);
    // Painting has to end before the pixmap is moved into the cache.
    painter.end();
    cached = TilePixmap{std::move(look), std::move(pixmap)};
    return cached.pixmap;
}

void FileGridView::forgetTilePixmaps() {
    tilePixmaps_.clear();
    viewport()->update();
}

void FileGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Replaces the base class's handling of a scroll. What is kept for tiles now out of view is
// released, which bounds both caches by what is shown, and the viewport is repainted as a whole.
void FileGridView::scrollContentsBy(int, int) {
    const QSet<quint32> shown = shownHandles();
    thumbnails_->retainOnly(shown);
    tilePixmaps_.removeIf([&shown](const auto& tile) { return !shown.contains(tile.key()); });
    viewport()->update();
    announceFileGridTilesShown(*this);
}

QSet<quint32> FileGridView::shownHandles() const {
    const QList<quint32> tiles = shownTiles();
    return QSet<quint32>(tiles.begin(), tiles.end());
}

// Works by whole rows and returns the handles in reading order; the accessible elements use the
// position in this list as their child index.
QList<quint32> FileGridView::shownTiles() const {
    QList<quint32> shown;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    for (int section = 0; section < placed_.size(); ++section) {
        const Placed& placed = placed_[section];
        if (placed.bottom < top || placed.top > bottom)
            continue;
        const int step = placed.tileHeight + BrowserGridColumns::rowSpacing;
        const int firstRow = std::max(0, (top - placed.tilesTop) / step);
        const int lastRow = (bottom - placed.tilesTop) / step;
        const QList<MTPObject>& objects = sections_[section].objects;
        // The end is capped by the section's size: 10 objects in 4 columns with row 2 in view stop
        // at 10, not at 12.
        for (int index = firstRow * columns_.count;
             index < std::min<qsizetype>(objects.size(), (lastRow + 1) * columns_.count); ++index)
            shown.append(objects[index].id);
    }
    return shown;
}

// Computes the tile from the point instead of testing each one. The result points into sections_,
// so callers copy the object before emitting a signal that may lead to new content.
const MTPObject* FileGridView::objectAt(const QPoint& viewportPoint) const {
    const QPoint point = viewportPoint + QPoint(0, verticalScrollBar()->value());
    for (int section = 0; section < placed_.size(); ++section) {
        const Placed& placed = placed_[section];
        if (point.y() < placed.tilesTop || point.y() > placed.bottom)
            continue;
        const int step = placed.tileHeight + BrowserGridColumns::rowSpacing;
        const int row = (point.y() - placed.tilesTop) / step;
        const int column = (point.x() - padding) / (columns_.width + BrowserGridColumns::spacing);
        // Integer division rounds towards zero, so a point just inside the left padding would
        // count as column 0; it is refused explicitly.
        if (point.x() < padding || column >= columns_.count)
            return nullptr;
        const int index = row * columns_.count + column;
        // The division includes the gap after a tile, so the rectangle has the last word: a point
        // between two tiles hits neither.
        if (index >= sections_[section].objects.size() || !tileRect(section, index).contains(point))
            return nullptr;
        return &sections_[section].objects[index];
    }
    return nullptr;
}

void FileGridView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    // A pinned header covers the tiles under it.
    if (const auto pinned = pinnedHeader(); pinned && pinned->first.contains(event->position().toPoint()))
        return;
    if (const MTPObject* object = objectAt(event->position().toPoint())) {
        // The focus moves before the signal goes out, so a receiver that updates the selection
        // already finds the clicked tile focused.
        moveFocus(object->id);
        describeFocusedTile();
        // A copy, because a slot may call setContent() and replace the list that the pointer
        // refers to.
        const MTPObject clicked = *object;
        emit tileClicked(clicked, event->modifiers());
    }
}

void FileGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (const MTPObject* object = objectAt(event->position().toPoint())) {
        const MTPObject opened = *object;
        emit activated(opened);
    }
}

// Finds where a navigation key leads, as section and index, without moving anything. No result
// means that the key is not a navigation key or that the grid has no tiles.
std::optional<std::pair<int, int>> FileGridView::neighbour(int key) const {
    // Any other key (a modifier pressed alone, Delete, a letter) moves nothing, focused tile or not.
    static constexpr std::array moves{Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,
                                      Qt::Key_Down, Qt::Key_Home,  Qt::Key_End};
    if (std::find(moves.begin(), moves.end(), key) == moves.end())
        return std::nullopt;
    // The first non-empty section from `from` in direction `step`.
    const auto filled = [this](int from, int step) -> std::optional<int> {
        for (int section = from; section >= 0 && section < sections_.size(); section += step)
            if (!sections_[section].objects.isEmpty())
                return section;
        return std::nullopt;
    };
    const std::optional<int> first = filled(0, 1);
    if (!first)
        return std::nullopt;
    const auto lastOf = [this](int section) {
        return std::pair{section, int(sections_[section].objects.size()) - 1};
    };
    // Without a focused tile, a navigation key enters the grid: End at the last tile, the others
    // at the first. The backward search cannot come up empty, since a filled section was found
    // above.
    const auto found = focused_ ? positions_.constFind(*focused_) : positions_.constEnd();
    if (key == Qt::Key_Home || found == positions_.constEnd())
        return key == Qt::Key_End ? std::optional(lastOf(*filled(int(sections_.size()) - 1, -1)))
                                  : std::optional(std::pair{*first, 0});
    if (key == Qt::Key_End)
        return lastOf(*filled(int(sections_.size()) - 1, -1));
    const auto [section, index] = *found;
    const int count = columns_.count;
    const int size = int(sections_[section].objects.size());
    switch (key) {
    case Qt::Key_Left:
        if (index > 0)
            return std::pair{section, index - 1};
        if (const auto previous = filled(section - 1, -1))
            return lastOf(*previous);
        // At the edge the tile itself is returned, not nothing, so the key still counts as handled
        // and does not pass to the base class.
        return *found;
    case Qt::Key_Right:
        if (index + 1 < size)
            return std::pair{section, index + 1};
        if (const auto next = filled(section + 1, 1))
            return std::pair{*next, 0};
        return *found;
    case Qt::Key_Up:
        if (index >= count)
            return std::pair{section, index - count};
        // Into the same column of the last row of the section above, or its last tile.
        if (const auto previous = filled(section - 1, -1)) {
            const int above = int(sections_[*previous].objects.size());
            // With 10 tiles above in 4 columns the last row starts at 9 / 4 * 4 = 8. Coming up
            // from column 0 lands on 8, from column 3 on min(9, 11) = 9.
            const int lastRowStart = (above - 1) / count * count;
            return std::pair{*previous, std::min(above - 1, lastRowStart + index % count)};
        }
        return *found;
    case Qt::Key_Down:
        // With 10 tiles in 4 columns, index 5 moves to 9. Index 7 would need 11, so it takes the
        // last tile, 9, in the row below; index 8 is in the last row already and goes on to the
        // next section.
        if (index + count < size)
            return std::pair{section, index + count};
        // A short last row: the last tile, as long as a row lies below.
        if (index / count < (size - 1) / count)
            return std::pair{section, size - 1};
        if (const auto next = filled(section + 1, 1))
            return std::pair{*next, std::min(int(sections_[*next].objects.size()) - 1, index % count)};
        return *found;
    default:
        return std::nullopt;
    }
}

// Scrolls no further than needed and leaves a tile that is already in view where it is. An
// unlisted handle does nothing.
void FileGridView::ensureVisible(quint32 handle) {
    const QRect rect = tileRect(handle);
    if (rect.isEmpty())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int scrolled = bar->value();
    // A pinned header covers the top of the viewport; a tile under it is not seen.
    const int covered = rect.top() < scrolled + headerHeight() ? headerHeight() : 0;
    // Scrolled to 300 with a header height of 24, a tile at 310 counts as covered, since 310 - 24
    // is less than 300. The view moves up by enough to clear the header and the padding.
    if (rect.top() - covered < scrolled)
        bar->setValue(std::max(0, rect.top() - covered - padding));
    else if (rect.bottom() > scrolled + viewport()->height())
        bar->setValue(std::min(bar->maximum(), rect.bottom() - viewport()->height() + padding));
}

bool FileGridView::activateFocusedTile() {
    return focused_ && activateTile(*focused_);
}

// The common way to open a tile by handle, used by Return and by the accessible actions. False
// means that the handle is not listed and no signal was sent.
bool FileGridView::activateTile(quint32 handle) {
    const auto found = positions_.constFind(handle);
    if (found == positions_.constEnd())
        return false;
    const MTPObject opened = sections_[found->first].objects[found->second];
    emit activated(opened);
    return true;
}

// Sets the focus from outside without emitting a click, so the selection is left to the caller.
// The scrolling happens later, from the event loop.
void FileGridView::setFocusedHandle(quint32 handle) {
    if (!positions_.contains(handle))
        return;
    moveFocus(handle);
    scrollToHandle(handle, false);
    // The tile is described to assistive tools only while the grid has the keyboard, so that a
    // change in the background is not read out.
    if (hasFocus())
        describeFocusedTile();
}

bool FileGridView::openFocusedTileMenu() {
    const auto found = focused_ ? positions_.constFind(*focused_) : positions_.constEnd();
    if (found == positions_.constEnd())
        return false;
    // Scrolling comes first, because the menu's position is computed from the scroll value just
    // below.
    ensureVisible(*focused_);
    const QRect tile = tileRect(*focused_).translated(0, -verticalScrollBar()->value());
    const MTPObject object = sections_[found->first].objects[found->second];
    emit contextMenuRequested(object, viewport()->mapToGlobal(tile.center()));
    return true;
}

// Gives the keyboard a tile to act on when none is focused, namely the first one. It emits
// nothing, so the selection stays as it is, and an empty grid is left without focus.
void FileGridView::focusLanding() {
    if (focused_)
        return;
    const std::optional<std::pair<int, int>> landing = neighbour(Qt::Key_Home);
    if (!landing)
        return;
    moveFocus(sections_[landing->first].objects[landing->second].id);
    ensureVisible(*focused_);
    describeFocusedTile();
}

bool FileGridView::event(QEvent* event) {
    // A key that types a name is the grid's before the window's shortcuts: a space inside a name
    // goes on with it instead of starting Quick Look.
    if (event->type() == QEvent::ShortcutOverride && typesName(static_cast<QKeyEvent&>(*event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent() then takes as typing.
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// Tries opening, the menu, movement and typing in that order. What none of them takes goes to the
// base class, including Return in an empty grid unless typing claims it.
void FileGridView::keyPressEvent(QKeyEvent* event) {
    const bool opens = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The menu key arrives as a context-menu event; Shift+F10 is its other name.
    const bool menu = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (opens || menu)
        focusLanding();
    if (opens && activateFocusedTile())
        return;
    if (menu && openFocusedTileMenu())
        return;
    if (const auto target = neighbour(event->key())) {
        // Copied before the focus moves and the signal is emitted, since a receiver may replace
        // the content.
        const MTPObject moved = sections_[target->first].objects[target->second];
        focusTile(moved.id);
        // Shift extends from the anchor as a shift-click does; Ctrl moves the focus alone; a plain
        // arrow selects the focused tile.
        const Qt::KeyboardModifiers modifiers =
            event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        if (modifiers == Qt::ControlModifier)
            return;
        // Passes on Shift alone, so Ctrl+Shift with an arrow extends the selection just as Shift
        // does.
        emit tileClicked(moved, modifiers & Qt::ShiftModifier);
        return;
    }
    if (typesName(*event)) {
        selectTyped(*event);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void FileGridView::focusTile(quint32 handle) {
    moveFocus(handle);
    ensureVisible(handle);
    describeFocusedTile();
}

void FileGridView::moveFocus(quint32 handle) {
    const std::optional<quint32> marked = markedTile();
    focused_ = handle;
    if (marked != markedTile()) {
        updateTile(marked);
        updateTile(markedTile());
    }
}

// The same test serves event(), which claims the key from the shortcuts, and keyPressEvent(),
// which acts on it.
bool FileGridView::typesName(const QKeyEvent& event) const {
    const ReadingOrder order(sections_);
    return typing_.types(event, order.count(), order.names());
}

void FileGridView::selectTyped(const QKeyEvent& event) {
    const ReadingOrder order(sections_);
    std::optional<qsizetype> current;
    // The search works on places in one flat list, so section and index are converted: index 1 in
    // a section that starts at place 3 is place 4.
    if (const auto found = focused_ ? positions_.constFind(*focused_) : positions_.constEnd();
        found != positions_.constEnd())
        current = order.placeOf(found->first, found->second);
    const std::optional<qsizetype> place = typing_.typed(event, current, order.count(), order.names());
    if (!place)
        return;
    const MTPObject typed = order.at(*place);
    // A letter that keeps the file chosen ("ab" after "a") changes nothing, as in the list.
    if (focused_ == typed.id && selection_.size() == 1 && selection_.contains(typed.id))
        return;
    focusTile(typed.id);
    // The file typed alone, whatever the modifiers: Shift only typed a capital.
    emit tileClicked(typed, Qt::NoModifier);
}

void FileGridView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu belongs to the focused tile, wherever the pointer is.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The menu needs a tile to belong to, so the first one is focused if none is.
        focusLanding();
        openFocusedTileMenu();
        return;
    }
    if (const MTPObject* object = objectAt(event->pos())) {
        const MTPObject shown = *object;
        emit contextMenuRequested(shown, event->globalPos());
    }
}

void FileGridView::scrollToHandle(quint32 handle, bool animated) {
    // Runs on the next turn of the event loop and looks the tile up then, so it uses the layout of
    // that moment; a handle that has gone by then is ignored.
    QTimer::singleShot(0, this, [self = QPointer<FileGridView>(this), handle, animated] {
        if (!self)
            return;
        const QRect rect = self->tileRect(handle);
        if (rect.isEmpty())
            return;
        QScrollBar* bar = self->verticalScrollBar();
        // Aims to centre the tile: a centre at 1000 in a viewport 600 high gives 700, held within
        // the scroll range for tiles near either end.
        const int target = std::clamp(rect.center().y() - self->viewport()->height() / 2, 0, bar->maximum());
        // A newer scroll replaces one still running instead of fighting it.
        if (self->scrollAnimation_)
            self->scrollAnimation_->stop();
        // The hold is asked with the tile's place in the viewport. A refusal leaves the scroll
        // value alone, but a running animation has already been stopped.
        if (!PointerHold::allowsReveal(*self, rect.translated(0, -bar->value())))
            return;
        if (!animated) {
            bar->setValue(target);
            return;
        }
        auto* animation = new QPropertyAnimation(bar, "value", self);
        animation->setDuration(160);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(target);
        self->scrollAnimation_ = animation;
        // The animation deletes itself when it ends or is stopped by a newer request.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Keeps a pointer, not a copy: the list must stay alive, and a change to it needs another reset,
// or lookups would return old positions.
void FileGridView::TilePositions::reset(const QList<BrowserObjectSection>* sections) {
    sections_ = sections;
    map_.clear();
    built_ = false;
}

// Builds the map on the first lookup after a reset, so setting content costs nothing here until a
// handle is asked for.
const FileGridView::TilePositions::Map& FileGridView::TilePositions::map() const {
    if (!built_ && sections_) {
        qsizetype count = 0;
        for (const BrowserObjectSection& section : *sections_)
            count += section.objects.size();
        // Counting first lets the map take its final size once instead of growing while thousands
        // of objects are added.
        map_.reserve(count);
        for (int section = 0; section < sections_->size(); ++section) {
            const QList<MTPObject>& objects = (*sections_)[section].objects;
            for (int index = 0; index < objects.size(); ++index)
                map_.insert(objects[index].id, {section, index});
        }
    }
    // Also set when there are no sections yet, in which case lookups find an empty map until the
    // next reset.
    built_ = true;
    return map_;
}

} // namespace kestrune
