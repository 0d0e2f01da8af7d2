/*
 * Presents the self-painted grid to assistive tools through Qt's accessibility layer. A factory,
 * installed once, gives the grid widget a list element, which makes button elements for its tiles
 * when a tool asks for them. The list keeps the registered ids of those tiles by object handle,
 * while a tile holds just the grid and its handle and looks its content up at each question. Tiles
 * in view are numbered before the inherited children, so counting, indexing and lookup must share
 * that offset. The announce functions go the other way and send focus and visibility events to
 * listening tools.
 */
#include "browser/file_grid_accessibility.h"

#include "base/localization.h"
#include "browser/file_grid_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

namespace kestrune {

namespace {

// The untranslated key that identifies the action in actionNames() and doAction(); the text a user
// reads comes from localizedActionName().
QString openAction() {
    return QStringLiteral("Open");
}

// One tile as assistive tools see it: a button named after its object, "Selected" as its value,
// and the action "Open". It reads the grid each time, so it stays true to a tile that moves or
// changes; it is valid while the grid lists its handle.
class FileGridTileAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    FileGridTileAccessible(FileGridView* grid, quint32 handle)
        : grid_(grid)
        , handle_(handle) {}

    quint32 handle() const { return handle_; }

    // The grid pointer turns null when the widget is destroyed, so a tool still holding this
    // element gets an invalid one instead of reaching into a dead grid.
    bool isValid() const override { return grid_ && grid_->tileContent(handle_).has_value(); }
    // A tile is no QObject, so Qt cannot tie this element to the lifetime of one; the grid's
    // element registers it by id and deletes it by that id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        const std::optional<BrowserGridTileContent> tile = content();
        if (!tile)
            return {};
        switch (kind) {
        case QAccessible::Name:
            return BrowserGridTilePresentation::accessibleName(*tile->object, tile->subtitle);
        case QAccessible::Value:
            return BrowserGridTilePresentation::accessibleValue(tile->isSelected);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid())
            return {};
        // tileRect() is in content coordinates: a tile at y 900 in a grid scrolled by 600 lies at
        // y 300 in the viewport, which is then mapped to the screen.
        const QRect tile = grid_->tileRect(handle_).translated(0, -grid_->verticalScrollBar()->value());
        return QRect(grid_->viewport()->mapToGlobal(tile.topLeft()), tile.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        const std::optional<BrowserGridTileContent> tile = content();
        if (!tile) {
            state.invalid = true;
            return state;
        }
        state.focusable = true;
        state.focused = tile->hasFocus;
        state.selectable = true;
        state.selected = tile->isSelected;
        state.offscreen = !grid_->shownTiles().contains(handle_);
        return state;
    }
    // The cast matters: the action interface is a second base class, so its address differs from
    // that of this object, and the caller gets an untyped pointer.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {openAction()}; }
    QString localizedActionName(const QString& name) const override {
        return name == openAction() ? localized("Open")
                                    : QAccessibleActionInterface::localizedActionName(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        if (name == openAction() && grid_)
            grid_->activateTile(handle_);
    }

private:
    std::optional<BrowserGridTileContent> content() const {
        return grid_ ? grid_->tileContent(handle_) : std::nullopt;
    }

    QPointer<FileGridView> grid_;
    quint32 handle_;
};

// What assistive tools see of the grid: one button element per tile in view, before the scroll
// bars. The grid also speaks for its focused tile (name and state are the widget's accessible
// name and description) and offers "Open" on it, as Return does.
class FileGridAccessible : public QAccessibleWidget {
public:
    explicit FileGridAccessible(FileGridView* grid)
        : QAccessibleWidget(grid, QAccessible::List) {}

