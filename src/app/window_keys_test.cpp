// The menu bar, the sidebar and the files by keys, in the assembled window under a window manager:
// where the keyboard is after Escape closes a menu, where Tab goes in the sidebar and how each stop
// shows it, and what letters typed in the files select.

#include "app/testing/window_under_manager.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/file_grid_view.h"
#include "browser/testing/typed_keys.h"
#include "window/sidebar_favorites_view.h"
#include "window/window_motion.h"

#include <QHash>
#include <QLineEdit>
#include <QSignalSpy>

namespace kestrune::testing {
namespace {

// Opens a menu of the bar as the user does, by a press and a release of the mouse on its title,
// or by F10 (the first menu). The menu opens at once; on a busy machine the window manager may
// still be giving the window the keyboard as it opens, and Qt closes a popup whose window loses
// it: again then, as a user would.
void openMenu(ShownWindow& window, QAction* title) {
    QMenuBar* bar = window.shell->menuBar();
    for (int attempt = 0; attempt < 10 && !QApplication::activePopupWidget(); ++attempt) {
        pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); });
        if (title) {
            const QPoint at = bar->mapTo(window.shell.get(), bar->actionGeometry(title).center());
            QTest::mouseClick(window.shell->windowHandle(), Qt::LeftButton, {}, at);
        } else {
            press(Qt::Key_F10);
        }
        // A change of the keyboard's window that met the menu has come in.
        settle();
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu) << "no menu opened; the keyboard is on "
                      << widgetName(QApplication::focusWidget()).toStdString();
    if (title) {
        ASSERT_EQ(menu->menuAction(), title);
    }
}

void escapeMenu() {
    ASSERT_TRUE(QApplication::activePopupWidget());
    press(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

// A menu opened by a click and closed with Escape leaves the keyboard where it was, on the files,
// marked: the arrows select there and open no menu, and the window's keys act at once (F2, Delete,
// Ctrl+Q), from whichever menu the click had opened.
TEST_F(WindowUnderManager, EscapeFromAMenuOpenedByAClickGivesTheKeyboardBackToTheFiles) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = shownFileList(window);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    const QList<QAction*> titles = window.shell->menuBar()->actions();
    ASSERT_GE(titles.size(), 3);
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QAction* command;
        QAction* title;
    } cases[] = {
        {"F2 after the File menu", Qt::Key_F2, Qt::NoModifier, window.command("rename"), titles.at(0)},
        {"Delete after the Edit menu", Qt::Key_Delete, Qt::NoModifier, window.command("delete"),
         titles.at(1)},
        // The window goes with Quit: the last case.
        {"Ctrl+Q after the Device menu", Qt::Key_Q, Qt::ControlModifier,
         window.shell->findChild<QAction*>(QStringLiteral("command.quit")), titles.at(2)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(each.command);
        ASSERT_NO_FATAL_FAILURE(openMenu(window, each.title));
        ASSERT_NO_FATAL_FAILURE(escapeMenu());
        // What follows holds only with the keyboard back on the files.
        ASSERT_TRUE(showsFocusOn(list));

        MenuShows shows;
        const int row = list->currentIndex().row();
        press(Qt::Key_Down);
        EXPECT_EQ(shows.shown, 0) << "Down opened a menu";
        EXPECT_FALSE(QApplication::activePopupWidget());
        EXPECT_EQ(QApplication::focusWidget(), list);
        EXPECT_FALSE(selectedName(window).isEmpty()) << "Down selected nothing (row " << row << ")";

        ASSERT_TRUE(pumpUntil([&] { return each.command->isEnabled(); }));
        QSignalSpy triggered(each.command, &QAction::triggered);
        press(each.key, each.modifiers);
        EXPECT_EQ(triggered.count(), 1);
    }
    EXPECT_TRUE(pumpUntil([&] { return !window.shell->isVisible(); })) << "Ctrl+Q left the window open";
}

// A menu opened by F10 and closed with Escape leaves the keyboard on the menu bar, to walk it:
// Down opens the menu again, a second Escape gives the keyboard back to the files. The window's
// keys act meanwhile all the same.
TEST_F(WindowUnderManager, EscapeFromAMenuOpenedByF10LeavesTheKeyboardOnTheMenuBar) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = shownFileList(window);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    press(Qt::Key_Down);
    ASSERT_FALSE(selectedName(window).isEmpty());
    QMenuBar* bar = window.shell->menuBar();

    ASSERT_NO_FATAL_FAILURE(openMenu(window, nullptr));
    ASSERT_NO_FATAL_FAILURE(escapeMenu());
    EXPECT_EQ(QApplication::focusWidget(), bar);
    press(Qt::Key_Down);
    ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }))
        << "Down on the bar opened no menu";
    EXPECT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget())->menuAction(), bar->actions().first());
    ASSERT_NO_FATAL_FAILURE(escapeMenu());
    EXPECT_EQ(QApplication::focusWidget(), bar);

    QAction* rename = window.command("rename");
    ASSERT_TRUE(pumpUntil([&] { return rename->isEnabled(); }));
    QSignalSpy renamed(rename, &QAction::triggered);
    press(Qt::Key_F2);
    EXPECT_EQ(renamed.count(), 1);

    press(Qt::Key_Escape);
    EXPECT_TRUE(showsFocusOn(list));
}

