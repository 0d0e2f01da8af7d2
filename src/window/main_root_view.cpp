#include "window/main_root_view.h"

#include "base/localization.h"
#include "browser/browser_commands.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/device_session_controller.h"
#include "connection/storage_roles.h"
#include "library/game_library.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_queue_store.h"
#include "ui/desktop_keys.h"
#include "ui/message_dialogs.h"
#include "ui/mtp_theme.h"
#include "ui/symbol_icons.h"
#include "window/connection_view.h"
#include "window/device_doctor_sheet.h"
#include "window/operation_progress_card.h"
#include "window/reliability_warning_card.h"
#include "window/sidebar_view.h"
#include "window/status_column_layout.h"
#include "window/status_column_rules.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"
#include "window/window_motion.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>

namespace kestrune {

namespace {

using namespace MainWindowRules;

constexpr int statusSpacing = 10;
// How far each status card travels as it comes and goes.
constexpr qreal cardOffset = 8;
constexpr qreal transferCardOffset = 12;

} // namespace

MainRootView::MainRootView(MainWindowContext context, QWidget* parent)
    : QWidget(parent)
    , context_(std::move(context)) {
    setObjectName(QStringLiteral("mainRootView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("mainToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    column->addWidget(toolbar_);
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* spacerAction = new QWidgetAction(toolbar_);
    spacerAction->setDefaultWidget(spacer);
    toolbarSpacer_ = spacerAction;
    moreMenu_ = new QMenu(this);
    connect(moreMenu_, &QMenu::aboutToShow, this, [this] {
        moreMenu_->clear();
        for (const MoreActionEntry& entry : moreActionEntries()) {
            QAction* action = moreMenu_->addAction(entry.title);
            action->setEnabled(entry.enabled);
            const MoreAction which = entry.action;
            connect(action, &QAction::triggered, this, [this, which] { runMoreAction(which); });
        }
        if (context_.findMacMetadata) {
            moreMenu_->addSeparator();
            QAction* cleanup = moreMenu_->addAction(localized("Find macOS Metadata…"));
            cleanup->setObjectName(QStringLiteral("findMacMetadataAction"));
            cleanup->setEnabled(context_.canAttemptCleanMacMetadata && context_.canAttemptCleanMacMetadata());
            connect(cleanup, &QAction::triggered, this, [this] { context_.findMacMetadata(); });
        }
    });

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    detail_ = new QStackedWidget(split_);
    emptyPage_ = new QWidget(detail_);
    detail_->addWidget(emptyPage_);
    split_->addWidget(detail_);
    split_->setStretchFactor(0, 0);
    // Only a drag of the divider moves it (a layout's own sizing does not signal).
    connect(split_, &QSplitter::splitterMoved, this, [this] {
        if (sidebar_)
            sidebarChosenWidth_ = sidebar_->width();
    });
    column->addWidget(split_, 1);

    statusArea_ = new QWidget(this);
    statusArea_->setObjectName(QStringLiteral("statusArea"));
    auto* areaLayout = new QVBoxLayout(statusArea_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSizeConstraint(QLayout::SetNoConstraint);
    // The cards stand in a column that scrolls where the window is lower than they are together:
    // each card keeps the height its texts need rather than being squeezed over its neighbours.
    statusScroll_ = new QScrollArea(statusArea_);
    statusScroll_->setObjectName(QStringLiteral("statusScroll"));
    statusScroll_->setFrameShape(QFrame::NoFrame);
    statusScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    statusScroll_->setWidgetResizable(true);
    // Only the cards are drawn; the keyboard goes to their buttons, never to the column itself.
    statusScroll_->setFocusPolicy(Qt::NoFocus);
    statusScroll_->viewport()->setAutoFillBackground(false);
    areaLayout->addWidget(statusScroll_);
    statusColumn_ = new QWidget(statusScroll_);
    statusColumn_->setObjectName(QStringLiteral("statusColumn"));
    // The cards float over the page: a click on one of their buttons leaves the keyboard there.
    DesktopKeys::takeKeyboardByTabOnly(*statusColumn_);
    statusLayout_ = new StatusColumnLayout(statusColumn_);
    statusLayout_->setSpacing(statusSpacing);
    // The column and the area around it are sized and placed by placeStatusArea() whenever a card
    // comes, goes or grows: a layout that sized the area itself would grow it from its old top-left
    // corner, off the window.
    statusLayout_->setSizeConstraint(QLayout::SetNoConstraint);
    statusScroll_->setWidget(statusColumn_);
    // The scroll area fills its widget's background; the column shows only its cards.
    statusColumn_->setAutoFillBackground(false);
    statusColumn_->installEventFilter(this);
    DesktopKeys::watchMousePresses(*this, [this](QWidget& pressed) { pressedByMouse(pressed); });
    // The column keeps its place as cards come, go and grow: from the top while a warning's title
    // shows, else from the bottom, where it is anchored.
    QScrollBar* bar = statusScroll_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        statusPlace_ = StatusColumnRules::placeOf(value, bar->maximum(), statusWarningLimit());
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        bar->setValue(StatusColumnRules::keptValue(statusPlace_, maximum));
    });
    // A button reached by the keyboard is scrolled into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && statusColumn_->isAncestorOf(now)) {
            // Into the transfer card's view first, where it scrolls, then the card into the column's.
            if (transferCard_)
                transferCard_->ensureControlVisible(*now);
            statusScroll_->ensureWidgetVisible(now, 0, 0);
        }
        // The control that had the keyboard was deleted: once that is over, the keyboard goes back
        // to the page rather than staying on nothing, where Tab would start again at the top.
        if (!now && isActiveWindow())
            QTimer::singleShot(0, this, [this] {
                if (isActiveWindow() && !QApplication::focusWidget() && !QApplication::activePopupWidget())
                    if (QWidget* home = keyboardHome())
                        home->setFocus(Qt::OtherFocusReason);
            });
    });
    warningsBox_ = new QWidget(statusColumn_);
    auto* warnings = new StatusColumnLayout(warningsBox_);
    warnings->setSpacing(statusSpacing);
    statusLayout_->addWidget(warningsBox_);
    transferCard_ = new TransferCard(context_.transferEngine.transferQueueStore(),
                                     context_.transferEngine.transferHistoryStore(), context_.transferPanel,
                                     statusColumn_);
    statusLayout_->addWidget(transferCard_);
    transferCard_->hide();
    // The column stays clear of the toolbar and of the sidebar, whatever their sizes.
    toolbar_->installEventFilter(this);
    detail_->installEventFilter(this);

    // Assistive tools hear every notice through this label; it is never painted.
    announcement_ = new QLabel(this);
    announcement_->setObjectName(QStringLiteral("announcement"));
    announcement_->setAccessibleName(localized("Status"));
    announcement_->setGeometry(0, 0, 1, 1);
    announcement_->lower();
    announcement_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette invisible = announcement_->palette();
    invisible.setColor(QPalette::WindowText, Qt::transparent);
    announcement_->setPalette(invisible);

    AppModel& model = context_.model;
    const auto refreshAll = [this] { refresh(); };
    connect(&model, &AppModel::connectionStateChanged, this, refreshAll);
    connect(&model, &AppModel::snapshotChanged, this, refreshAll);
    connect(&model, &AppModel::connectionIssueChanged, this, &MainRootView::refreshAlert);
    connect(&model, &AppModel::errorMessageChanged, this, &MainRootView::refreshAlert);
    connect(&model, &AppModel::noticeMessageChanged, this, [this] {
        if (context_.model.noticeMessage())
            announce(*context_.model.noticeMessage());
        refreshStatusArea();
    });
    connect(&model, &AppModel::reliabilityWarningsChanged, this, &MainRootView::refreshStatusArea);
    connect(&model, &AppModel::operationChanged, this, refreshAll);
    connect(&model, &AppModel::sidebarVisibleChanged, this, [this] {
        collapse_.visibilityChanged(context_.model.isSidebarVisible());
        applySidebarVisibility();
        refreshToolbar();
    });
    connect(&model, &AppModel::deviceDoctorPresentedChanged, this, &MainRootView::refreshDoctor);
    connect(&model, &AppModel::selectedSwitchHubSectionChanged, this, refreshAll);
    if (context_.gameLibrary) {
        connect(context_.gameLibrary, &GameLibrary::gameLibrarySelectedChanged, this,
                &MainRootView::refreshRoute);
        // The library also shows for the browser at the root of DBI's installed games.
        connect(&context_.browser, &BrowserViewModel::stateChanged, this, &MainRootView::refreshRoute);
    }
    TransferEngine& engine = context_.transferEngine;
    connect(&engine, &TransferEngine::transferringChanged, this, refreshAll);
    connect(&engine, &TransferEngine::managedTranslationRunningChanged, this,
            &MainRootView::refreshStatusArea);
    connect(&engine, &TransferEngine::transferQueuePresentedChanged, this, &MainRootView::refreshStatusArea);
    connect(&context_.browser, &BrowserViewModel::stateChanged, this, &MainRootView::refreshToolbar);
    connect(&context_.browserCommands, &BrowserCommands::favoritesChanged, this,
            &MainRootView::refreshToolbar);
    connect(&context_.sessionController, &DeviceSessionController::projectionDidChange, this,
            &MainRootView::refreshAlert);

    applySidebarVisibility();
    refresh();
    refreshDoctor();
}

