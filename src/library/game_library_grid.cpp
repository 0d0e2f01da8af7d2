/*
 * Draws games as a grid of cards inside one widget, which does its own painting, hit testing and
 * keyboard focus. GameGridLayout turns a width into columns and card rectangles, and painting,
 * mouse and keys share it. setGames replaces the list and drops what was derived from it; data()
 * describes a game when first needed and keeps the answer. paintEvent finds the cards in reach,
 * paintCard works out the movement and picture of one, and paintCardLayers draws it, either
 * straight to the widget or into a copy kept for a card at rest. Clicks and keys end in
 * cardActivated.
 */
#include "library/game_library_grid.h"

#include "base/localization.h"
#include "ui/button_styles.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

constexpr qreal cardRadius = 18;
constexpr int textInset = 13;
constexpr int textSpacing = 8;
constexpr int minimumTextBlock = 92;
constexpr qreal hoverScale = 1.012;

QFont titleFont() {
    return interfaceFont(12.5, QFont::Bold);
}
QFont playTimeFont() {
    return interfaceFont(9.5, QFont::Medium);
}
QFont statusFont() {
    return interfaceFont(10);
}
QFont launchesFont() {
    return interfaceFont(9.5);
}

constexpr int statisticsLineGap = 2;
// Kept free at the end of the statistics' first line for the chevron.
constexpr int chevronRoom = 16;

// The height of a card's statistics line: the tallest of its texts and symbols.
qreal statisticsLineHeight(const QFont& status, const QFont& playTime) {
    return std::max({QFontMetricsF(status).height(), QFontMetricsF(playTime).height(), 12.0});
}

// Whether the play time and the launches of a card fit on one line at that text width, beside
// the clock and before the chevron.
bool statisticsFitOneLine(const GameCardContent& content, const QFont& playTime, const QFont& launches,
                          qreal width) {
    if (!content.playTime || !content.launches)
        return true;
    // The clock's 11, a gap of 7, the play time, another 7 and the launches must end before the
    // chevron's room. At a width of 200 that leaves 200 - 16 - 25 = 159 for the two texts
    // together.
    return 11 + 7 + QFontMetricsF(playTime).horizontalAdvance(*content.playTime) + 7 +
               QFontMetricsF(launches).horizontalAdvance(*content.launches) <=
           width - chevronRoom;
}

QColor mix(const QColor& from, const QColor& to, qreal amount) {
    // An amount of 0 gives the first colour and 1 the second, alpha included. The amount must stay
    // between them, since fromRgbF takes parts from 0 to 1.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * amount));
}

// Hover moves the shadow in this many steps; each step's shadow is drawn once per card size.
constexpr int hoverSteps = 12;
// Room around a card for the deepest shadow (blur 16 spreads 8, offset 8 more).
constexpr int shadowMargin = 20;

// A soft shadow from stacked rounded rectangles, each larger and fainter.
void paintShadow(QPainter& painter, const QRectF& card, qreal opacity, qreal blur, qreal offsetY) {
    // The number of layers follows the blur: 2 for a blur of 7, 5 for a blur of 16.
    const int steps = std::max(2, int(blur / 3));
    painter.setPen(Qt::NoPen);
    // Goes from the outermost layer in. At opacity 0.06 and blur 7 the outer one spreads 3.5 with
    // alpha 0.024, the inner one 1.75 with 0.048. They add up where they overlap, so the shadow
    // darkens towards the card.
    for (int step = steps; step >= 1; --step) {
        const qreal spread = blur / 2 * step / steps;
        const qreal alpha = opacity / steps * 1.6 * (1.0 - qreal(step - 1) / steps);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(std::clamp(alpha, 0.0, 1.0))));
        painter.drawRoundedRect(card.translated(0, offsetY).adjusted(-spread, -spread, spread, spread),
                                cardRadius + spread, cardRadius + spread);
    }
}

