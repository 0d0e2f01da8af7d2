// Where the keyboard is when a sheet or dialog of the assembled window opens and after it closes,
// under a window manager, driven by keys sent through the window system: no window opens with the
// keyboard on a button that closes it or destroys something where Return would not press it, keys
// a window passes on press nothing, and every sheet and dialog gives the keyboard back.

#include "app/backup_wiring.h"
#include "app/testing/window_under_manager.h"
#include "backups/backup_check_sheet.h"
#include "backups/backup_ops.h"
#include "backups/capture_import_preview.h"
#include "backups/capture_import_preview_sheet.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/file_grid_view.h"
#include "library/game_library_grid.h"
#include "preview/preview_controls_view.h"
#include "preview/preview_viewer.h"
#include "search/device_search.h"
#include "search/device_search_sheet.h"
#include "transfer_commands/transfer_commands.h"
#include "ui/keyboard_place.h"
#include "window/sidebar_favorites_view.h"
#include "window/transfer_card.h"
#include "window/window_motion.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QListView>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSignalSpy>
#include <QTimer>
#include <QToolBar>

namespace kestrune::testing {
namespace {

// Modified Spaces, as someone switching input methods or meaning another key types them: no
// button takes them as a press.
void pressModifiedSpaces() {
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::KeyboardModifiers(Qt::ControlModifier),
          Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::ControlModifier)})
        press(Qt::Key_Space, modifiers);
    // Whatever they set going has happened, however long a busy machine takes.
    settle();
}

// Quick Look keeps its keys whatever has the keyboard: it opens with them on the file, marked; a
// modified Space and Return press nothing, not even the button Tab has reached; the bare Space
// closes and the arrows step from anywhere in the sheet.
TEST_F(WindowUnderManager, QuickLookKeepsItsKeysWhateverHasTheKeyboard) {
    ShownWindow window("default");
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (const char* name : {"a.png", "b.png", "c.png"})
        ASSERT_TRUE(picture.save(QDir(window.fixture.consoleRoot).filePath(QString::fromLatin1(name))));
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = window.shell->findChild<BrowserFileAreaView*>()->list()->tree();
    PreviewController& preview = window.container().preview();
    const auto sheet = [&] { return window.shell->findChild<QuickLookSheet*>(); };
    const auto shownName = [&] {
        return preview.previewItem() ? preview.previewItem()->object.name : QString();
    };
    const auto settled = [&] { return !preview.isPreparingPreview() && !sheet()->viewer()->isLoading(); };
    ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("b.png")));
    press(Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return sheet() && QApplication::activeWindow() == sheet() && settled(); }));
    QWidget* area = sheet()->findChild<QWidget*>(QStringLiteral("previewArea"));
    ASSERT_TRUE(area);
    EXPECT_TRUE(showsFocusOn(area));
    screenshot(QStringLiteral("quick-look-opened"));

    // Keys the sheet passes on, wherever the keyboard is: nothing closes, steps, saves or shares.
    const qsizetype saves = window.container().fileDialogs().askedSaveFiles().size();
    const auto passedOn = [&](const QString& where) {
        const struct {
            int key;
            Qt::KeyboardModifiers modifiers;
            const char* name;
        } keys[] = {{Qt::Key_Space, Qt::ShiftModifier, "Shift+Space"},
                    {Qt::Key_Space, Qt::ControlModifier, "Ctrl+Space"},
                    {Qt::Key_Space, Qt::ShiftModifier | Qt::ControlModifier, "Shift+Ctrl+Space"},
                    {Qt::Key_Return, Qt::NoModifier, "Return"},
                    {Qt::Key_Enter, Qt::KeypadModifier, "Enter"}};
        const QString before = shownName();
        for (const auto& key : keys) {
            SCOPED_TRACE(where.toStdString() + " " + key.name);
            // Return presses a button Tab has reached, as everywhere; the sheet's own keys do not.
            if (key.key != Qt::Key_Space && QApplication::focusWidget() != area)
                continue;
            press(key.key, key.modifiers);
            settle();
            ASSERT_TRUE(sheet() && sheet()->isVisible()) << "closed";
            EXPECT_EQ(shownName().toStdString(), before.toStdString());
            EXPECT_EQ(preview.requestedPreviewObjectID(), std::nullopt);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the share menu opened";
            EXPECT_EQ(window.container().fileDialogs().askedSaveFiles().size(), saves) << "saved";
        }
    };
    ASSERT_NO_FATAL_FAILURE(passedOn(QStringLiteral("file")));

    // Tab reaches the buttons, each marked, and the keys stay the sheet's there.
    QList<QWidget*> stops;
    for (int stop = 0; stop < 20; ++stop) {
        press(Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && now->window() == sheet());
        if (now == area)
            break;
        stops.append(now);
        EXPECT_TRUE(showsFocusOn(now))
            << now->metaObject()->className() << " " << now->toolTip().toStdString();
        screenshot(QStringLiteral("quick-look-tab-%1").arg(stops.size()));
        ASSERT_NO_FATAL_FAILURE(passedOn(now->toolTip()));
        press(Qt::Key_Right);
        ASSERT_TRUE(pumpUntil([&] { return shownName() == QStringLiteral("c.png") && settled(); }))
            << "Right from " << now->toolTip().toStdString();
        press(Qt::Key_Left);
        ASSERT_TRUE(pumpUntil([&] { return shownName() == QStringLiteral("b.png") && settled(); }));
        // The last file disables Next, which hands the keyboard on to Share: the walk goes on from
        // the stop Tab reached.
        if (QApplication::focusWidget() != now)
            DesktopKeys::showFocus(*now);
    }
    EXPECT_EQ(QApplication::focusWidget(), area) << "Tab comes round to the file";
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(sheet()->closeButton()),
                                    static_cast<QAbstractButton*>(sheet()->saveButton()),
                                    static_cast<QAbstractButton*>(sheet()->shareButton())})
        EXPECT_TRUE(stops.contains(button)) << button->toolTip().toStdString() << " is no Tab stop";

    // The bare Space closes from the close button too, and the file list has the keys again.
    DesktopKeys::showFocus(*sheet()->closeButton());
    press(Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return !sheet() && !preview.previewItem(); }));
    EXPECT_TRUE(showsFocusOn(list));
}

