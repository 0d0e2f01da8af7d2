#pragma once

#include "window/main_window_context.h"
#include "window/main_window_rules.h"
#include "window/status_column_rules.h"

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>

class QLabel;
class QMenu;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace kestrune {

class BrowserView;
class ConnectionView;
class DeviceDoctorSheet;
class NoticeCard;
class OperationProgressCard;
class ReliabilityWarningCard;
class LeavingSnapshot;
class SidebarView;
class StatusColumnLayout;
class TransferCard;

// The main window's content: the toolbar, the sidebar beside the routed detail page, the status
// cards floating over the bottom-right corner, the one alert and the Device Doctor sheet. It
// keeps only presentation state (whether the sidebar went away by itself, which alert the user
// closed); everything else is read from the context's objects whenever they publish a change.
class MainRootView : public QWidget {
    Q_OBJECT

public:
    explicit MainRootView(MainWindowContext context, QWidget* parent = nullptr);
    ~MainRootView() override;

    MainWindowRules::DetailRoute route() const { return route_; }
    QWidget* detailPage() const;
    SidebarView* sidebar() const { return sidebar_; }
    ConnectionView* connectionView() const { return connectionView_; }
    BrowserView* browserView() const { return browserView_; }
    // The hub page or the game library screen while shown (made by the context's builders).
    QWidget* hubPage() const { return hubPage_; }
    QWidget* gameLibraryPage() const { return gameLibraryPage_; }
    // Replaces the library screen's builder before the screen is first shown (the window's
    // assembly adds what its cards open).
    void setGameLibraryPageFactory(std::function<QWidget*(QWidget* parent)> make);
    // What the sidebar's "Wi-Fi Transfer" runs, in this sidebar and every one shown after it.
    void setWiFiTransferAction(std::function<void()> open);
    QToolBar* toolbar() const { return toolbar_; }
    // The toolbar as shown now, in order.
    const QList<MainWindowRules::ToolbarItem>& toolbarItems() const { return toolbarItems_; }
    QAction* toolbarAction(MainWindowRules::ToolbarCommand command) const;
    // The "More Actions" entries as the menu would show them now.
    QList<MainWindowRules::MoreActionEntry> moreActionEntries() const;
    QMenu* moreActionsMenu() const { return moreMenu_; }

    QWidget* statusArea() const { return statusArea_; }
    // The column of cards inside the status area; it scrolls where the area is lower than it.
    QScrollArea* statusScroll() const { return statusScroll_; }
    // Where the status cards may be: over the detail page's content, below the toolbar and the
    // page's own fixed controls, inset on every side, less at the bottom.
    QRect statusAreaBounds() const;
    QList<ReliabilityWarningCard*> warningCards() const;
    NoticeCard* noticeCard() const { return noticeCard_; }
    OperationProgressCard* operationProgressCard() const { return progressCard_; }
    TransferCard* transferCard() const { return transferCard_; }
    // What assistive tools were last told.
    QLabel* announcementLabel() const { return announcement_; }

    const std::optional<PresentedAlert>& presentedAlert() const { return alert_; }
    QMessageBox* alertBox() const { return alertBox_; }
    DeviceDoctorSheet* deviceDoctor() const { return doctor_; }
    bool sidebarCollapsedAutomatically() const { return collapse_.collapsedAutomatically(); }

