#pragma once

#include "ui/mtp_theme.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QLabel;

class QVBoxLayout;

namespace kestrune {

class AppModel;
class BrowserCommands;
class BrowserViewModel;
class DeviceSessionController;
class RevealPanel;
class SidebarFavoritesView;
class StorageButton;
class StorageSelectionGroup;
class SurfaceCard;

// The connected device's line on the card: the device name, the profile and the state in one line
// that first shrinks as a whole, down to minimumScale, and only then cuts the name.
class DeviceStatusLine : public QWidget {
    Q_OBJECT
public:
    static constexpr double minimumScale = 0.85;
    struct Piece {
        QString text;
        ThemeColor colour;
    };
    // The first piece is the name, the one that is cut.
    DeviceStatusLine(QList<Piece> pieces, const QFont& font, QWidget* parent = nullptr);

    struct Fit {
        double scale = 1;
        // Room for the name at that scale; the name is cut to it.
        double nameWidth = 0;
        bool operator==(const Fit&) const = default;
    };
    // Widths measured in the unscaled font.
    static Fit fit(double available, double nameWidth, double restWidth);
    // The name as painted at the present width.
    QString shownName() const;
    double shownScale() const;
    // Too narrow for the whole line even at the smallest size: rather than cut the name, the line
    // breaks after it and the rest follows on a line of its own, all at the full size; the name
    // itself takes two lines where one is too short (broken between words where it can be), and
    // only a name longer than that is cut.
    bool wrapsAt(double width) const;
    static constexpr int maximumNameLines = 2;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont scaledFont(double scale) const;
    double advance(const QFontMetricsF& metrics, qsizetype from) const;
    // The name's lines as drawn once the line breaks, at most maximumNameLines, the last cut.
    QStringList nameLines(double width) const;

    QList<Piece> pieces_;
    QFont font_;
};

// A section title that opens and closes its section: the title, and a chevron turned down as far
// as the section is open; muted while the pointer is over it, the highlight fading in and out
// unless motion is reduced.
class SidebarSectionHeader : public QAbstractButton {
    Q_OBJECT

public:
    SidebarSectionHeader(const QString& title, bool expanded, std::function<bool()> reduceMotion,
                         QWidget* parent = nullptr);
    bool isExpanded() const { return expanded_; }
    // 0 pointing right, 1 turned down.
    qreal chevronTurn() const { return chevronTurn_; }
    void setChevronTurn(qreal turn);
    // How strongly the hover highlight is drawn, 0 to 1.
    qreal hoverStrength() const { return hoverStrength_; }
    QSize sizeHint() const override;

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void toggle();
    void setHovered(bool hovered);

    bool expanded_;
    std::function<bool()> reduceMotion_;
    qreal chevronTurn_;
    qreal hoverStrength_ = 0.0;
    QPointer<QVariantAnimation> hoverAnimation_;
};

// The left column: the device card, then the connected device's favourites and storages or the
// devices found but not connected, and the action area pinned to the bottom. Every command goes to
// the model, the browser commands or the controller; the sidebar keeps which sections are open.
// Sections and the action area open and close in motion unless motion is reduced.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    SidebarView(AppModel& model, DeviceSessionController& controller, BrowserViewModel& browser,
                BrowserCommands& commands, QWidget* parent = nullptr);

    // Where the sidebar reads reduced motion; without one, the shared view environment says.
    void setReduceMotionSource(std::function<bool()> source);
    bool reduceMotion() const;

    SurfaceCard* deviceCard() const { return deviceCard_; }
    // The device card's text as one line (connected) or its two texts (not connected).
    QString deviceCardText() const;
    // Each shown row of the sidebar (a hub page, an action, a found device) by its text: the text
    // as drawn, a line each.
    QList<std::pair<QString, QStringList>> shownRowLines() const;
    SidebarSectionHeader* favoritesHeader() const { return favoritesHeader_; }
    SidebarFavoritesView* favorites() const { return favorites_; }
    SidebarSectionHeader* storagesHeader() const { return storagesHeader_; }
    QList<StorageButton*> storageTiles() const;
    QLabel* foundTitle() const { return foundTitle_; }
    QList<QAbstractButton*> foundDeviceRows() const;
    RevealPanel* favoritesPanel() const { return favoritesPanel_; }
    RevealPanel* storagesPanel() const { return storagesPanel_; }
    QAbstractButton* moreActionsButton() const { return moreActions_; }
    bool isActionsExpanded() const { return actionsExpanded_; }
    QWidget* actionArea() const { return actionArea_; }
    RevealPanel* actionsPanel() const { return actionsPanel_; }
    // The rule above the action area, drawn only while the area has something to show.
    QWidget* actionsLine() const { return actionsLine_; }
    QAbstractButton* disconnectButton() const { return disconnect_; }
    // "Wi-Fi Transfer" among the actions, with or without a device; hidden until it has an action.
    void setWiFiTransferAction(std::function<void()> open);
    QAbstractButton* wifiTransferButton() const { return wifiTransfer_; }
    // "Translations" and "Switch Wiki": they choose the hub page shown in place of the browser.
    QAbstractButton* translationsButton() const { return translationsRow_; }
    QAbstractButton* switchWikiButton() const { return wikiRow_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildDeviceCard();
    void rebuildStorages();
    void rebuildFound();
    // Tab and the arrows walk the rows made after the rest of the window in the order they show.
    void orderKeyboardStops();
    void refreshSelection();
    bool isConnected() const;
    void toggleActions();

    AppModel& model_;
    DeviceSessionController& controller_;
    BrowserViewModel& browser_;
    BrowserCommands& commands_;

    SurfaceCard* deviceCard_ = nullptr;
    QWidget* deviceCardContent_ = nullptr;
    QStringList deviceCardTexts_;
    std::function<bool()> reduceMotionSource_;
    QWidget* connectedBlock_ = nullptr;
    QWidget* favoritesSection_ = nullptr;
    SidebarSectionHeader* favoritesHeader_ = nullptr;
    SidebarFavoritesView* favorites_ = nullptr;
    RevealPanel* favoritesPanel_ = nullptr;
    SidebarSectionHeader* storagesHeader_ = nullptr;
    QWidget* storageTiles_ = nullptr;
    RevealPanel* storagesPanel_ = nullptr;
    QVBoxLayout* storageLayout_ = nullptr;
    StorageSelectionGroup* storageSelection_ = nullptr;
    QList<QPointer<StorageButton>> tiles_;
    QList<quint32> tileStorageIDs_;
    QWidget* foundBlock_ = nullptr;
    QLabel* foundTitle_ = nullptr;
    QVBoxLayout* foundLayout_ = nullptr;
    QList<QAbstractButton*> foundRows_;
    QList<quint64> foundDeviceIDs_;
    QWidget* hubBlock_ = nullptr;
    QLabel* hubTitle_ = nullptr;
    QAbstractButton* translationsRow_ = nullptr;
    QAbstractButton* wikiRow_ = nullptr;
    QWidget* actionsFoot_ = nullptr;
    QWidget* actionArea_ = nullptr;
    RevealPanel* actionsPanel_ = nullptr;
    QWidget* actionsLine_ = nullptr;
    QAbstractButton* disconnect_ = nullptr;
    QAbstractButton* wifiTransfer_ = nullptr;
    std::function<void()> openWiFiTransfer_;
    QAbstractButton* moreActions_ = nullptr;
    bool actionsExpanded_ = false;
};

} // namespace kestrune