// The sheets whose first control closes them or ends something open with the keyboard on their
// action instead, marked; a modified Space presses nothing there, and Escape gives the keyboard
// back to the file list.
TEST_F(WindowUnderManager, NoSheetOpensWithTheKeyboardOnAButtonThatClosesIt) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = window.shell->findChild<BrowserFileAreaView*>()->list()->tree();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    WiFiPortalModel& wifi = window.container().wifiPortal();
    const auto wifiSheet = [&] { return window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet")); };
    auto* backups = window.assembly->findChild<BackupSheetPresenter*>();
    ASSERT_TRUE(backups);

    const struct {
        const char* name;
        std::function<void()> open;
        // The sheet once it is there; none before.
        std::function<QWidget*()> sheet;
        // What has the keyboard at open.
        std::function<QWidget*(QWidget*)> expected;
    } sheets[] = {
        {"Device Doctor", [&] { window.runByKeys("deviceDoctor"); },
         [&] { return static_cast<QWidget*>(window.shell->findChild<DeviceDoctorSheet*>()); },
         // Its page while that scrolls (a small screen), else its first action.
         [](QWidget* sheet) {
             auto* page = sheet->findChild<QWidget*>(QStringLiteral("doctorScroll"));
             return page && DesktopKeys::takesKeyboard(*page)
                        ? page
                        : sheet->findChild<QWidget*>(QStringLiteral("copyDiagnosticsButton"));
         }},
        {"Wi-Fi Transfer", [&] { wifi.setWiFiPresented(true); }, wifiSheet,
         [](QWidget* sheet) { return sheet->findChild<QWidget*>(QStringLiteral("wifiStart")); }},
        {"Wi-Fi Transfer, portal started by keys",
         [&] {
             wifi.setWiFiPresented(true);
             ASSERT_TRUE(
                 pumpUntil([&] { return wifiSheet() && QApplication::activeWindow() == wifiSheet(); }));
             QWidget* start = wifiSheet()->findChild<QWidget*>(QStringLiteral("wifiStart"));
             ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == start; }));
             window.container().fileDialogs().setNextAnswer(window.fixture.data.path());
             press(Qt::Key_Return);
         },
         [&]() -> QWidget* {
             QDialog* sheet = wifiSheet();
             const QWidget* status =
                 sheet ? sheet->findChild<QWidget*>(QStringLiteral("wifiPortalStatus")) : nullptr;
             // Once faded in: a control is drawn through the fade until then.
             return status && !status->graphicsEffect() ? sheet : nullptr;
         },
         [](QWidget* sheet) { return sheet->findChild<QWidget*>(QStringLiteral("wifiOpenFolder")); }},
        {"save backup inspector", [&] { backups->showInspector(); },
         [&] { return static_cast<QWidget*>(backups->inspectorSheet()); },
         [](QWidget* sheet) { return sheet->findChild<QWidget*>(QStringLiteral("chooseFolderButton")); }},
        {"capture import preview",
         [&] {
             window.container().backupOps().setCaptureImportPreview(
                 demoCaptureImport(window.fixture.data.path(), QDateTime::currentDateTimeUtc()));
         },
         [&] { return static_cast<QWidget*>(window.shell->findChild<CaptureImportPreviewSheet*>()); },
         [](QWidget* sheet) { return static_cast<CaptureImportPreviewSheet*>(sheet)->importButton(); }},
    };
    for (const auto& each : sheets) {
        SCOPED_TRACE(each.name);
        ASSERT_NO_FATAL_FAILURE(each.open());
        QWidget* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = each.sheet();
            return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet->window();
        }));
        QWidget* expected = each.expected(sheet);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == expected; }))
            << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(showsFocusOn(expected));
        const QPointer<QWidget> open(sheet);
        ASSERT_NO_FATAL_FAILURE(pressModifiedSpaces());
        EXPECT_TRUE(open && open->isVisible()) << "a modified Space closed it";
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !open || !open->isVisible(); }));
        EXPECT_TRUE(showsFocusOn(list));
    }
}

// A sheet opened over another takes the keyboard every time it opens: a game's sheet, and the save
// backup inspector opened from it by Return, each get the keys on a marked control, Escape closes
// each, and the keyboard comes back to where it was, round after round. The window manager once
// left the keys on the blocked window below in about half the openings.
TEST_F(WindowUnderManager, ASheetOpenedFromASheetTakesTheKeyboardEveryTime) {
    ShownWindow window("default", AppConfiguration::Mode::demo);
    ASSERT_NO_FATAL_FAILURE(window.show());
    // The demo console's installed games.
    StorageButton* installed = storageTile(window.root(), 2);
    ASSERT_TRUE(installed);
    installed->click();
    ASSERT_TRUE(pumpUntil([&] { return window.container().gameLibrary().isShowingGameLibrary(); }));
    const QWidget* below = QApplication::focusWidget();
    ASSERT_TRUE(below && below->window() == window.shell.get());
    GameDetailSheetPresenter* details = window.assembly->gameDetails();
    auto* backups = window.assembly->findChild<BackupSheetPresenter*>();
    ASSERT_TRUE(details && backups);
    const MTPObject game = window.container().browser().state().objects.value(0);
    const auto active = [] { return widgetName(QApplication::activeWindow()).toStdString(); };

    for (int round = 1; round <= 25; ++round) {
        SCOPED_TRACE(round);
        details->show(game, window.container().gameLibrary().gameLibraryEntry(game.name));
        ASSERT_TRUE(pumpUntil([&] {
            return details->sheet() && QApplication::activeWindow() == details->sheet();
        })) << "the keyboard is in "
            << active();
        QPointer<QWidget> sheet(details->sheet());
        auto* inspect = sheet->findChild<QAbstractButton*>(QStringLiteral("inspectSaveBackupButton"));
        ASSERT_TRUE(inspect && inspect->isEnabled());
        for (int step = 0; step < 30 && QApplication::focusWidget() != inspect; ++step)
            press(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), inspect);
        press(Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] {
            return backups->inspectorSheet() && QApplication::activeWindow() == backups->inspectorSheet();
        })) << "the keyboard is in "
            << active();
        QPointer<QWidget> inspector(backups->inspectorSheet());
        EXPECT_TRUE(showsFocusOn(inspector->findChild<QWidget*>(QStringLiteral("chooseFolderButton"))));
        if (round == 1) {
            ASSERT_NO_FATAL_FAILURE(
                screenshotLightAndDark(QStringLiteral("backup-inspector-over-game-sheet")));
        }
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !inspector || !inspector->isVisible(); }))
            << "Escape went to " << active();
        EXPECT_TRUE(showsFocusOn(inspect));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !sheet || !sheet->isVisible(); }))
            << "Escape went to " << active();
        EXPECT_TRUE(showsFocusOn(below));
    }
}

