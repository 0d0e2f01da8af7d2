// Double-clicks on what a click opens, closes or moves, in the assembled window under a window
// manager: the mouse goes through the window system, so the second press of a double-click goes to
// whatever lies under the pointer by then, in whichever window that is. A double-click does what
// its first click does and nothing else.

#include "app/testing/window_under_manager.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/file_grid_view.h"
#include "connection/switch_hub_section.h"
#include "library/game_library_grid.h"
#include "library/game_library_view.h"
#include "search/device_search.h"
#include "search/device_search_sheet.h"
#include "transfers/transfer_history_store.h"
#include "ui/testing/window_system_pointer.h"
#include "window/device_doctor_sheet.h"
#include "window/transfer_card.h"

#include <QDialog>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolBar>
#include <map>
#include <optional>

namespace kestrune::testing {
namespace {

// The application's shown windows other than the main one, by class and name: what a click opened.
QStringList otherWindows(const ShownWindow& window) {
    QStringList shown;
    for (QWidget* each : QApplication::topLevelWidgets())
        if (each != window.shell.get() && each->isVisible())
            shown.append(widgetName(each));
    shown.sort();
    return shown;
}

// Every file chooser the container was asked to show.
qsizetype choosersAsked(AppContainer& container) {
    FileDialogs& dialogs = container.fileDialogs();
    return dialogs.askedSaveFiles().size() + dialogs.askedFolders().size();
}

// What a click can change in the window, one line each: a double-click leaves it as its first click
// did.
QString whatIsShown(ShownWindow& window) {
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    const BrowserState& state = container.browser().state();
    QStringList selected;
    for (const MTPObject& object : state.objects)
        if (state.selection.contains(object.id))
            selected.append(object.name);
    QStringList lines;
    lines << QStringLiteral("connection: %1").arg(int(container.model().connectionState().kind()));
    lines << QStringLiteral("browser: %1:/%2")
                 .arg(state.location ? state.location->storageID : 0)
                 .arg(state.location ? state.location->pathNames().join(QLatin1Char('/')) : QString());
    lines << QStringLiteral("selected: ") + selected.join(QStringLiteral(", "));
    lines << QStringLiteral("game library: %1").arg(container.gameLibrary().isShowingGameLibrary());
    lines << QStringLiteral("hub section: %1")
                 .arg(container.model().selectedSwitchHubSection()
                          ? int(*container.model().selectedSwitchHubSection())
                          : -1);
    lines << QStringLiteral("windows: ") + otherWindows(window).join(QStringLiteral(", "));
    lines << QStringLiteral("choosers asked: %1, revealed: %2")
                 .arg(choosersAsked(container))
                 .arg(container.fileDialogs().revealed().size());
    lines << QStringLiteral("transfer summary expanded: %1, card shown: %2, history: %3")
                 .arg(container.transferEngine().isTransferSummaryExpanded())
                 .arg(root.transferCard() && root.transferCard()->isVisible())
                 .arg(container.transferHistoryStore().entries().size());
    lines << QStringLiteral("sidebar actions open: %1")
                 .arg(root.sidebar() && root.sidebar()->isActionsExpanded());
    lines << QStringLiteral("Wi-Fi: presented %1, portal %2")
                 .arg(container.wifiPortal().isWiFiPresented())
                 .arg(container.wifiPortal().wifiPortal() != nullptr);
    return lines.join(QLatin1Char('\n'));
}

// The widget a press at a global point reaches: in the window the window system has there, the
// widget under the pointer; none over no window of the application.
QWidget* widgetAt(QPoint global) {
    QWindow* window = WindowSystemPointer::windowAt(global);
    if (!window)
        return nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowHandle() == window) {
            QWidget* under = top->childAt(top->mapFromGlobal(global));
            return under ? under : top;
        }
    return nullptr;
}

// A place to click: a spot of a widget.
struct Aim {
    QPointer<QWidget> widget;
    QPoint spot;
};

Aim middleOf(QWidget* widget) {
    return {widget, widget ? widget->rect().center() : QPoint()};
}

// Where a click at the aim is to be made: the spot of the widget, once the window system shows that
// widget under the pointer there. The window manager places, frames and clamps a window to the
// screen in its own time, and a layout may still settle, which on a busy machine can come after the
// place to click was taken: until then the window system has another window there (the one a sheet
// stands over, which drops the click while the sheet is open) or another widget lies there, and
// the click would miss what the user meant. Fails when the widget went meanwhile.
::testing::AssertionResult aimAt(const Aim& aim, QPoint& point) {
    if (!aim.widget)
        return ::testing::AssertionFailure() << "nothing to click";
    const std::string name = widgetName(aim.widget).toStdString();
    waitUntil("the window system to show " + name + " under the pointer", [&] {
        if (!aim.widget || !aim.widget->isVisible())
            return true;
        point = aim.widget->mapToGlobal(aim.spot);
        return widgetAt(point) == aim.widget;
    });
    if (!aim.widget || !aim.widget->isVisible())
        return ::testing::AssertionFailure() << name << " went before the click";
    return ::testing::AssertionSuccess();
}

// The object of the browser shown at a global point, in the list or the grid; empty elsewhere.
QString objectAt(ShownWindow& window, QPoint global) {
    auto* files = window.shell->findChild<BrowserFileAreaView*>();
    const BrowserState& state = window.container().browser().state();
    const auto nameOf = [&](quint32 handle) {
        for (const MTPObject& object : state.objects)
            if (object.id == handle)
                return object.name;
        return QString();
    };
    if (files->grid()->isVisible()) {
        const QPoint inside = files->grid()->viewport()->mapFromGlobal(global) +
                              QPoint(0, files->grid()->verticalScrollBar()->value());
        for (const MTPObject& object : state.objects)
            if (files->grid()->tileRect(object.id).contains(inside))
                return nameOf(object.id);
        return {};
    }
    QTreeView* tree = files->list()->tree();
    const QModelIndex index = tree->indexAt(tree->viewport()->mapFromGlobal(global));
    const MTPObject* object = index.isValid() ? files->list()->model()->object(index.row()) : nullptr;
    return object ? nameOf(object->id) : QString();
}

// Where the browser shows the object named `name` on the screen: its row in the list or its tile in
// the grid, while the view has it whole in sight; empty otherwise.
QRect shownPlace(ShownWindow& window, const QString& name) {
    auto* files = window.shell->findChild<BrowserFileAreaView*>();
    const BrowserState& state = window.container().browser().state();
    const auto found = std::find_if(state.objects.cbegin(), state.objects.cend(),
                                    [&](const MTPObject& object) { return object.name == name; });
    if (found == state.objects.cend())
        return {};
    QAbstractScrollArea* view = nullptr;
    QRect inViewport;
    if (files->grid()->isVisible()) {
        view = files->grid();
        inViewport = files->grid()->tileRect(found->id).translated(0, -view->verticalScrollBar()->value());
    } else {
        QTreeView* tree = files->list()->tree();
        view = tree;
        if (const int row = files->list()->model()->rowOf(found->id); row >= 0)
            inViewport = tree->visualRect(files->list()->model()->index(row));
    }
    if (inViewport.isEmpty() || !view->viewport()->rect().contains(inViewport))
        return {};
    return {view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size()};
}

// A double-click on a hit of the search sheet: the first click opens the hit's folder with the hit
// selected and closes the sheet over the files, and the second lands on the files now under the
// pointer. In the list and in the grid the hit stays the one selected thing, in the folder it is in;
// nothing else opens.
TEST_F(WindowUnderManager, ADoubleClickOnASearchHitRevealsItAndNothingElse) {
    const auto restore =
        qScopeGuard([] { Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list")); });
    for (const char* mode : {"list", "grid"}) {
        SCOPED_TRACE(mode);
        ShownWindow window("default");
        Setting<QString>(BrowserSettingKeys::viewMode).set(QString::fromLatin1(mode));
        const QDir console(window.fixture.consoleRoot);
        for (int index = 1; index <= 40; ++index)
            ASSERT_TRUE(console.mkpath(QStringLiteral("Folder %1").arg(index, 2, 10, QLatin1Char('0'))));
        ASSERT_NO_FATAL_FAILURE(window.show());
        AppContainer& container = window.container();
        ASSERT_EQ(window.shell->findChild<BrowserFileAreaView*>()->grid()->isVisible(),
                  QLatin1String(mode) == QLatin1String("grid"));
        const QString hitName = QStringLiteral("Folder 08");
        const auto revealed = [&] {
            const BrowserState& state = container.browser().state();
            if (!state.location || !state.location->pathNames().isEmpty() ||
                state.phase.kind() != BrowserLoadPhase::Kind::idle || container.browser().hasTask() ||
                state.selection.size() != 1)
                return false;
            for (const MTPObject& object : state.objects)
                if (object.name == hitName)
                    return state.selection.contains(object.id);
            return false;
        };
        // Somewhere else first, so that the hit opens its folder.
        // Taken out first: opening it replaces the list being walked.
        std::optional<MTPObject> folder40;
        for (const MTPObject& object : container.browser().state().objects)
            if (object.name == QStringLiteral("Folder 40"))
                folder40 = object;
        ASSERT_TRUE(folder40);
        container.browserCommands().open(*folder40);
        ASSERT_TRUE(pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location &&
                   state.location->pathNames() == QStringList{QStringLiteral("Folder 40")} &&
                   state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask();
        }));

        DeviceSearch& search = container.deviceSearch();
        search.setSearchPresented(true);
        const QPointer<DeviceSearchSheet> sheet = window.shell->findChild<DeviceSearchSheet*>();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
        search.setSearchQuery(hitName);
        search.performSearch();
        ASSERT_TRUE(pumpUntil([&] { return !search.isSearching() && search.searchResults().size() == 1; }));
        QListView* hits = sheet->hitList();
        QPoint point;
        ASSERT_TRUE(aimAt({hits->viewport(), hits->visualRect(hits->model()->index(0, 0)).center()}, point));
        WindowSystemPointer pointer;
        pointer.click(point);
        // The sheet goes and the files under it are shown again, as they are by a user's second click.
        ASSERT_TRUE(pumpUntil([&] { return (!sheet || !sheet->isVisible()) && revealed(); }));
        // The view shows the hit where its reveal leaves it. The view scrolls to the hit once the
        // events after the selection have run, animated, and the list's own jump to its new current
        // row comes before that: until then another row, or the hit itself, may pass under the
        // pointer. Laid out once the hit is in sight, nothing moves, and a round of the events left
        // it where it was. The second click then finds the files as they stay: the hit centred away
        // from the sheet's first row, and another file under the pointer.
        QRect place;
        waitUntil("the view to lay out the revealed " + hitName.toStdString() + " in the " + mode, [&] {
            const QList<QAbstractAnimation*> animations = window.shell->findChildren<QAbstractAnimation*>();
            const bool moving =
                std::any_of(animations.cbegin(), animations.cend(), [](const auto* animation) {
                    return animation->state() == QAbstractAnimation::Running &&
                           animation->totalDuration() >= 0;
                });
            const QRect now = moving ? QRect() : shownPlace(window, hitName);
            const bool laidOut = !now.isEmpty() && now == place;
            place = now;
            return laidOut;
        });
        const QString under = objectAt(window, point);
        ASSERT_FALSE(under.isEmpty())
            << "no file under the pointer: " << WindowSystemPointer::describeAt(point).toStdString();
        ASSERT_FALSE(place.contains(point))
            << "the hit was laid out under the pointer, at y " << place.top() << ".." << place.bottom()
            << " beside the pointer's " << point.y();
        pointer.click(point);
        settle();

        EXPECT_TRUE(revealed()) << "selected "
                                << (selectedName(window).isEmpty() ? std::string("nothing")
                                                                   : selectedName(window).toStdString())
                                << " in /"
                                << container.browser().state().location->pathNames().join('/').toStdString()
                                << " (" << under.toStdString() << " was under the pointer)";
        EXPECT_EQ(otherWindows(window), QStringList());
        EXPECT_EQ(choosersAsked(container), 0);
    }
}

// A double-click on a game card low in the window: the first click opens the game's detail sheet,
// whose buttons then lie under the pointer. The sheet shows that game; none of its buttons is
// pressed (no backup inspector, no folder chooser).
TEST_F(WindowUnderManager, ADoubleClickOnAGameCardOpensItsDetailAndNothingElse) {
    ShownWindow window("default");
    const QDir console(window.fixture.consoleRoot);
    constexpr int games = 30;
    for (int index = 1; index <= games; ++index)
        writeFile(console.filePath(QStringLiteral("Nintendo/Contents/registered/Game %1 [0100%2]/Data/d.bin")
                                       .arg(index, 2, 10, QLatin1Char('0'))
                                       .arg(index << 16, 12, 16, QLatin1Char('0'))),
                  "d");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    StorageButton* installed = storageTile(root, 2);
    ASSERT_TRUE(installed);
    QTest::mouseClick(installed, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] {
        return container.gameLibrary().isShowingGameLibrary() && root.gameLibraryPage() &&
               root.gameLibraryPage()->isVisible();
    }));
    auto* grid = root.gameLibraryPage()->findChild<GameLibraryGrid*>();
    ASSERT_TRUE(grid);
    ASSERT_TRUE(pumpUntil([&] { return grid->games().size() == games && grid->isVisible(); }));
    waitForMotionToEnd(*window.shell);
    GameDetailSheetPresenter* details = window.assembly->gameDetails();
    const auto sheetShown = [&] {
        return pumpUntil(
            [&] { return details->sheet() && QApplication::activeWindow() == details->sheet(); });
    };
    QWidget* shownArea = root.gameLibraryPage()->findChild<QScrollArea*>()->viewport();
    const auto cardOnScreen = [&](qsizetype index) {
        const QRect card(grid->mapToGlobal(grid->layout().cardRect(index).topLeft()),
                         grid->layout().cardRect(index).size());
        return card & QRect(shownArea->mapToGlobal(QPoint()), shownArea->size());
    };

    // Where the sheet's enabled buttons come, measured on the first card's sheet.
    WindowSystemPointer pointer;
    pointer.click(cardOnScreen(0).center());
    ASSERT_TRUE(sheetShown());
    QList<QRect> buttons;
    for (QAbstractButton* button : details->sheet()->findChildren<QAbstractButton*>())
        if (button->isVisible() && button->isEnabled())
            buttons.append(QRect(button->mapToGlobal(QPoint()), button->size()));
    details->close();
    ASSERT_TRUE(
        pumpUntil([&] { return !details->sheet() && QApplication::activeWindow() == window.shell.get(); }));
    pointer.pause(QTest::mouseDoubleClickInterval);

    // The lowest card shown that has a button of the sheet over part of it.
    std::optional<qsizetype> chosen;
    QPoint point;
    for (qsizetype index = games - 1; index >= 0 && !chosen; --index)
        for (const QRect& button : buttons)
            if (const QRect overlap = cardOnScreen(index) & button.adjusted(4, 4, -4, -4);
                !overlap.isEmpty()) {
                chosen = index;
                point = overlap.center();
                break;
            }
    ASSERT_TRUE(chosen) << "no card shown lies under a button of the sheet";
    const QString game = grid->games().at(*chosen).name;

    pointer.click(point);
    ASSERT_TRUE(sheetShown());
    const auto* under =
        qobject_cast<QAbstractButton*>(details->sheet()->childAt(details->sheet()->mapFromGlobal(point)));
    ASSERT_TRUE(under) << "no button under the pointer: "
                       << WindowSystemPointer::describeAt(point).toStdString();
    const std::string underText = under->text().toStdString();
    pointer.click(point);
    settle();

    ASSERT_TRUE(details->sheet());
    EXPECT_EQ(details->sheet()->game().name, game);
    EXPECT_EQ(otherWindows(window), QStringList{widgetName(details->sheet())}) << underText << " was pressed";
    EXPECT_EQ(choosersAsked(container), 0) << underText << " was pressed";
}