MainRootView::~MainRootView() {
    // The sheet and the alert live beside the window, not inside it.
    delete doctor_.data();
    delete alertBox_.data();
}

bool MainRootView::isConnected() const {
    return context_.model.connectionState().kind() == ConnectionState::Kind::connected;
}

bool MainRootView::reduceMotion() const {
    return context_.browserServices.reduceMotion && context_.browserServices.reduceMotion();
}

bool MainRootView::hasSelection() const {
    const BrowserState& state = context_.browser.state();
    return std::any_of(state.objects.cbegin(), state.objects.cend(),
                       [&](const MTPObject& object) { return state.selection.contains(object.id); });
}

void MainRootView::refresh() {
    refreshRoute();
    refreshToolbar();
    refreshStatusArea();
    refreshAlert();
    if (sidebar_)
        sidebar_->refresh();
}

// --- Sidebar ---

void MainRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateSidebarForWidth(width());
    placeStatusArea();
}

void MainRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the window has its place: an alert held back until then opens over its centre.
    if (!alertBox_)
        QMetaObject::invokeMethod(this, &MainRootView::refreshAlert, Qt::QueuedConnection);
    // Until the user picks a place, the keyboard belongs to the page on the right rather than to
    // the first row of the sidebar: the file list takes it from here once it is shown.
    if (!window()->focusWidget())
        detail_->setFocus(Qt::OtherFocusReason);
}

bool MainRootView::event(QEvent* event) {
    // The control that had the keyboard went while the window was in the background: Qt would give
    // the keyboard to the first control of the Tab order once the window is active again.
    if (event->type() == QEvent::WindowActivate) {
        const QWidget* focus = window()->focusWidget();
        if (!focus || (isAncestorOf(focus) && !holdsKeyboard(focus)))
            if (QWidget* home = keyboardHome())
                home->setFocus(Qt::OtherFocusReason);
    }
    // The toolbar's symbols are drawn in a colour of the appearance: one that changes while the
    // window is open draws them again, or the light one stays on the dark toolbar (about 2.6:1).
    if (event->type() == QEvent::PaletteChange && toolbar_ && !toolbarActions_.empty())
        refreshToolbar();
    return QWidget::event(event);
}