// A folder opened by a double click or by keys, after a launch where no key was pressed yet, comes
// with nothing selected, in the list and the grid: the bar counts the files, Delete asks nothing,
// sharing stages the whole folder, and Return opens the framed row (the first file, in Quick Look).
// Clicks then select as ever; after a delete nothing is selected; Alt+Up comes back with the folder
// just left framed, not selected, and Return goes into it again.
TEST_F(WindowUnderManager, AFolderOpenedByAClickOrByKeysComesWithNothingSelected) {
    const struct {
        const char* mode;
        const char* way;
    } runs[] = {{"list", "click"}, {"list", "keys"}, {"grid", "click"}, {"grid", "keys"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.mode) + " by " + run.way);
        ShownWindow window("default");
        const bool grid = QLatin1String(run.mode) == QLatin1String("grid");
        Setting<QString>(BrowserSettingKeys::viewMode).set(QString::fromLatin1(run.mode));
        const QDir root(window.fixture.consoleRoot);
        ASSERT_TRUE(root.mkpath(QStringLiteral("Docs")));
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            writeFile(root.filePath(QStringLiteral("Docs/") + QLatin1String(name)), "xx");
        ASSERT_NO_FATAL_FAILURE(window.show());
        AppContainer& container = window.container();
        auto* files = window.shell->findChild<BrowserFileAreaView*>();
        QWidget* content = grid ? static_cast<QWidget*>(files->grid()) : files->list()->tree();
        QWidget* surface = grid ? files->grid()->viewport() : files->list()->tree()->viewport();
        const auto* summary = window.shell->findChild<QLabel*>(QStringLiteral("selectionSummary"));
        ASSERT_TRUE(showsFocusOn(content));
        // Where the pointer finds the object of that name.
        const auto at = [&](const QString& name) {
            quint32 handle = 0;
            for (const MTPObject& object : container.browser().state().objects)
                if (object.name == name)
                    handle = object.id;
            if (grid)
                return files->grid()
                    ->tileRect(handle)
                    .translated(0, -files->grid()->verticalScrollBar()->value())
                    .center();
            const FileListModel* rows = files->list()->model();
            return files->list()->tree()->visualRect(rows->index(rows->rowOf(handle))).center();
        };
        const auto listed = [&](const QStringList& path) {
            return pumpUntil([&] {
                const BrowserState& state = container.browser().state();
                return state.location && state.location->pathNames() == path &&
                       state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask() &&
                       !container.model().hasOperationTask();
            });
        };
        const auto nothingSelected = [&] { return container.browser().state().selection.isEmpty(); };

        if (QLatin1String(run.way) == QLatin1String("keys")) {
            press(Qt::Key_Home);
            for (int step = 0; step < 20 && selectedName(window) != QStringLiteral("Docs"); ++step)
                press(grid ? Qt::Key_Right : Qt::Key_Down);
            ASSERT_EQ(selectedName(window), QStringLiteral("Docs"));
            press(Qt::Key_Return);
        } else {
            QTest::mouseClick(surface, Qt::LeftButton, {}, at(QStringLiteral("Docs")));
            QTest::mouseDClick(surface, Qt::LeftButton, {}, at(QStringLiteral("Docs")));
        }
        ASSERT_TRUE(listed({QStringLiteral("Docs")}));
        EXPECT_TRUE(showsFocusOn(content));
        EXPECT_TRUE(nothingSelected()) << "selected: " << selectedName(window).toStdString();
        EXPECT_EQ(summary->text(), QStringLiteral("3 items"));
        ASSERT_NO_FATAL_FAILURE(screenshotLightAndDark(
            QStringLiteral("folder-opened-%1-by-%2").arg(QLatin1String(run.mode), QLatin1String(run.way))));

        // Nothing selected: Delete has nothing to ask about, and sharing takes the whole folder.
        press(Qt::Key_Delete);
        EXPECT_TRUE(container.dialogs().askedAlerts().isEmpty());
        container.fileDialogs().setRevealResult(true);
        container.transferCommands().stageSelection();
        ASSERT_TRUE(pumpUntil([&] {
            return container.fileDialogs().revealed().size() == 1 && !container.model().hasOperationTask();
        }));
        QStringList staged;
        for (const QString& path : container.fileDialogs().revealed().first())
            staged.append(QFileInfo(path).fileName());
        EXPECT_EQ(staged, (QStringList{"a.txt", "b.txt", "c.txt"}));
        EXPECT_TRUE(nothingSelected());

        // Return opens the framed row: the first file, alone, in Quick Look; Space closes it.
        PreviewController& preview = container.preview();
        const auto sheet = [&] { return window.shell->findChild<QuickLookSheet*>(); };
        press(Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] {
            return preview.previewItem() && sheet() && QApplication::activeWindow() == sheet() &&
                   !preview.isPreparingPreview();
        }));
        EXPECT_EQ(preview.previewItem()->object.name, QStringLiteral("a.txt"));
        EXPECT_EQ(selectedName(window), QStringLiteral("a.txt"));
        press(Qt::Key_Space);
        ASSERT_TRUE(pumpUntil([&] { return !sheet() && !preview.previewItem(); }));
        ASSERT_TRUE(showsFocusOn(content));

        // Clicks select as ever; a delete leaves nothing selected.
        QTest::mouseClick(surface, Qt::LeftButton, {}, at(QStringLiteral("b.txt")));
        QTest::mouseClick(surface, Qt::LeftButton, Qt::ControlModifier, at(QStringLiteral("c.txt")));
        ASSERT_EQ(container.browser().state().selection.size(), 2);
        container.dialogs().setNextAnswer(UserDialogs::Answer::choosing(0));
        press(Qt::Key_Delete);
        ASSERT_TRUE(
            pumpUntil([&] { return !QFileInfo::exists(root.filePath(QStringLiteral("Docs/c.txt"))); }));
        ASSERT_TRUE(listed({QStringLiteral("Docs")}));
        ASSERT_EQ(container.dialogs().askedAlerts().size(), 1);
        EXPECT_EQ(container.dialogs().askedAlerts().first().message, QStringLiteral("Delete 2 items?"));
        EXPECT_TRUE(nothingSelected()) << "selected: " << selectedName(window).toStdString();

        // Up: the folder just left is framed, not selected; Return goes into it again.
        press(Qt::Key_Up, Qt::AltModifier);
        ASSERT_TRUE(listed({}));
        EXPECT_TRUE(nothingSelected()) << "selected: " << selectedName(window).toStdString();
        EXPECT_TRUE(showsFocusOn(content));
        press(Qt::Key_Return);
        EXPECT_TRUE(listed({QStringLiteral("Docs")}));
        EXPECT_TRUE(nothingSelected());
    }
    Setting<QString>(BrowserSettingKeys::viewMode).set(QStringLiteral("list"));
}

// The demo's storage root, shown at launch, comes with nothing selected too.
TEST_F(WindowUnderManager, TheDemosStorageRootComesWithNothingSelected) {
    ShownWindow demo("default", AppConfiguration::Mode::demo);
    ASSERT_NO_FATAL_FAILURE(demo.show());
    EXPECT_TRUE(showsFocusOn(demo.shell->findChild<BrowserFileAreaView*>()->list()->tree()));
    EXPECT_TRUE(demo.container().browser().state().selection.isEmpty())
        << "selected: " << selectedName(demo).toStdString();
}

// Presses Escape in every dialog that opens while `run` runs (an alert, a prompt or a file chooser
// runs its own event loop), and says how many it closed.
int escapeEveryDialog(ShownWindow& window, const std::function<void()>& run) {
    int closed = 0;
    bool busy = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (busy)
            return;
        const QScopedValueRollback<bool> guard(busy, true);
        QWidget* active = QApplication::activeWindow();
        if (!active || active == window.shell.get() || !active->isVisible() ||
            QApplication::activePopupWidget() || !qobject_cast<QDialog*>(active))
            return;
        // Once it has settled its keyboard on a control of its own; the next poll looks again.
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != active)
            return;
        ++closed;
        press(Qt::Key_Escape);
    });
    poll.start();
    run();
    pumpUntil([&] { return closed > 0 && QApplication::activeWindow() == window.shell.get(); });
    return closed;
}

// Every sheet and dialog gives the keyboard back to the control that had it: the file list, after
// the file choosers, the questions, the alerts and the sheets, however they close.
TEST_F(WindowUnderManager, EverySheetAndDialogGivesTheKeyboardBack) {
    ShownWindow window("default", AppConfiguration::Mode::switchSimulator, "en", realDialogs());
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (const char* name : {"a.png", "b.png"})
        ASSERT_TRUE(picture.save(QDir(window.fixture.consoleRoot).filePath(QString::fromLatin1(name))));
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = window.shell->findChild<BrowserFileAreaView*>()->list()->tree();
    ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("b.png")));
    for (const char* command :
         {"uploadFiles", "downloadSelected", "newFolder", "rename", "delete", "installPackages",
          "deviceDoctor", "searchDevice", "keyboardShortcuts", "quickLook"}) {
        SCOPED_TRACE(command);
        const int closed = escapeEveryDialog(window, [&] { window.runByKeys(command); });
        EXPECT_GE(closed, 1) << "nothing opened";
        EXPECT_TRUE(showsFocusOn(list)) << "after " << closed << " dialogs";
        EXPECT_EQ(selectedName(window), QStringLiteral("b.png"));
    }
}

// A control hidden while the dialog closes (the files shown again after a page of their own, a
// listing that came back) gets the keyboard back once it shows: meanwhile its page holds it, and
// it never lands on the first control of the window (the sidebar's STORAGES header).
TEST_F(WindowUnderManager, TheKeyboardWaitsForAControlHiddenWhileTheDialogCloses) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    auto* files = window.shell->findChild<BrowserFileAreaView*>();
    QTreeView* list = files->list()->tree();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    ASSERT_NO_FATAL_FAILURE(window.runByKeys("keyboardShortcuts"));
    ASSERT_TRUE(pumpUntil([&] {
        return window.shell->shortcutHelpSheet() &&
               QApplication::activeWindow() == window.shell->shortcutHelpSheet();
    }));
    files->hide();
    press(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); }));
    // The keyboard's place is settled on the turns after the activation.
    settle();
    const QWidget* meanwhile = QApplication::focusWidget();
    EXPECT_TRUE(meanwhile && isAncestor(meanwhile, files))
        << "the keyboard went to " << widgetName(meanwhile).toStdString();
    files->show();
    EXPECT_TRUE(showsFocusOn(list));
}