// After F10, or Alt with a title's letter, Escape closes the menu and leaves the keyboard on the bar
// with that title drawn highlighted, as desktop menu bars show it: never a bar that holds the keys
// with nothing marked. Right and Left move the highlight. A second Escape, or a click anywhere else
// in the window (on the title above the files, which takes no keyboard), gives the keyboard back
// to the files with the bar plain again, and Return opens the folder selected there.
TEST_F(WindowUnderManager, TheMenuBarShowsTheTitleThatHasTheKeyboard) {
    ShownWindow window("default");
    writeFile(QDir(window.fixture.consoleRoot).filePath(QStringLiteral("Docs/a.txt")), "a");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = shownFileList(window);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    QMenuBar* bar = window.shell->menuBar();
    const QList<QAction*> titles = bar->actions();
    ASSERT_GE(titles.size(), 3);
    BrowserViewModel& browser = window.container().browser();
    const auto listedAt = [&](const QStringList& path) {
        return pumpUntil([&] {
            const BrowserState& state = browser.state();
            return state.location && state.location->pathNames() == path &&
                   state.phase.kind() == BrowserLoadPhase::Kind::idle && !browser.hasTask();
        });
    };
    // How the bar draws a title, and how clearly that differs from the title drawn plain.
    const auto drawn = [&](QAction* title) { return bar->grab(bar->actionGeometry(title)).toImage(); };
    QHash<QAction*, QImage> plain;
    for (QAction* title : titles)
        plain.insert(title, drawn(title));
    const auto highlighted = [&](QAction* title) {
        const QRect area = bar->actionGeometry(title);
        return clearlyChangedPixels(drawn(title), plain.value(title)) >= area.width() * area.height() / 3;
    };
    QLabel* above = window.root().browserView()->findChild<QLabel*>(QStringLiteral("browserTitle"));
    ASSERT_TRUE(above && above->isVisible() && above->focusPolicy() == Qt::NoFocus);

    const struct {
        const char* name;
        std::function<void()> open;
        QAction* title;
        std::function<void()> giveBack;
    } ways[] = {
        {"F10, then Escape twice", [] { press(Qt::Key_F10); }, titles.at(0), [] { press(Qt::Key_Escape); }},
        {"Alt+E, then Escape and a click above the files", [] { press(Qt::Key_E, Qt::AltModifier); },
         titles.at(1), [&] { QTest::mouseClick(above, Qt::LeftButton); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(listedAt({}));
        // From the last row: Home on the first row, framed and not selected, would select nothing.
        press(Qt::Key_End);
        ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("Docs")));
        pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); });
        way.open();
        ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        ASSERT_EQ(qobject_cast<QMenu*>(QApplication::activePopupWidget())->menuAction(), way.title);
        ASSERT_NO_FATAL_FAILURE(escapeMenu());

        EXPECT_EQ(QApplication::focusWidget(), bar);
        EXPECT_EQ(bar->activeAction(), way.title);
        EXPECT_TRUE(highlighted(way.title)) << "the title that has the keyboard is drawn plain";
        const qsizetype index = titles.indexOf(way.title);
        press(Qt::Key_Right);
        EXPECT_EQ(bar->activeAction(), titles.at(index + 1));
        EXPECT_TRUE(highlighted(titles.at(index + 1)));
        EXPECT_FALSE(highlighted(way.title));
        press(Qt::Key_Left);
        EXPECT_EQ(bar->activeAction(), way.title);
        EXPECT_TRUE(highlighted(way.title));
        EXPECT_FALSE(QApplication::activePopupWidget()) << "walking the bar opened a menu";

        way.giveBack();
        ASSERT_EQ(QApplication::focusWidget(), list)
            << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(showsFocusOn(list));
        EXPECT_EQ(bar->activeAction(), nullptr);
        for (QAction* title : titles)
            EXPECT_FALSE(highlighted(title)) << title->text().toStdString();
        press(Qt::Key_Return);
        EXPECT_FALSE(QApplication::activePopupWidget()) << "Return opened a menu";
        ASSERT_TRUE(listedAt({QStringLiteral("Docs")}));
        window.container().browserCommands().goBack();
    }
}