bool MainRootView::focusNextPrevChild(bool next) {
    // Qt hands the keyboard on to the next control of the Tab order when the one that has it is
    // hidden or disabled (a card's button as the card changes): that may be any control, such as
    // the sidebar's first header, where a bare Space would fold a section instead of opening Quick
    // Look. The keyboard goes back to the page instead. Tab comes here from a shown, enabled control.
    const QWidget* focus = window()->focusWidget();
    if (focus && isAncestorOf(focus) && !holdsKeyboard(focus)) {
        if (QWidget* home = keyboardHome()) {
            home->setFocus(Qt::OtherFocusReason);
            // Put there rather than moved on: a scroll area on the way must not scroll to the
            // control that went.
            return false;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

bool MainRootView::holdsKeyboard(const QWidget* widget) {
    return widget && widget->isVisible() && widget->isEnabled();
}

bool MainRootView::keyboardAtHome(const QWidget* focus) const {
    const QWidget* page = detail_->currentWidget();
    if (!focus || !page)
        return false;
    if (page == browserView_)
        return browserView_->fileArea()->isAncestorOf(focus);
    return page->isAncestorOf(focus);
}

void MainRootView::takeKeyboardHome() {
    if (browserView_ && detail_->currentWidget() == browserView_ && holdsKeyboard(browserView_)) {
        browserView_->fileArea()->takeKeyboard();
        return;
    }
    if (QWidget* home = keyboardHome())
        home->setFocus(Qt::OtherFocusReason);
}

void MainRootView::pressedByMouse(QWidget& pressed) {
    if (QApplication::activePopupWidget() || !isAncestorOf(&pressed) ||
        !DesktopKeys::takesKeyboardByTabOnly(pressed))
        return;
    // A press on a control, not on the space or the scroll bar around it.
    bool onControl = false;
    for (const QWidget* above = &pressed; above && above != this; above = above->parentWidget())
        if (above->focusPolicy() & Qt::TabFocus) {
            onControl = true;
            break;
        }
    const QWidget* focus = window()->focusWidget();
    if (onControl && !keyboardAtHome(focus))
        takeKeyboardHome();
}

void MainRootView::placeOpenedByClick() {
    DesktopKeys::keepKeyboardWhereSent(*window());
    takeKeyboardHome();
}

QWidget* MainRootView::keyboardHome() const {
    QWidget* page = detail_->currentWidget();
    // Not while the page itself goes (another one comes in and takes the keyboard).
    if (!holdsKeyboard(page))
        return nullptr;
    // The files, where the user works with the keyboard (not a crumb Tab passed on the way).
    if (page == browserView_)
        if (QWidget* content = browserView_->fileArea()->contentWidget(); holdsKeyboard(content))
            return content;
    // Another page: the control the user last had there.
    if (QWidget* last = page->focusWidget(); holdsKeyboard(last) && page->isAncestorOf(last))
        return last;
    // The page, as the window opens with it.
    return detail_;
}

void MainRootView::updateSidebarForWidth(int width) {
    if (const std::optional<bool> visible = collapse_.widthChanged(width, context_.model.isSidebarVisible()))
        context_.model.setSidebarVisible(*visible);
}

void MainRootView::applySidebarVisibility() {
    const bool visible = context_.model.isSidebarVisible();
    if (visible && !sidebar_) {
        // A sidebar shown again starts fresh: sections open, the action area closed.
        sidebar_ = new SidebarView(context_.model, context_.sessionController, context_.browser,
                                   context_.browserCommands);
        sidebar_->setReduceMotionSource([this] { return reduceMotion(); });
        if (openWiFiTransfer_)
            sidebar_->setWiFiTransferAction(openWiFiTransfer_);
        const SidebarWidths widths = sidebarWidths(AppTextSize::current());
        sidebar_->setMinimumWidth(widths.minimum);
        sidebar_->setMaximumWidth(widths.maximum);
        split_->insertWidget(0, sidebar_);
        split_->setStretchFactor(0, 0);
        split_->setStretchFactor(1, 1);
        // It comes back as wide as the user last made it, within what the text size allows.
        const int width = sidebarChosenWidth_ > 0
                              ? std::clamp(sidebarChosenWidth_, widths.minimum, widths.maximum)
                              : widths.ideal;
        split_->setSizes({width, std::max(1, split_->width() - width)});
        MotionPath path = WindowMotion::sidebar(width, reduceMotion());
        // Shown again while the picture of the one that went still slides away: the new sidebar
        // takes over from where the picture stands, and the picture goes. Left on top, it would be
        // drawn over the new sidebar and, as wide as the old one was, over the detail beside it.
        if (sidebarLeaving_) {
            if (!path.isInstant())
                path.insertionOffset.setX(std::max(path.insertionOffset.x(), sidebarLeaving_->offset().x()));
            delete sidebarLeaving_.data();
        }
        if (isVisible())
            EnteringMotion::start(sidebar_, path);
    } else if (!visible && sidebar_) {
        // The sidebar goes at once; its picture slides away over the widened detail.
        if (isVisible()) {
            sidebarLeaving_ = LeavingSnapshot::start(
                sidebar_, this, WindowMotion::sidebar(sidebar_->width(), reduceMotion()));
            if (sidebarLeaving_)
                statusArea_->raise();
        }
        delete sidebar_.data();
    }
    detail_->setMinimumWidth(detailMinimumWidth(visible));
}

// --- Detail ---

void MainRootView::refreshRoute() {
    const std::optional<SwitchHubSection>& hub = context_.model.selectedSwitchHubSection();
    const bool library = context_.gameLibrary && context_.gameLibrary->isShowingGameLibrary();
    route_ = detailRoute({isConnected(), hub.has_value(), library});
    QWidget* page = emptyPage_;
    QPointer<QWidget> replacedHubPage;
    if (route_ == DetailRoute::hubPage) {
        if (context_.makeHubPage && (!hubPage_ || hubPageSection_ != *hub)) {
            replacedHubPage = hubPage_;
            hubPage_ = context_.makeHubPage(*hub, detail_);
            hubPageSection_ = *hub;
            detail_->addWidget(hubPage_);
        }
        if (hubPage_)
            page = hubPage_;
    } else if (route_ == DetailRoute::gameLibrary) {
        if (!gameLibraryPage_ && context_.makeGameLibraryPage) {
            gameLibraryPage_ = context_.makeGameLibraryPage(detail_);
            detail_->addWidget(gameLibraryPage_);
        }
        if (gameLibraryPage_)
            page = gameLibraryPage_;
    } else if (route_ == DetailRoute::connection) {
        if (!connectionView_) {
            connectionView_ = new ConnectionView(context_.model, context_.sessionController, detail_);
            detail_->addWidget(connectionView_);
        }
        page = connectionView_;
    } else if (route_ == DetailRoute::browser) {
        if (!browserView_) {
            browserView_ = new BrowserView(context_.browserServices, detail_);
            detail_->addWidget(browserView_);
            // Its header and breadcrumb bar grow with the text; the file area below them moves.
            browserView_->fileArea()->installEventFilter(this);
        }
        browserView_->refresh();
        page = browserView_;
    }
    QWidget* const leaving = detail_->currentWidget();
    if (leaving == page)
        return;
    // The keyboard with the page the user leaves (or nowhere yet) goes on to where the user works on
    // the next one: Qt would hand it to that page's first control, the breadcrumb above the files.
    // Left on a control outside the page (a sidebar row chosen by keys), it stays.
    const QWidget* focus = window()->focusWidget();
    const bool keyboardWithPage =
        !focus || focus == detail_ || (leaving && leaving->isAncestorOf(focus)) || !holdsKeyboard(focus);
    // Nothing moves while the window is being built or is off screen.
    const bool animated = isVisible();
    const MotionPath path = WindowMotion::detailPage(reduceMotion());
    LeavingSnapshot* snapshot = animated ? LeavingSnapshot::start(leaving, detail_, path) : nullptr;
    detail_->setCurrentWidget(page);
    // A hub page is made anew for each choice; the one it replaced leaves with its picture taken.
    if (replacedHubPage) {
        detail_->removeWidget(replacedHubPage);
        replacedHubPage->deleteLater();
    }
    if (snapshot)
        snapshot->raise();
    if (animated)
        EnteringMotion::start(page, path);
    if (keyboardWithPage && isVisible())
        takeKeyboardHome();
    // Another page has other controls of its own for the status column to keep clear of.
    placeStatusArea();
}

void MainRootView::setGameLibraryPageFactory(std::function<QWidget*(QWidget* parent)> make) {
    context_.makeGameLibraryPage = std::move(make);
}

void MainRootView::setWiFiTransferAction(std::function<void()> open) {
    openWiFiTransfer_ = std::move(open);
    if (sidebar_)
        sidebar_->setWiFiTransferAction(openWiFiTransfer_);
}

QWidget* MainRootView::detailPage() const {
    return detail_->currentWidget();
}

// --- Toolbar ---

void MainRootView::refreshToolbar() {
    const BrowserState& state = context_.browser.state();
    ToolbarInput input;
    input.connected = isConnected();
    input.hubSectionSelected = context_.model.selectedSwitchHubSection().has_value();
    input.sidebarVisible = context_.model.isSidebarVisible();
    input.browserLoading = state.phase.kind() == BrowserLoadPhase::Kind::loading;
    input.hasLocation = state.location.has_value();
    input.atStorageRoot = !state.location || state.location->isStorageRoot();
    const QList<MTPStorage>& storages = context_.model.snapshot().storages;
    input.locationStorageListed =
        state.location && std::any_of(storages.cbegin(), storages.cend(), [&](const MTPStorage& storage) {
            return storage.id == state.location->storageID;
        });
    input.currentIsFavorite = context_.browserCommands.currentFavorite().has_value();
    input.searchOffered = bool(context_.searchDevice);
    QList<ToolbarItem> items = MainWindowRules::toolbarItems(input);
    if (context_.importNewCaptures && context_.backupAllSaves) {
        const DeviceSessionSnapshot& snapshot = context_.model.snapshot();
        PrimaryActionsInput primary;
        primary.connected = input.connected;
        primary.isDemoMode = context_.model.isDemoMode();
        primary.hasOperationTask = context_.model.hasOperationTask();
        primary.hasCaptureStorage = captureStorage(snapshot).has_value();
        primary.hasSaveStorage = saveStorage(snapshot).has_value();
        items.append(MainWindowRules::primaryActions(primary));
    }
    const QColor tint = MTPTheme::secondaryText().resolved(this);
    const qreal ratio = devicePixelRatioF();
    const bool repaint = tint != toolbarTint_ || ratio != toolbarRatio_;
    if (items == toolbarItems_ && !repaint && !toolbar_->actions().isEmpty())
        return;
    // A button whose command stays on the toolbar stays the same button whatever else changes: a
    // quick second click lands on the button that took the first, so Back clicked twice goes back
    // twice even as the folder the first opened starts loading.
    std::map<ToolbarCommand, QString> symbols;
    for (const ToolbarItem& item : toolbarItems_)
        symbols[item.command] = item.symbol;
    toolbarItems_ = items;
    toolbarTint_ = tint;
    toolbarRatio_ = ratio;
    QList<QAction*> wanted;
    std::map<ToolbarCommand, QAction*> shown;
    for (const ToolbarItem& item : items) {
        const auto kept = toolbarActions_.find(item.command);
        QAction* action = kept != toolbarActions_.end() ? kept->second : makeToolbarAction(item.command);
        if (kept == toolbarActions_.end() || repaint || symbols[item.command] != item.symbol)
            action->setIcon(QIcon(SymbolIcons::tinted(item.symbol, 16, tint, ratio)));
        action->setText(item.title);
        action->setToolTip(item.title);
        action->setEnabled(item.enabled);
        shown[item.command] = action;
        wanted.append(action);
        // The window's commands sit on the left, the browser's on the right.
        if (item.command == ToolbarCommand::toggleSidebar)
            wanted.append(toolbarSpacer_);
    }
    for (QAction* action : toolbar_->actions())
        if (!wanted.contains(action)) {
            toolbar_->removeAction(action);
            // It may be the one whose click brought this change.
            if (action != toolbarSpacer_)
                action->deleteLater();
        }
    toolbarActions_ = std::move(shown);
    // What comes goes in its place; what stays is left where it is.
    for (qsizetype index = 0; index < wanted.size(); ++index) {
        QList<QAction*> present = toolbar_->actions();
        if (present.value(index) == wanted[index])
            continue;
        if (present.contains(wanted[index])) {
            toolbar_->removeAction(wanted[index]);
            present = toolbar_->actions();
        }
        toolbar_->insertAction(present.value(index, nullptr), wanted[index]);
        if (wanted[index]->menu())
            if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(wanted[index])))
                button->setPopupMode(QToolButton::InstantPopup);
    }
}

QAction* MainRootView::makeToolbarAction(ToolbarCommand command) {
    auto* action = new QAction(toolbar_);
    action->setData(static_cast<int>(command));
    if (command == ToolbarCommand::moreActions) {
        action->setMenu(moreMenu_);
        return action;
    }
    connect(action, &QAction::triggered, this, [this, command] {
        // The toolbar's buttons never take the keyboard themselves (only a click reaches them):
        // Back takes it to the files, where a click on a crumb or a sidebar row takes it too.
        if (command == ToolbarCommand::back)
            takeKeyboardHome();
        runToolbarCommand(command);
    });
    return action;
}

QAction* MainRootView::toolbarAction(ToolbarCommand command) const {
    const auto found = toolbarActions_.find(command);
    return found != toolbarActions_.end() ? found->second : nullptr;
}

QList<MoreActionEntry> MainRootView::moreActionEntries() const {
    MoreActionsInput input;
    input.canAttemptWrite = context_.model.canAttemptWrite();
    input.hasSelection = hasSelection();
    input.isDemoMode = context_.model.isDemoMode();
    input.hasOperationTask = context_.model.hasOperationTask();
    input.installOffered = bool(context_.installPackages);
    input.profileIsDBI = context_.model.snapshot().profile == MTPDeviceProfile::dbi;
    input.isTransferring = context_.transferEngine.isTransferring();
    QList<MoreActionEntry> entries = moreActions(input);
    if (!context_.chooseFilesToUpload)
        entries.removeIf(
            [](const MoreActionEntry& entry) { return entry.action == MoreAction::uploadFiles; });
    return entries;
}

void MainRootView::runToolbarCommand(ToolbarCommand command) {
    switch (command) {
    case ToolbarCommand::toggleSidebar:
        context_.model.setSidebarVisible(!context_.model.isSidebarVisible());
        break;
    case ToolbarCommand::back:
        context_.browserCommands.goBack();
        break;
    case ToolbarCommand::refresh:
        if (!context_.model.isDemoMode() && context_.browser.state().location)
            context_.browser.start(*context_.browser.state().location, BrowserState::Origin::refresh, true);
        break;
    case ToolbarCommand::favorite:
        context_.browserCommands.toggleCurrentFavorite();
        break;
    case ToolbarCommand::deviceDoctor:
        context_.model.setDeviceDoctorPresented(true);
        break;
    case ToolbarCommand::moreActions:
        break;
    case ToolbarCommand::searchDevice:
        if (context_.searchDevice)
            context_.searchDevice();
        break;
    case ToolbarCommand::importNewCaptures:
        if (context_.importNewCaptures)
            context_.importNewCaptures();
        break;
    case ToolbarCommand::backupAllSaves:
        if (context_.backupAllSaves)
            context_.backupAllSaves();
        break;
    }
}

void MainRootView::runMoreAction(MoreAction action) {
    switch (action) {
    case MoreAction::newFolder:
        context_.transferCommands.createFolder();
        break;
    case MoreAction::uploadFiles:
        if (context_.chooseFilesToUpload)
            context_.chooseFilesToUpload();
        break;
    case MoreAction::downloadSelected:
        context_.transferCommands.downloadSelection();
        break;
    case MoreAction::shareSelected:
        context_.transferCommands.stageSelection();
        break;
    case MoreAction::installPackages:
        if (context_.installPackages)
            context_.installPackages();
        break;
    }
}

// --- Status area ---

void MainRootView::refreshStatusArea() {
    const AppModel& model = context_.model;
    const TransferEngine& engine = context_.transferEngine;
    StatusInput input;
    input.warningCount = model.reliabilityWarnings().size();
    input.hasNotice = model.noticeMessage().has_value();
    input.hasOperationTask = model.hasOperationTask();
    input.isTransferring = engine.isTransferring();
    input.isPreparingPreview =
        context_.browserServices.isPreparingPreview && context_.browserServices.isPreparingPreview();
    input.isManagedTranslationRunning = engine.isManagedTranslationRunning();
    input.isTransferQueuePresented = engine.isTransferQueuePresented();
    const StatusCards cards = statusCards(input);

    refreshWarnings();

    const bool animated = isVisible();
    const MotionPath cardPath = WindowMotion::statusCard(cardOffset, reduceMotion());
    // A card that goes leaves its picture behind to fade; the card itself goes later, since its
    // own button may be what changed the state.
    const auto remove = [this, animated](QWidget* card, const MotionPath& path) {
        if (animated)
            LeavingSnapshot::start(card, this, path);
        card->hide();
        card->deleteLater();
    };
    const QString notice = model.noticeMessage().value_or(QString());
    const NoticeKind noticeKind = model.noticeKind();
    if (noticeCard_ && !cards.notice) {
        remove(noticeCard_, cardPath);
        noticeCard_ = nullptr;
    } else if (noticeCard_ && (notice != noticeText_ || noticeKind != noticeCard_->kind())) {
        // Another notice in the same card: its text and mark change where it stands.
        delete noticeCard_;
        noticeCard_ = new NoticeCard(notice, noticeKind, statusColumn_);
        noticeText_ = notice;
        statusLayout_->insertWidget(statusLayout_->indexOf(warningsBox_) + 1, noticeCard_);
        revealInStatusColumn(noticeCard_);
    }
    if (cards.notice && !noticeCard_) {
        noticeCard_ = new NoticeCard(notice, noticeKind, statusColumn_);
        noticeText_ = notice;
        statusLayout_->insertWidget(statusLayout_->indexOf(warningsBox_) + 1, noticeCard_);
        revealInStatusColumn(noticeCard_);
        if (animated)
            EnteringMotion::start(noticeCard_, cardPath);
    }
    if (progressCard_ && !cards.operationProgress) {
        remove(progressCard_, cardPath);
        progressCard_ = nullptr;
    }
    if (cards.operationProgress) {
        if (!progressCard_) {
            progressCard_ = new OperationProgressCard(
                notice, [this] { context_.model.cancelOperationTask(); }, statusColumn_);
            statusLayout_->insertWidget(statusLayout_->indexOf(transferCard_), progressCard_);
            revealInStatusColumn(progressCard_);
            if (animated)
                EnteringMotion::start(progressCard_, cardPath);
        } else {
            progressCard_->setMessage(notice);
        }
    }
    const bool transferShown = transferCard_->isVisibleTo(statusArea_);
    if (cards.transferPanel != transferShown) {
        const MotionPath transferPath = WindowMotion::statusCard(transferCardOffset, reduceMotion());
        if (cards.transferPanel) {
            transferCard_->show();
            revealInStatusColumn(transferCard_);
            if (animated)
                EnteringMotion::start(transferCard_, transferPath);
        } else {
            EnteringMotion* entering = EnteringMotion::of(transferCard_);
            if (animated)
                LeavingSnapshot::start(transferCard_, this, transferPath);
            else if (entering)
                entering->finish();
            transferCard_->hide();
        }
    }
    placeStatusArea();
}

ReliabilityWarningCard* MainRootView::makeWarningCard(const ReliabilityWarning& warning) {
    const WarningActions actions = warningActions(warning.kind);
    std::optional<QString> primaryTitle;
    ReliabilityWarningCard::Action primary;
    std::optional<QString> secondaryTitle;
    ReliabilityWarningCard::Action secondary;
    if (actions.retry) {
        primaryTitle = localized("Retry");
        primary = [this] {
            if (context_.browser.state().phase.kind() != BrowserLoadPhase::Kind::loading)
                context_.browser.retryZeroItemsRecovery();
        };
    }
    if (actions.openLogs && context_.openLogs) {
        secondaryTitle = localized("Open Logs");
        secondary = context_.openLogs;
    }
    const QUuid id = warning.id;
    return new ReliabilityWarningCard(
        warning, primaryTitle, primary, secondaryTitle, secondary,
        [this, id] { context_.model.dismissReliabilityWarning(id); }, warningsBox_);
}

void MainRootView::refreshWarnings() {
    const QList<ReliabilityWarning>& all = context_.model.reliabilityWarnings();
    const qsizetype first = std::max<qsizetype>(0, all.size() - shownWarnings);
    const QList<ReliabilityWarning> shown = all.mid(first);
    if (shown == shownWarnings_)
        return;
    const auto shows = [](const QList<ReliabilityWarning>& warnings, const QUuid& id) {
        return std::any_of(warnings.cbegin(), warnings.cend(),
                           [&](const ReliabilityWarning& warning) { return warning.id == id; });
    };
    // Cards are kept by their warning: only a warning that joins or leaves the two shown moves;
    // one edited in place is simply drawn again.
    const bool animated = isVisible();
    const MotionPath path = WindowMotion::statusCard(cardOffset, reduceMotion());
    auto* layout = static_cast<StatusColumnLayout*>(warningsBox_->layout());
    QList<ReliabilityWarningCard*> kept;
    for (ReliabilityWarningCard* card : warningCards()) {
        layout->removeWidget(card);
        if (shown.contains(card->warning())) {
            kept.append(card);
            continue;
        }
        if (animated && !shows(shown, card->warning().id))
            LeavingSnapshot::start(card, this, path);
        // Later: its own close button may be what changed the list.
        card->hide();
        card->deleteLater();
    }
    warningCards_.clear();
    for (const ReliabilityWarning& warning : shown) {
        const auto same = std::find_if(kept.cbegin(), kept.cend(), [&](ReliabilityWarningCard* card) {
            return card->warning().id == warning.id;
        });
        ReliabilityWarningCard* card = same != kept.cend() ? *same : makeWarningCard(warning);
        layout->addWidget(card);
        if (same == kept.cend() && !shows(shownWarnings_, warning.id)) {
            revealInStatusColumn(card);
            if (animated)
                EnteringMotion::start(card, path);
        }
        warningCards_.append(card);
    }
    shownWarnings_ = shown;
    warningsBox_->setVisible(!shown.isEmpty());
}

QList<ReliabilityWarningCard*> MainRootView::warningCards() const {
    QList<ReliabilityWarningCard*> cards;
    for (const QPointer<ReliabilityWarningCard>& card : warningCards_) {
        if (card)
            cards.append(card);
    }
    return cards;
}

bool MainRootView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A card that changed its size (details opened, a row added) asks its layout again; so does
    // a control the column keeps clear of that moved or grew.
    if (watched == statusColumn_ && type == QEvent::LayoutRequest)
        placeStatusArea();
    else if (watched != statusColumn_ && (type == QEvent::Resize || type == QEvent::Move))
        placeStatusArea();
    return QWidget::eventFilter(watched, event);
}