// A tinted symbol of the cards, drawn once per colour and pixel ratio: rendering it for every card
// of every frame cost as much as the rest of the card.
QPixmap cardSymbol(const QString& name, int size, const QColor& colour, qreal ratio) {
    // The key names everything that changes the pixels, alpha included. QPixmapCache is shared by
    // the whole application, hence the prefix, and may drop a pixmap at any time, so a symbol
    // found once may have to be drawn again.
    const QString key = QStringLiteral("game-card-%1-%2-%3-%4")
                            .arg(name)
                            .arg(size)
                            .arg(colour.name(QColor::HexArgb))
                            .arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = SymbolIcons::tinted(name, size, colour, ratio);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// The title in at most two lines, the second cut with an ellipsis when more would follow.
QStringList titleLines(const QString& title, const QFont& font, qreal width) {
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line is given the whole rest of the title, not just the part the layout
            // put on it. That way elidedText can tell that more would follow and sets the
            // ellipsis.
            const QString rest = title.mid(line.textStart());
            lines.append(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // Trimming removes the space at which the line was wrapped.
        lines.append(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// Where a card's play time and launches go on their line at (left, y): the launches beside the play
// time, or under it where both do not fit on one line.
struct StatisticsPlaces {
    QRectF playTime;
    QRectF launches;
    QString shownLaunches;
};
StatisticsPlaces placeStatistics(const GameCardContent& content, const QFont& playTime, const QFont& launches,
                                 qreal left, qreal y, qreal width, qreal lineHeight) {
    StatisticsPlaces places;
    const qreal x = left + 11 + 7;
    places.playTime = QRectF(x, y, width, lineHeight);
    // Without both texts the launches' rectangle stays empty, its bottom at 0, so shownStatistics
    // still takes the play time's bottom as the lower one.
    if (!content.playTime || !content.launches)
        return places;
    const qreal advance = QFontMetricsF(playTime).horizontalAdvance(*content.playTime);
    // With left 13, width 200 and a play time 60 wide, x is 31: the launches start at 98 and end
    // at 197, before the chevron. Under the play time they start at 31 and may run on to 213,
    // because the chevron takes room on the first line only.
    places.launches = statisticsFitOneLine(content, playTime, launches, width)
                          ? QRectF(x + advance + 7, y,
                                   std::max(0.0, left + width - chevronRoom - x - advance - 7), lineHeight)
                          : QRectF(x, y + lineHeight + statisticsLineGap, std::max(0.0, left + width - x),
                                   QFontMetricsF(launches).height());
    places.shownLaunches =
        QFontMetricsF(launches).elidedText(*content.launches, Qt::ElideRight, places.launches.width());
    return places;
}

} // namespace

// --- Layout ---

GameGridLayout GameGridLayout::forWidth(int width, int cardHeight) {
    GameGridLayout layout;
    layout.cardHeight = cardHeight;
    // A row has one gap fewer than it has columns, so one gap is added to the width before
    // dividing. With a minimum of 200 and gaps of 20, say, a width of 640 gives 660 / 220 = 3
    // columns, where 640 / 220 would give 2.
    layout.columns = std::max(1, (width + columnSpacing) / (minimumCardWidth + columnSpacing));
    const int available = width - columnSpacing * (layout.columns - 1);
    // The lower bound matters when not even one card fits: the card keeps its minimum width and
    // reaches past the widget. The upper bound leaves spare width, which leading then splits
    // between the two sides.
    layout.cardWidth = std::clamp(available / layout.columns, minimumCardWidth, maximumCardWidth);
    const int used = layout.cardWidth * layout.columns + columnSpacing * (layout.columns - 1);
    layout.leading = std::max(0, (width - used) / 2);
    return layout;
}

int GameGridLayout::rows(qsizetype count) const {
    // Rounds up, so a part-filled last row counts: 7 games in 3 columns make 9 / 3 = 3 rows, and
    // no games make 0.
    return int((count + columns - 1) / columns);
}

int GameGridLayout::height(qsizetype count) const {
    const int rowCount = rows(count);
    // Three rows have two gaps between them. No rows must give 0, not minus one gap.
    return rowCount == 0 ? 0 : rowCount * cardHeight + (rowCount - 1) * rowSpacing;
}

QRect GameGridLayout::cardRect(qsizetype index) const {
    // With three columns, index 7 is row 2, column 1, both counted from 0.
    const int row = int(index / columns);
    const int column = int(index % columns);
    return {leading + column * (cardWidth + columnSpacing), row * (cardHeight + rowSpacing), cardWidth,
            cardHeight};
}

std::pair<qsizetype, qsizetype> GameGridLayout::range(const QRect& area, qsizetype count) const {
    if (count == 0 || area.isEmpty())
        return {0, 0};
    // A row is counted with the gap below it, and the answer is in whole rows, from the first
    // index to one past the last: rows 1 and 2 of 4 columns with 10 games give 4 to 10. Callers
    // that need an exact answer test the card rectangles afterwards. An area starting above the
    // grid begins at row 0.
    const int pitch = cardHeight + rowSpacing;
    const qsizetype firstRow = std::max(0, area.top() / pitch);
    const qsizetype lastRow = std::max(0, area.bottom() / pitch);
    return {std::min(count, firstRow * columns), std::min(count, (lastRow + 1) * columns)};
}

// --- Grid ---

GameLibraryGrid::GameLibraryGrid(QWidget* parent)
    : QWidget(parent)
    , images_(new GameArtworkImages(this)) {
    // Every animation start time in this class is a reading of this one clock, in milliseconds.
    clock_.start();
    // Without tracking, Qt reports moves only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask heightForWidth only when the policy says so; the number of rows, and so the
    // height, depends on the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(localized("Games"));
    // Asks through this object each time, so a function given later to setReduceMotion reaches the
    // pictures too.
    images_->setReduceMotion([this] { return reduceMotion(); });
    connect(images_, &GameArtworkImages::loaded, this, [this](quint32 id) {
        // The picture may belong to a game that has left the list since; then there is nothing to
        // paint. Otherwise just its card and the shadow around it are painted again.
        const auto found = std::find_if(games_.cbegin(), games_.cend(),
                                        [id](const MTPObject& game) { return game.id == id; });
        if (found != games_.cend())
            update(layout().cardRect(found - games_.cbegin()).adjusted(-12, -12, 12, 20));
    });
}

void GameLibraryGrid::setIconLoader(
    std::function<GameImageLoader(const std::optional<GameLibraryEntry>&)> loader) {
    loader_ = std::move(loader);
}

void GameLibraryGrid::setReduceMotion(std::function<bool()> reduceMotion) {
    reduceMotion_ = std::move(reduceMotion);
}

bool GameLibraryGrid::reduceMotion() const {
    // Without a function set, motion is allowed.
    return reduceMotion_ && reduceMotion_();
}

void GameLibraryGrid::setGames(QList<MTPObject> games, Describe describe) {
    QSet<quint32> before;
    for (const MTPObject& game : std::as_const(games_))
        before.insert(game.id);
    // Only games added to a list already on view rise into place. The first list, or one set while
    // the grid is hidden, is simply there.
    const bool animate = isVisible() && !games_.isEmpty();
    arrivals_.clear();
    if (animate) {
        const qint64 now = clock_.elapsed();
        for (const MTPObject& game : std::as_const(games))
            if (!before.contains(game.id))
                arrivals_.insert(game.id, now);
    }
    games_ = std::move(games);
    describe_ = std::move(describe);
    // Both are kept by game id, and the same id may now come with another description or title.
    // The copies in cards_ may stay, since cardPixmap compares their look before using them.
    data_.clear();
    titles_.clear();
    hovered_.reset();
    unhovered_.reset();
    // The press is held as an index into the old list; kept, it could open another game when the
    // button is released.
    pressed_.reset();
    // The focus keeps its position rather than its game, moved back to the last card when the list
    // got shorter: from card 7 of 10, a list of 4 leaves it at 3.
    if (focused_ && *focused_ >= games_.size())
        focused_ = games_.isEmpty() ? std::nullopt : std::optional<qsizetype>(games_.size() - 1);
    // The height follows the number of games, so the surrounding layout has to ask for it again.
    updateGeometry();
    update();
}

void GameLibraryGrid::setIconGeneration(quint64 generation) {
    if (generation == generation_)
        return;
    // The generation is part of the key paintCard asks for pictures with, so a repaint is enough
    // to make the cards ask anew.
    generation_ = generation;
    update();
}

const GameCardData& GameLibraryGrid::data(qsizetype index) const {
    const MTPObject& game = games_[index];
    auto found = data_.find(game.id);
    if (found == data_.end()) {
        // Descriptions are made on demand, so a long list costs only the cards that are looked at.
        // With no describe function the content comes from the game alone. The reference returned
        // ends with the next setGames, which clears data_.
        GameCardData made = describe_ ? describe_(game) : GameCardData{};
        if (!describe_)
            made.content = GameLibraryScreenRules::cardContent(game, std::nullopt);
        found = data_.insert(game.id, std::move(made));
    }
    return *found;
}

GameLibraryGrid::ShownStatistics GameLibraryGrid::shownStatistics(qsizetype index) const {
    const GameCardContent& content = data(index).content;
    ShownStatistics shown;
    if (!content.playTime)
        return shown;
    const GameGridLayout grid = layout();
    const qreal width = grid.cardWidth - textInset * 2;
    const QFont title = titleFont();
    // The same sum paintCardLayers makes while drawing, for a card whose corner is at 0, 0. The
    // two must be changed together, or the places reported here no longer match the picture.
    const qreal top =
        GameGridLayout::artworkHeight + textInset +
        QFontMetricsF(title).lineSpacing() * qreal(titleLines(content.title, title, width).size()) +
        textSpacing;
    const QFont playTime = playTimeFont();
    const StatisticsPlaces places = placeStatistics(content, playTime, launchesFont(), textInset, top, width,
                                                    statisticsLineHeight(statusFont(), playTime));
    shown.playTime = *content.playTime;
    shown.launches = places.shownLaunches;
    shown.launchesUnder = content.launches && places.launches.top() > places.playTime.top();
    // Measured from the lower of the two texts, whichever line the launches are on.
    shown.roomBelow = grid.cardHeight - std::max(places.playTime.bottom(), places.launches.bottom());
    return shown;
}

int GameLibraryGrid::cardHeight(int cardWidth) const {
    const QFontMetrics title(titleFont());
    const QFont playTime = playTimeFont();
    const QFont launches = launchesFont();
    // Two title lines are reserved even for a short title, so that all cards share one height:
    // insets of 13 above and below, the lines, 8 between, and the statistics.
    int text = textInset * 2 + title.lineSpacing() * 2 + textSpacing +
               int(std::ceil(statisticsLineHeight(statusFont(), playTime)));
    // Room for the launches on a line of their own when a long play time and a three-digit count
    // do not fit beside each other (large text, longer languages, narrow cards); every card is as
    // tall as the tallest can be.
    GameLibraryEntry sample;
    // 123 hours 45 minutes are 445,500 seconds; in nanoseconds that is far beyond 32 bits, hence
    // the ull.
    sample.playtimeNanoseconds = (123ull * 3600 + 45 * 60) * 1'000'000'000ull;
    sample.launchCount = 888;
    const GameCardContent widest = GameLibraryScreenRules::cardContent(MTPObject(), sample);
    if (!statisticsFitOneLine(widest, playTime, launches, cardWidth - textInset * 2))
        text += statisticsLineGap + QFontMetrics(launches).height();
    return GameGridLayout::artworkHeight + std::max(minimumTextBlock, text);
}

GameGridLayout GameLibraryGrid::layoutFor(int width) const {
    // The card's width does not depend on its height, but the height depends on the width, as the
    // statistics may need a second line. So the width is worked out first, with 0 standing in for
    // the height.
    GameGridLayout grid = GameGridLayout::forWidth(width, 0);
    grid.cardHeight = cardHeight(grid.cardWidth);
    return grid;
}

int GameLibraryGrid::heightForWidth(int width) const {
    // Room below the last row for its shadow.
    return layoutFor(width).height(games_.size()) + 12;
}

QSize GameLibraryGrid::sizeHint() const {
    // Asks for at least three cards of the greatest width with their gaps, or for the present
    // width where that is more.
    const int width =
        std::max(this->width(), GameGridLayout::maximumCardWidth * 3 + GameGridLayout::columnSpacing * 2);
    return {width, heightForWidth(width)};
}

qreal GameLibraryGrid::progress(qint64 since, int milliseconds) const {
    // Clamped, so an animation long over stays at 1. The curve runs fast at first: halfway through
    // the time it is already at 0.875. The duration must be above 0.
    const qreal linear = std::clamp(qreal(clock_.elapsed() - since) / milliseconds, 0.0, 1.0);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(linear);
}

qreal GameLibraryGrid::hoverAmount(quint32 id) const {
    // Two cards at most differ from 0: the one under the pointer and the one it left last. The
    // hovered card is looked at first because a card left and entered again can be in both places.
    if (hovered_ == id)
        return reduceMotion() ? 1 : progress(hoveredSince_, hoverMilliseconds);
    if (unhovered_ == id)
        return reduceMotion() ? 0 : 1 - progress(unhoveredSince_, hoverMilliseconds);
    return 0;
}

std::optional<qsizetype> GameLibraryGrid::indexAt(const QPoint& point) const {
    const GameGridLayout grid = layout();
    // range narrows the search to one row; the exact test then keeps gaps and side margins from
    // counting as a card.
    const auto [first, last] = grid.range(QRect(point, QSize(1, 1)), games_.size());
    for (qsizetype index = first; index < last; ++index)
        if (grid.cardRect(index).contains(point))
            return index;
    return std::nullopt;
}

void GameLibraryGrid::setHovered(std::optional<qsizetype> index) {
    const std::optional<quint32> id = index ? std::optional(games_[*index].id) : std::nullopt;
    // Moves within one card arrive constantly and must not start its hover animation over.
    if (id == hovered_)
        return;
    if (hovered_) {
        unhovered_ = hovered_;
        unhoveredSince_ = clock_.elapsed();
    }
    hovered_ = id;
    hoveredSince_ = clock_.elapsed();
    setCursor(id ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // This one repaint starts the animation; paintEvent asks for the following ones itself.
    update();
}

void GameLibraryGrid::mouseMoveEvent(QMouseEvent* event) {
    setHovered(indexAt(event->position().toPoint()));
}

void GameLibraryGrid::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(std::nullopt);
}

void GameLibraryGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = indexAt(event->position().toPoint());
    // A press between cards leaves the focus where it was.
    if (pressed_)
        focused_ = pressed_;
    update();
}

void GameLibraryGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // Cleared before activate, whose receivers may replace the list. A card opens only when press
    // and release hit the same one.
    const std::optional<qsizetype> pressed = std::exchange(pressed_, std::nullopt);
    update();
    if (pressed && pressed == indexAt(event->position().toPoint()))
        activate(*pressed);
}

void GameLibraryGrid::activate(qsizetype index) {
    if (index < 0 || index >= games_.size())
        return;
    // Copies, because a receiver of the signal may call setGames, which replaces games_ and clears
    // the data the entry lives in.
    const MTPObject game = games_[index];
    const std::optional<GameLibraryEntry> snapshotEntry = data(index).snapshotEntry;
    emit cardActivated(game, snapshotEntry);
}

void GameLibraryGrid::setFocusedIndex(qsizetype index) {
    if (games_.isEmpty())
        return;
    const std::optional<qsizetype> before = focused_;
    // The key handlers may pass an index beyond either end: with 10 games in 4 columns, Down from
    // card 7 asks for 11 and lands on 9.
    focused_ = std::clamp<qsizetype>(index, 0, games_.size() - 1);
    const GameGridLayout grid = layout();
    emit ensureVisibleRequested(grid.cardRect(*focused_));
    describeFocus();
    // Only the cards that gain or lose the focus ring are painted again, with their shadows.
    const auto updateCard = [&](qsizetype card) {
        update(grid.cardRect(card).adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin));
    };
    if (before && *before < games_.size())
        updateCard(*before);
    updateCard(*focused_);
}