// Device › Back opens a place as the toolbar's Back does, and gives the keyboard to the files there
// as that click does, wherever it was (on a sidebar row, reached by Tab): chosen with the mouse,
// from the menu by keys (Alt+D, the arrows, Return; F10 and the arrows) and by its shortcuts. End
// then selects in the files, and Return opens the folder selected there, not the row the sidebar's
// ring was on. Back is the one command of the menu bar that opens a place.
TEST_F(WindowUnderManager, DeviceBackFromTheMenuBarGivesTheKeyboardToTheFiles) {
    ShownWindow window("default");
    const QDir console(window.fixture.consoleRoot);
    writeFile(console.filePath(QStringLiteral("Docs/a.txt")), "a");
    writeFile(console.filePath(QStringLiteral("Docs/Inner/c.txt")), "c");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    const auto tile = [&](quint32 storage) { return storageTile(root, storage); };
    constexpr quint32 sdCard = 1;
    constexpr quint32 album = 5;
    ASSERT_TRUE(tile(sdCard) && tile(album));
    const auto listedAt = [&](const QStringList& path) {
        return pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location && state.location->storageID == sdCard &&
                   state.location->pathNames() == path &&
                   state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask();
        });
    };
    // SD Card's Docs/Inner, opened from another storage (a click on the tile of the storage shown
    // keeps its folder).
    const auto openInner = [&] {
        QTest::mouseClick(tile(album), Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location && state.location->storageID == album && !container.browser().hasTask();
        }));
        QTest::mouseClick(tile(sdCard), Qt::LeftButton);
        ASSERT_TRUE(listedAt({}));
        for (const QString& name : {QStringLiteral("Docs"), QStringLiteral("Inner")}) {
            const QList<MTPObject> objects = container.browser().state().objects;
            const auto folder = std::find_if(objects.cbegin(), objects.cend(),
                                             [&](const MTPObject& each) { return each.name == name; });
            ASSERT_NE(folder, objects.cend()) << name.toStdString();
            const QStringList path = container.browser().state().location->pathNames() << name;
            container.browserCommands().open(*folder);
            ASSERT_TRUE(listedAt(path));
        }
    };
    QAction* back = window.command("back");
    ASSERT_TRUE(back);
    auto* device = window.shell->findChild<QMenu*>(QStringLiteral("menu.%1").arg(int(MenuPlacement::device)));
    ASSERT_TRUE(device && device->actions().contains(back));
    // Down from the command the menu opened on until Back, then Return.
    const auto returnOnBack = [&] {
        ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_EQ(menu, device);
        for (int step = 0; step < 6 && menu->activeAction() != back; ++step)
            press(Qt::Key_Down);
        ASSERT_EQ(menu->activeAction(), back);
        press(Qt::Key_Return);
    };
    const struct {
        const char* name;
        std::function<void()> choose;
    } ways[] = {
        {"chosen with the mouse",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openMenu(window, device->menuAction()));
             ASSERT_TRUE(
                 pumpUntil([&] { return device->isVisible() && !device->actionGeometry(back).isEmpty(); }));
             QTest::mouseClick(device->windowHandle(), Qt::LeftButton, {},
                               device->actionGeometry(back).center());
         }},
        {"chosen by keys: Alt+D, the arrows, Return",
         [&] {
             press(Qt::Key_D, Qt::AltModifier);
             returnOnBack();
         }},
        {"chosen by keys: F10, the arrows, Return", [&] { window.runByKeys("back"); }},
        {"Alt+Left", [] { press(Qt::Key_Left, Qt::AltModifier); }},
        {"Backspace", [] { press(Qt::Key_Backspace); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(openInner());
        ASSERT_NO_FATAL_FAILURE(tabToControl(tile(album)));
        ASSERT_TRUE(showsFocusOn(tile(album)));
        pumpUntil([&] { return QApplication::activeWindow() == window.shell.get() && back->isEnabled(); });
        ASSERT_NO_FATAL_FAILURE(way.choose());
        ASSERT_TRUE(listedAt({QStringLiteral("Docs")}));
        EXPECT_FALSE(QApplication::activePopupWidget()) << "a menu is still open";
        EXPECT_EQ(window.shell->menuBar()->activeAction(), nullptr) << "the menu bar still holds a title";
        settle();
        QTreeView* list = shownFileList(window);
        EXPECT_EQ(DesktopKeys::focusMark(*tile(album)), nullptr) << "Album is still marked";
        // Elsewhere the keys below would work the sidebar; the next way starts afresh.
        if (QApplication::focusWidget() != list) {
            ADD_FAILURE() << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
            continue;
        }
        EXPECT_TRUE(showsFocusOn(list));
        press(Qt::Key_End);
        EXPECT_FALSE(selectedName(window).isEmpty()) << "End selected nothing";
        ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("Inner")));
        press(Qt::Key_Return);
        // Wherever it went: the folder selected in the files, or the row the ring was on.
        pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location && state.location->pathNames() != QStringList{QStringLiteral("Docs")} &&
                   state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask();
        });
        EXPECT_EQ(container.browser().state().location->pathNames(),
                  (QStringList{QStringLiteral("Docs"), QStringLiteral("Inner")}))
            << "Return opened another place";
    }
}