// The control of the settings window named `name`, shown; none while the window has none.
QWidget* settingsControl(ShownWindow& window, const char* name) {
    SettingsWindowFrame* settings = window.assembly->settingsWindow().window();
    if (!settings)
        return nullptr;
    for (QWidget* control : settings->findChildren<QWidget*>(QLatin1String(name)))
        if (control->isVisible())
            return control;
    return nullptr;
}

// Tab (or Shift+Tab) through the settings window until `name` has the keyboard.
void tabTo(ShownWindow& window, const char* name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (int stop = 0; stop < 40; ++stop) {
        const QWidget* focus = QApplication::focusWidget();
        if (focus && focus == settingsControl(window, name))
            return;
        press(Qt::Key_Tab, modifiers);
    }
    FAIL() << "Tab never reached " << name << "; the keyboard is on "
           << widgetName(QApplication::focusWidget()).toStdString();
}

// After a change of language or text size, chosen by keys in Settings, the keyboard is still on
// the control the user changed (built again in the new language or size), marked, and Tab goes on
// from there; when Settings closes, the main window's keyboard is back on the control that had
// it when Settings opened (built again as well), not on the first control of the window.
TEST_F(WindowUnderManager, SettingsKeepsTheKeyboardOnTheChangedControlAndGivesItBack) {
    const struct {
        const char* size;
        const char* language;
        // The language chosen through the opened pop-up, else by the arrow on the closed picker.
        bool popup;
        // Settings opened from the file list, else from the control Shift+Tab reaches from it.
        bool fromList;
        // Settings closed by Escape, else by Ctrl+W.
        bool escape;
    } variants[] = {{"default", "en", true, true, true}, {"large", "ru", false, false, false}};
    for (const auto& variant : variants) {
        const std::string look = std::string(variant.size) + " " + variant.language;
        SCOPED_TRACE(look);
        Setting<QString>(settingsDestinationKey).set(QStringLiteral("general"));
        ShownWindow window(variant.size, AppConfiguration::Mode::switchSimulator, variant.language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == shownFileList(window); }));
        const QString selected = selectedName(window);
        if (!variant.fromList) {
            press(Qt::Key_Tab, Qt::ShiftModifier);
            ASSERT_TRUE(pumpUntil([&] {
                const QWidget* focus = QApplication::focusWidget();
                return focus && focus != shownFileList(window) && focus->window() == window.shell.get();
            }));
        }
        QWidget* before = QApplication::focusWidget();
        const KeyboardPlace place = KeyboardPlace::of(*window.shell, *before);
        ASSERT_FALSE(place.isEmpty());
        const QByteArray beforeClass = before->metaObject()->className();
        const QString beforeName = before->objectName();
        // Where the keyboard is in the main window: the control it had, or its counterpart.
        const auto backWhereItWas = [&]() -> QWidget* {
            QWidget* counterpart = place.in(*window.shell);
            return counterpart && counterpart->metaObject()->className() == beforeClass &&
                           counterpart->objectName() == beforeName
                       ? counterpart
                       : nullptr;
        };
        const auto openSettings = [&](bool byMenu) {
            if (byMenu)
                ASSERT_NO_FATAL_FAILURE(window.runByKeys("settings"));
            else
                press(Qt::Key_Comma, Qt::ControlModifier);
            ASSERT_TRUE(pumpUntil([&] { return activeSettings(window) != nullptr; }));
            ASSERT_TRUE(pumpUntil([&] {
                const QWidget* focus = QApplication::focusWidget();
                return focus && focus->window() == activeSettings(window);
            }));
        };
        const auto closeSettings = [&] {
            const QPointer<SettingsWindowFrame> open(activeSettings(window));
            ASSERT_TRUE(open);
            if (variant.escape)
                press(Qt::Key_Escape);
            else
                press(Qt::Key_W, Qt::ControlModifier);
            ASSERT_TRUE(pumpUntil([&] { return !open || !open->isVisible(); }));
            ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); }));
            QWidget* expected = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                expected = backWhereItWas();
                return expected && QApplication::focusWidget() == expected;
            })) << "the keyboard is on "
                << widgetName(QApplication::focusWidget()).toStdString();
            EXPECT_TRUE(showsFocusOn(expected));
            EXPECT_EQ(selectedName(window), selected);
        };

        // Opened from the menu and closed with nothing changed.
        ASSERT_NO_FATAL_FAILURE(openSettings(true));
        ASSERT_NO_FATAL_FAILURE(closeSettings());

        // The language, by keys: the keyboard stays on the picker, now in the other language.
        ASSERT_NO_FATAL_FAILURE(openSettings(false));
        ASSERT_NO_FATAL_FAILURE(tabTo(window, "languagePicker"));
        EXPECT_TRUE(showsFocusOn(QApplication::focusWidget()));
        const QString language = Setting<QString>(SettingKeys::language).get();
        const auto chooseNextLanguage = [&](int key) {
            const QPointer<QWidget> picker(QApplication::focusWidget());
            if (variant.popup) {
                press(Qt::Key_Space);
                ASSERT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() != nullptr; }));
                press(key);
                press(Qt::Key_Return);
            } else {
                press(key);
            }
            ASSERT_TRUE(pumpUntil([&] {
                const QWidget* now = settingsControl(window, "languagePicker");
                return !picker && now && QApplication::focusWidget() == now;
            })) << "the picker was not built again, or the keyboard is on "
                << widgetName(QApplication::focusWidget()).toStdString();
            EXPECT_TRUE(showsFocusOn(QApplication::focusWidget()));
        };
        ASSERT_NO_FATAL_FAILURE(chooseNextLanguage(Qt::Key_Down));
        const QString changed = Setting<QString>(SettingKeys::language).get();
        EXPECT_NE(changed, language);
        EXPECT_EQ(qobject_cast<QComboBox*>(QApplication::focusWidget())->currentData().toString(), changed);
        screenshot(QStringLiteral("settings-language-kept-%1-%2")
                       .arg(QLatin1String(variant.size), QLatin1String(variant.language)));
        // Tab goes on to the next control of the page, and back.
        press(Qt::Key_Tab);
        EXPECT_TRUE(showsFocusOn(settingsControl(window, "automaticConnectionSwitch")));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_TRUE(showsFocusOn(settingsControl(window, "languagePicker")));
        ASSERT_NO_FATAL_FAILURE(chooseNextLanguage(Qt::Key_Up));
        EXPECT_EQ(Setting<QString>(SettingKeys::language).get(), language);

        // The text size, by keys, on the Appearance page.
        ASSERT_NO_FATAL_FAILURE(tabTo(window, "appearanceDestinationButton", Qt::ShiftModifier));
        press(Qt::Key_Space);
        ASSERT_TRUE(pumpUntil([&] { return settingsControl(window, "textSizeToggleGroup") != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(tabTo(window, "textSizeToggleGroup"));
        const QString size = Setting<QString>(SettingKeys::textSize).get();
        const QPointer<QWidget> group(QApplication::focusWidget());
        press(size == QLatin1String("large") ? Qt::Key_Left : Qt::Key_Right);
        ASSERT_TRUE(pumpUntil([&] {
            const QWidget* now = settingsControl(window, "textSizeToggleGroup");
            return !group && now && QApplication::focusWidget() == now;
        })) << "the keyboard is on "
            << widgetName(QApplication::focusWidget()).toStdString();
        EXPECT_NE(Setting<QString>(SettingKeys::textSize).get(), size);
        EXPECT_TRUE(showsFocusOn(QApplication::focusWidget()));
        const QWidget* sizes = QApplication::focusWidget();
        EXPECT_TRUE(pumpUntil([&] { return shownRect(sizes, sizes->window()).size() == sizes->size(); }))
            << "scrolled out of sight";
        screenshot(QStringLiteral("settings-text-size-kept-%1-%2")
                       .arg(QLatin1String(variant.size), QLatin1String(variant.language)));
        press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_TRUE(showsFocusOn(settingsControl(window, "themeToggleGroup")));

        // Closed after the main window was built again: the keyboard is where it was.
        ASSERT_NO_FATAL_FAILURE(closeSettings());
        screenshot(QStringLiteral("settings-closed-%1-%2")
                       .arg(QLatin1String(variant.size), QLatin1String(variant.language)));
    }
}

// Back in the main window while Settings stays open, the user moves the keyboard on: Settings,
// closed later, gives it back there rather than to where it was when Settings opened.
TEST_F(WindowUnderManager, SettingsGivesTheKeyboardBackWhereTheUserLeftTheMainWindow) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = shownFileList(window);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    press(Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(pumpUntil([&] { return activeSettings(window) != nullptr; }));
    const QPointer<SettingsWindowFrame> settings(activeSettings(window));
    // As a click on it would; asked again while the window manager has not got to it, and again
    // when it handed the keyboard back to Settings (a late answer to Settings' own opening) before
    // Shift+Tab reached the main window.
    QWidget* moved = nullptr;
    for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
        QElapsedTimer asked;
        ASSERT_TRUE(pumpUntil([&] {
            if (!asked.isValid() || asked.elapsed() > 500) {
                window.shell->activateWindow();
                asked.start();
            }
            return QApplication::activeWindow() == window.shell.get();
        }));
        ASSERT_TRUE(pumpUntil([&] {
            const QWidget* focus = QApplication::focusWidget();
            return focus && focus->window() == window.shell.get();
        }));
        if (QApplication::focusWidget() == list)
            press(Qt::Key_Tab, Qt::ShiftModifier);
        QWidget* now = QApplication::focusWidget();
        if (now && now != list && now->window() == window.shell.get())
            moved = now;
    }
    ASSERT_TRUE(moved) << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
    settings->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return activeSettings(window) != nullptr; }));
    press(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !settings || !settings->isVisible(); }));
    EXPECT_TRUE(showsFocusOn(moved));
}

