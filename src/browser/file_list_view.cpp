#include "browser/file_list_view.h"

#include "browser/file_row.h"
#include "ui/divider_line.h"
#include "ui/mtp_theme.h"
#include "ui/pointer_hold.h"
#include "ui/theme_palette.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrune {

ThumbnailSlots::ThumbnailSlots(Loader loader, QObject* parent)
    : QObject(parent)
    , loader_(std::move(loader)) {
    clock_.start();
}

qreal ThumbnailSlots::opacity(quint32 handle) const {
    const auto arrived = arrivals_.constFind(handle);
    if (arrived == arrivals_.constEnd())
        return 1;
    const qreal progress = std::min<qreal>(1, qreal(clock_.elapsed() - *arrived) / fadeMilliseconds);
    return QEasingCurve(QEasingCurve::OutCubic).valueForProgress(progress);
}

const QImage* ThumbnailSlots::image(const MTPObject& object) {
    if (const auto found = images_.constFind(object.id); found != images_.constEnd())
        return &found.value();
    if (!loader_ || requested_.contains(object.id))
        return nullptr;
    requested_.insert(object.id);
    const quint64 generation = generation_;
    const quint32 handle = object.id;
    QCoro::connect(loader_(object), this, [this, generation, handle](std::optional<LoadedAppImage> loaded) {
        // A newer listing replaced the row this was for, or the row left the view meanwhile.
        if (generation != generation_ || !requested_.contains(handle) || !loaded)
            return;
        images_.insert(handle, loaded->image);
        if (!reduceMotion_ || !reduceMotion_())
            arrivals_.insert(handle, clock_.elapsed());
        emit this->loaded(handle);
    });
    return nullptr;
}

void ThumbnailSlots::retainOnly(const QSet<quint32>& shown) {
    for (auto it = requested_.begin(); it != requested_.end();)
        it = shown.contains(*it) ? std::next(it) : requested_.erase(it);
    images_.removeIf([&shown](const auto& entry) { return !shown.contains(entry.key()); });
    arrivals_.removeIf([this](const auto& entry) { return !images_.contains(entry.key()); });
    if (retainHook_)
        retainHook_(shown);
}

void ThumbnailSlots::reset() {
    ++generation_;
    requested_.clear();
    images_.clear();
    arrivals_.clear();
}

FileListModel::FileListModel(QObject* parent)
    : QAbstractListModel(parent) {}