// The window's shortcuts act while the view options are open, each closing them first: Ctrl+A
// selects every file, and Ctrl+Q, from the panel opened again, quits.
TEST_F(WindowUnderManager, TheWindowsShortcutsActWhileTheViewOptionsAreOpen) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    auto* options = window.root().browserView()->findChild<QToolButton*>(QStringLiteral("viewOptionsButton"));
    ASSERT_TRUE(options);
    const struct {
        const char* name;
        int key;
        QAction* command;
    } keys[] = {
        {"Ctrl+A", Qt::Key_A, window.command("selectAllFiles")},
        // The window goes with Quit: the last case.
        {"Ctrl+Q", Qt::Key_Q, window.shell->findChild<QAction*>(QStringLiteral("command.quit"))},
    };
    for (const auto& each : keys) {
        SCOPED_TRACE(each.name);
        ASSERT_TRUE(each.command);
        ASSERT_TRUE(pumpUntil([&] { return each.command->isEnabled(); }));
        QTest::mouseClick(options, Qt::LeftButton);
        ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
        QPointer<QWidget> panel = QApplication::activePopupWidget();
        ASSERT_EQ(panel->objectName(), QStringLiteral("viewOptions"));
        QSignalSpy triggered(each.command, &QAction::triggered);
        press(each.key, Qt::ControlModifier);
        ASSERT_EQ(triggered.count(), 1) << "the shortcut did nothing";
        EXPECT_TRUE(pumpUntil([&] { return !panel || !panel->isVisible(); }));
    }
    const BrowserState& state = window.container().browser().state();
    EXPECT_GE(state.objects.size(), 2);
    EXPECT_EQ(state.selection.size(), state.objects.size()) << "Ctrl+A did not select every file";
    EXPECT_TRUE(pumpUntil([&] { return !window.shell->isVisible(); })) << "Ctrl+Q left the window open";
}