void GameLibraryGrid::describeFocus() {
    // Assistive tools hear the focused card: the game's name and what opening it does.
    if (focused_ && *focused_ < games_.size())
        setAccessibleDescription(games_[*focused_].name + QStringLiteral(", ") +
                                 localized("Open game details"));
    else
        setAccessibleDescription({});
}

bool GameLibraryGrid::event(QEvent* event) {
    // A key that types a title is the grid's before the window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride && !games_.isEmpty() &&
        typesTitle(static_cast<QKeyEvent&>(*event))) {
        // An accepted override makes Qt send the key on as an ordinary key press instead of firing
        // a shortcut, so keyPressEvent gets it next.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

TypeToSelect::Name GameLibraryGrid::titles() const {
    // Titles go through data(), so a game is described only when the search asks for its title.
    return [this](qsizetype index) { return data(index).content.title; };
}

bool GameLibraryGrid::typesTitle(const QKeyEvent& event) const {
    return typing_.types(event, games_.size(), titles());
}

void GameLibraryGrid::keyPressEvent(QKeyEvent* event) {
    if (games_.isEmpty())
        return QWidget::keyPressEvent(event);
    // With no focus yet this is -1, so Right leads to card 0, and the lower bounds of Left and Up
    // do the same.
    const qsizetype current = focused_.value_or(-1);
    const int columns = layout().columns;
    switch (event->key()) {
    case Qt::Key_Right:
        setFocusedIndex(current + 1);
        break;
    case Qt::Key_Left:
        setFocusedIndex(std::max<qsizetype>(0, current - 1));
        break;
    case Qt::Key_Down:
        // Without this case, -1 plus 4 columns would skip to card 3, the end of the first row.
        setFocusedIndex(current < 0 ? 0 : current + columns);
        break;
    case Qt::Key_Up:
        setFocusedIndex(std::max<qsizetype>(0, current - columns));
        break;
    case Qt::Key_Home:
        setFocusedIndex(0);
        break;
    case Qt::Key_End:
        setFocusedIndex(games_.size() - 1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (focused_)
            activate(*focused_);
        break;
    default:
        // A space inside a title being typed goes on with it; elsewhere it opens as Return does.
        if (typesTitle(*event)) {
            // A letter that keeps the game chosen ("ab" after "a") changes nothing.
            if (const std::optional<qsizetype> typed =
                    typing_.typed(*event, focused_, games_.size(), titles());
                typed && typed != focused_)
                setFocusedIndex(*typed);
        } else if (event->key() == Qt::Key_Space) {
            if (focused_)
                activate(*focused_);
        } else {
            // The base class ignores the key, which lets Qt offer it to the parent widget.
            return QWidget::keyPressEvent(event);
        }
        break;
    }
    event->accept();
}

void GameLibraryGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Arriving by keyboard for the first time there is no card yet, so the first one takes the
    // ring.
    if (!focused_ && !games_.isEmpty())
        focused_ = 0;
    describeFocus();
    update();
}

void GameLibraryGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The focused card is remembered; its ring is not drawn while the widget is without focus.
    update();
}

void GameLibraryGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const GameGridLayout grid = layout();
    // Shadows reach past a card: widen the exposed area by their size.
    const QRect area = event->rect().adjusted(-12, -24, 12, 12);
    const auto [first, last] = grid.range(area, games_.size());
    // Only what is on screen asks for its icon and keeps it; a card whose shadow alone reaches
    // into view is drawn with what it has.
    const QRect visible = visibleRegion().boundingRect();
    const auto [shownFirst, shownLast] = grid.range(visible, games_.size());
    QSet<quint32> shown;
    for (qsizetype index = shownFirst; index < shownLast; ++index)
        shown.insert(games_[index].id);
    images_->retainOnly(shown);
    // Copied cards are kept for the cards this paint could reach and dropped for the rest, so
    // scrolling through thousands of games holds only a screen's worth.
    const auto [keptFirst, keptLast] = grid.range(visible.adjusted(-12, -24, 12, 12), games_.size());
    // Taken from all that is visible, not from the exposed rectangle: a repaint of a single card
    // would otherwise throw away the copies of its neighbours.
    QSet<quint32> kept;
    for (qsizetype index = keptFirst; index < keptLast; ++index)
        kept.insert(games_[index].id);
    cards_.removeIf([&kept](const auto& card) { return !kept.contains(card.key()); });

    // Fonts, colours and texts are looked up once per paint and shared by its cards. The values
    // are matched to the fields by position, so their order counts.
    const CardPaint shared{
        grid,
        titleFont(),
        playTimeFont(),
        launchesFont(),
        statusFont(),
        AppTextSize::current(),
        CardColours{MTPTheme::card().resolved(this), MTPTheme::border().resolved(this),
                    MTPTheme::link().resolved(this), MTPTheme::primaryText().resolved(this),
                    MTPTheme::secondaryText().resolved(this), MTPTheme::tertiaryText().resolved(this),
                    MTPTheme::success().resolved(this)},
        localized("Installed"),
        localized("DBI")};
    bool animating = false;
    // The range holds whole rows, so each card is tested again with its shadow, which reaches 12
    // up and sideways and 20 down. The 24 added above the exposed area makes sure the row over it
    // is among them.
    for (qsizetype index = first; index < last; ++index)
        if (grid.cardRect(index).adjusted(-12, -12, 12, 20).intersects(event->rect()))
            paintCard(painter, shared, index, shown.contains(games_[index].id), animating);
    // Any card still in motion asks for one more repaint about a sixtieth of a second later. Once
    // all are at rest nothing runs, and a grid destroyed meanwhile is not called.
    if (animating)
        QTimer::singleShot(16, this, [this] { update(); });
}