// The shown button of the transfer card whose text is `text`; none while it has none.
QAbstractButton* cardButton(MainRootView& root, const QString& text) {
    for (QAbstractButton* button : root.transferCard()->findChildren<QAbstractButton*>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// Every other click that opens, closes or moves something under the pointer, double-clicked: what
// the window shows once the first click has acted stays so after the second. The transfer card's
// "Details" and its "Recent transfers", the sidebar's "More actions", "Wi-Fi Transfer" and
// "Disconnect", the Wi-Fi window's start, "Device Doctor…" chosen in the menu, an alert's button,
// "Open package contents" of a game's sheet, a crumb and a storage row.
TEST_F(WindowUnderManager, EveryClickThatChangesWhatIsUnderThePointerTakesOnlyItsOwnDoubleClick) {
    struct Case {
        const char* name;
        // Brings the window to where the click is made; gives what is clicked.
        std::function<void(ShownWindow&, Aim& aim)> before;
        // The first click has acted, however long the machine takes.
        std::function<bool(ShownWindow&)> acted;
    };
    const auto uploadDone = [](ShownWindow& window) {
        AppContainer& container = window.container();
        const QString source = QDir(window.fixture.data.path()).filePath(QStringLiteral("up/notes.txt"));
        writeFile(source, "a few words");
        container.fileDialogs().setNextSources(QStringList{source});
        container.uploadCommands().chooseFilesToUpload();
        ASSERT_TRUE(pumpUntil([&] {
            return !container.transferEngine().isTransferring() && !container.model().hasOperationTask() &&
                   !container.browser().hasTask() && cardButton(window.root(), QStringLiteral("Details"));
        }));
        waitForMotionToEnd(*window.shell);
    };
    const auto listed = [](ShownWindow& window, const QStringList& path) {
        const BrowserState& state = window.container().browser().state();
        return state.location && state.location->pathNames() == path &&
               state.phase.kind() == BrowserLoadPhase::Kind::idle && !window.container().browser().hasTask();
    };
    const auto openPath = [listed](ShownWindow& window, const QStringList& path) {
        AppContainer& container = window.container();
        for (qsizetype depth = 0; depth < path.size(); ++depth) {
            const QList<MTPObject> objects = container.browser().state().objects;
            const auto folder = std::find_if(objects.cbegin(), objects.cend(),
                                             [&](const MTPObject& each) { return each.name == path[depth]; });
            ASSERT_NE(folder, objects.cend()) << path[depth].toStdString();
            container.browserCommands().open(*folder);
            ASSERT_TRUE(pumpUntil([&] { return listed(window, path.first(depth + 1)); }));
        }
    };
    const auto wifiSheet = [](ShownWindow& window) {
        auto* sheet = window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet"));
        return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet ? sheet : nullptr;
    };
    const Case cases[] = {
        {"the transfer card's Details",
         [&](ShownWindow& window, Aim& aim) {
             ASSERT_NO_FATAL_FAILURE(uploadDone(window));
             aim = middleOf(cardButton(window.root(), QStringLiteral("Details")));
         },
         [](ShownWindow& window) { return window.container().transferEngine().isTransferSummaryExpanded(); }},
        {"the grown card's Recent transfers",
         [&](ShownWindow& window, Aim& aim) {
             ASSERT_NO_FATAL_FAILURE(uploadDone(window));
             window.container().transferEngine().setTransferSummaryExpanded(true);
             QAbstractButton* recent = nullptr;
             ASSERT_TRUE(pumpUntil(
                 [&] { return (recent = cardButton(window.root(), QStringLiteral("Recent transfers"))); }));
             waitForMotionToEnd(*window.shell);
             aim = middleOf(recent);
         },
         [](ShownWindow& window) {
             QAbstractButton* recent = cardButton(window.root(), QStringLiteral("Recent transfers"));
             return recent && recent->isChecked();
         }},
        {"the sidebar's Wi-Fi Transfer",
         [](ShownWindow& window, Aim& aim) {
             SidebarView& sidebar = *window.root().sidebar();
             sidebar.moreActionsButton()->click();
             ASSERT_TRUE(pumpUntil([&] { return sidebar.wifiTransferButton()->isVisible(); }));
             waitForMotionToEnd(*window.shell);
             aim = middleOf(sidebar.wifiTransferButton());
         },
         [wifiSheet](ShownWindow& window) { return wifiSheet(window) != nullptr; }},
        {"the Wi-Fi window's start",
         [wifiSheet](ShownWindow& window, Aim& aim) {
             window.container().fileDialogs().setNextAnswer(window.fixture.data.path());
             window.container().wifiPortal().setWiFiPresented(true);
             ASSERT_TRUE(pumpUntil([&] { return wifiSheet(window) != nullptr; }));
             aim = middleOf(wifiSheet(window)->findChild<QWidget*>(QStringLiteral("wifiStart")));
         },
         [wifiSheet](ShownWindow& window) {
             QDialog* sheet = wifiSheet(window);
             const QWidget* status =
                 sheet ? sheet->findChild<QWidget*>(QStringLiteral("wifiPortalStatus")) : nullptr;
             return status && status->isVisible() && !status->graphicsEffect();
         }},
        {"the sidebar's Disconnect",
         [](ShownWindow& window, Aim& aim) {
             SidebarView& sidebar = *window.root().sidebar();
             sidebar.moreActionsButton()->click();
             ASSERT_TRUE(pumpUntil([&] { return sidebar.disconnectButton()->isVisible(); }));
             waitForMotionToEnd(*window.shell);
             aim = middleOf(sidebar.disconnectButton());
         },
         [](ShownWindow& window) {
             return window.container().model().connectionState().kind() != ConnectionState::Kind::connected;
         }},
        {"Device Doctor chosen in the menu",
         [](ShownWindow& window, Aim& aim) {
             QAction* doctor = window.command("deviceDoctor");
             ASSERT_TRUE(doctor);
             QMenuBar* bar = window.shell->menuBar();
             QMenu* menu = nullptr;
             for (QAction* title : bar->actions())
                 if (title->menu() && title->menu()->actions().contains(doctor))
                     menu = title->menu();
             ASSERT_TRUE(menu);
             // The menu opened by a click of its own, long before. It opens at once; on a busy
             // machine the window manager may still be giving the window the keyboard, and Qt
             // closes a popup whose window loses it: clicked again then, as a user would.
             WindowSystemPointer opener;
             for (int attempt = 0; attempt < 10 && QApplication::activePopupWidget() != menu; ++attempt) {
                 pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); });
                 opener.pause(QTest::mouseDoubleClickInterval);
                 opener.click(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center()));
                 settle();
             }
             ASSERT_EQ(QApplication::activePopupWidget(), menu);
             waitForMotionToEnd(*menu);
             aim = {menu, menu->actionGeometry(doctor).center()};
         },
         [](ShownWindow& window) {
             auto* sheet = window.shell->findChild<DeviceDoctorSheet*>();
             return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
         }},
        {"an alert's button",
         [](ShownWindow& window, Aim& aim) {
             window.container().model().setErrorMessage(QStringLiteral("Something went wrong."));
             QMessageBox* box = nullptr;
             ASSERT_TRUE(pumpUntil([&] {
                 box = window.shell->findChild<QMessageBox*>(QStringLiteral("mainAlert"));
                 return box && box->isVisible() && QApplication::activeWindow() == box;
             }));
             ASSERT_TRUE(box->escapeButton());
             aim = middleOf(box->escapeButton());
         },
         [](ShownWindow& window) {
             auto* box = window.shell->findChild<QMessageBox*>(QStringLiteral("mainAlert"));
             return (!box || !box->isVisible()) && QApplication::activeWindow() == window.shell.get();
         }},
        {"a game sheet's Open package contents",
         [](ShownWindow& window, Aim& aim) {
             MainRootView& root = window.root();
             ASSERT_TRUE(storageTile(root, 2));
             QTest::mouseClick(storageTile(root, 2), Qt::LeftButton);
             ASSERT_TRUE(pumpUntil([&] {
                 return window.container().gameLibrary().isShowingGameLibrary() && root.gameLibraryPage() &&
                        root.gameLibraryPage()->isVisible();
             }));
             auto* grid = root.gameLibraryPage()->findChild<GameLibraryGrid*>();
             ASSERT_TRUE(pumpUntil([&] { return grid->games().size() == 1 && grid->isVisible(); }));
             waitForMotionToEnd(*window.shell);
             QTest::mouseClick(grid, Qt::LeftButton, {}, grid->layout().cardRect(0).center());
             GameDetailSheetPresenter* details = window.assembly->gameDetails();
             ASSERT_TRUE(pumpUntil(
                 [&] { return details->sheet() && QApplication::activeWindow() == details->sheet(); }));
             // Scrolled into view, as the user does on a small screen.
             QAbstractButton* open = details->sheet()->openContentsButton();
             details->sheet()->findChild<QScrollArea*>()->ensureWidgetVisible(open);
             QCoreApplication::processEvents();
             aim = middleOf(open);
         },
         [listed](ShownWindow& window) {
             return !window.assembly->gameDetails()->sheet() &&
                    listed(window, {QStringLiteral("Kestrune Quest [0100000000010000]")});
         }},
        {"a crumb",
         [openPath](ShownWindow& window, Aim& aim) {
             ASSERT_NO_FATAL_FAILURE(openPath(window, {QStringLiteral("Docs"), QStringLiteral("Inner")}));
             waitForMotionToEnd(*window.shell);
             const QList<QAbstractButton*> crumbs = window.root().browserView()->crumbs();
             ASSERT_FALSE(crumbs.isEmpty());
             aim = middleOf(crumbs.first());
         },
         [listed](ShownWindow& window) { return listed(window, {}); }},
        {"a storage row",
         [](ShownWindow& window, Aim& aim) {
             if (StorageButton* album = storageTile(window.root(), 5))
                 aim = middleOf(album);
         },
         [](ShownWindow& window) {
             const BrowserState& state = window.container().browser().state();
             return state.location && state.location->storageID == 5 &&
                    state.phase.kind() == BrowserLoadPhase::Kind::idle &&
                    !window.container().browser().hasTask();
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        ShownWindow window("default");
        const QDir console(window.fixture.consoleRoot);
        for (int index = 1; index <= 40; ++index)
            ASSERT_TRUE(console.mkpath(QStringLiteral("Folder %1").arg(index, 2, 10, QLatin1Char('0'))));
        writeFile(console.filePath(QStringLiteral("Docs/Inner/c.txt")), "c");
        // A game whose folder fills the list.
        const QString game =
            QStringLiteral("Nintendo/Contents/registered/Kestrune Quest [0100000000010000]/");
        writeFile(console.filePath(game + QStringLiteral("Data/d.bin")), "d");
        for (int index = 1; index <= 40; ++index)
            writeFile(
                console.filePath(game + QStringLiteral("part %1.bin").arg(index, 2, 10, QLatin1Char('0'))),
                "p");
        ASSERT_NO_FATAL_FAILURE(window.show());
        waitForMotionToEnd(*window.shell);
        Aim aim;
        ASSERT_NO_FATAL_FAILURE(each.before(window, aim));
        const QString clicked = widgetName(aim.widget);
        QPoint point;
        ASSERT_TRUE(aimAt(aim, point)) << clicked.toStdString();

        WindowSystemPointer pointer;
        pointer.click(point);
        ASSERT_TRUE(pumpUntil([&] { return each.acted(window); }));
        waitForMotionToEnd(*window.shell);
        settle();
        const QString once = whatIsShown(window);
        const QString under = WindowSystemPointer::describeAt(point);
        pointer.click(point);
        settle();
        waitForMotionToEnd(*window.shell);
        EXPECT_EQ(whatIsShown(window).toStdString(), once.toStdString())
            << "clicked " << clicked.toStdString() << ", then " << under.toStdString()
            << " was under the pointer";
    }
}