// The application's own keys act from each of its windows as from the main one, as the window system
// delivers them to the window that has the keyboard: Ctrl+W closes that window and leaves the main
// one open (where Ctrl+W closes nothing), and Ctrl+Q quits, with letters typed into a field of that
// window first as well (they stay the field's).
TEST_F(WindowUnderManager, TheApplicationsKeysActFromEachOfItsWindows) {
    const struct {
        const char* name;
        std::function<void(ShownWindow&)> open;
        // Letters typed before Ctrl+Q, into the field that has the keyboard.
        bool typesFirst;
    } windows[] = {
        {"Settings", [](ShownWindow&) { press(Qt::Key_Comma, Qt::ControlModifier); }, false},
        {"Device Doctor", [](ShownWindow& window) { window.runByKeys("deviceDoctor"); }, false},
        {"Keyboard Shortcuts", [](ShownWindow& window) { window.runByKeys("keyboardShortcuts"); }, false},
        {"Search", [](ShownWindow&) { press(Qt::Key_F, Qt::ControlModifier); }, true},
        {"Quick Look",
         [](ShownWindow& window) {
             ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("quick.txt")));
             press(Qt::Key_Space);
         },
         false},
    };
    for (const auto& each : windows) {
        SCOPED_TRACE(each.name);
        ShownWindow window("default");
        writeFile(QDir(window.fixture.consoleRoot).filePath(QStringLiteral("quick.txt")), "xx");
        ASSERT_NO_FATAL_FAILURE(window.show());
        QAction* quit = window.shell->findChild<QAction*>(QStringLiteral("command.quit"));
        ASSERT_TRUE(quit);
        QSignalSpy quitting(quit, &QAction::triggered);
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == shownFileList(window); }));
        press(Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(window.shell->isVisible()) << "Ctrl+W closed the main window";
        EXPECT_EQ(quitting.count(), 0);
        // The window the command opened, once the window manager gave it the keyboard.
        const auto opened = [&]() -> QPointer<QWidget> {
            pumpUntil([&] {
                const QWidget* active = QApplication::activeWindow();
                return active && active != window.shell.get() && active->isVisible();
            });
            return QApplication::activeWindow();
        };

        ASSERT_NO_FATAL_FAILURE(each.open(window));
        QPointer<QWidget> other = opened();
        ASSERT_NE(other, window.shell.get());
        press(Qt::Key_W, Qt::ControlModifier);
        if (other && other->isVisible()) {
            ADD_FAILURE() << "Ctrl+W left " << widgetName(other).toStdString() << " open";
            other->close();
        }
        EXPECT_TRUE(window.shell->isVisible()) << "Ctrl+W closed the main window";
        EXPECT_EQ(quitting.count(), 0);
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); }));

        ASSERT_NO_FATAL_FAILURE(each.open(window));
        other = opened();
        ASSERT_NE(other, window.shell.get());
        if (each.typesFirst) {
            press(Qt::Key_A);
            press(Qt::Key_B);
            const auto* field = qobject_cast<const QLineEdit*>(QApplication::focusWidget());
            ASSERT_TRUE(field && field->window() == other)
                << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
            EXPECT_EQ(field->text(), QStringLiteral("ab"));
        }
        press(Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(quitting.count(), 1) << "Ctrl+Q did nothing in " << widgetName(other).toStdString();
        if (quitting.count() == 1) {
            EXPECT_TRUE(pumpUntil([&] { return !window.shell->isVisible(); }))
                << "Ctrl+Q left the window open";
        }
    }
}