// The Wi-Fi portal started through the folder chooser the application shows, by a click and by
// keys: once its status is in, the keyboard is on its first control, marked, never left on the
// window, on the view that held it for "Choose Folder and Start" or on nothing.
TEST_F(WindowUnderManager, TheStartedWiFiPortalHasTheKeyboardOnAMarkedControl) {
    ShownWindow window("default", AppConfiguration::Mode::switchSimulator, "en", realDialogs());
    ASSERT_NO_FATAL_FAILURE(window.show());
    WiFiPortalModel& wifi = window.container().wifiPortal();
    const QString shared = window.fixture.data.path();
    // Chooses the shared folder in the chooser once it has the keyboard.
    QTimer chooser;
    chooser.setInterval(50);
    QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeWindow());
        if (!dialog || !dialog->isVisible())
            return;
        dialog->setDirectory(shared);
        static_cast<QDialog*>(dialog)->accept();
    });
    chooser.start();
    const struct {
        const char* name;
        const char* shot;
        std::function<void(QWidget*)> press;
    } starts[] = {
        {"by a click", "click", [](QWidget* start) { QTest::mouseClick(start, Qt::LeftButton); }},
        {"by keys", "keys", [](QWidget*) { press(Qt::Key_Return); }},
    };
    for (const auto& each : starts) {
        SCOPED_TRACE(each.name);
        wifi.setWiFiPresented(true);
        QDialog* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet"));
            return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
        }));
        QWidget* start = sheet->findChild<QWidget*>(QStringLiteral("wifiStart"));
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == start; }));
        each.press(start);
        ASSERT_TRUE(pumpUntil([&] {
            const QWidget* status = sheet->findChild<QWidget*>(QStringLiteral("wifiPortalStatus"));
            return status && !status->graphicsEffect() && QApplication::activeWindow() == sheet;
        }));
        ASSERT_TRUE(wifi.wifiPortal());
        EXPECT_EQ(wifi.wifiPortal()->folder(), shared);
        QWidget* expected = sheet->findChild<QWidget*>(QStringLiteral("wifiOpenFolder"));
        EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == expected; }))
            << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(showsFocusOn(expected));
        screenshot(QStringLiteral("wifi-started-%1").arg(QLatin1String(each.shot)));
        const QPointer<QDialog> open(sheet);
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !open; }));
    }
}

// The shown button of the transfer card whose text is `text`; none while it has none.
QAbstractButton* cardButton(MainRootView& root, const QString& text) {
    for (QAbstractButton* button : root.transferCard()->findChildren<QAbstractButton*>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

// The control that has the keyboard goes away: the transfer card's "Retry from Beginning" as the
// transfer runs again, its "Details" as the card grows, a control disabled under the keyboard, the
// whole sidebar hidden. The keyboard goes back to the file list, marked, never on to the sidebar's
// first header, and the bare Space opens Quick Look of the selected file. A click on a card's
// button leaves the keyboard on the list all along.
TEST_F(WindowUnderManager, TheKeyboardGoesBackToTheFilesWhenItsControlGoesAway) {
    QTemporaryDir storage;
    QTemporaryDir console;
    ASSERT_NO_FATAL_FAILURE(crashMidUpload(storage.path(), console.path()));
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QDir(console.path()).filePath(QStringLiteral("b.png"))));
    ContainerOnSimulator::Setup setup;
    setup.storageRoot = storage.path();
    setup.consoleRoot = console.path();
    ShownWindow window("default", setup, "en");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    QTreeView* list = shownFileList(window);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    const QString retryText = QStringLiteral("Retry from Beginning");
    ASSERT_TRUE(pumpUntil([&] { return cardButton(root, retryText) != nullptr; }));
    ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("b.png")));
    // Keys given to a control that went must not have reached the sidebar's headers.
    const auto expectBackOnTheFiles = [&] {
        EXPECT_TRUE(showsFocusOn(list));
        if (root.sidebar()) {
            EXPECT_TRUE(root.sidebar()->storagesHeader()->isExpanded());
        }
        ASSERT_NO_FATAL_FAILURE(spaceOpensQuickLook(window, QStringLiteral("b.png")));
        EXPECT_TRUE(showsFocusOn(list));
    };

    // Retry, reached and pressed by keys: its row goes as the transfer runs.
    QAbstractButton* retry = cardButton(root, retryText);
    ASSERT_NO_FATAL_FAILURE(tabToControl(retry));
    ASSERT_TRUE(showsFocusOn(retry));
    press(Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] { return !retry->isVisible(); }));
    // Marked once the listing the upload changed is back.
    EXPECT_EQ(QApplication::focusWidget(), list) << "right after Retry";
    ASSERT_TRUE(pumpUntil([&] {
        return !container.transferEngine().isTransferring() && !container.model().hasOperationTask() &&
               !container.browser().hasTask() && cardButton(root, QStringLiteral("Details"));
    }));
    ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("b.png")));
    ASSERT_NO_FATAL_FAILURE(expectBackOnTheFiles());

    const auto expanded = [&] {
        return pumpUntil([&] { return container.transferEngine().isTransferSummaryExpanded(); });
    };
    const struct {
        const char* name;
        // Makes the control go while it has the keyboard (or is clicked).
        std::function<void(QAbstractButton* details)> away;
    } ways[] = {
        {"Details by keys",
         [&](QAbstractButton* details) {
             ASSERT_NO_FATAL_FAILURE(tabToControl(details));
             ASSERT_TRUE(showsFocusOn(details));
             press(Qt::Key_Space);
             EXPECT_TRUE(expanded());
         }},
        {"Details by a click",
         [&](QAbstractButton* details) {
             QSignalSpy moved(qApp, &QApplication::focusChanged);
             QTest::mouseClick(details, Qt::LeftButton);
             EXPECT_TRUE(expanded());
             EXPECT_EQ(moved.count(), 0) << "the click moved the keyboard";
         }},
        {"Details disabled under the keyboard",
         [](QAbstractButton* details) {
             ASSERT_NO_FATAL_FAILURE(tabToControl(details));
             details->setEnabled(false);
             details->setEnabled(true);
         }},
        {"the sidebar hidden while a row of it has the keyboard",
         [&](QAbstractButton*) {
             ASSERT_NO_FATAL_FAILURE(tabToControl(root.sidebar()->storageTiles().value(0)));
             press(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
             ASSERT_TRUE(pumpUntil([&] { return !root.sidebar(); }));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        container.transferEngine().setTransferSummaryExpanded(false);
        QAbstractButton* details = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (details = cardButton(root, QStringLiteral("Details"))); }));
        ASSERT_NO_FATAL_FAILURE(way.away(details));
        ASSERT_NO_FATAL_FAILURE(expectBackOnTheFiles());
    }
    press(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(pumpUntil([&] { return root.sidebar() != nullptr; }));
}

