/*
 * Shows the saved favourites as a column of rows and turns clicks, keys, menu choices and drags on
 * them into calls on BrowserCommands. A row never reorders itself: it asks the list, the list asks
 * the commands object, and favoritesChanged brings the result back into rebuild(), which matches
 * rows to favourites by id. The rows share the list's drag state and hovered id, and read both
 * when they paint. startDrag() has to fill the drag state before the drag runs, because the rows
 * take no drag it does not know. Removals and drag steps pass through changeInMotion(), and that
 * alone tells rebuild() to animate.
 */
#include "window/sidebar_favorites_view.h"

#include "base/localization.h"
#include "browser/browser_commands.h"
#include "ui/contextual_symbol.h"
#include "ui/desktop_keys.h"
#include "ui/mtp_theme.h"
#include "ui/plain_text.h"
#include "ui/symbol_icons.h"
#include "ui/theme_palette.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"
#include "window/window_motion.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// The drop fill replaces the alpha of the link colour, while the hover fill scales the alpha the
// muted colour already has: an alpha of 0.5 would be painted at 0.36.
constexpr qreal dropTargetFill = 0.11;
constexpr qreal hoverFill = 0.72;

// Null data and data without text both give an empty string, so the handlers can pass the result
// on without a check of their own.
QString dragText(const QMimeData* data) {
    return data && data->hasText() ? data->text() : QString();
}

// The "…" face of a row. With the keyboard it has the ring every other stop of the sidebar has;
// the style's own mark on a flat tool button is a faint frame next to it.
class FavoriteMenuButton final : public QToolButton {
public:
    explicit FavoriteMenuButton(QWidget* parent)
        : QToolButton(parent) {
        DesktopKeys::setShowsFocusRing(*this);
    }

protected:
    // Only the copied option loses the focus bit: the style draws no frame, while the button
    // itself still has the keyboard.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        option.state &= ~QStyle::State_HasFocus;
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

} // namespace

// Builds what stays the same for the row's life; present() fills in the texts and enables the two
// move actions. The list is kept by reference and must outlive the row's use of it.
SidebarFavoriteRow::SidebarFavoriteRow(const QUuid& id, SidebarFavoritesView& list, QWidget* parent)
    : QWidget(parent)
    , id_(id)
    , list_(list) {
    setObjectName(QStringLiteral("favoriteRow"));
    setAttribute(Qt::WA_Hover);
    setAcceptDrops(true);
    // Reached by Tab, as the sidebar's other rows, and marked there: a click opens the folder and
    // leaves the keyboard with its files.
    setFocusPolicy(Qt::TabFocus);
    DesktopKeys::setShowsFocusRing(*this);
    setMinimumHeight(minimumHeight);
    setCursor(Qt::OpenHandCursor);
    setToolTip(localized("Drag to reorder favorites"));
    setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(8);
    auto* symbol = new ContextualSymbol(QStringLiteral("star.fill"), 14, this);
    symbol->setColour(MTPTheme::link());
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    title_ = new ThemedLabel(MTPTheme::primaryText(), interfaceFont(12, QFont::Medium), this);
    subtitle_ = new ThemedLabel(MTPTheme::secondaryText(), interfaceFont(10), this);
    title_->setElideMode(Qt::ElideRight);
    subtitle_->setElideMode(Qt::ElideMiddle);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    menuButton_ = new FavoriteMenuButton(this);
    menuButton_->setObjectName(QStringLiteral("favoriteMenuButton"));
    menuButton_->setAutoRaise(true);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menuButton_->setFixedSize(28, 28);
    menuButton_->setIconSize(QSize(14, 14));
    menuButton_->setAccessibleName(localized("More Actions"));
    menuButton_->setFocusPolicy(Qt::TabFocus);
    // Focus changes of the button are delivered to the button, not to the row, so the row watches
    // for them in eventFilter().
    menuButton_->installEventFilter(this);
    menu_ = new QMenu(menuButton_);
    menuButton_->setMenu(menu_);
    // Filled at each opening, since the path and whether folders may be opened can have changed
    // since the last one.
    connect(menu_, &QMenu::aboutToShow, this, &SidebarFavoriteRow::fillMenu);
    row->addWidget(menuButton_);

    moveUp_ = new QAction(localized("Move Favorite Up"), this);
    moveUp_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    // Every row has an action with this same key. Limited to the focused widget they do not
    // compete; in a wider context Qt would find the key ambiguous and trigger none of them.
    moveUp_->setShortcutContext(Qt::WidgetShortcut);
    // The neighbour is looked up when the action fires, because the row is kept while the order
    // around it changes.
    connect(moveUp_, &QAction::triggered, this,
            [this] { list_.moveOver(id_, FavoriteReorderRules::moveUpTarget(list_.order(), id_)); });
    moveDown_ = new QAction(localized("Move Favorite Down"), this);
    moveDown_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    moveDown_->setShortcutContext(Qt::WidgetShortcut);
    connect(moveDown_, &QAction::triggered, this,
            [this] { list_.moveOver(id_, FavoriteReorderRules::moveDownTarget(list_.order(), id_)); });
    addAction(moveUp_);
    addAction(moveDown_);
}