void FileListModel::setContent(const QList<BrowserObjectSection>& sections, bool grouped,
                               std::function<std::optional<QString>(const MTPObject&)> subtitle) {
    subtitle_ = std::move(subtitle);
    // A selection change refreshes the screen too: the same rows must not be rebuilt for it.
    if (grouped == grouped_ && sections == sections_ && !entries_.isEmpty()) {
        emit dataChanged(index(0), index(int(entries_.size()) - 1));
        return;
    }
    beginResetModel();
    grouped_ = grouped;
    sections_ = sections;
    entries_.clear();
    rows_.clear();
    objectRows_.clear();
    for (int section = 0; section < sections_.size(); ++section) {
        if (grouped && sections_[section].title)
            entries_.append({section, -1});
        const QList<MTPObject>& objects = sections_[section].objects;
        for (int index = 0; index < objects.size(); ++index) {
            rows_.insert(objects[index].id, int(entries_.size()));
            objectRows_.append(int(entries_.size()));
            entries_.append({section, index});
        }
    }
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

const MTPObject* FileListModel::object(int row) const {
    if (row < 0 || row >= entries_.size() || entries_[row].object < 0)
        return nullptr;
    return &sections_[entries_[row].section].objects[entries_[row].object];
}

std::optional<QString> FileListModel::sectionTitle(int row) const {
    if (row < 0 || row >= entries_.size() || entries_[row].object >= 0)
        return std::nullopt;
    return sections_[entries_[row].section].title;
}

std::optional<QString> FileListModel::subtitle(int row) const {
    const MTPObject* shown = object(row);
    return shown && subtitle_ ? subtitle_(*shown) : std::nullopt;
}

int FileListModel::rowOf(quint32 handle) const {
    return rows_.value(handle, -1);
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    const MTPObject* shown = object(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shown ? shown->name : sectionTitle(index.row()).value_or(QString());
    case Qt::AccessibleTextRole:
        return shown ? FileRowPresentation::accessibleText(*shown, subtitle(index.row()), QLocale())
                     : sectionTitle(index.row()).value_or(QString());
    case ObjectRole:
        return shown ? QVariant(shown->id) : QVariant();
    case SectionTitleRole:
        return sectionTitle(index.row()).value_or(QString());
    case SubtitleRole:
        return subtitle(index.row()).value_or(QString());
    default:
        return {};
    }
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!object(index.row()))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

std::optional<qsizetype> FileListModel::placeOfRow(int row) const {
    const auto found = std::lower_bound(objectRows_.cbegin(), objectRows_.cend(), row);
    if (found == objectRows_.cend() || *found != row)
        return std::nullopt;
    return found - objectRows_.cbegin();
}

int FileListModel::rowHeight(int row) const {
    return object(row) ? FileRowPresentation::minimumHeight : headerLineHeight;
}

int FileListModel::rowTop(int row) const {
    const auto files = std::lower_bound(objectRows_.cbegin(), objectRows_.cend(), row) - objectRows_.cbegin();
    const auto headers = row - files;
    return int(headers * headerLineHeight + files * FileRowPresentation::minimumHeight);
}

int FileListModel::rowAt(int y) const {
    const int count = int(entries_.size());
    if (y < 0 || count == 0 || y >= rowTop(count - 1) + rowHeight(count - 1))
        return -1;
    // The last row starting at or above y.
    int low = 0;
    int high = count - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (rowTop(middle) <= y)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

// The column titles above the list.
class FileListView::Header : public QWidget {
public:
    explicit Header(FileListView* list)
        : QWidget(list)
        , list_(list) {
        setObjectName(QStringLiteral("columnHeader"));
        setFixedHeight(FileRowPresentation::headerHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintFileListHeader(painter, rect(), list_->columnHeaderRect(), list_->showsGameTitle(),
                            list_->showsModifiedDate(), this);
    }

private:
    FileListView* list_;
};

// Paints rows and section headers from the model; rows ask for their thumbnail when drawn.
class FileListView::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(FileListView* list)
        : QStyledItemDelegate(list)
        , list_(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const FileListModel* model = list_->model();
        const MTPObject* object = model->object(index.row());
        const QWidget* widget = option.widget;
        if (!object) {
            painter->save();
            painter->setFont(interfaceFont(10, QFont::Bold));
            painter->setPen(MTPTheme::secondaryText().resolved(widget));
            painter->drawText(option.rect.adjusted(FileRowPresentation::horizontalPadding + 4, 0, 0, 0),
                              Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                              model->sectionTitle(index.row()).value_or(QString()));
            painter->restore();
            return;
        }
        if (option.state & QStyle::State_Selected) {
            // The inset list's own highlight: a rounded accent plate.
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            QColor plate = MTPTheme::link().resolved(widget);
            plate.setAlphaF(0.22);
            QPainterPath path;
            path.addRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 6, 6);
            painter->fillPath(path, plate);
            painter->restore();
        }
        ThumbnailSlots* thumbnails = list_->thumbnails();
        FileRowContent row{object,
                           model->subtitle(index.row()),
                           list_->showsGameTitle(),
                           list_->showsModifiedDate(),
                           thumbnails->image(*object),
                           thumbnails->opacity(object->id),
                           list_->copyProgress(object->id)};
        paintFileRow(*painter, option.rect, row, widget);
        if (row.thumbnailOpacity < 1) {
            QWidget* viewport = list_->tree()->viewport();
            QTimer::singleShot(16, viewport, [viewport, rect = option.rect] { viewport->update(rect); });
        }
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return {200, list_->model()->rowHeight(index.row())};
    }

private:
    FileListView* list_;
};

namespace {

bool isHeaderLine(const QModelIndex& index) {
    return index.isValid() && !(index.flags() & Qt::ItemIsSelectable);
}

bool opensMenuFromKeyboard(const QKeyEvent* event) {
    return event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
}

// The tree view with a context menu per row (at the pointer, or at the current row from the
// keyboard), Return on the current row, arrows that step over the date headers, and names typed
// to select as in the grid.
class FileTree : public QTreeView {
public:
    using QTreeView::QTreeView;
    std::function<void(const QModelIndex&, const QPoint&)> onContextMenu;
    std::function<void(const QModelIndex&)> onActivate;
    TypeToSelect* typing = nullptr;

protected:
    bool event(QEvent* event) override {
        // A key that types a name is the list's before the window's shortcuts: a space inside a
        // name goes on with it instead of starting Quick Look.
        if (event->type() == QEvent::ShortcutOverride && typesName(static_cast<QKeyEvent&>(*event))) {
            event->accept();
            return true;
        }
        return QTreeView::event(event);
    }

    // Qt's own search times keys as it handles them: a busy machine would split a name. Typed names
    // go through selectTyped instead, by the keys' own times.
    void keyboardSearch(const QString&) override {}

    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override {
        // The file typed alone, whatever the modifiers: Shift only typed a capital.
        if (choosingTyped_)
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return QTreeView::selectionCommand(index, event);
    }

    // Each row keeps the height of its kind (a header line or a file), which only a new listing
    // changes. A change of many rows' data (the listing shown again, as on every selection)
    // repaints the rows in view: the tree's own answer measured every row of the range and placed
    // each one by adding up the heights above it, with date headers a whole big folder's list
    // for every typed key.
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override {
        if (topLeft == bottomRight) {
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
            return;
        }
        viewport()->update();
        if (QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent changed(this, QAccessibleTableModelChangeEvent::DataChanged);
            changed.setFirstRow(topLeft.row());
            changed.setFirstColumn(topLeft.column());
            changed.setLastRow(bottomRight.row());
            changed.setLastColumn(bottomRight.column());
            QAccessible::updateAccessibility(&changed);
        }
    }

    // With date headers the tree places a row by adding up the heights of all rows above it, for
    // every rectangle, hit and scroll: in a big folder, many times a key. The list's rows have the
    // heights of their kinds (FileListModel::rowTop), so each is placed at once. Rows of one
    // height the tree places at once itself.
    QRect visualRect(const QModelIndex& index) const override {
        if (!index.isValid() || !placesRows(index))
            return QTreeView::visualRect(index);
        const int row = index.row();
        return QRect(columnViewportPosition(0), files()->rowTop(row) - verticalScrollBar()->value(),
                     columnWidth(0), files()->rowHeight(row));
    }

    QModelIndex indexAt(const QPoint& point) const override {
        if (!placesRows({}))
            return QTreeView::indexAt(point);
        // As the tree has it, a point above the first row finds that row.
        const int row = files()->rowAt(std::max(0, point.y() + verticalScrollBar()->value()));
        if (row < 0 || columnAt(point.x()) != 0)
            return {};
        return model()->index(row, 0);
    }

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override {
        if (!index.isValid() || !placesRows(index)) {
            QTreeView::scrollTo(index, hint);
            return;
        }
        // The tree's own rule, for the one column that fills the width.
        const QRect rect = visualRect(index);
        const QRect area = viewport()->rect();
        if (rect.isEmpty())
            return;
        if (hint == EnsureVisible && area.contains(rect)) {
            viewport()->update(rect);
            return;
        }
        const bool above =
            hint == EnsureVisible && (rect.top() < area.top() || area.height() < rect.height());
        const bool below =
            hint == EnsureVisible && rect.bottom() > area.bottom() && rect.height() < area.height();
        int value = verticalScrollBar()->value();
        if (hint == PositionAtTop || above)
            value += rect.top();
        else if (hint == PositionAtBottom || below)
            value += rect.bottom() - area.height();
        else if (hint == PositionAtCenter)
            value += rect.top() - (area.height() - rect.height()) / 2;
        verticalScrollBar()->setValue(value);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (event->reason() == QContextMenuEvent::Keyboard) {
            frameLanding();
            openMenuAtCurrent();
            return;
        }
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid() && onContextMenu)
            onContextMenu(index, event->globalPos());
    }

    void keyPressEvent(QKeyEvent* event) override {
        const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
        const bool opens = plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
        if (opens || opensMenuFromKeyboard(event))
            frameLanding();
        if (opens) {
            if (currentIndex().isValid() && !isHeaderLine(currentIndex()) && onActivate) {
                onActivate(currentIndex());
                return;
            }
        }
        if (opensMenuFromKeyboard(event) && openMenuAtCurrent())
            return;
        if (typesName(*event)) {
            selectTyped(*event);
            return;
        }
        QTreeView::keyPressEvent(event);
    }

    // Qt makes the first row current, unselected, when a list without a current row takes the focus;
    // the first arrow would then pass over it. Without one the first arrow lands on the first row
    // and selects it, as in a file manager.
    //
    // A list with selected rows but no current one (selected from elsewhere) takes its first
    // selected row as the current one, so the keys go on from there.
    void focusInEvent(QFocusEvent* event) override {
        const bool hadCurrent = currentIndex().isValid();
        QTreeView::focusInEvent(event);
        if (hadCurrent || !selectionModel())
            return;
        QModelIndexList selected = selectionModel()->selectedRows();
        std::sort(selected.begin(), selected.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        selectionModel()->setCurrentIndex(selected.isEmpty() ? QModelIndex() : selected.first(),
                                          QItemSelectionModel::NoUpdate);
    }

    // Without a current row, the row the keyboard marks becomes the current one, still unselected:
    // Return and the menu keys act on the row that is framed, and nothing is selected for them.
    void frameLanding() {
        if (const QModelIndex landing = keyboardLanding(); landing.isValid() && selectionModel())
            selectionModel()->setCurrentIndex(landing, QItemSelectionModel::NoUpdate);
    }

    // The row the first arrow lands on while the list has the keyboard and no current row: the
    // focus mark is drawn there, as on a current row, so the user sees where the keys go.
    QModelIndex keyboardLanding() const {
        if (currentIndex().isValid() || !model())
            return {};
        for (int row = 0; row < model()->rowCount(); ++row)
            if (const QModelIndex index = model()->index(row, 0); !isHeaderLine(index))
                return index;
        return {};
    }

    void paintEvent(QPaintEvent* event) override {
        QTreeView::paintEvent(event);
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        const QModelIndex landing = keyboardLanding();
        if (!landing.isValid())
            return;
        const QRect row = visualRect(landing);
        if (!row.intersects(event->rect()))
            return;
        QPainter painter(viewport());
        QStyleOptionFocusRect mark;
        mark.initFrom(this);
        mark.state |= QStyle::State_KeyboardFocusChange;
        mark.backgroundColor = palette().color(QPalette::Window);
        mark.rect = QRect(0, row.top(), viewport()->width(), row.height());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &mark, &painter, this);
    }

    // A date header is a caption, not a row: the cursor passes over it in the direction it moves,
    // and stays where it is when only headers lie that way.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        // Without a current row Qt answers every key with the first row; End means the last.
        if (action == MoveEnd && !currentIndex().isValid() && model()) {
            for (int row = model()->rowCount() - 1; row >= 0; --row)
                if (const QModelIndex index = model()->index(row, 0); !isHeaderLine(index))
                    return index;
            return {};
        }
        QModelIndex next = QTreeView::moveCursor(action, modifiers);
        if (!isHeaderLine(next))
            return next;
        const bool upwards = action == MoveUp || action == MovePageUp || action == MoveEnd ||
                             action == MovePrevious || action == MoveLeft;
        const int step = upwards ? -1 : 1;
        for (int row = next.row() + step; row >= 0 && row < model()->rowCount(); row += step) {
            const QModelIndex candidate = model()->index(row, 0);
            if (!isHeaderLine(candidate))
                return candidate;
        }
        // Nothing that way (a header above the first row): the other way from the header.
        for (int row = next.row() - step; row >= 0 && row < model()->rowCount(); row -= step) {
            const QModelIndex candidate = model()->index(row, 0);
            if (!isHeaderLine(candidate))
                return action == MoveHome || action == MoveEnd || !currentIndex().isValid() ? candidate
                                                                                            : currentIndex();
        }
        return currentIndex();
    }

private:
    const FileListModel* files() const { return static_cast<const FileListModel*>(model()); }

    // Whether the list places the rows itself: with date headers, for a row of its own (or for a
    // point, given none), once the tree has laid out the listing.
    bool placesRows(const QModelIndex& index) const {
        if (uniformRowHeights() || !model() ||
            (index.isValid() && (index.model() != model() || index.column() != 0)))
            return false;
        // Also brings the scroll bar to the listing's height, as the tree's own answer would.
        const_cast<FileTree*>(this)->executeDelayedItemsLayout();
        return !index.isValid() || index.row() < model()->rowCount();
    }

    TypeToSelect::Name names() const {
        const FileListModel* files = this->files();
        return [files](qsizetype place) { return files->object(files->rowOfObjectAt(place))->name; };
    }

    bool typesName(const QKeyEvent& event) const {
        return typing && files() && typing->types(event, files()->objectCount(), names());
    }

    void selectTyped(const QKeyEvent& event) {
        const FileListModel* files = this->files();
        const std::optional<qsizetype> place =
            typing->typed(event, files->placeOfRow(currentIndex().row()), files->objectCount(), names());
        if (!place)
            return;
        const QModelIndex typed = files->index(files->rowOfObjectAt(*place));
        // A letter that keeps the file chosen ("ab" after "a") changes nothing.
        const QModelIndexList selected = selectionModel()->selectedRows();
        if (typed == currentIndex() && selected.size() == 1 && selected.front() == typed)
            return;
        // As an arrow does: the typed row becomes where Shift and the arrows go on from.
        choosingTyped_ = true;
        setCurrentIndex(typed);
        choosingTyped_ = false;
    }

    bool openMenuAtCurrent() {
        const QModelIndex current = currentIndex();
        if (!current.isValid() || isHeaderLine(current) || !onContextMenu)
            return false;
        scrollTo(current);
        const QRect row = visualRect(current);
        onContextMenu(current, viewport()->mapToGlobal(QPoint(row.left() + 24, row.center().y())));
        return true;
    }

    bool choosingTyped_ = false;
};

} // namespace