// Every stop of Tab in the main window shows where the keyboard is, a favourite's row among
// them: Tab goes round the window and comes back to the file list.
TEST_F(WindowUnderManager, EveryTabStopOfTheMainWindowShowsItsMark) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QTreeView* list = shownFileList(window);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    ASSERT_NO_FATAL_FAILURE(window.runByKeys("toggleFavorite"));
    ASSERT_TRUE(pumpUntil([&] { return !window.root().sidebar()->favorites()->rows().isEmpty(); }));
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }));
    QWidget* favorite = window.root().sidebar()->favorites()->rows().first();
    bool reachedFavorite = false;
    for (int stop = 0; stop < 80; ++stop) {
        press(Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now && now->window() == window.shell.get())
            << "the keyboard is on " << widgetName(now).toStdString();
        if (now == list)
            break;
        EXPECT_TRUE(showsFocusOn(now)) << widgetName(now).toStdString() << " at stop " << stop;
        if (now == favorite) {
            reachedFavorite = true;
            screenshotLightAndDark(QStringLiteral("favorite-row-focused"));
        }
    }
    EXPECT_EQ(QApplication::focusWidget(), list) << "Tab comes round to the files";
    EXPECT_TRUE(reachedFavorite);
}

// Settings closed after a change of language while the keyboard was on a row of "More Actions":
// the window built again in the new language has that area open, the keyboard on the same row,
// marked, and the row takes the keys.
TEST_F(WindowUnderManager, ALanguageChangeKeepsTheKeyboardOnARowOfMoreActions) {
    for (const auto& [size, language] : {std::pair{"default", "en"}, std::pair{"large", "ru"}}) {
        SCOPED_TRACE(std::string(size) + " " + language);
        Setting<QString>(settingsDestinationKey).set(QStringLiteral("general"));
        ShownWindow window(size, AppConfiguration::Mode::switchSimulator, language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == shownFileList(window); }));
        SidebarView* sidebar = window.root().sidebar();
        ASSERT_NO_FATAL_FAILURE(tabToControl(sidebar->moreActionsButton(), Qt::ShiftModifier));
        press(Qt::Key_Space);
        ASSERT_TRUE(pumpUntil(
            [&] { return sidebar->isActionsExpanded() && sidebar->wifiTransferButton()->isVisible(); }));
        ASSERT_NO_FATAL_FAILURE(tabToControl(sidebar->wifiTransferButton(), Qt::ShiftModifier));
        ASSERT_TRUE(showsFocusOn(sidebar->wifiTransferButton()));

        press(Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_TRUE(pumpUntil([&] { return activeSettings(window) != nullptr; }));
        ASSERT_NO_FATAL_FAILURE(tabTo(window, "languagePicker"));
        const QString chosen = Setting<QString>(SettingKeys::language).get();
        const QPointer<QWidget> picker(QApplication::focusWidget());
        press(Qt::Key_Down);
        ASSERT_TRUE(pumpUntil([&] {
            const QWidget* now = settingsControl(window, "languagePicker");
            return !picker && now && QApplication::focusWidget() == now;
        }));
        ASSERT_NE(Setting<QString>(SettingKeys::language).get(), chosen);
        ASSERT_TRUE(pumpUntil([&] { return window.root().sidebar() != sidebar; })) << "not built again";
        const QPointer<SettingsWindowFrame> settings(activeSettings(window));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !settings || !settings->isVisible(); }));

        SidebarView* rebuilt = window.root().sidebar();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == rebuilt->wifiTransferButton(); }))
            << "the keyboard is on " << widgetName(QApplication::focusWidget()).toStdString();
        EXPECT_TRUE(rebuilt->isActionsExpanded());
        EXPECT_TRUE(showsFocusOn(rebuilt->wifiTransferButton()));
        ASSERT_TRUE(pumpUntil([&] { return !rebuilt->actionsPanel()->animation(); }));
        screenshot(QStringLiteral("more-actions-after-language-change-%1-%2")
                       .arg(QLatin1String(size), QLatin1String(language)));
        press(Qt::Key_Return);
        const auto wifiSheet = [&] { return window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet")); };
        ASSERT_TRUE(pumpUntil([&] { return wifiSheet() && QApplication::activeWindow() == wifiSheet(); }));
        const QPointer<QDialog> sheet(wifiSheet());
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !sheet || !sheet->isVisible(); }));
        EXPECT_TRUE(showsFocusOn(rebuilt->wifiTransferButton()));
    }
}

// The looks the keyboard is checked in: English at the default size, Russian at the large one.
struct Look {
    const char* textSize;
    const char* language;
};
constexpr Look keyboardLooks[] = {{"default", "en"}, {"large", "ru"}};