    void refresh();
    // A click opened a place (a hit chosen in the search sheet, a game's folder from its sheet):
    // the keyboard goes to the files there, where the user goes on, as after a click on a crumb,
    // Back or a sidebar row, wherever it was; a dialog the click closed gives nothing back.
    void placeOpenedByClick();
    // What the toolbar's buttons and the "More Actions" items do; the menu bar runs them too.
    void runToolbarCommand(MainWindowRules::ToolbarCommand command);
    void runMoreAction(MainWindowRules::MoreAction action);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Where the keyboard goes back to when the control that has it goes away (hidden, disabled or
    // deleted), never to an unrelated control: the files, else the control the user last had on
    // the page, else the page itself, as the window opens; none while the page itself goes.
    QWidget* keyboardHome() const;
    static bool holdsKeyboard(const QWidget* widget);
    // Whether the keyboard is where the user works on the page shown: in the files of the browser,
    // anywhere on another page.
    bool keyboardAtHome(const QWidget* focus) const;
    // Puts the keyboard there: the files of the browser (held by their area while a folder loads),
    // else keyboardHome().
    void takeKeyboardHome();
    // A click on a control the keyboard reaches by Tab only (the sidebar's, the status cards'):
    // the keyboard leaves the control it was left on for the page, before the click acts.
    void pressedByMouse(QWidget& pressed);
    void updateSidebarForWidth(int width);
    void applySidebarVisibility();
    void refreshRoute();
    void refreshToolbar();
    QAction* makeToolbarAction(MainWindowRules::ToolbarCommand command);
    void refreshStatusArea();
    void refreshWarnings();
    void refreshAlert();
    void refreshDoctor();
    void placeStatusArea();
    void revealInStatusColumn(QWidget* card);
    // How far the column may scroll down by itself and still show the warnings' titles.
    std::optional<int> statusWarningLimit() const;
    // The transfer card in the column, where it shows.
    std::optional<StatusColumnRules::KeptCard> keptTransferCard() const;
    void announce(const QString& text);
    void alertFinished(const PresentedAlert& alert, std::optional<AlertButton::Action> chosen);
    bool isConnected() const;
    bool reduceMotion() const;
    ReliabilityWarningCard* makeWarningCard(const ReliabilityWarning& warning);
    bool hasSelection() const;

    MainWindowContext context_;
    MainWindowRules::SidebarCollapse collapse_;
    MainWindowRules::DetailRoute route_ = MainWindowRules::DetailRoute::connection;
    std::optional<QUuid> closedIssue_;
    std::optional<PresentedAlert> alert_;

    QToolBar* toolbar_ = nullptr;
    QList<MainWindowRules::ToolbarItem> toolbarItems_;
    // The action of each command on the toolbar, kept for as long as the command stays there.
    std::map<MainWindowRules::ToolbarCommand, QAction*> toolbarActions_;
    QAction* toolbarSpacer_ = nullptr;
    // What the toolbar's symbols were drawn for: another appearance or screen draws them anew.
    QColor toolbarTint_;
    qreal toolbarRatio_ = 0;
    QMenu* moreMenu_ = nullptr;
    QSplitter* split_ = nullptr;
    QPointer<SidebarView> sidebar_;
    // The width the user gave the sidebar by its divider (0: none yet), kept when it is hidden.
    int sidebarChosenWidth_ = 0;
    // The picture of the sidebar that went, while it slides away.
    QPointer<LeavingSnapshot> sidebarLeaving_;
    std::function<void()> openWiFiTransfer_;
    QStackedWidget* detail_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    ConnectionView* connectionView_ = nullptr;
    BrowserView* browserView_ = nullptr;
    QPointer<QWidget> hubPage_;
    SwitchHubSection hubPageSection_ = SwitchHubSection::wiki;
    QPointer<QWidget> gameLibraryPage_;

    QWidget* statusArea_ = nullptr;
    QScrollArea* statusScroll_ = nullptr;
    QWidget* statusColumn_ = nullptr;
    StatusColumnLayout* statusLayout_ = nullptr;
    // Which part of the column shows: kept as cards come, go and grow.
    StatusColumnRules::Place statusPlace_;
    // The column's view height and scroll range at its last placing.
    std::pair<int, int> statusRange_{-1, -1};
    // Cards that came and are to be scrolled into view once the column is laid out: the highest of
    // them (a warning above the transfer card that came with it).
    QList<QPointer<QWidget>> statusReveals_;
    QWidget* warningsBox_ = nullptr;
    QList<ReliabilityWarning> shownWarnings_;
    QList<QPointer<ReliabilityWarningCard>> warningCards_;
    NoticeCard* noticeCard_ = nullptr;
    QString noticeText_;
    OperationProgressCard* progressCard_ = nullptr;
    TransferCard* transferCard_ = nullptr;
    QLabel* announcement_ = nullptr;

    QPointer<QMessageBox> alertBox_;
    QPointer<DeviceDoctorSheet> doctor_;
};

} // namespace kestrune