// Letters typed in the window's files select the one whose name starts with them, in the grid as in
// the list, as the window system delivers the keys: typing "big" and Return opens "big stuff",
// never the first tile the keyboard's frame stood on ("abc"); the arrows go on from what was typed;
// Space opens Quick Look of the file typed ("qu": "quick.txt") and closes it again.
TEST_F(WindowUnderManager, TypedLettersSelectInTheFilesAndTheKeysActOnWhatWasTyped) {
    const testing::TypedTogether together;
    const struct {
        const char* mode;
        bool quickLook;
    } runs[] = {{"list", false}, {"list", true}, {"grid", false}, {"grid", true}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.mode) + (run.quickLook ? ", Quick Look" : ", Return"));
        ShownWindow window("default");
        const bool grid = QLatin1String(run.mode) == QLatin1String("grid");
        Setting<QString>(BrowserSettingKeys::viewMode).set(QString::fromLatin1(run.mode));
        const QDir root(window.fixture.consoleRoot);
        for (const char* name : {"abc/a.txt", "big stuff/b.txt", "bingo/c.txt", "quick.txt"})
            writeFile(root.filePath(QString::fromLatin1(name)), "xx");
        ASSERT_NO_FATAL_FAILURE(window.show());
        AppContainer& container = window.container();
        auto* files = window.shell->findChild<BrowserFileAreaView*>();
        QWidget* content = grid ? static_cast<QWidget*>(files->grid()) : files->list()->tree();
        ASSERT_TRUE(showsFocusOn(content));
        ASSERT_TRUE(container.browser().state().selection.isEmpty());

        if (run.quickLook) {
            press(Qt::Key_Q);
            press(Qt::Key_U);
            EXPECT_EQ(selectedName(window), QStringLiteral("quick.txt"));
            ASSERT_NO_FATAL_FAILURE(spaceOpensQuickLook(window, QStringLiteral("quick.txt")));
            EXPECT_TRUE(showsFocusOn(content));
            EXPECT_EQ(selectedName(window), QStringLiteral("quick.txt"));
            continue;
        }
        for (const Qt::Key key : {Qt::Key_B, Qt::Key_I, Qt::Key_G})
            press(key);
        EXPECT_EQ(selectedName(window), QStringLiteral("big stuff"));
        ASSERT_NO_FATAL_FAILURE(
            screenshotLightAndDark(QStringLiteral("typed-big-%1").arg(QLatin1String(run.mode))));
        press(grid ? Qt::Key_Right : Qt::Key_Down);
        EXPECT_EQ(selectedName(window), QStringLiteral("bingo")) << "the arrow went on from elsewhere";
        press(grid ? Qt::Key_Left : Qt::Key_Up);
        EXPECT_EQ(selectedName(window), QStringLiteral("big stuff"));
        press(Qt::Key_Return);
        // Wherever Return went, once the folder is listed.
        pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location && !state.location->pathNames().isEmpty() &&
                   state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask();
        });
        EXPECT_EQ(container.browser().state().location->pathNames(),
                  QStringList{QStringLiteral("big stuff")});
        EXPECT_TRUE(showsFocusOn(content));
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// Where a control of the sidebar is drawn: its place in the scrolling column, and below all of
// that the foot, which never scrolls.
QPoint drawnPlace(SidebarView& sidebar, const QWidget& control) {
    const auto* area = sidebar.findChild<QScrollArea*>();
    if (area && area->widget() && area->widget()->isAncestorOf(&control))
        return control.mapTo(area->widget(), QPoint());
    return control.mapTo(&sidebar, QPoint()) + QPoint(0, area ? area->widget()->height() : 0);
}

// The sidebar's controls that take the keyboard, top to bottom as drawn, left to right on a line.
QList<QWidget*> drawnOrder(SidebarView& sidebar) {
    QList<QWidget*> controls;
    for (QWidget* each : sidebar.findChildren<QWidget*>())
        if (DesktopKeys::takesKeyboard(*each))
            controls.append(each);
    std::stable_sort(controls.begin(), controls.end(), [&](const QWidget* a, const QWidget* b) {
        const QPoint first = drawnPlace(sidebar, *a);
        const QPoint second = drawnPlace(sidebar, *b);
        return std::pair(first.y(), first.x()) < std::pair(second.y(), second.x());
    });
    return controls;
}