// A click that opens a place leaves the keyboard in the files there, never on the control the user
// left: a storage tile clicked while Tab had put the ring on another ("Album"), from a folder and
// from the game library page. The arrows then select in the files and Space opens Quick Look of
// the selected file, not Album. By keys, a tile opened with Space keeps the keyboard on its row, as
// in a sidebar of places.
TEST_F(WindowUnderManager, AClickThatNavigatesLeavesTheKeyboardInTheFiles) {
    for (const Look& look : keyboardLooks) {
        SCOPED_TRACE(std::string(look.language) + " " + look.textSize);
        ShownWindow window(look.textSize, AppConfiguration::Mode::switchSimulator, look.language);
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QDir console(window.fixture.consoleRoot);
        // The place clicked: the Saves storage, with a picture at its root.
        ASSERT_TRUE(QDir().mkpath(console.filePath(QStringLiteral(".KestruneSimulator/Saves"))));
        ASSERT_TRUE(picture.save(console.filePath(QStringLiteral(".KestruneSimulator/Saves/b.png"))));
        writeFile(console.filePath(QStringLiteral("Docs/a.txt")), "a");
        ASSERT_NO_FATAL_FAILURE(window.show());
        AppContainer& container = window.container();
        MainRootView& root = window.root();
        const auto tile = [&](quint32 storage) { return storageTile(root, storage); };
        constexpr quint32 sdCard = 1;
        constexpr quint32 installedGames = 2;
        constexpr quint32 saves = 4;
        constexpr quint32 album = 5;
        ASSERT_TRUE(tile(sdCard) && tile(installedGames) && tile(saves) && tile(album));
        const auto listedAt = [&](quint32 storage, const QStringList& path) {
            return pumpUntil([&] {
                const BrowserState& state = container.browser().state();
                return state.location && state.location->storageID == storage &&
                       state.location->pathNames() == path &&
                       state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask();
            });
        };
        const auto libraryShown = [&] {
            return pumpUntil([&] {
                return container.gameLibrary().isShowingGameLibrary() && root.gameLibraryPage() &&
                       root.gameLibraryPage()->isVisible();
            });
        };
        const auto ringOnAlbum = [&] {
            ASSERT_NO_FATAL_FAILURE(tabToControl(tile(album)));
            ASSERT_TRUE(showsFocusOn(tile(album)));
        };
        const struct {
            const char* name;
            std::function<void()> before;
        } ways[] = {
            {"from a folder, the ring on Album by Tab",
             [&] {
                 press(Qt::Key_Home);
                 for (int step = 0; step < 20 && selectedName(window) != QStringLiteral("Docs"); ++step)
                     press(Qt::Key_Down);
                 press(Qt::Key_Return);
                 ASSERT_TRUE(listedAt(sdCard, {QStringLiteral("Docs")}));
                 ASSERT_NO_FATAL_FAILURE(ringOnAlbum());
             }},
            {"from the game library",
             [&] {
                 QTest::mouseClick(tile(installedGames), Qt::LeftButton);
                 ASSERT_TRUE(libraryShown());
             }},
            {"from the game library, the keyboard on its page by Tab",
             [&] {
                 QTest::mouseClick(tile(installedGames), Qt::LeftButton);
                 ASSERT_TRUE(libraryShown());
                 QWidget* control = DesktopKeys::firstControlIn(*root.gameLibraryPage());
                 ASSERT_TRUE(control);
                 ASSERT_NO_FATAL_FAILURE(tabToControl(control));
             }},
            {"from the game library, opened with the keyboard above the files by Tab",
             [&] {
                 QWidget* above = DesktopKeys::firstControlIn(*root.browserView());
                 ASSERT_TRUE(above && !root.browserView()->fileArea()->isAncestorOf(above));
                 ASSERT_NO_FATAL_FAILURE(tabToControl(above));
                 QTest::mouseClick(tile(installedGames), Qt::LeftButton);
                 ASSERT_TRUE(libraryShown());
             }},
            {"from the game library, the ring on Album by Tab",
             [&] {
                 QTest::mouseClick(tile(installedGames), Qt::LeftButton);
                 ASSERT_TRUE(libraryShown());
                 ASSERT_NO_FATAL_FAILURE(ringOnAlbum());
             }},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.name);
            ASSERT_NO_FATAL_FAILURE(way.before());
            QTest::mouseClick(tile(saves), Qt::LeftButton);
            ASSERT_TRUE(listedAt(saves, {}));
            QTreeView* list = shownFileList(window);
            EXPECT_TRUE(showsFocusOn(list));
            EXPECT_EQ(DesktopKeys::focusMark(*tile(album)), nullptr) << "Album is still marked";
            ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("b.png")));
            ASSERT_NO_FATAL_FAILURE(spaceOpensQuickLook(window, QStringLiteral("b.png")));
            EXPECT_TRUE(listedAt(saves, {})) << "Space opened another place";
            EXPECT_TRUE(showsFocusOn(list));
        }

        // By keys: Space on the tile opens Album, and the keyboard stays there, marked.
        ASSERT_NO_FATAL_FAILURE(ringOnAlbum());
        press(Qt::Key_Space);
        ASSERT_TRUE(listedAt(album, {}));
        EXPECT_TRUE(showsFocusOn(tile(album)));
    }
}