FileListView::FileListView(ThumbnailSlots::Loader loader, QWidget* parent)
    : QWidget(parent)
    , model_(new FileListModel(this))
    , thumbnails_(new ThumbnailSlots(std::move(loader), this))
    , header_(new Header(this)) {
    auto* tree = new FileTree(this);
    tree_ = tree;
    tree->typing = &typing_;
    tree_->setObjectName(QStringLiteral("fileList"));
    tree_->setModel(model_);
    tree_->setItemDelegate(new Delegate(this));
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tree_->setAllColumnsShowFocus(true);
    tree_->viewport()->setAutoFillBackground(false);
    tree_->setDragEnabled(false);
    PointerHold::install(*tree_);

    auto* divider = new DividerLine(Qt::Horizontal, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(divider);
    layout->addWidget(tree_, 1);

    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!applyingSelection_)
            reportSelection();
    });
    connect(tree_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (const MTPObject* object = model_->object(index.row()))
            emit activated(*object);
    });
    tree->onActivate = [this](const QModelIndex& index) {
        if (const MTPObject* object = model_->object(index.row()))
            emit activated(*object);
    };
    tree->onContextMenu = [this](const QModelIndex& index, const QPoint& global) {
        if (const MTPObject* object = model_->object(index.row()))
            emit contextMenuRequested(*object, global);
    };
    connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &FileListView::forgetHiddenThumbnails);
    // A scroll bar that comes or goes narrows or widens the rows; the titles follow them.
    connect(tree_->verticalScrollBar(), &QScrollBar::rangeChanged, header_, [this] { header_->update(); });
    connect(thumbnails_, &ThumbnailSlots::loaded, this, [this](quint32 handle) {
        const int row = model_->rowOf(handle);
        if (row >= 0)
            tree_->viewport()->update(tree_->visualRect(model_->index(row)));
    });
}