// Called on new and kept rows alike, so it sets each text and state again. The index is the
// favourite's place in the shown list, counted from 0.
void SidebarFavoriteRow::present(const FavoriteLocation& favorite, const QList<FavoriteLocation>& among,
                                 qsizetype index) {
    title_->setText(favorite.title());
    // Only a title that another shown favourite shares needs its path to tell them apart.
    const bool shared = std::any_of(among.cbegin(), among.cend(), [&](const FavoriteLocation& other) {
        // The id test keeps the favourite from matching itself; the profile test keeps an equal
        // title on another kind of device from counting.
        return other.id != favorite.id && other.profile == favorite.profile &&
               other.title() == favorite.title();
    });
    // Hidden as well as emptied: the layout then gives it no room, and showsSubtitle() can tell by
    // it.
    subtitle_->setText(shared ? favorite.subtitle(among) : QString());
    subtitle_->setVisible(shared);
    // Storage "SD Card" with the names "Saves" and "A" gives "SD Card › Saves › A"; a storage
    // root, which has no names, gives just "SD Card".
    const QString path =
        (QStringList{favorite.storageName} + favorite.pathNames).join(QStringLiteral(" \u203A "));
    path_ = path;
    menuButton_->setToolTip(PlainText::toolTip(path));
    menuButton_->setAccessibleDescription(path);
    refreshMenuButton();
    setAccessibleName(favorite.spokenAddress());
    // The position is the row's value; the hint says how to change it.
    setAccessibleDescription(FavoriteReorderRules::positionText(index, among.size()) + QStringLiteral(". ") +
                             localized("Drag to reorder favorites"));
    // Of four rows, index 0 cannot go up and index 3 cannot go down, as 3 + 1 is not below 4. A
    // single row can do neither.
    moveUp_->setEnabled(index > 0);
    moveDown_->setEnabled(index + 1 < among.size());
}

// isHidden() asks about the label itself, so the answer also holds while the sidebar is off
// screen, when isVisible() would be false.
bool SidebarFavoriteRow::showsSubtitle() const {
    return !subtitle_->isHidden();
}

// Starts from an empty menu and finds the favourite again by its id. If it is no longer shown, the
// menu stays empty.
void SidebarFavoriteRow::fillMenu() {
    menu_->clear();
    const QList<FavoriteLocation> shown = list_.shownFavorites();
    const auto found = std::find_if(shown.cbegin(), shown.cend(),
                                    [this](const FavoriteLocation& favorite) { return favorite.id == id_; });
    if (found == shown.cend())
        return;
    // The path is a heading and not a command, hence disabled. Its ampersands are doubled, "R&D"
    // becoming "R&&D", so that no letter turns into a mnemonic.
    QAction* path = menu_->addAction(PlainText::escapedMnemonic(path_));
    path->setEnabled(false);
    menu_->addSeparator();
    if (!found->pathNames.isEmpty()) {
        QAction* parent = menu_->addAction(localized("Open Parent Folder"));
        // This is the state as the menu opens; open() tests it again when the entry is chosen.
        parent->setEnabled(list_.isOpenEnabled());
        connect(parent, &QAction::triggered, this, [this] { list_.open(id_, true); });
    }
    QAction* remove = menu_->addAction(localized("Remove Favorite"));
    connect(remove, &QAction::triggered, this, [this] { list_.remove(id_); });
}