// Clicks at each point in turn as the window system sends them: each press `apart` milliseconds
// after the one before by the events' own timestamps, released halfway between, to the window
// under the pointer then; the pointer moves to each point before its press.
void clickInTurn(const QList<QPoint>& points, int apart) {
    quint64 now = QTest::lastMouseTimestamp + 10 * QTest::mouseDoubleClickInterval;
    const auto send = [&now](QWindow* window, QPoint global, Qt::MouseButtons buttons, Qt::MouseButton button,
                             QEvent::Type type) {
        if (!window)
            return;
        qt_handleMouseEvent(window, window->mapFromGlobal(QPointF(global)), QPointF(global), buttons, button,
                            type, Qt::NoModifier, int(now));
        QCoreApplication::processEvents();
    };
    for (const QPoint& point : points) {
        const QPointer<QWindow> window = WindowSystemPointer::windowAt(point);
        send(window, point, Qt::NoButton, Qt::NoButton, QEvent::MouseMove);
        ++now;
        send(window, point, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
        now += apart / 2;
        send(window, point, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
        now += apart - apart / 2 - 1;
    }
    QTest::lastMouseTimestamp = now + 10 * QTest::mouseDoubleClickInterval;
}

QWidget* toolbarButton(MainRootView& root, MainWindowRules::ToolbarCommand command) {
    QAction* action = root.toolbarAction(command);
    return action ? root.toolbar()->widgetForAction(action) : nullptr;
}

// The browser's folder is loaded, with nothing more asked of it.
bool loaded(AppContainer& container) {
    return container.browser().state().phase.kind() == BrowserLoadPhase::Kind::idle &&
           !container.browser().hasTask();
}

// The browser shows `path` of the SD card, loaded.
bool showsFolder(AppContainer& container, const QStringList& path) {
    const BrowserState& state = container.browser().state();
    return state.location && state.location->pathNames() == path && loaded(container);
}

// Opens `path` from the SD card's root, folder by folder.
void openFolder(AppContainer& container, const QStringList& path) {
    while (!showsFolder(container, {})) {
        ASSERT_TRUE(pumpUntil([&] { return loaded(container); }));
        if (!showsFolder(container, {}))
            container.browserCommands().goBack();
    }
    for (qsizetype depth = 0; depth < path.size(); ++depth) {
        const QList<MTPObject> objects = container.browser().state().objects;
        const auto folder = std::find_if(objects.cbegin(), objects.cend(),
                                         [&](const MTPObject& each) { return each.name == path[depth]; });
        ASSERT_NE(folder, objects.cend()) << path[depth].toStdString();
        container.browserCommands().open(*folder);
        ASSERT_TRUE(pumpUntil([&] { return showsFolder(container, path.first(depth + 1)); }));
    }
}

// A toolbar button clicked twice, however quickly, acts twice: Back goes back two levels, the star
// adds the folder to the favourites and takes it out again, the sidebar's button hides the sidebar
// and shows it again. The toolbar keeps its buttons as their state and titles change (a folder
// loading turns Refresh off, the star's title follows the favourites), so the second click reaches
// the button the first did.
TEST_F(WindowUnderManager, AToolbarButtonClickedTwiceQuicklyActsTwice) {
    using MainWindowRules::ToolbarCommand;
    ShownWindow window("default");
    writeFile(QDir(window.fixture.consoleRoot).filePath(QStringLiteral("Outer/Middle/Inner/c.txt")), "c");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    std::map<ToolbarCommand, QPointer<QWidget>> buttons;
    for (const MainWindowRules::ToolbarItem& item : root.toolbarItems())
        buttons[item.command] = toolbarButton(root, item.command);
    ASSERT_TRUE(buttons[ToolbarCommand::back]);
    const QStringList inner{QStringLiteral("Outer"), QStringLiteral("Middle"), QStringLiteral("Inner")};

    for (const int apart : {80, 100, 250, 300}) {
        SCOPED_TRACE(apart);
        ASSERT_NO_FATAL_FAILURE(openFolder(container, inner));
        // The toolbar laid out as it now is.
        settle();
        waitForMotionToEnd(*window.shell);
        const QPoint back = centreOf(toolbarButton(root, ToolbarCommand::back));
        clickInTurn({back, back}, apart);
        ASSERT_TRUE(pumpUntil([&] { return loaded(container); }));
        settle();
        EXPECT_EQ(container.browser().state().location->pathNames().join(QLatin1Char('/')).toStdString(),
                  "Outer")
            << "two clicks on Back " << apart << " ms apart";
    }

    const struct {
        const char* name;
        ToolbarCommand command;
        const char* signal;
        QObject* sender;
    } twice[] = {
        {"the star", ToolbarCommand::favorite, SIGNAL(favoritesChanged()), &container.browserCommands()},
        {"the sidebar's button", ToolbarCommand::toggleSidebar, SIGNAL(sidebarVisibleChanged()),
         &container.model()},
    };
    for (const auto& each : twice) {
        SCOPED_TRACE(each.name);
        settle();
        waitForMotionToEnd(*window.shell);
        const bool favourite = container.browserCommands().currentFavorite().has_value();
        const bool sidebar = container.model().isSidebarVisible();
        QSignalSpy acted(each.sender, each.signal);
        const QPoint point = centreOf(toolbarButton(root, each.command));
        clickInTurn({point, point}, 100);
        settle();
        waitForMotionToEnd(*window.shell);
        EXPECT_EQ(acted.size(), 2);
        EXPECT_EQ(container.browserCommands().currentFavorite().has_value(), favourite);
        EXPECT_EQ(container.model().isSidebarVisible(), sidebar);
    }

    for (const auto& [command, button] : buttons)
        EXPECT_EQ(toolbarButton(root, command), button.data())
            << "the button of command " << int(command) << " was made anew";
}

// Two quick clicks on buttons side by side, 5 pixels apart: each acts. The toolbar's Refresh then
// the star (Refresh turns itself off as the folder reloads); the view options' List then Grid.
TEST_F(WindowUnderManager, AQuickClickOnTheButtonBesideTheOneJustClickedActs) {
    using MainWindowRules::ToolbarCommand;
    const auto restore =
        qScopeGuard([] { Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list")); });
    ShownWindow window("default");
    writeFile(QDir(window.fixture.consoleRoot).filePath(QStringLiteral("Outer/c.txt")), "c");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    ASSERT_NO_FATAL_FAILURE(openFolder(container, {QStringLiteral("Outer")}));
    // Across the line between two controls side by side: 2 pixels inside the first, 5 from it.
    const auto across = [](QWidget* first, QWidget* second) {
        const QPoint start = second->mapToGlobal(QPoint(0, second->height() / 2));
        const QPoint end = first->mapToGlobal(QPoint(first->width(), first->height() / 2));
        const int gap = start.x() - end.x();
        EXPECT_LE(gap, 3) << "the buttons stand apart";
        const QPoint firstPoint(end.x() - 2, end.y());
        return std::pair{firstPoint, firstPoint + QPoint(5, 0)};
    };

    for (const int apart : {120, 250}) {
        SCOPED_TRACE(apart);
        if (container.browserCommands().currentFavorite())
            container.browserCommands().toggleCurrentFavorite();
        settle();
        waitForMotionToEnd(*window.shell);
        const auto [refresh, star] = across(toolbarButton(root, ToolbarCommand::refresh),
                                            toolbarButton(root, ToolbarCommand::favorite));
        ASSERT_EQ(QApplication::widgetAt(star), toolbarButton(root, ToolbarCommand::favorite));
        clickInTurn({refresh, star}, apart);
        ASSERT_TRUE(pumpUntil([&] { return showsFolder(container, {QStringLiteral("Outer")}); }));
        settle();
        EXPECT_EQ(container.browser().state().origin, BrowserState::Origin::refresh) << "Refresh did not act";
        EXPECT_TRUE(container.browserCommands().currentFavorite().has_value())
            << "the star beside Refresh did not act";
    }

    auto* files = window.shell->findChild<BrowserFileAreaView*>();
    auto* options = root.browserView()->findChild<QToolButton*>(QStringLiteral("viewOptionsButton"));
    ASSERT_TRUE(options);
    for (const int apart : {120, 250}) {
        SCOPED_TRACE(apart);
        Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("grid"));
        ASSERT_TRUE(pumpUntil([&] { return files->grid()->isVisible(); }));
        settle();
        waitForMotionToEnd(*window.shell);
        {
            WindowSystemPointer opener;
            opener.click(centreOf(options));
        }
        QWidget* popup = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            popup = QApplication::activePopupWidget();
            return popup && popup->objectName() == QStringLiteral("viewOptions");
        }));
        auto* list = popup->findChild<QToolButton*>(QStringLiteral("viewMode-list"));
        auto* grid = popup->findChild<QToolButton*>(QStringLiteral("viewMode-grid"));
        ASSERT_TRUE(list && grid);
        ASSERT_TRUE(grid->isChecked());
        const auto [listPoint, gridPoint] = across(list, grid);
        QSignalSpy listClicks(list, &QToolButton::clicked);
        QSignalSpy gridClicks(grid, &QToolButton::clicked);
        clickInTurn({listPoint, gridPoint}, apart);
        settle();
        EXPECT_EQ(listClicks.size(), 1);
        EXPECT_EQ(gridClicks.size(), 1) << "Grid beside List did not act";
        EXPECT_EQ(Setting<QString>(BrowserSettingKeys::viewMode).get().toStdString(), "grid");
        EXPECT_TRUE(grid->isChecked());
        popup->close();
        ASSERT_TRUE(pumpUntil([] { return !QApplication::activePopupWidget(); }));
    }
}