QRect FileListView::columnHeaderRect() const {
    const QWidget* rows = tree_->viewport();
    const int left = rows->mapTo(this, QPoint(0, 0)).x() - header_->x();
    return QRect(left, 0, rows->width(), header_->height());
}

void FileListView::setContent(const QList<BrowserObjectSection>& sections, bool grouped, bool showsGameTitle,
                              bool showsModifiedDate,
                              std::function<std::optional<QString>(const MTPObject&)> subtitle) {
    showsGameTitle_ = showsGameTitle;
    showsModifiedDate_ = showsModifiedDate;
    const bool hadHeaders = !tree_->uniformRowHeights();
    const bool headers = grouped;
    applyingSelection_ = true;
    // Rows of one height let the view skip measuring 100,000 of them.
    if (hadHeaders != headers)
        tree_->setUniformRowHeights(!headers);
    model_->setContent(sections, grouped, std::move(subtitle));
    applyingSelection_ = false;
    header_->update();
}

void FileListView::showSelection(const QSet<quint32>& handles) {
    // Neighbouring rows become one range: select-all of a big folder stays one range.
    QList<int> rows;
    rows.reserve(handles.size());
    for (const quint32 handle : handles)
        if (const int row = model_->rowOf(handle); row >= 0)
            rows.append(row);
    std::sort(rows.begin(), rows.end());
    QItemSelection selection;
    for (int index = 0; index < rows.size();) {
        int end = index;
        while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1)
            ++end;
        selection.select(model_->index(rows[index]), model_->index(rows[end]));
        index = end + 1;
    }
    applyingSelection_ = true;
    tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
}