QRect MainRootView::statusAreaBounds() const {
    StatusColumnRules::Surroundings around;
    around.root = rect();
    if (!toolbar_->isHidden())
        around.toolbarBottom = toolbar_->geometry().bottom() + 1;
    around.detailLeft = detail_->mapTo(this, QPoint()).x();
    // Over the browser the column floats over the files, below the bar with select-all and the
    // view options.
    if (browserView_ && detail_->currentWidget() == browserView_) {
        const QWidget* files = browserView_->fileArea();
        around.pageControlsBottom = files->mapTo(this, QPoint()).y();
    }
    return StatusColumnRules::bounds(around);
}

std::optional<int> MainRootView::statusWarningLimit() const {
    const QList<ReliabilityWarningCard*> cards = warningCards();
    if (cards.isEmpty() || !warningsBox_->isVisibleTo(statusColumn_))
        return std::nullopt;
    const QWidget* newestTitle = cards.last()->titleLabel();
    StatusColumnRules::WarningTitles titles;
    titles.firstTop = cards.first()->mapTo(statusColumn_, QPoint()).y();
    titles.newestTop = cards.last()->mapTo(statusColumn_, QPoint()).y();
    titles.newestTitleBottom = newestTitle->mapTo(statusColumn_, QPoint(0, newestTitle->height())).y();
    std::optional<int> keptTitleBottom;
    if (const std::optional<StatusColumnRules::KeptCard> card = keptTransferCard())
        keptTitleBottom = card->titleBottom;
    return StatusColumnRules::warningLimit(titles, statusScroll_->viewport()->height(), keptTitleBottom);
}