// Only the icon comes and goes. The button keeps its fixed size, so the title does not change its
// width when the pointer enters the row.
void SidebarFavoriteRow::refreshMenuButton() {
    const bool shown = isHovered() || menuButton_->hasFocus() || menuButton_->isDown();
    menuButton_->setIcon(
        shown ? QIcon(SymbolIcons::tinted(QStringLiteral("ellipsis"), 14,
                                          MTPTheme::tertiaryText().resolved(this), devicePixelRatioF()))
              : QIcon());
}

// Only looks on: the base class answers, and the button still handles the event. Qt has already
// moved the focus when it sends either event, so hasFocus() gives the new state.
bool SidebarFavoriteRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menuButton_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        refreshMenuButton();
    return QWidget::eventFilter(watched, event);
}

bool SidebarFavoriteRow::isDropTarget() const {
    return list_.dragState().dropTarget() == id_;
}

// While no row is hovered the optional is empty and equals no id, so the answer is false for every
// row.
bool SidebarFavoriteRow::isHovered() const {
    return list_.hoveredFavorite() == id_;
}

// Paints the background only; the labels and the button are child widgets that paint above it. The
// drop mark is tested first and so wins over hover.
void SidebarFavoriteRow::paintEvent(QPaintEvent*) {
    std::optional<QColor> fill;
    if (isDropTarget()) {
        fill = MTPTheme::link().resolved(this);
        fill->setAlphaF(dropTargetFill);
    } else if (isHovered()) {
        fill = MTPTheme::muted().resolved(this);
        fill->setAlphaF(static_cast<float>(fill->alphaF() * hoverFill));
    }
    if (!fill)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(*fill);
    painter.drawRoundedRect(QRectF(rect()), MTPTheme::innerRadius, MTPTheme::innerRadius);
}

void SidebarFavoriteRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The list must hear of it first, since refreshMenuButton() asks the list whether this row is
    // hovered.
    list_.setHovered(id_, true);
    refreshMenuButton();
}

void SidebarFavoriteRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    list_.setHovered(id_, false);
    refreshMenuButton();
}