void FileListView::scrollToHandle(quint32 handle) {
    QTimer::singleShot(0, this, [self = QPointer<FileListView>(this), handle] {
        if (!self)
            return;
        const int row = self->model_->rowOf(handle);
        if (row < 0)
            return;
        QScrollBar* bar = self->tree_->verticalScrollBar();
        const QRect rect = self->tree_->visualRect(self->model_->index(row));
        const int target = std::clamp(
            bar->value() + rect.center().y() - self->tree_->viewport()->height() / 2, 0, bar->maximum());
        if (self->scrollAnimation_)
            self->scrollAnimation_->stop();
        if (!PointerHold::allowsReveal(*self->tree_, rect))
            return;
        if (self->reduceMotion_ && self->reduceMotion_()) {
            bar->setValue(target);
            return;
        }
        auto* animation = new QPropertyAnimation(bar, "value", self);
        animation->setDuration(scrollMilliseconds);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(target);
        self->scrollAnimation_ = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void FileListView::setCurrentHandle(quint32 handle) {
    const int row = model_->rowOf(handle);
    if (row < 0)
        return;
    tree_->selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
    scrollToHandle(handle);
}

QSet<quint32> FileListView::shownHandles() const {
    QSet<quint32> shown;
    const QModelIndex first = tree_->indexAt(QPoint(1, 1));
    if (!first.isValid())
        return shown;
    const int bottom = tree_->viewport()->height();
    for (int row = first.row(); row < model_->rowCount(); ++row) {
        if (tree_->visualRect(model_->index(row)).top() > bottom)
            break;
        if (const MTPObject* object = model_->object(row))
            shown.insert(object->id);
    }
    return shown;
}

void FileListView::forgetHiddenThumbnails() {
    thumbnails_->retainOnly(shownHandles());
}

void FileListView::reportSelection() {
    QSet<quint32> handles;
    for (const QModelIndex& index : tree_->selectionModel()->selectedRows())
        if (const MTPObject* object = model_->object(index.row()))
            handles.insert(object->id);
    emit selectionEdited(handles);
}

} // namespace kestrune