std::optional<StatusColumnRules::KeptCard> MainRootView::keptTransferCard() const {
    if (!transferCard_->isVisibleTo(statusColumn_))
        return std::nullopt;
    const int top = transferCard_->mapTo(statusColumn_, QPoint()).y();
    return StatusColumnRules::KeptCard{top, top + transferCard_->titleRowBottom(),
                                       top + transferCard_->height()};
}

void MainRootView::placeStatusArea() {
    statusLayout_->activate();
    const QRect bounds = statusAreaBounds();
    QScrollBar* bar = statusScroll_->verticalScrollBar();
    const int barWidth = bar->sizeHint().width();
    // Wrapped texts (a warning's paragraphs) need their height at the width they get: the plain
    // size hint guesses a wider line and clips them, the more so at larger text sizes.
    const auto heightAt = [this](int width) { return statusLayout_->totalHeightForWidth(width); };
    int width = std::clamp(statusLayout_->totalSizeHint().width(), 0, std::max(0, bounds.width()));
    // The transfer card takes what the other cards leave of the room: what of it does not fit
    // scrolls inside it, under its title row, rather than the column scrolling that row away.
    if (transferCard_->isVisibleTo(statusColumn_))
        transferCard_->setHeightLimit(bounds.height() - statusLayout_->heightBeside(*transferCard_, width));
    int height = heightAt(width);
    // Lower than the cards together: the column keeps their heights and scrolls, its bar beside it.
    const bool scrolls = height > bounds.height();
    if (scrolls) {
        width = std::clamp(width, 0, std::max(0, bounds.width() - barWidth));
        height = heightAt(width);
    }
    statusScroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const QSize size = QSize(width + (scrolls ? barWidth : 0), std::min(height, bounds.height()))
                           .boundedTo(bounds.size())
                           .expandedTo(QSize(0, 0));
    // Anchored at the bottom-right corner: it grows upwards and to the left.
    const QRect placed(bounds.right() + 1 - size.width(), bounds.bottom() + 1 - size.height(), size.width(),
                       size.height());
    if (statusArea_->geometry() != placed)
        statusArea_->setGeometry(placed);
    statusArea_->layout()->activate();
    // The column is as high as its cards, however high the area: a column stretched to a taller
    // area would spread its cards apart. Its range is set at once rather than when the scroll area
    // next lays itself out, so that a card that just came can be brought into view now.
    statusColumn_->setFixedHeight(height);
    statusColumn_->resize(statusScroll_->viewport()->width(), height);
    const int viewportHeight = statusScroll_->viewport()->height();
    bar->setPageStep(viewportHeight);
    bar->setRange(0, std::max(0, height - viewportHeight));
    QWidget* reveal = nullptr;
    for (const QPointer<QWidget>& card : std::as_const(statusReveals_))
        if (card && card->isVisibleTo(statusColumn_) &&
            (!reveal ||
             card->mapTo(statusColumn_, QPoint()).y() < reveal->mapTo(statusColumn_, QPoint()).y()))
            reveal = card;
    statusReveals_.clear();
    const std::optional<int> warningLimit = statusWarningLimit();
    if (reveal) {
        // A card that came shows, but the warnings' titles above it show first.
        const int top = reveal->mapTo(statusColumn_, QPoint()).y();
        bar->setValue(StatusColumnRules::revealValue(bar->value(), top, top + reveal->height(),
                                                     viewportHeight, bar->maximum(), warningLimit));
    }
    bool moved = reveal;
    if (!reveal && statusPlace_.fromTop && warningLimit && bar->value() > *warningLimit) {
        // The warnings above the place kept changed (one dismissed, one grown): back to their titles.
        bar->setValue(*warningLimit);
        moved = true;
    }
    // However many warnings stand above it, the transfer card's title row with its close button
    // stays in view wherever the column places itself: a card came, the warnings changed, the room
    // changed (a user's own scrolling is left alone).
    const std::pair<int, int> range(viewportHeight, bar->maximum());
    if (const std::optional<StatusColumnRules::KeptCard> card = keptTransferCard();
        card && (moved || range != statusRange_))
        bar->setValue(StatusColumnRules::keptCardValue(bar->value(), viewportHeight, bar->maximum(),
                                                       warningLimit, *card));
    statusRange_ = range;
    statusPlace_ = StatusColumnRules::placeOf(bar->value(), bar->maximum(), warningLimit);
    statusArea_->raise();
    bool any =
        transferCard_->isVisibleTo(statusArea_) || noticeCard_ || progressCard_ || !shownWarnings_.isEmpty();
    statusArea_->setVisible(any);
}

