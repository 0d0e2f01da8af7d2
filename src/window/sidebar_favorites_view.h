#pragma once

#include "browser/favorite_location.h"
#include "window/favorite_reorder.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QAction;
class QDrag;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace kestrune {

class BrowserCommands;
class SidebarFavoritesView;
class ThemedLabel;

// One favourite in the sidebar: symbol, title and the subtitle that tells equal titles apart.
// A drag source and a drop target for the list's live reorder; its two actions move it without
// dragging.
class SidebarFavoriteRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 36;

    SidebarFavoriteRow(const QUuid& id, SidebarFavoritesView& list, QWidget* parent = nullptr);

    const QUuid& favoriteID() const { return id_; }
    void present(const FavoriteLocation& favorite, const QList<FavoriteLocation>& among, qsizetype index);

    bool showsSubtitle() const;
    // The "…" button at the row's end, a keyboard stop of its own after the row.
    QToolButton* menuButton() const { return menuButton_; }
    bool isDropTarget() const;
    bool isHovered() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void fillMenu();
    void refreshMenuButton();

    QUuid id_;
    SidebarFavoritesView& list_;
    // Storage and folders, as the menu's first line and the tooltip show them.
    QString path_;
    ThemedLabel* title_ = nullptr;
    ThemedLabel* subtitle_ = nullptr;
    // The "More Actions" face: invisible until the row is hovered or it has keyboard focus. Its
    // menu is filled as it opens: the path, then "Open Parent Folder" (not for a storage root) and
    // "Remove Favorite".
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* moveUp_ = nullptr;
    QAction* moveDown_ = nullptr;
    std::optional<QPoint> pressedAt_;
};

// The sidebar's favourites, in the user's order. Dragging a row over another moves it there at
// once, and each step is saved; the drop only ends the gesture. The rows slide to their places
// after a drag's step, and a removed row fades while its room closes, unless motion is reduced;
// a keyboard move and changes made elsewhere land at once.
class SidebarFavoritesView : public QWidget {
    Q_OBJECT
public:
    // Runs a drag to its end and answers what became of it; QDrag::exec unless a test says.
    using DragRunner = std::function<Qt::DropAction(QDrag&)>;

    explicit SidebarFavoritesView(BrowserCommands& commands, QWidget* parent = nullptr);

    // The rows in the order shown.
    QList<SidebarFavoriteRow*> rows() const;
    SidebarFavoriteRow* row(const QUuid& id) const;
    const FavoriteDragState& dragState() const { return drag_; }
    const std::optional<QUuid>& hoveredFavorite() const { return hovered_; }
    void setDragRunner(DragRunner runner);
    // Only the favourites saved on this kind of device ("DBI", "MTP", ...); none: every one.
    void setProfile(const std::optional<QString>& profile);
    // The shown favourites, in the user's order.
    QList<FavoriteLocation> shownFavorites() const;
    // Opening a folder waits while a device operation runs; removing and reordering do not.
    void setOpenEnabled(bool enabled);
    bool isOpenEnabled() const { return openEnabled_; }
    // Where the list reads reduced motion; without one, the shared view environment says.
    void setReduceMotionSource(std::function<bool()> source);
    bool reduceMotion() const;

signals:
    // Rows came, went or moved: whatever orders the keyboard's stops by the drawing does so again.
    void rowsChanged();

private:
    friend class SidebarFavoriteRow;

    void rebuild();
    // Snapshots of removed rows still closing keep their place after the row before them.
    QList<QWidget*> withLeavingRows(QList<QWidget*> shown, const QList<QWidget*>& before) const;
    // Changes the favourites in motion when motion is on.
    void changeInMotion(const std::function<void()>& change);
    void refreshMarks();
    void startDrag(SidebarFavoriteRow& row);
    void setHovered(const QUuid& id, bool hovered);
    // Reorders over the neighbour; the keyboard's way.
    void moveOver(const QUuid& id, const std::optional<QUuid>& target);
    void move(const QUuid& dragged, const QUuid& target);
    void open(const QUuid& id, bool parent);
    void remove(const QUuid& id);
    QList<QUuid> order() const;

    BrowserCommands& commands_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QHash<QUuid, SidebarFavoriteRow*> rows_;
    FavoriteDragState drag_;
    std::optional<QUuid> hovered_;
    DragRunner dragRunner_;
    std::optional<QString> profile_;
    bool openEnabled_ = true;
    std::function<bool()> reduceMotionSource_;
    // The change being made is the user's own in this list, so it moves.
    bool inMotion_ = false;
};

} // namespace kestrune