// How clearly the keyboard's mark shows on `control`: the pixels that change by a clear step
// between the control drawn with the focus and without it.
qsizetype clearlyMarkedPixels(QWidget& control) {
    const QImage with = control.grab().toImage();
    control.clearFocus();
    const QImage without = control.grab().toImage();
    DesktopKeys::showFocus(control);
    return clearlyChangedPixels(with, without);
}

// Tab from the files walks the sidebar top to bottom as it is drawn, from its first control to
// More Actions, and each stop shows the ring, as clearly as half a ring's worth of pixels.
void expectTabWalksTheSidebarAsDrawn(ShownWindow& window, const QString& look) {
    QTreeView* list = shownFileList(window);
    SidebarView* sidebar = window.root().sidebar();
    DesktopKeys::showFocus(*list);
    QList<QWidget*> reached;
    for (int stop = 0; stop < 80; ++stop) {
        press(Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && now->window() == window.shell.get())
            << "the keyboard is on " << widgetName(now).toStdString();
        if (sidebar->isAncestorOf(now)) {
            reached.append(now);
            screenshot(QStringLiteral("sidebar-tab-%1-%2").arg(look).arg(reached.size()));
        } else if (!reached.isEmpty() || now == list) {
            break;
        }
    }
    // Drawn where they stay: a section that grew for the new favourite has done moving.
    ASSERT_TRUE(pumpUntil(
        [&] { return !sidebar->favoritesPanel()->animation() && !sidebar->storagesPanel()->animation(); }));
    const QList<QWidget*> drawn = drawnOrder(*sidebar);
    const auto names = [&](const QList<QWidget*>& widgets) {
        QStringList named;
        for (const QWidget* each : widgets) {
            const QPoint place = drawnPlace(*sidebar, *each);
            named.append(QStringLiteral("%1 (%2,%3)").arg(widgetName(each)).arg(place.x()).arg(place.y()));
        }
        return named.join(QStringLiteral(", ")).toStdString();
    };
    EXPECT_EQ(reached, drawn) << "reached: " << names(reached) << "\ndrawn: " << names(drawn);

    for (QWidget* each : reached) {
        QWidget& stop = *each;
        SCOPED_TRACE(widgetName(&stop).toStdString());
        DesktopKeys::showFocus(stop);
        EXPECT_TRUE(showsFocusOn(&stop));
        EXPECT_GE(clearlyMarkedPixels(stop), stop.width() + stop.height());
    }
}

// The favourite above STORAGES and its "…" button are reached in their place, with the ring:
// added while the window shows (in English at the default size), and saved before the window was
// built again in Russian at the large size.
TEST_F(WindowUnderManager, TabWalksTheSidebarAsDrawnWithTheRingOnEveryStop) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == shownFileList(window); }));
    ASSERT_NO_FATAL_FAILURE(window.runByKeys("toggleFavorite"));
    const SidebarView* added = window.root().sidebar();
    ASSERT_TRUE(pumpUntil([&] { return !added->favorites()->rows().isEmpty(); }));
    ASSERT_NO_FATAL_FAILURE(expectTabWalksTheSidebarAsDrawn(window, QStringLiteral("en-default")));

    interfaceSettingsStore()->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
    interfaceSettingsStore()->setValue(QStringLiteral("language"), QStringLiteral("ru"));
    ASSERT_TRUE(pumpUntil([&] {
        const SidebarView* built = window.root().sidebar();
        return built && built != added && !built->favorites()->rows().isEmpty() && shownFileList(window);
    }));
    ASSERT_NO_FATAL_FAILURE(expectTabWalksTheSidebarAsDrawn(window, QStringLiteral("ru-large")));
}

} // namespace
} // namespace kestrune::testing