void MainRootView::revealInStatusColumn(QWidget* card) {
    statusReveals_.append(card);
}

void MainRootView::announce(const QString& text) {
    announcement_->setText(text);
    QAccessibleEvent event(announcement_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// --- Alert ---

void MainRootView::refreshAlert() {
    const std::optional<PresentedAlert> current =
        PresentedAlert::current(context_.model.connectionIssue(), context_.model.errorMessage(), closedIssue_,
                                context_.model.errorMessageSeverity() == AppModel::MessageSeverity::warning
                                    ? PresentedAlert::Kind::warning
                                    : PresentedAlert::Kind::error);
    const bool hasFailedDevice = context_.sessionController.lastFailedDevice().has_value();
    if (current && alert_ && current->id() == alert_->id() && alertBox_)
        return;
    if (alertBox_) {
        // Replaced or gone: the old box closes without counting as the user's answer.
        QMessageBox* old = alertBox_;
        alertBox_ = nullptr;
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    alert_ = current;
    if (!current)
        return;
    // A box opened before the window is on screen (an alert the launch already holds, such as
    // settings that cannot be kept) is centred on where the window was not yet placed: it waits.
    if (!isVisible()) {
        alert_.reset();
        return;
    }
    const AlertLook look = alertLook(*current, hasFailedDevice);
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("mainAlert"));
    // Red only where something failed: a connection problem or a warning wears the warning's sign.
    box->setIcon(current->kind == PresentedAlert::Kind::error ? QMessageBox::Critical : QMessageBox::Warning);
    box->setWindowTitle(look.title);
    MessageDialogs::setAlertTexts(*box, look.title, look.message);
    QList<std::pair<QAbstractButton*, AlertButton::Action>> buttons;
    for (qsizetype index = 0; index < look.buttons.size(); ++index) {
        const AlertButton& button = look.buttons.at(index);
        const bool isClose = button.action == AlertButton::Action::close;
        QPushButton* made =
            box->addButton(button.title, isClose ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        if (index == look.defaultButton)
            box->setDefaultButton(made);
        if (isClose)
            box->setEscapeButton(made);
        buttons.append({made, button.action});
    }
    const PresentedAlert shown = *current;
    connect(box, &QMessageBox::finished, this, [this, box, shown, buttons](int) {
        std::optional<AlertButton::Action> chosen;
        for (const auto& [button, action] : buttons) {
            if (box->clickedButton() == button)
                chosen = action;
        }
        if (alertBox_ == box)
            alertBox_ = nullptr;
        box->deleteLater();
        alertFinished(shown, chosen);
    });
    alertBox_ = box;
    box->open();
}

void MainRootView::alertFinished(const PresentedAlert& alert, std::optional<AlertButton::Action> chosen) {
    AppModel& model = context_.model;
    DeviceSessionController& controller = context_.sessionController;
    // Only what this alert showed goes away: an error that came with the issue shows next.
    if (alert.kind == PresentedAlert::Kind::connection)
        closedIssue_ = alert.issue.id;
    else if (model.errorMessage() == alert.message)
        model.setErrorMessage(std::nullopt);
    alert_.reset();
    if (chosen == AlertButton::Action::openLogs && context_.openLogs) {
        context_.openLogs();
    } else if (chosen == AlertButton::Action::retry) {
        if (const std::optional<USBMTPDeviceDescriptor> device = controller.lastFailedDevice()) {
            model.setErrorMessage(std::nullopt);
            controller.connect(*device, false);
        }
    } else if (chosen == AlertButton::Action::takeOverAndRetry) {
        if (context_.takeOverAndRetry)
            context_.takeOverAndRetry();
        else if (const std::optional<USBMTPDeviceDescriptor> device = controller.lastFailedDevice())
            controller.connect(*device, true);
    }
    refreshAlert();
}

// --- Sheets ---

void MainRootView::refreshDoctor() {
    const bool presented = context_.model.isDeviceDoctorPresented();
    if (presented && !doctor_) {
        DeviceDoctorSheet::Actions actions{context_.openLogs, context_.copyDiagnostics,
                                           context_.takeOverAndRetry};
        auto* sheet =
            new DeviceDoctorSheet(context_.model, context_.sessionController, std::move(actions), window());
        sheet->setWindowModality(Qt::WindowModal);
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (doctor_ == sheet)
                doctor_ = nullptr;
            sheet->deleteLater();
            context_.model.setDeviceDoctorPresented(false);
        });
        doctor_ = sheet;
        sheet->open();
    } else if (!presented && doctor_) {
        DeviceDoctorSheet* sheet = doctor_;
        doctor_ = nullptr;
        sheet->disconnect(this);
        sheet->close();
        sheet->deleteLater();
    }
}

void MainRootView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), MTPTheme::canvas().resolved(this));
}

} // namespace kestrune
