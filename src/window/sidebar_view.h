#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace kestrune {

class AppModel;
class BrowserCommands;
class BrowserViewModel;
class DeviceSessionController;
class SidebarFavoritesView;
class StorageButton;
class StorageSelectionGroup;
class SurfaceCard;

// A section title that opens and closes its section: the title, and a chevron turned down while
// open; muted while the pointer is over it.
class SidebarSectionHeader : public QAbstractButton {
    Q_OBJECT

public:
    SidebarSectionHeader(const QString& title, bool expanded, QWidget* parent = nullptr);
    bool isExpanded() const { return expanded_; }
    QSize sizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void toggle();

    bool expanded_;
    bool hovered_ = false;
};

// The left column: the device card, then the connected device's favourites and storages or the
// devices found but not connected, and the action area pinned to the bottom. Every command goes to
// the model, the browser commands or the controller; the sidebar keeps which sections are open.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    SidebarView(AppModel& model, DeviceSessionController& controller, BrowserViewModel& browser,
                BrowserCommands& commands, QWidget* parent = nullptr);

    SurfaceCard* deviceCard() const { return deviceCard_; }
    // The device card's text as one line (connected) or its two texts (not connected).
    QString deviceCardText() const;
    SidebarSectionHeader* favoritesHeader() const { return favoritesHeader_; }
    SidebarFavoritesView* favorites() const { return favorites_; }
    SidebarSectionHeader* storagesHeader() const { return storagesHeader_; }
    QList<StorageButton*> storageTiles() const;
    QLabel* foundTitle() const { return foundTitle_; }
    QList<QAbstractButton*> foundDeviceRows() const;
    QAbstractButton* moreActionsButton() const { return moreActions_; }
    QWidget* actionArea() const { return actionArea_; }
    // The rule above the action area, drawn only while the area has something to show.
    QWidget* actionsLine() const { return actionsLine_; }
    QAbstractButton* disconnectButton() const { return disconnect_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildDeviceCard();
    void rebuildStorages();
    void rebuildFound();
    void refreshSelection();
    bool isConnected() const;

    AppModel& model_;
    DeviceSessionController& controller_;
    BrowserViewModel& browser_;
    BrowserCommands& commands_;

    SurfaceCard* deviceCard_ = nullptr;
    QWidget* deviceCardContent_ = nullptr;
    QStringList deviceCardTexts_;
    QWidget* connectedBlock_ = nullptr;
    SidebarSectionHeader* favoritesHeader_ = nullptr;
    SidebarFavoritesView* favorites_ = nullptr;
    SidebarSectionHeader* storagesHeader_ = nullptr;
    QWidget* storageTiles_ = nullptr;
    QVBoxLayout* storageLayout_ = nullptr;
    StorageSelectionGroup* storageSelection_ = nullptr;
    QList<QPointer<StorageButton>> tiles_;
    QList<quint32> tileStorageIDs_;
    QWidget* foundBlock_ = nullptr;
    QLabel* foundTitle_ = nullptr;
    QVBoxLayout* foundLayout_ = nullptr;
    QList<QAbstractButton*> foundRows_;
    QList<quint64> foundDeviceIDs_;
    QWidget* actionArea_ = nullptr;
    QWidget* actionsLine_ = nullptr;
    QAbstractButton* disconnect_ = nullptr;
    QAbstractButton* moreActions_ = nullptr;
    bool actionsExpanded_ = false;
};

} // namespace kestrune