// Every other click that opens a place gives the keyboard to the files there too, as a click on a
// sidebar row does, wherever it was (on a sidebar row, reached by Tab): the "SD Card" crumb, Back,
// a favourite, a hit in the search sheet and a game's folder opened from its sheet. The keys then
// work the files: Down selects there, and Return opens the folder selected, not the row the
// sidebar's ring was on.
TEST_F(WindowUnderManager, EveryClickThatOpensAPlaceGivesTheKeyboardToTheFiles) {
    ShownWindow window("default");
    const QDir console(window.fixture.consoleRoot);
    writeFile(console.filePath(QStringLiteral("Docs/a.txt")), "a");
    writeFile(console.filePath(QStringLiteral("Docs/Inner/c.txt")), "c");
    const QString gameFolder = QStringLiteral("Kestrune Quest [0100000000010000]");
    writeFile(console.filePath(QStringLiteral("Nintendo/Contents/registered/") + gameFolder +
                               QStringLiteral("/Data/d.bin")),
              "d");
    ASSERT_NO_FATAL_FAILURE(window.show());
    AppContainer& container = window.container();
    MainRootView& root = window.root();
    const auto tile = [&](quint32 storage) { return storageTile(root, storage); };
    constexpr quint32 sdCard = 1;
    constexpr quint32 installedGames = 2;
    constexpr quint32 album = 5;
    ASSERT_TRUE(tile(sdCard) && tile(installedGames) && tile(album));
    const auto listedAt = [&](quint32 storage, const QStringList& path) {
        return pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location && state.location->storageID == storage &&
                   state.location->pathNames() == path &&
                   state.phase.kind() == BrowserLoadPhase::Kind::idle && !container.browser().hasTask();
        });
    };
    // The browser at SD Card's `path`, opened one folder at a time from another storage (a click on
    // the tile of the storage shown keeps its folder).
    const auto openPath = [&](const QStringList& path) {
        QTest::mouseClick(tile(album), Qt::LeftButton);
        ASSERT_TRUE(listedAt(album, {}));
        QTest::mouseClick(tile(sdCard), Qt::LeftButton);
        ASSERT_TRUE(listedAt(sdCard, {}));
        for (qsizetype depth = 0; depth < path.size(); ++depth) {
            const QList<MTPObject> objects = container.browser().state().objects;
            const auto folder = std::find_if(objects.cbegin(), objects.cend(),
                                             [&](const MTPObject& each) { return each.name == path[depth]; });
            ASSERT_NE(folder, objects.cend()) << path[depth].toStdString();
            container.browserCommands().open(*folder);
            ASSERT_TRUE(listedAt(sdCard, path.first(depth + 1)));
        }
    };
    const auto clickCentre = [](QWidget* widget, QPoint at) {
        ASSERT_TRUE(widget && widget->isVisible());
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    };
    const struct {
        const char* name;
        std::function<void()> before;
        std::function<void()> click;
        quint32 storage;
        QStringList place;
        // The folder the keys open there.
        QString next;
    } clicks[] = {
        {"the SD Card crumb",
         [&] {
             openPath({QStringLiteral("Docs"), QStringLiteral("Inner")});
         },
         [&] {
             const QList<QAbstractButton*> crumbs = root.browserView()->crumbs();
             ASSERT_FALSE(crumbs.isEmpty());
             ASSERT_EQ(crumbs.first()->text(), QStringLiteral("SD Card"));
             QTest::mouseClick(crumbs.first(), Qt::LeftButton);
         },
         sdCard,
         {},
         QStringLiteral("Docs")},
        {"Back",
         [&] {
             openPath({QStringLiteral("Docs"), QStringLiteral("Inner")});
         },
         [&] {
             QAction* back = root.toolbarAction(MainWindowRules::ToolbarCommand::back);
             ASSERT_TRUE(back && back->isEnabled());
             QTest::mouseClick(root.toolbar()->widgetForAction(back), Qt::LeftButton);
         },
         sdCard,
         {QStringLiteral("Docs")},
         QStringLiteral("Inner")},
        {"a favourite",
         [&] {
             ASSERT_NO_FATAL_FAILURE(openPath({QStringLiteral("Docs")}));
             if (!container.browserCommands().currentFavorite())
                 container.browserCommands().toggleCurrentFavorite();
             ASSERT_NO_FATAL_FAILURE(openPath({}));
         },
         [&] {
             const QList<SidebarFavoriteRow*> rows = root.sidebar()->favorites()->rows();
             ASSERT_EQ(rows.size(), 1);
             ASSERT_TRUE(pumpUntil([&] { return !root.sidebar()->favoritesPanel()->animation(); }));
             QTest::mouseClick(rows.first(), Qt::LeftButton, {}, QPoint(24, rows.first()->height() / 2));
         },
         sdCard,
         {QStringLiteral("Docs")},
         QStringLiteral("Inner")},
        {"a hit in the search sheet",
         [&] { openPath({}); },
         [&] {
             DeviceSearch& search = container.deviceSearch();
             search.setSearchPresented(true);
             auto* sheet = window.shell->findChild<DeviceSearchSheet*>();
             ASSERT_TRUE(sheet);
             ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
             search.setSearchQuery(QStringLiteral("Inner"));
             search.performSearch();
             ASSERT_TRUE(
                 pumpUntil([&] { return !search.isSearching() && !search.searchResults().isEmpty(); }));
             ASSERT_EQ(search.searchResults().first().object.name, QStringLiteral("Inner"));
             QListView* hits = sheet->hitList();
             clickCentre(hits->viewport(), hits->visualRect(hits->model()->index(0, 0)).center());
         },
         sdCard,
         {QStringLiteral("Docs")},
         QStringLiteral("Inner")},
        {"a game's folder from its sheet",
         [&] {
             QTest::mouseClick(tile(installedGames), Qt::LeftButton);
             ASSERT_TRUE(pumpUntil([&] {
                 return container.gameLibrary().isShowingGameLibrary() && root.gameLibraryPage() &&
                        root.gameLibraryPage()->isVisible();
             }));
         },
         [&] {
             auto* grid = root.gameLibraryPage()->findChild<GameLibraryGrid*>();
             ASSERT_TRUE(grid);
             ASSERT_TRUE(pumpUntil([&] { return grid->games().size() == 1 && grid->isVisible(); }));
             clickCentre(grid, grid->layout().cardRect(0).center());
             GameDetailSheetPresenter* details = window.assembly->gameDetails();
             ASSERT_TRUE(pumpUntil(
                 [&] { return details->sheet() && QApplication::activeWindow() == details->sheet(); }));
             QAbstractButton* open = details->sheet()->openContentsButton();
             ASSERT_TRUE(open && open->isEnabled());
             QTest::mouseClick(open, Qt::LeftButton);
         },
         installedGames,
         {gameFolder},
         QStringLiteral("Data")},
    };
    for (const auto& each : clicks) {
        SCOPED_TRACE(each.name);
        ASSERT_NO_FATAL_FAILURE(each.before());
        ASSERT_NO_FATAL_FAILURE(tabToControl(tile(album)));
        ASSERT_TRUE(showsFocusOn(tile(album)));
        ASSERT_NO_FATAL_FAILURE(each.click());
        ASSERT_TRUE(listedAt(each.storage, each.place));
        QTreeView* list = shownFileList(window);
        EXPECT_TRUE(showsFocusOn(list));
        EXPECT_EQ(DesktopKeys::focusMark(*tile(album)), nullptr) << "Album is still marked";
        // From the last row: Home on the first row, framed and not selected, would select nothing.
        press(Qt::Key_End);
        EXPECT_FALSE(selectedName(window).isEmpty()) << "End selected nothing";
        ASSERT_NO_FATAL_FAILURE(selectFile(window, each.next));
        press(Qt::Key_Return);
        EXPECT_TRUE(listedAt(each.storage, QStringList(each.place) << each.next))
            << "Return opened another place";
    }
}

// Right after Quick Look opens a long text, with the keyboard on the file, the keys that scroll a
// text scroll it (Ctrl+End, Page Up, Down, Ctrl+Home, Page Down); no Tab into the text first. Space
// and Escape still close Quick Look and give the keyboard back to the files.
TEST_F(WindowUnderManager, QuickLookOfALongTextTakesTheScrollingKeysAtOnce) {
    for (const Look& look : keyboardLooks) {
        SCOPED_TRACE(std::string(look.language) + " " + look.textSize);
        ShownWindow window(look.textSize, AppConfiguration::Mode::switchSimulator, look.language);
        QByteArray lines;
        for (int line = 1; line <= 300; ++line)
            lines += "Line " + QByteArray::number(line) + "\n";
        writeFile(QDir(window.fixture.consoleRoot).filePath(QStringLiteral("long.txt")), lines);
        ASSERT_NO_FATAL_FAILURE(window.show());
        PreviewController& preview = window.container().preview();
        const auto sheet = [&] { return window.shell->findChild<QuickLookSheet*>(); };
        QTreeView* list = shownFileList(window);
        ASSERT_NO_FATAL_FAILURE(selectFile(window, QStringLiteral("long.txt")));
        for (const int closing : {int(Qt::Key_Space), int(Qt::Key_Escape)}) {
            const std::string closedBy = QKeySequence(closing).toString().toStdString();
            SCOPED_TRACE(closedBy);
            press(Qt::Key_Space);
            ASSERT_TRUE(pumpUntil([&] {
                return sheet() && QApplication::activeWindow() == sheet() && !preview.isPreparingPreview() &&
                       !sheet()->viewer()->isLoading() &&
                       sheet()->viewer()->form() == PreviewViewer::Form::text;
            }));
            QWidget* area = sheet()->findChild<QWidget*>(QStringLiteral("previewArea"));
            ASSERT_TRUE(area);
            EXPECT_TRUE(showsFocusOn(area));
            auto* text = sheet()->viewer()->findChild<QPlainTextEdit*>();
            ASSERT_TRUE(text);
            QScrollBar* bar = text->verticalScrollBar();
            ASSERT_GT(bar->maximum(), 0);
            EXPECT_EQ(bar->value(), 0);
            // The edit's page step follows the lines shown: a page is more than a few lines.
            press(Qt::Key_End, Qt::ControlModifier);
            EXPECT_EQ(bar->value(), bar->maximum()) << "Ctrl+End";
            press(Qt::Key_PageUp);
            const int pageUp = bar->value();
            EXPECT_LT(pageUp, bar->maximum() - 4 * bar->singleStep()) << "Page Up";
            press(Qt::Key_Down);
            EXPECT_EQ(bar->value(), pageUp + bar->singleStep()) << "Down";
            press(Qt::Key_Home, Qt::ControlModifier);
            EXPECT_EQ(bar->value(), 0) << "Ctrl+Home";
            press(Qt::Key_PageDown);
            EXPECT_GT(bar->value(), 4 * bar->singleStep()) << "Page Down";
            EXPECT_EQ(QApplication::focusWidget(), area) << "the keyboard stays on the file";
            if (closing == Qt::Key_Space)
                screenshot(
                    QStringLiteral("quick-look-long-text-scrolled-%1").arg(QLatin1String(look.language)));
            press(closing);
            ASSERT_TRUE(pumpUntil([&] { return !sheet() && !preview.previewItem(); }));
            EXPECT_TRUE(showsFocusOn(list));
            EXPECT_EQ(selectedName(window), QStringLiteral("long.txt"));
        }
    }
}

} // namespace
} // namespace kestrune::testing