const QPixmap& GameLibraryGrid::shadow(QSize card, int hoverStep) const {
    const qreal ratio = devicePixelRatioF();
    // The ratio is kept in hundredths, 1.25 as 125, so that keys compare as whole numbers.
    const ShadowKey key{card.width(), card.height(), hoverStep, qRound(ratio * 100)};
    if (const auto found = shadows_.constFind(key); found != shadows_.constEnd())
        return *found;
    // Sizes change with the window: old ones are not kept.
    if (shadows_.size() > 4 * (hoverSteps + 1))
        shadows_.clear();
    // The pixmap takes in the margin on all sides and is sized in device pixels: a card of 200 by
    // 300 at ratio 1.5 needs 240 by 340, so 360 by 510.
    QPixmap pixmap(
        (QSizeF(card.width() + 2 * shadowMargin, card.height() + 2 * shadowMargin) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal hover = qreal(hoverStep) / hoverSteps;
    // All three values move together with the hover: step 6 of 12 gives opacity 0.10, blur 11.5
    // and offset 5.5.
    paintShadow(painter, QRectF(shadowMargin, shadowMargin, card.width(), card.height()),
                0.06 + (0.14 - 0.06) * hover, 7 + (16 - 7) * hover, 3 + (8 - 3) * hover);
    // The painter must let go of the pixmap before it is moved into the cache. The reference
    // returned is for use at once, since a later call may clear the cache.
    painter.end();
    return *shadows_.insert(key, std::move(pixmap));
}

void GameLibraryGrid::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The cards are drawn in the palette, the fonts and the language: copies made in others go.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LocaleChange:
    case QEvent::LanguageChange:
        // shadows_ can stay: it holds plain black shapes that depend on size and ratio alone.
        // titles_ can stay as well, because each layout is checked against its font before use.
        cards_.clear();
        chromes_.clear();
        artworkParts_.clear();
        update();
        break;
    default:
        break;
    }
}