// A left press arms the row. Whether pressedAt_ is still set is what later tells a drag and a
// click apart.
void SidebarFavoriteRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressedAt_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void SidebarFavoriteRow::mouseMoveEvent(QMouseEvent* event) {
    if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag runs, so that a release after it cannot count as a click.
        // Nothing of the row is touched once startDrag() returns, as the list and its rows may be
        // gone by then.
        pressedAt_.reset();
        list_.startDrag(*this);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void SidebarFavoriteRow::mouseReleaseEvent(QMouseEvent* event) {
    // A press that did not become a drag is a click: it opens the folder.
    const bool clicked = pressedAt_.has_value() && event->button() == Qt::LeftButton &&
                         rect().contains(event->position().toPoint());
    // Cleared whichever button was released and wherever, so a later move cannot start a drag from
    // an old press. A release outside the row opens nothing.
    pressedAt_.reset();
    QWidget::mouseReleaseEvent(event);
    if (clicked)
        list_.open(id_, false);
}

namespace {

// Shared by event() and keyPressEvent(), so the keys the row claims are exactly those it handles.
// Alt has to be the only modifier.
bool isRowMove(const QKeyEvent* event) {
    return event->modifiers() == Qt::AltModifier &&
           (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down);
}

} // namespace

bool SidebarFavoriteRow::event(QEvent* event) {
    // Alt+Up also goes up a folder in the window; on a focused row it moves the row, so the row
    // claims it before the window's shortcut (two owners would leave the key doing nothing).
    if (event->type() == QEvent::ShortcutOverride && isRowMove(static_cast<QKeyEvent*>(event))) {
        // Accepting the override makes Qt deliver the key as an ordinary press, so the move is
        // made in keyPressEvent() and not by the action's shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void SidebarFavoriteRow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier) {
        list_.open(id_, false);
        return;
    }
    // The key is used up even when the action is disabled: Alt+Up on the first row does nothing
    // and is not passed on to the parent.
    if (isRowMove(event)) {
        QAction* move = event->key() == Qt::Key_Up ? moveUp_ : moveDown_;
        if (move->isEnabled())
            move->trigger();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The live reorder happens here. entered() notes the row and may answer with the dragged id and
// the target id, which are moved at once; over its own row there is no step, yet the drag is still
// accepted.
void SidebarFavoriteRow::dragEnterEvent(QDragEnterEvent* event) {
    const QString text = dragText(event->mimeData());
    if (!list_.dragState().accepts(text)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    if (const std::optional<FavoriteDragState::Move> step = list_.drag_.entered(id_, text))
        list_.move(step->first, step->second);
    list_.refreshMarks();
}

// Qt asks again while the pointer moves within the row, and the answer has to match the one given
// on entering. Nothing is reordered here, so staying on a row does not repeat the step.
void SidebarFavoriteRow::dragMoveEvent(QDragMoveEvent* event) {
    if (!list_.dragState().accepts(dragText(event->mimeData()))) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void SidebarFavoriteRow::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    // The row names itself, because a leave from the dragged row, which may lie under the pointer
    // after a step, must not clear the mark of the row entered before it.
    list_.drag_.exited(id_);
    list_.refreshMarks();
}

void SidebarFavoriteRow::dropEvent(QDropEvent* event) {
    // Answers whether the text belongs to the running drag. If it does, the state is cleared here,
    // so the marks are repainted before the event is settled.
    const bool ours = list_.drag_.dropped(dragText(event->mimeData()));
    list_.refreshMarks();
    if (!ours) {
        event->ignore();
        return;
    }
    // The order is final already: the drop only ends the gesture.
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

// The first rebuild() shows what the commands object already holds, as the signal reports only
// later changes. The default runner blocks until the drag is over.
SidebarFavoritesView::SidebarFavoritesView(BrowserCommands& commands, QWidget* parent)
    : QWidget(parent)
    , commands_(commands)
    , rowsLayout_(new QVBoxLayout(this))
    , dragRunner_([](QDrag& drag) { return drag.exec(Qt::MoveAction); }) {
    setObjectName(QStringLiteral("sidebarFavorites"));
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    connect(&commands_, &BrowserCommands::favoritesChanged, this, &SidebarFavoritesView::rebuild);
    rebuild();
}

// Read from the layout because the hash has no order. The cast leaves out the pictures of removed
// rows that are still closing.
QList<SidebarFavoriteRow*> SidebarFavoritesView::rows() const {
    QList<SidebarFavoriteRow*> shown;
    for (int at = 0; at < rowsLayout_->count(); ++at) {
        if (auto* row = qobject_cast<SidebarFavoriteRow*>(rowsLayout_->itemAt(at)->widget()))
            shown.append(row);
    }
    return shown;
}

SidebarFavoriteRow* SidebarFavoritesView::row(const QUuid& id) const {
    return rows_.value(id);
}

void SidebarFavoritesView::setDragRunner(DragRunner runner) {
    dragRunner_ = std::move(runner);
}

QList<QUuid> SidebarFavoritesView::order() const {
    // The neighbours a keyboard move steps over are the shown ones, whatever lies between them.
    QList<QUuid> ids;
    for (const FavoriteLocation& favorite : shownFavorites())
        ids.append(favorite.id);
    return ids;
}

void SidebarFavoritesView::setProfile(const std::optional<QString>& profile) {
    if (profile == profile_)
        return;
    profile_ = profile;
    rebuild();
}

// open(), order(), fillMenu() and rebuild() read this one list and so agree on what is shown. With
// A, X, B saved and X from another profile it gives A, B, and moving B up then targets A.
QList<FavoriteLocation> SidebarFavoritesView::shownFavorites() const {
    QList<FavoriteLocation> shown;
    for (const FavoriteLocation& favorite : commands_.favorites()) {
        if (!profile_ || favorite.profile == *profile_)
            shown.append(favorite);
    }
    return shown;
}

// Nothing is redrawn: the flag is read when a folder is to be opened and when a row's menu is
// filled.
void SidebarFavoritesView::setOpenEnabled(bool enabled) {
    openEnabled_ = enabled;
}

void SidebarFavoritesView::open(const QUuid& id, bool parent) {
    if (!openEnabled_)
        return;
    for (const FavoriteLocation& favorite : shownFavorites()) {
        if (favorite.id == id) {
            commands_.openFavorite(favorite, parent);
            return;
        }
    }
}

void SidebarFavoritesView::remove(const QUuid& id) {
    changeInMotion([&] { commands_.removeFavorite(id); });
}

void SidebarFavoritesView::setReduceMotionSource(std::function<bool()> source) {
    reduceMotionSource_ = std::move(source);
}

bool SidebarFavoritesView::reduceMotion() const {
    if (reduceMotionSource_)
        return reduceMotionSource_();
    return ViewEnvironment::motionReduced();
}

// The flag is up only while change() runs, so it reaches rebuild() only if favoritesChanged is
// emitted within that call. The guard lowers it even when change() throws.
void SidebarFavoritesView::changeInMotion(const std::function<void()>& change) {
    inMotion_ = true;
    const auto restore = qScopeGuard([this] { inMotion_ = false; });
    change();
}

// The order of steps matters: drawn places are read before the layout is touched, and the slides
// start after it is filled again, since a slide is the difference between the two.
void SidebarFavoritesView::rebuild() {
    // Rows are kept and only reordered: a move arrives while a row is inside its own drag or drop
    // handler, and deleting it there would pull the floor from under the drag.
    const MotionPath path = inMotion_ ? WindowMotion::sidebarFavorite(reduceMotion()) : MotionPath{};
    const bool moving = !path.isInstant() && isVisible();
    // Where each row is drawn now, moving or not: a row sent elsewhere midway goes on from there.
    QHash<QUuid, QPointF> drawnAt;
    for (SidebarFavoriteRow* row : std::as_const(rows_)) {
        const EnteringMotion* running = EnteringMotion::of(row);
        // A row laid out at y 76 with an offset of -30 counts as standing at 46.
        drawnAt.insert(row->favoriteID(),
                       QPointF(row->pos()) + (running ? running->effect()->offset() : QPointF()));
    }

    // Everything that shows a widget comes first: showing one lays out its parents at once, and
    // the list must not be empty then or it is given no height.
    const QList<FavoriteLocation> favorites = shownFavorites();
    QHash<QUuid, SidebarFavoriteRow*> kept;
    QList<QWidget*> shown;
    for (qsizetype index = 0; index < favorites.size(); ++index) {
        const FavoriteLocation& favorite = favorites.at(index);
        // take() removes each wanted row from rows_, so after this loop rows_ holds just the rows
        // whose favourites are gone.
        SidebarFavoriteRow* row = rows_.take(favorite.id);
        if (!row)
            row = new SidebarFavoriteRow(favorite.id, *this, this);
        row->present(favorite, favorites, index);
        shown.append(row);
        kept.insert(favorite.id, row);
    }
    QHash<QWidget*, CollapsingSnapshot*> leaving;
    // The pictures are started while the rows still stand in the layout. A row that gets none
    // simply disappears.
    if (moving) {
        for (SidebarFavoriteRow* gone : std::as_const(rows_))
            if (CollapsingSnapshot* snapshot = CollapsingSnapshot::start(gone, path))
                leaving.insert(gone, snapshot);
    }

    QList<QWidget*> before;
    while (rowsLayout_->count() > 0) {
        // takeAt() hands over the layout item, which is deleted here; the widget in it remains a
        // child of the list.
        QLayoutItem* item = rowsLayout_->takeAt(0);
        if (QWidget* widget = item->widget()) {
            CollapsingSnapshot* snapshot = leaving.value(widget);
            before.append(snapshot ? snapshot : widget);
        }
        delete item;
    }
    for (QWidget* widget : withLeavingRows(shown, before))
        rowsLayout_->addWidget(widget);
    // Hidden at once but freed later, because a removal can come from the row's own menu, whose
    // action is still running.
    for (SidebarFavoriteRow* gone : std::as_const(rows_)) {
        gone->hide();
        gone->deleteLater();
    }
    rows_ = std::move(kept);
    // A row that is gone is not relied on to report the pointer leaving, so its hover is dropped
    // here.
    if (hovered_ && !rows_.contains(*hovered_))
        hovered_.reset();

    // Laid out now, so each row can start from where it was drawn towards its new place; a
    // change that lands at once puts even a row still sliding in its place.
    if (moving)
        rowsLayout_->activate();
    for (SidebarFavoriteRow* row : std::as_const(rows_)) {
        if (EnteringMotion* running = EnteringMotion::of(row))
            running->finish();
        const auto was = drawnAt.constFind(row->favoriteID());
        if (!moving || was == drawnAt.cend())
            continue;
        // A row sent from y 0 to y 76 starts with an offset of -76, so it is first drawn where it
        // stood and then slides to offset 0. New rows have no earlier place and do not slide.
        const QPointF from = *was - QPointF(row->pos());
        if (!from.isNull())
            EnteringMotion::start(row, {from, {}, false, path.milliseconds, path.curve});
    }
    refreshMarks();
    // Sent last, when the layout and rows_ agree, so a listener can read the new order at once.
    emit rowsChanged();
}

// From A, picture, C before and A, C shown, the picture goes after A. Of two pictures in a row the
// second finds the first already inserted and goes after it, so their order holds.
QList<QWidget*> SidebarFavoritesView::withLeavingRows(QList<QWidget*> shown,
                                                      const QList<QWidget*>& before) const {
    for (qsizetype at = 0; at < before.size(); ++at) {
        auto* snapshot = qobject_cast<CollapsingSnapshot*>(before.at(at));
        // A hidden picture is passed over and so drops out of the layout.
        if (!snapshot || snapshot->isHidden())
            continue;
        // Stays 0 when nothing that stood before the picture is left, which puts it at the top.
        qsizetype place = 0;
        for (qsizetype back = at - 1; back >= 0; --back) {
            const qsizetype found = shown.indexOf(before.at(back));
            if (found >= 0) {
                place = found + 1;
                break;
            }
        }
        shown.insert(place, snapshot);
    }
    return shown;
}

// The marks are worked out in paintEvent(), so repainting is enough. All rows are repainted, since
// the one that loses its mark must change too.
void SidebarFavoritesView::refreshMarks() {
    for (SidebarFavoriteRow* row : std::as_const(rows_))
        row->update();
}

// Returns only when the drag is over. Meanwhile rows move and even the list may be destroyed,
// hence the guarded pointer.
void SidebarFavoritesView::startDrag(SidebarFavoriteRow& row) {
    const QUuid id = row.favoriteID();
    drag_.dragStarted(id);
    refreshMarks();
    QPointer<SidebarFavoritesView> alive(this);
    auto* drag = new QDrag(&row);
    auto* data = new QMimeData;
    data->setText(FavoriteDragState::payload(id));
    drag->setMimeData(data);
    drag->setPixmap(row.grab());
    drag->setHotSpot(row.mapFromGlobal(QCursor::pos()));
    dragRunner_(*drag);
    // With the list gone, its rows and the drag they own are gone too, so there is nothing to tidy
    // up.
    if (!alive)
        return;
    // Dropped elsewhere, refused or cancelled: nothing of this drag stays for the next one.
    drag_.dragEnded();
    drag->deleteLater();
    refreshMarks();
}

// Leaving clears the hover only if it is still this row's: when B is entered before A reports its
// leave, B stays hovered.
void SidebarFavoritesView::setHovered(const QUuid& id, bool hovered) {
    if (hovered)
        hovered_ = id;
    else if (hovered_ == id)
        hovered_.reset();
    refreshMarks();
}

void SidebarFavoritesView::moveOver(const QUuid& id, const std::optional<QUuid>& target) {
    // A step taken from the keyboard lands at once: it is read out, not watched.
    if (target)
        commands_.moveFavorite(id, *target);
}

// Dragging A over C turns A, B, C, D into B, C, A, D; going on over B brings back A, B, C, D.
void SidebarFavoritesView::move(const QUuid& dragged, const QUuid& target) {
    changeInMotion([&] { commands_.moveFavorite(dragged, target); });
}

} // namespace kestrune