// A hub page takes the browser's buttons off the toolbar and the files bring them back: the
// sidebar's button stays the same button throughout, and those that come back stand where they
// stood, in their order at the right end.
TEST_F(WindowUnderManager, ButtonsThatComeBackToTheToolbarStandWhereTheyStood) {
    using MainWindowRules::ToolbarCommand;
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    // Each button shown, in the toolbar's order, with its place.
    const auto shown = [&] {
        settle();
        QStringList buttons;
        for (const MainWindowRules::ToolbarItem& item : root.toolbarItems()) {
            const QWidget* button = toolbarButton(root, item.command);
            buttons.append(button && button->isVisible() ? QStringLiteral("%1 at %2..%3")
                                                               .arg(item.title)
                                                               .arg(button->geometry().left())
                                                               .arg(button->geometry().right())
                                                         : item.title + QStringLiteral(" not shown"));
        }
        return buttons.join(QStringLiteral(", ")).toStdString();
    };
    const std::string atFirst = shown();
    std::map<ToolbarCommand, QPointer<QWidget>> buttons;
    for (const MainWindowRules::ToolbarItem& item : root.toolbarItems())
        buttons[item.command] = toolbarButton(root, item.command);
    const QPointer<QWidget> sidebarButton = buttons[ToolbarCommand::toggleSidebar];
    ASSERT_TRUE(sidebarButton);
    const QRect sidebarPlace = sidebarButton->geometry();
    ASSERT_TRUE(buttons[ToolbarCommand::back]);
    EXPECT_GT(buttons[ToolbarCommand::back]->x(), root.toolbar()->width() / 2)
        << "the browser's buttons at the right end: " << atFirst;

    container.model().setSelectedSwitchHubSection(SwitchHubSection::translations);
    ASSERT_TRUE(pumpUntil([&] { return !root.toolbarAction(ToolbarCommand::back); }));
    settle();
    // What stays on the toolbar keeps its button; the sidebar's keeps its place too.
    for (const MainWindowRules::ToolbarItem& item : root.toolbarItems())
        EXPECT_EQ(toolbarButton(root, item.command), buttons[item.command].data())
            << item.title.toStdString();
    EXPECT_EQ(sidebarButton->geometry(), sidebarPlace);

    container.model().setSelectedSwitchHubSection(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return root.toolbarAction(ToolbarCommand::back) != nullptr; }));
    EXPECT_EQ(shown(), atFirst);
    EXPECT_EQ(toolbarButton(root, ToolbarCommand::toggleSidebar), sidebarButton.data());
}

} // namespace
} // namespace kestrune::testing