const QPixmap& GameLibraryGrid::cardPixmap(const CardPaint& shared, const CardState& card, QSize size) {
    const qreal ratio = devicePixelRatioF();
    // Lists all that shows in a copied card; an equal look means the old copy can be used again.
    // Whatever paintCardLayers comes to draw in addition must be added here, or cards keep showing
    // their former state. A missing picture counts as 0.
    CardLook look{card.data->content,
                  card.game->name,
                  card.image ? card.image->cacheKey() : 0,
                  size,
                  qRound(ratio * 100),
                  card.hover,
                  card.reduced,
                  card.focusRing,
                  shared.colours,
                  int(AppTextSize::Value(shared.textSize)),
                  shared.installed,
                  shared.badge};
    // A card met for the first time gets an empty entry here, hence the check for a null pixmap.
    // The reference holds during the drawing below because paintCardLayers does not touch cards_.
    CachedCard& cached = cards_[card.game->id];
    if (cached.look == look && !cached.pixmap.isNull())
        return cached.pixmap;
    QPixmap pixmap(
        (QSizeF(size.width() + 2 * shadowMargin, size.height() + 2 * shadowMargin) * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCardLayers(painter, shared, card, QRectF(QPointF(shadowMargin, shadowMargin), QSizeF(size)), true);
    painter.end();
    cached = CachedCard{std::move(look), std::move(pixmap)};
    return cached.pixmap;
}

void GameLibraryGrid::paintCard(QPainter& painter, const CardPaint& shared, qsizetype index, bool onScreen,
                                bool& animating) {
    const MTPObject& game = games_[index];
    const GameCardData& data = this->data(index);
    CardState card{&game, &data};
    card.reduced = reduceMotion();
    QRectF rect = shared.grid.cardRect(index);

    // Rising into place (fading alone with reduced motion).
    qreal opacity = 1;
    // Halfway through the time the amount is 0.875, so an eighth of the offset is left to rise. An
    // arrival that has ended stays in the table with an amount of 1, which changes nothing.
    if (const auto arrived = arrivals_.constFind(game.id); arrived != arrivals_.constEnd()) {
        const qreal amount = progress(*arrived, insertionMilliseconds);
        animating |= amount < 1;
        opacity = amount;
        if (!card.reduced)
            rect.translate(0, insertionOffset * (1 - amount));
    }
    card.hover = hoverAmount(game.id);
    // The repaints go on until the hovered card has reached 1 and the one left has come back to 0.
    animating |= (hovered_ == game.id && card.hover < 1) || (unhovered_ == game.id && card.hover > 0);
    const PressEffect press = PressableButtonStyle::effect(pressed_ == index, card.reduced);
    // Half a hover gives 1.006, a full one 1.012, multiplied by the press's own scale. With
    // reduced motion the hover part stays at 1.
    const qreal scale = (card.reduced ? 1 : 1 + (hoverScale - 1) * card.hover) * press.scale;
    opacity *= press.opacity;
    // Only what is on screen asks for its icon.
    const std::optional<QString> key = GameArtworkImages::loadKey(data.entry, generation_);
    // A card off screen gets no key and no loader, so drawing it starts no load.
    card.image = onScreen ? images_->image(game.id, key, loader_ ? loader_(data.entry) : GameImageLoader())
                          : images_->shownImage(game.id);
    card.imageOpacity = images_->opacity(game.id);
    animating |= card.imageOpacity < 1;
    card.focusRing = hasFocus() && focused_ == index;

    // A card at rest is copied whole; one that moves, fades or is pressed is drawn afresh so its
    // opacity and scale apply to each layer.
    if (scale == 1 && opacity == 1 && card.imageOpacity == 1 &&
        painter.transform().type() <= QTransform::TxTranslate && rect.topLeft() == rect.topLeft().toPoint()) {
        // The copy includes the shadow's margin, so it starts 20 to the left of the card and 20
        // above it.
        painter.drawPixmap(rect.topLeft() - QPointF(shadowMargin, shadowMargin),
                           cardPixmap(shared, card, rect.size().toSize()));
        return;
    }
    painter.save();
    // Multiplied with the opacity already set on the painter, not put in its place.
    painter.setOpacity(painter.opacity() * opacity);
    if (scale != 1) {
        // Moving the centre to the origin and back makes the card grow around its middle; scaling
        // alone would also push it away from the grid's corner.
        painter.translate(rect.center());
        painter.scale(scale, scale);
        painter.translate(-rect.center());
    }
    paintCardLayers(painter, shared, card, rect, false);
    painter.restore();
}

const GameLibraryGrid::Chrome& GameLibraryGrid::chrome(QSize card, const QColor& fill,
                                                       const QColor& outline) {
    const qreal ratio = devicePixelRatioF();
    // Both colours are in the key, so another palette or hover state gets shapes of its own.
    const ChromeKey key{card.width(), card.height(), qRound(ratio * 100), fill.rgba(), outline.rgba()};
    if (const auto found = chromes_.constFind(key); found != chromes_.constEnd())
        return *found;
    // Sizes and colours change with the window and the appearance: old ones are not kept.
    if (chromes_.size() > 8)
        chromes_.clear();
    const QRectF rect(QPointF(0, 0), card);
    auto draw = [&](const std::function<void(QPainter&)>& paint) {
        QPixmap pixmap((QSizeF(card) * ratio).toSize());
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(painter);
        return pixmap;
    };
    // Body and outline are separate pixmaps because the artwork and the texts are drawn between
    // them.
    Chrome made;
    made.body = draw([&](QPainter& painter) {
        QPainterPath shape;
        shape.addRoundedRect(rect, cardRadius, cardRadius);
        painter.fillPath(shape, fill);
    });
    made.outline = draw([&](QPainter& painter) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(outline, 1));
        // A pen 1 wide is centred on its path. Drawn half a unit inside, on a card 200 wide it
        // covers exactly 0 to 1 and 199 to 200, where at the very edge half of it would be cut
        // off.
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    });
    return *chromes_.insert(key, std::move(made));
}