    // Tile elements are registered with Qt apart from the grid's own, so they have to be deleted
    // here by id.
    ~FileGridAccessible() override {
        for (const QAccessible::Id id : std::as_const(tiles_))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override {
        return int(grid()->shownTiles().size()) + QAccessibleWidget::childCount();
    }

    // With 12 tiles in view, indexes 0 to 11 are tiles and index 12 is the first child the widget
    // itself reports.
    QAccessibleInterface* child(int index) const override {
        const QList<quint32> shown = grid()->shownTiles();
        if (index < 0)
            return nullptr;
        if (index < shown.size())
            return tile(shown[index]);
        return QAccessibleWidget::child(index - int(shown.size()));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const QList<quint32> shown = grid()->shownTiles();
        // A tile that has scrolled out of view is not found in the list and gives -1, in keeping
        // with childCount(), which leaves it out too.
        if (const auto* tileChild = dynamic_cast<const FileGridTileAccessible*>(child))
            return int(shown.indexOf(tileChild->handle()));
        const int inherited = QAccessibleWidget::indexOfChild(child);
        return inherited < 0 ? -1 : inherited + int(shown.size());
    }

    // The point is in screen coordinates. A gap between tiles, or a point outside the viewport,
    // goes on to the widget's own lookup.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint point = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        if (grid()->viewport()->rect().contains(point)) {
            if (const MTPObject* object = grid()->objectAt(point))
                return tile(object->id);
        }
        return QAccessibleWidget::childAt(x, y);
    }

    // A focused tile that is scrolled out of view is not reported, because it is not among the
    // children at that moment.
    QAccessibleInterface* focusChild() const override {
        const std::optional<quint32> focused = grid()->focusedHandle();
        if (grid()->hasFocus() && focused && grid()->shownTiles().contains(*focused))
            return tile(*focused);
        return QAccessibleWidget::focusChild();
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (grid()->focusedHandle())
            names.append(openAction());
        return names;
    }

    QString localizedActionName(const QString& name) const override {
        return name == openAction() ? localized("Open") : QAccessibleWidget::localizedActionName(name);
    }

    void doAction(const QString& name) override {
        if (name == openAction())
            grid()->activateFocusedTile();
        else
            QAccessibleWidget::doAction(name);
    }

    // The element of a tile: one per handle while its interface lives, so tools that hold it see
    // the same element again. Elements of tiles long out of view are let go.
    QAccessibleInterface* tile(quint32 handle) const {
        if (const auto found = tiles_.constFind(handle); found != tiles_.constEnd()) {
            // The remembered id may outlive its element, so it is resolved through Qt first; an id
            // that no longer resolves is dropped and a new element is made below.
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*found))
                return known;
            tiles_.remove(handle);
        }
        // Pruning waits until 512 elements are remembered and spares the tiles in view, so the map
        // can grow past that number when more tiles than that are shown.
        if (tiles_.size() >= mostRememberedTiles) {
            const QList<quint32> shown = grid()->shownTiles();
            for (auto it = tiles_.begin(); it != tiles_.end();) {
                if (shown.contains(it.key())) {
                    ++it;
                    continue;
                }
                QAccessible::deleteAccessibleInterface(it.value());
                it = tiles_.erase(it);
            }
        }
        auto* made = new FileGridTileAccessible(grid(), handle);
        // Registration hands the element to Qt's cache, which is why the map keeps an id and not
        // the pointer.
        tiles_.insert(handle, QAccessible::registerAccessibleInterface(made));
        return made;
    }

private:
    static constexpr qsizetype mostRememberedTiles = 512;

    FileGridView* grid() const { return static_cast<FileGridView*>(widget()); }

    // Mutable because the const lookups, such as child() and focusChild(), make elements on
    // demand.
    mutable QHash<quint32, QAccessible::Id> tiles_;
};

// Returning null for another kind of object lets Qt go on to its other factories.
QAccessibleInterface* fileGridAccessible(const QString&, QObject* object) {
    if (auto* grid = qobject_cast<FileGridView*>(object))
        return new FileGridAccessible(grid);
    return nullptr;
}

} // namespace

void installFileGridAccessibility() {
    // The static is initialised on the first call alone, so constructing several grids installs
    // one factory.
    static const bool installed = [] {
        QAccessible::installFactory(fileGridAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void announceFileGridFocus(FileGridView& grid, quint32 handle) {
    // Elements are made only for tools that listen.
    if (!grid.hasFocus() || !QAccessible::isActive())
        return;
    // The query creates the grid's element if there is none yet. The event is then built from the
    // tile's element, since a tile has no QObject to send it for.
    if (auto* element = dynamic_cast<FileGridAccessible*>(QAccessible::queryAccessibleInterface(&grid))) {
        QAccessibleEvent focus(element->tile(handle), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void announceFileGridTilesShown(FileGridView& grid) {
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent changed(&grid, QAccessible::VisibleDataChanged);
    QAccessible::updateAccessibility(&changed);
}

} // namespace kestrune