const QPixmap& GameLibraryGrid::artworkPart(QSize card, const std::optional<QString>& placeholder,
                                            const CardPaint& shared) {
    const qreal ratio = devicePixelRatioF();
    // A placeholder is filed under the position of its palette, so games whose names lead to the
    // same palette share one pixmap; -1 stands for the frame drawn over every picture. The
    // subtraction needs palette() to return an element of palettes() itself, not a copy.
    const PartKey key{card.width(),
                      card.height(),
                      qRound(ratio * 100),
                      placeholder ? int(&GameArtworkPainting::palette(*placeholder) -
                                        GameArtworkPainting::palettes().data())
                                  : -1,
                      int(AppTextSize::Value(shared.textSize)),
                      shared.badge};
    if (const auto found = artworkParts_.constFind(key); found != artworkParts_.constEnd())
        return *found;
    // Sizes change with the window: old ones are not kept.
    if (artworkParts_.size() > 2 * (GameArtworkPainting::paletteCount + 1))
        artworkParts_.clear();
    const QRectF frame(0, 0, card.width(), GameGridLayout::artworkHeight);
    QPixmap pixmap((frame.size() * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole card's outline, so only the top corners round off.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(card)), cardRadius, cardRadius);
    painter.setClipPath(shape);
    if (placeholder)
        GameArtworkPainting::paintPicture(painter, frame, *placeholder, nullptr);
    else
        GameArtworkPainting::paintFrame(painter, frame, shared.textSize);
    painter.end();
    return *artworkParts_.insert(key, std::move(pixmap));
}

void GameLibraryGrid::paintCardLayers(QPainter& painter, const CardPaint& shared, const CardState& card,
                                      const QRectF& rect, bool copied) {
    const CardColours& colours = shared.colours;
    const GameCardContent& content = card.data->content;
    const qreal hover = card.hover;
    const QSize size = rect.size().toSize();
    // Rounded to the nearest of the 12 steps, so a moving card uses stored shadows instead of
    // drawing one per frame.
    painter.drawPixmap(QPointF(rect.left() - shadowMargin, rect.top() - shadowMargin),
                       shadow(size, qRound(hover * hoverSteps)));
    // A copied card has a hover of 0, or with reduced motion 0 or 1, so chromes_ does not fill up
    // with the colours in between.
    const QColor outline = mix(withAlpha(colours.border, 0.62), withAlpha(colours.accent, 0.28), hover);
    // With copied set, the shapes come from stored pixmaps, which suit an unscaled card at whole
    // pixels. Otherwise they are drawn as paths, so edges stay sharp under a scale.
    const Chrome* parts = copied ? &chrome(size, colours.card, outline) : nullptr;
    QPainterPath shape;
    shape.addRoundedRect(rect, cardRadius, cardRadius);
    if (parts)
        painter.drawPixmap(rect.topLeft(), parts->body);
    else
        painter.fillPath(shape, colours.card);

    // Artwork, clipped by the card's corners.
    const QRectF artwork(rect.left(), rect.top(), rect.width(), GameGridLayout::artworkHeight);
    if (copied) {
        if (card.image && card.imageOpacity == 1) {
            // The clip has to be undone after the picture, as it would cut the rest of the card
            // too.
            painter.save();
            painter.setClipPath(shape);
            GameArtworkPainting::paintPicture(painter, artwork, card.game->name, card.image);
            painter.restore();
        } else {
            painter.drawPixmap(artwork.topLeft(), artworkPart(size, card.game->name, shared));
        }
        // The frame goes over picture and placeholder alike, so it has to come after both.
        painter.drawPixmap(artwork.topLeft(), artworkPart(size, std::nullopt, shared));
    } else {
        painter.save();
        painter.setClipPath(shape);
        GameArtworkPainting::paint(painter, artwork, card.game->name, card.image, card.imageOpacity,
                                   shared.textSize);
        painter.restore();
    }

    // Title and status.
    const qreal left = rect.left() + textInset;
    const qreal width = rect.width() - textInset * 2;
    // From here y runs down the card: the title's lines, the spacing, then the statistics.
    // shownStatistics and cardHeight count on the same steps.
    qreal y = artwork.bottom() + textInset;
    const QFont& title = shared.title;
    const QFontMetricsF titleMetrics(title);
    painter.setFont(title);
    painter.setPen(colours.primaryText);
    // Laid out once per card, width and font: a text layout per card per frame is not free.
    TitleLayout& laidOut = titles_[card.game->id];
    if (laidOut.width != width || laidOut.font != title || laidOut.title != content.title)
        laidOut = TitleLayout{width, title, content.title, titleLines(content.title, title, width)};
    for (const QString& line : std::as_const(laidOut.lines)) {
        painter.drawText(QRectF(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += titleMetrics.lineSpacing();
    }
    y += textSpacing;
    const qreal rowHeight = statisticsLineHeight(shared.status, shared.playTime);
    const qreal middle = y + rowHeight / 2;
    qreal x = left;
    // The device may be the widget or a card's pixmap; symbols are made at the ratio of whichever
    // is painted on.
    const qreal ratio = painter.device()->devicePixelRatioF();
    if (content.playTime) {
        painter.drawPixmap(QPointF(x, middle - 5.5),
                           cardSymbol(QStringLiteral("clock.fill"), 11, colours.accent, ratio));
        // Text runs from the place worked out here, the same one shownStatistics reports.
        const StatisticsPlaces places =
            placeStatistics(content, shared.playTime, shared.launches, left, y, width, rowHeight);
        painter.setFont(shared.playTime);
        painter.setPen(colours.secondaryText);
        painter.drawText(places.playTime, Qt::AlignLeft | Qt::AlignVCenter, *content.playTime);
        if (content.launches) {
            painter.setFont(shared.launches);
            painter.setPen(colours.tertiaryText);
            painter.drawText(places.launches, Qt::AlignLeft | Qt::AlignVCenter, places.shownLaunches);
        }
    } else {
        // The active status dot with its halo.
        painter.setPen(Qt::NoPen);
        // Halo and dot share a centre 5.5 in, so together they take the clock's width of 11 and
        // the text after them starts at 18, as it does in a card with play time.
        painter.setBrush(withAlpha(colours.success, 0.22));
        painter.drawEllipse(QPointF(x + 5.5, middle), 5.5, 5.5);
        painter.setBrush(colours.success);
        painter.drawEllipse(QPointF(x + 5.5, middle), 3.5, 3.5);
        x += 11 + 7;
        painter.setFont(shared.status);
        painter.setPen(colours.secondaryText);
        painter.drawText(QRectF(x, y, width, rowHeight), Qt::AlignLeft | Qt::AlignVCenter, shared.installed);
    }
    const QColor chevronColour = mix(colours.tertiaryText, colours.accent, hover);
    // The chevron slides 2 to the right with a full hover; with reduced motion just its colour
    // changes.
    const qreal shift = card.reduced ? 0 : 2 * hover;
    painter.drawPixmap(QPointF(rect.right() - textInset - 10 + shift, middle - 5),
                       cardSymbol(QStringLiteral("chevron.right"), 10, chevronColour, ratio));

    // Outline over everything; the keyboard's card gets the accent ring.
    painter.setBrush(Qt::NoBrush);
    if (parts) {
        painter.drawPixmap(rect.topLeft(), parts->outline);
    } else {
        painter.setPen(QPen(outline, 1));
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
    }
    if (card.focusRing) {
        // A pen 2 wide on a path 1 inside the edge covers the outermost 2 units of the card. The
        // radius shrinks by the same 1, which keeps the ring's corners parallel to the card's.
        painter.setPen(QPen(colours.accent, 2));
        painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), cardRadius - 1, cardRadius - 1);
    }
}

} // namespace kestrune
