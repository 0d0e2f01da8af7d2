// The assembled window as a user meets it: on a real X server with a window manager (openbox,
// started by scripts/with-window-manager under xvfb-run), which frames, places and sizes the
// windows as a desktop does, driven by keys sent through the window system. Without an X display
// the tests skip. Screenshots of the whole screen land in KESTRUNE_RENDER_DIR when it is set.

#include "app/testing/window_under_manager.h"
#include "backups/backup_ops.h"
#include "backups/capture_import_preview.h"
#include "backups/capture_import_preview_sheet.h"
#include "base/qt_own_settings.h"
#include "testing/test_watchdog.h"
#include "ui/testing/scroll_bar_thumb.h"

#include <QStyleHints>

namespace kestrune::testing {
namespace {

TEST_F(WindowUnderManager, ThePackageSheetLaysOutTopToBottomAtTheHeightItGets) {
    for (const char* size : {"default", "large"}) {
        for (const int count : {3, 16}) {
            const QString variant = QStringLiteral("%1-%2").arg(QLatin1String(size)).arg(count);
            SCOPED_TRACE(variant.toStdString());
            ShownWindow window(size);
            ASSERT_NO_FATAL_FAILURE(window.show());
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);

            window.container().fileDialogs().setNextSources(packageFiles(window.fixture.data.path(), count));
            ASSERT_NO_FATAL_FAILURE(window.runByKeys("installPackages"));
            PackageInstallSheet* sheet = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                sheet = window.shell->findChild<PackageInstallSheet*>();
                return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
            }));
            screenshot(QStringLiteral("package-sheet-") + variant);

            // The keyboard starts on "Send to DBI", and every stop of Tab shows where it is: a
            // list only while it has something to scroll.
            QWidget* send = sheet->findChild<QWidget*>(QStringLiteral("sendButton"));
            // The sheet settles its keyboard once its own show has run.
            EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == send; }));
            EXPECT_TRUE(showsFocusOn(send));
            QWidget* first = QApplication::focusWidget();
            for (int stop = 0; stop < 8; ++stop) {
                press(Qt::Key_Tab);
                QWidget* now = QApplication::focusWidget();
                EXPECT_TRUE(showsFocusOn(now)) << "stop " << stop;
                if (now == first)
                    break;
            }
            EXPECT_EQ(QApplication::focusWidget(), first) << "Tab comes round to where it started";

            const QStringList found = overlaps(sheet);
            EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
            // On the screen whole, frame and all.
            const QRect available = sheet->screen()->availableGeometry();
            EXPECT_TRUE(available.contains(sheet->frameGeometry()))
                << "frame " << sheet->frameGeometry().height() << " high at " << sheet->frameGeometry().top()
                << " on " << available.height() << " (least " << sheet->minimumHeight() << ", wanted "
                << sheet->sizeHint().height() << ")";
            // What does not fit scrolls: the list, or the whole column on a short screen.
            auto* list = sheet->findChild<QScrollArea*>(QStringLiteral("packageScroll"));
            auto* column = sheet->findChild<QScrollArea*>(QStringLiteral("packageInstallScroll"));
            ASSERT_TRUE(list && column);
            const int listed = list->widget()->height();
            EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, listed > list->viewport()->height());
            EXPECT_GE(list->viewport()->height() + column->verticalScrollBar()->maximum(),
                      std::min(listed, 60));
            // The buttons are on screen.
            for (const char* name : {"cancelButton", "sendButton"}) {
                auto* button = sheet->findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_TRUE(button);
                EXPECT_TRUE(sheet->rect().contains(QRect(button->mapTo(sheet, QPoint()), button->size())))
                    << name;
            }

            // Escape cancels; the focus comes back where it was, and shows.
            press(Qt::Key_Escape);
            ASSERT_TRUE(pumpUntil([&] { return !window.container().packageOps().pendingInstall(); }));
            EXPECT_TRUE(showsFocusOn(focused));
            if (variant == QStringLiteral("default-3"))
                screenshot(QStringLiteral("package-sheet-closed"));
        }
    }
}

TEST_F(WindowUnderManager, TheWindowOpensWithTheKeyboardOnTheFiles) {
    for (const char* size : {"default", "large"}) {
        SCOPED_TRACE(size);
        ShownWindow window(size);
        ASSERT_NO_FATAL_FAILURE(window.show());
        auto* files = window.shell->findChild<BrowserFileAreaView*>();
        ASSERT_TRUE(files);
        QTreeView* list = files->list()->tree();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == list; }))
            << "the focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        // The first arrow selects the first file.
        press(Qt::Key_Down);
        EXPECT_EQ(list->currentIndex().row(), 0);
        EXPECT_EQ(window.container().browser().state().selection.size(), 1);
        EXPECT_EQ(QApplication::focusWidget(), list);
    }
}

TEST_F(WindowUnderManager, TheDeviceDoctorGrowsWithTheTextAsFarAsTheScreenAllows) {
    for (const char* size : {"default", "large"}) {
        SCOPED_TRACE(size);
        ShownWindow window(size);
        ASSERT_NO_FATAL_FAILURE(window.show());
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("deviceDoctor"));
        DeviceDoctorSheet* sheet = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            sheet = window.shell->findChild<DeviceDoctorSheet*>();
            return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
        }));
        screenshot(QStringLiteral("device-doctor-") + QLatin1String(size));
        EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry()));
        // A connected console's report is read whole where the screen has the room for it.
        auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("doctorScroll"));
        ASSERT_TRUE(scroll);
        if (sheet->screen()->availableGeometry().height() >= 900) {
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        }
        const QPointer<DeviceDoctorSheet> open(sheet);
        press(Qt::Key_Escape);
        EXPECT_TRUE(pumpUntil([&] { return !open || !open->isVisible(); }));
        EXPECT_TRUE(showsFocusOn(focused));
    }
}

// An agent's write waiting for approval: the sheet over the window, its names as they are, Return
// approves and Escape declines, the focus back where it was.
TEST_F(WindowUnderManager, TheAgentTransferSheetShowsWholeAndAnswersReturnAndEscape) {
    for (const char* size : {"default", "large"}) {
        SCOPED_TRACE(size);
        ShownWindow window(size);
        ASSERT_NO_FATAL_FAILURE(window.show());
        QWidget* focused = QApplication::focusWidget();
        AgentTransferRequest request;
        request.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
        request.source =
            QStringLiteral("/home/ana/Switch/Mods & Patches/<b>Tears</b> of the Kingdom/romfs.nsp");
        request.kind = AgentTransferKind::file;
        request.destination = QStringLiteral("/games/R&D/romfs.nsp");
        const AgentDetails details{{QStringLiteral("device"), QStringLiteral("057E:3000:DBI:XAW10045237821")},
                                   {QStringLiteral("storage"), QStringLiteral("SD Card")},
                                   {QStringLiteral("files"), QStringLiteral("1")},
                                   {QStringLiteral("bytes"), QStringLiteral("1048576")},
                                   {QStringLiteral("replacements"), QStringLiteral("yes")}};
        for (const bool approve : {true, false}) {
            int transfers = 0;
            int cancels = 0;
            auto* sheet = new AgentTransferConfirmationSheet(
                request, details, {[&] { ++transfers; }, [&] { ++cancels; }}, window.shell.get());
            sheet->setWindowModality(Qt::WindowModal);
            const QPointer<AgentTransferConfirmationSheet> open(sheet);
            sheet->open();
            ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
            if (approve) {
                screenshot(QStringLiteral("agent-transfer-sheet-") + QLatin1String(size));
                EXPECT_TRUE(overlaps(sheet).isEmpty())
                    << overlaps(sheet).join(QLatin1Char('\n')).toStdString();
                EXPECT_TRUE(sheet->screen()->availableGeometry().contains(sheet->frameGeometry()));
                QStringList shown;
                for (const QLabel* label : sheet->findChildren<QLabel*>())
                    if (label->isVisible() && label->textFormat() == Qt::PlainText)
                        shown.append(label->text());
                EXPECT_TRUE(shown.contains(request.source)) << "the source as it is, no mnemonic, no markup";
                EXPECT_TRUE(shown.contains(request.destination));
            }
            press(approve ? Qt::Key_Return : Qt::Key_Escape);
            EXPECT_EQ(transfers, approve ? 1 : 0);
            EXPECT_EQ(cancels, approve ? 0 : 1);
            // Whoever presents the sheet closes it once the request is decided, as the agent's
            // presenter does.
            ASSERT_TRUE(open);
            open->hide();
            delete open.data();
            EXPECT_TRUE(showsFocusOn(focused));
        }
    }
}

TEST_F(WindowUnderManager, F10OpensTheFirstMenuWithItsFirstCommand) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    press(Qt::Key_F10);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->menuAction(), window.shell->menuBar()->actions().first());
    QAction* first = nullptr;
    for (QAction* command : menu->actions())
        if (!first && command->isVisible() && command->isEnabled() && !command->isSeparator())
            first = command;
    ASSERT_TRUE(first);
    EXPECT_EQ(menu->activeAction(), first) << menu->activeAction()->text().toStdString();
    screenshot(QStringLiteral("f10-menu"));
    press(Qt::Key_Escape);
    EXPECT_TRUE(pumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

// Return on the capture import's preview imports, and only while there is something to import:
// with nothing, the keyboard stands on Cancel (the one control there that takes it), Return does
// nothing, and Escape cancels.
TEST_F(WindowUnderManager, TheCaptureImportSheetTakesReturnOnlyWhileThereIsSomethingToImport) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    BackupOps& ops = window.container().backupOps();
    CaptureImportPreview nothing =
        demoCaptureImport(window.fixture.data.path(), QDateTime::currentDateTimeUtc());
    nothing.scan.downloads.clear();
    ops.setCaptureImportPreview(nothing);
    CaptureImportPreviewSheet* sheet = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        sheet = window.shell->findChild<CaptureImportPreviewSheet*>();
        return sheet && sheet->isVisible() && QApplication::activeWindow() == sheet;
    }));
    ASSERT_FALSE(sheet->importButton()->isEnabled());
    press(Qt::Key_Return);
    settle();
    EXPECT_TRUE(ops.captureImportPreview().has_value()) << "Return cancelled the import";
    EXPECT_TRUE(window.shell->findChild<CaptureImportPreviewSheet*>()) << "Return closed the sheet";
    press(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !window.shell->findChild<CaptureImportPreviewSheet*>(); }));
    EXPECT_FALSE(ops.captureImportPreview().has_value());
}

TEST_F(WindowUnderManager, AnErrorAlertTakesReturnAsCloseAndGivesTheFocusBack) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);

    window.container().model().setErrorMessage(QStringLiteral("The device stopped answering."));
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        alert = qobject_cast<QMessageBox*>(QApplication::activeWindow());
        return alert != nullptr;
    }));
    auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_TRUE(button) << "no button has the focus";
    EXPECT_EQ(button->text(), QStringLiteral("Close"));
    EXPECT_TRUE(button->isDefault());
    screenshot(QStringLiteral("error-alert"));

    press(Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !window.container().model().errorMessage(); }));
    EXPECT_TRUE(showsFocusOn(focused));
    screenshot(QStringLiteral("error-alert-closed"));
}

TEST_F(WindowUnderManager, ReturnPressesTheFocusedButtonAsSpaceDoes) {
    ShownWindow window("default", AppConfiguration::Mode::demo);
    ASSERT_NO_FATAL_FAILURE(window.show());
    // The demo console takes no device command: packages are not offered, as uploads are not.
    EXPECT_FALSE(window.command("installPackages")->isEnabled());
    EXPECT_FALSE(window.command("uploadFiles")->isEnabled());

    // Outside a dialog: a storage of the sidebar.
    const QList<StorageButton*> tiles = window.root().sidebar()->storageTiles();
    ASSERT_GE(tiles.size(), 2);
    StorageButton* installed = nullptr;
    for (StorageButton* tile : tiles)
        if (tile->storage().id == 2)
            installed = tile;
    ASSERT_TRUE(installed);
    installed->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == installed; }));
    press(Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] {
        const BrowserState& state = window.container().browser().state();
        return state.location && state.location->storageID == 2 &&
               window.container().gameLibrary().isShowingGameLibrary();
    }));

    // In a dialog, a button that is not one of Qt's push buttons: "Manage translation package" of
    // a game with a verified title.
    GameDetailSheetPresenter* details = window.assembly->gameDetails();
    ASSERT_TRUE(details);
    const MTPObject game = window.container().browser().state().objects.value(0);
    details->show(game, window.container().gameLibrary().gameLibraryEntry(game.name));
    ASSERT_TRUE(
        pumpUntil([&] { return details->sheet() && QApplication::activeWindow() == details->sheet(); }));
    auto* manage = details->sheet()->findChild<QAbstractButton*>(QStringLiteral("manageTranslationButton"));
    ASSERT_TRUE(manage) << "the first game has no verified title";
    ASSERT_TRUE(manage->isEnabled());
    for (int step = 0; step < 30 && QApplication::focusWidget() != manage; ++step)
        press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), manage);
    screenshot(QStringLiteral("manage-translation-focused"));
    press(Qt::Key_Return);
    EXPECT_TRUE(pumpUntil([&] { return window.container().translationSheets().sheet() != nullptr; }));
}

// The translation sheet as a keyboard user meets it, in both languages and text sizes: it opens
// with the keyboard on its action, marked, Return does what that control says, and when Disable
// goes away the keyboard stays in its card, marked.
TEST_F(WindowUnderManager, TheTranslationSheetKeepsTheKeyboardOnAMarkedControl) {
    const QString title = QStringLiteral("0100ABCD12345000");
    for (const char* language : {"en", "ru"}) {
        for (const char* size : {"default", "large"}) {
            const QString variant = QStringLiteral("%1-%2").arg(QLatin1String(language), QLatin1String(size));
            SCOPED_TRACE(variant.toStdString());
            ShownWindow window(size, AppConfiguration::Mode::switchSimulator, language);
            ASSERT_NO_FATAL_FAILURE(window.show());
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused);
            QTemporaryDir packages;
            writeFile(packages.filePath(QStringLiteral("ru/atmosphere/contents/%1/romfs/msg.bin").arg(title)),
                      "translated");
            TranslationSheetPresenter& sheets = window.container().translationSheets();
            ManagedTranslationRegistryStore& registry = window.container().translationRegistry();

            // Nothing installed: the hint points at the sheet's own button, which has the keyboard.
            TranslationPackageManagementView* sheet = sheets.present(std::nullopt, title);
            ASSERT_TRUE(sheet);
            ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
            auto* hint = sheet->findChild<QLabel*>(QStringLiteral("installedHint"));
            ASSERT_TRUE(hint && hint->isVisible());
            EXPECT_TRUE(hint->text().contains(sheet->chooseButton()->text())) << hint->text().toStdString();
            EXPECT_TRUE(showsFocusOn(sheet->chooseButton()));
            screenshot(QStringLiteral("translation-sheet-empty-") + variant);

            // Return chooses a package; once the plan allows it, approval has the keyboard.
            window.container().fileDialogs().setNextAnswer(packages.filePath(QStringLiteral("ru")));
            press(Qt::Key_Return);
            ASSERT_TRUE(pumpUntil([&] {
                return sheet->model().state() == TranslationHubRules::SheetState::ready ||
                       sheet->model().error();
            }));
            ASSERT_FALSE(sheet->model().error()) << sheet->model().error()->toStdString();
            EXPECT_TRUE(showsFocusOn(sheet->approveButton()));
            screenshot(QStringLiteral("translation-sheet-preview-") + variant);
            press(Qt::Key_Return);
            ASSERT_TRUE(pumpUntil([&] { return sheets.sheet() == nullptr; }));
            EXPECT_TRUE(showsFocusOn(focused));
            ASSERT_TRUE(pumpUntil([&] {
                return !window.container().model().hasOperationTask() &&
                       !window.container().transferEngine().isManagedTranslationRunning() &&
                       !registry.records().isEmpty();
            }));
            ASSERT_EQ(registry.records().first().status, ManagedTranslationStatus::enabled);

            // Installed: Tab walks the sheet top to bottom.
            sheet = sheets.present(std::nullopt, title);
            ASSERT_TRUE(sheet);
            ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == sheet; }));
            ASSERT_EQ(sheet->recordCards().size(), 1);
            InstalledTranslationRecordCard* card = sheet->recordCards().first();
            EXPECT_TRUE(showsFocusOn(sheet->chooseButton()));
            QList<QWidget*> walked;
            for (int step = 0; step < 4; ++step) {
                press(Qt::Key_Tab);
                walked.append(QApplication::focusWidget());
            }
            EXPECT_EQ(walked, (QList<QWidget*>{sheet->cancelButton(), card->disableButton(),
                                               card->rollbackButton(), sheet->chooseButton()}));
            for (int step = 0; step < 6 && QApplication::focusWidget() != card->disableButton(); ++step)
                press(Qt::Key_Tab);
            EXPECT_TRUE(showsFocusOn(card->disableButton()));
            screenshot(QStringLiteral("translation-sheet-installed-") + variant);

            // Return disables; Disable goes, and the keyboard stays in the card on Rollback.
            press(Qt::Key_Return);
            ASSERT_TRUE(pumpUntil([&] {
                return !registry.records().isEmpty() &&
                       registry.records().first().status == ManagedTranslationStatus::disabled &&
                       !window.container().model().hasOperationTask() && card->rollbackButton()->isEnabled();
            }));
            EXPECT_FALSE(card->disableButton()->isVisible());
            EXPECT_TRUE(showsFocusOn(card->rollbackButton()));
            screenshot(QStringLiteral("translation-sheet-disabled-") + variant);

            // Return on Cancel closes the sheet.
            sheet->cancelButton()->setFocus(Qt::TabFocusReason);
            press(Qt::Key_Return);
            EXPECT_TRUE(pumpUntil([&] { return sheets.sheet() == nullptr; }));
            EXPECT_TRUE(showsFocusOn(focused));
        }
    }
}

// After an error alert the list has the keyboard and shows where: its current row, or the row the
// first arrow lands on; the arrow then goes on from there.
TEST_F(WindowUnderManager, AfterAnErrorAlertTheListShowsWhereTheKeysGo) {
    ShownWindow window("default");
    ASSERT_NO_FATAL_FAILURE(window.show());
    auto* files = window.shell->findChild<BrowserFileAreaView*>();
    ASSERT_TRUE(files);
    QTreeView* list = files->list()->tree();
    ASSERT_GE(window.container().browser().state().objects.size(), 3);
    const struct {
        const char* what;
        int downs;    // arrows before the alert
        int expected; // the row selected by the arrow after it
    } cases[] = {{"nothing selected", 0, 0}, {"the second row selected", 2, 2}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        window.container().browser().select({});
        list->selectionModel()->clearCurrentIndex();
        ASSERT_TRUE(showsFocusOn(list));
        for (int step = 0; step < each.downs; ++step)
            press(Qt::Key_Down);
        window.container().model().setErrorMessage(QStringLiteral("The device stopped answering."));
        ASSERT_TRUE(pumpUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeWindow()); }));
        press(Qt::Key_Return);
        ASSERT_TRUE(pumpUntil([&] { return !window.container().model().errorMessage(); }));
        EXPECT_TRUE(showsFocusOn(list));
        screenshot(QStringLiteral("alert-closed-") +
                   QString::fromLatin1(each.what).replace(QLatin1Char(' '), QLatin1Char('-')));
        press(Qt::Key_Down);
        EXPECT_EQ(list->currentIndex().row(), each.expected);
        EXPECT_EQ(window.container().browser().state().selection.size(), 1);
    }
}

// Tab and Down from the STORAGES header reach every storage, in the order they show, in the
// simulator's and the demo's window.
TEST_F(WindowUnderManager, TabAndDownFromTheStoragesHeaderReachEveryStorage) {
    for (const AppConfiguration::Mode mode :
         {AppConfiguration::Mode::switchSimulator, AppConfiguration::Mode::demo}) {
        SCOPED_TRACE(mode == AppConfiguration::Mode::demo ? "demo" : "simulator");
        ShownWindow window("default", mode);
        ASSERT_NO_FATAL_FAILURE(window.show());
        SidebarView* sidebar = window.root().sidebar();
        QAbstractButton* header = nullptr;
        for (auto* each : sidebar->findChildren<SidebarSectionHeader*>())
            if (each->text() == localized("STORAGES"))
                header = each;
        ASSERT_TRUE(header);
        const QList<StorageButton*> tiles = sidebar->storageTiles();
        ASSERT_FALSE(tiles.isEmpty());
        for (const int key : {int(Qt::Key_Tab), int(Qt::Key_Down)}) {
            SCOPED_TRACE(key == Qt::Key_Tab ? "Tab" : "Down");
            DesktopKeys::showFocus(*header);
            ASSERT_TRUE(showsFocusOn(header));
            QList<QWidget*> reached;
            for (qsizetype step = 0; step < tiles.size(); ++step) {
                press(key);
                reached.append(QApplication::focusWidget());
            }
            EXPECT_EQ(reached, (QList<QWidget*>(tiles.begin(), tiles.end())));
            EXPECT_TRUE(showsFocusOn(tiles.last()));
        }
    }
}

// The keyboard shortcuts sheet opens with its list marked as having the keyboard, the keys scroll
// it, and Return closes it.
TEST_F(WindowUnderManager, TheShortcutListScrollsByKeys) {
    for (const char* size : {"default", "large"}) {
        SCOPED_TRACE(size);
        ShownWindow window(size);
        ASSERT_NO_FATAL_FAILURE(window.show());
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("keyboardShortcuts"));
        ASSERT_TRUE(pumpUntil([&] {
            return window.shell->shortcutHelpSheet() &&
                   QApplication::activeWindow() == window.shell->shortcutHelpSheet();
        }));
        auto* scroll =
            window.shell->shortcutHelpSheet()->findChild<QScrollArea*>(QStringLiteral("shortcutScroll"));
        ASSERT_TRUE(scroll);
        EXPECT_TRUE(showsFocusOn(scroll));
        screenshot(QStringLiteral("shortcut-help-") + QLatin1String(size));
        QScrollBar* bar = scroll->verticalScrollBar();
        // Where the thumb shows on the screen, as a fraction of the bar's height, once the screen
        // shows the thumb where the bar now draws it: the repaint reaches the screen in its own time
        // on a busy machine (a bar that is never repainted keeps the test waiting, until ctest's
        // time-out).
        const auto shownThumb = [&] {
            const QColor window = bar->palette().color(QPalette::Window);
            const auto centre = [&](const QImage& image) {
                return drawnThumbCentre(image, window, bar->width()).value_or(-1);
            };
            double shown = -1;
            pumpUntil([&] {
                QImage drawn(bar->size(), QImage::Format_RGB32);
                drawn.fill(window);
                bar->render(&drawn);
                const QRect area(bar->mapToGlobal(QPoint(0, 0)), bar->size());
                shown = centre(QGuiApplication::primaryScreen()
                                   ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                   .toImage());
                return std::abs(shown - centre(drawn)) * bar->height() <= 2;
            });
            return shown;
        };
        if (bar->maximum() > 0) {
            // The thumb follows every key, top to bottom and back.
            const double top = shownThumb();
            EXPECT_GE(top, 0) << "no thumb shows";
            press(Qt::Key_Down);
            EXPECT_GT(bar->value(), 0) << "Down";
            const double down = shownThumb();
            EXPECT_GT(down, top) << "Down";
            press(Qt::Key_End);
            EXPECT_EQ(bar->value(), bar->maximum()) << "End";
            const double end = shownThumb();
            EXPECT_GT(end, 0.5) << "End";
            EXPECT_GT(end, down) << "End";
            press(Qt::Key_PageUp);
            EXPECT_LT(bar->value(), bar->maximum()) << "Page Up";
            EXPECT_LT(shownThumb(), end) << "Page Up";
            press(Qt::Key_Home);
            EXPECT_EQ(bar->value(), 0) << "Home";
            EXPECT_NEAR(shownThumb(), top, 0.01) << "Home";
        } else {
            EXPECT_STREQ(size, "default") << "the large list fits";
        }
        press(Qt::Key_Return);
        EXPECT_TRUE(pumpUntil([&] {
            return !window.shell->shortcutHelpSheet() || !window.shell->shortcutHelpSheet()->isVisible();
        }));
        EXPECT_TRUE(showsFocusOn(focused));
    }
}

// Quick Look on a picture steps through the pictures, the same list whichever way it was opened;
// after it closes, the list's keyboard place is the file last shown.
TEST_F(WindowUnderManager, QuickLookStepsThroughThePicturesAndLeavesTheKeysOnTheLastShown) {
    ShownWindow window("default");
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        ASSERT_TRUE(picture.save(QDir(window.fixture.consoleRoot).filePath(QString::fromLatin1(name))));
    writeFile(QDir(window.fixture.consoleRoot).filePath(QStringLiteral("e-notes.txt")), "notes");
    ASSERT_NO_FATAL_FAILURE(window.show());
    auto* files = window.shell->findChild<BrowserFileAreaView*>();
    ASSERT_TRUE(files);
    QTreeView* list = files->list()->tree();
    PreviewController& preview = window.container().preview();
    const auto sheet = [&] { return window.shell->findChild<QuickLookSheet*>(); };
    const auto shownName = [&] {
        return preview.previewItem() ? preview.previewItem()->object.name : QString();
    };
    for (const int key : {int(Qt::Key_Space), int(Qt::Key_Return)}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        press(Qt::Key_Home);
        for (int step = 0; step < 60 && selectedName(window) != QStringLiteral("b.png"); ++step)
            press(Qt::Key_Down);
        ASSERT_EQ(selectedName(window), QStringLiteral("b.png"));
        press(key);
        ASSERT_TRUE(pumpUntil([&] {
            return sheet() && QApplication::activeWindow() == sheet() && !preview.isPreparingPreview() &&
                   shownName() == QStringLiteral("b.png");
        }));
        EXPECT_EQ(sheet()->positionText(), QStringLiteral("2 of 4")) << "the pictures only";
        EXPECT_EQ(preview.previewNavigationObjects().size(), 4);
        press(Qt::Key_Right);
        ASSERT_TRUE(pumpUntil(
            [&] { return shownName() == QStringLiteral("c.png") && !preview.isPreparingPreview(); }));
        press(Qt::Key_Right);
        ASSERT_TRUE(pumpUntil(
            [&] { return shownName() == QStringLiteral("d.png") && !preview.isPreparingPreview(); }));
        EXPECT_EQ(sheet()->positionText(), QStringLiteral("4 of 4"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !sheet() && !preview.previewItem(); }));
        EXPECT_TRUE(showsFocusOn(list));
        EXPECT_EQ(selectedName(window), QStringLiteral("d.png"));
        const MTPObject* current = files->list()->model()->object(list->currentIndex().row());
        ASSERT_TRUE(current);
        EXPECT_EQ(current->name, QStringLiteral("d.png")) << "the keyboard's place";
        press(Qt::Key_Down);
        EXPECT_EQ(selectedName(window), QStringLiteral("e-notes.txt"))
            << "the arrow goes on from the last shown";
    }
}

// Every sheet and window a menu command opens has the keyboard on one of its controls, marked.
TEST_F(WindowUnderManager, EverySheetAndWindowOpensWithTheKeyboardOnAMarkedControl) {
    const struct {
        const char* size;
        const char* language;
    } variants[] = {{"default", "en"}, {"large", "ru"}};
    for (const auto& variant : variants) {
        ShownWindow window(variant.size, AppConfiguration::Mode::switchSimulator, variant.language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        for (const char* command : {"deviceDoctor", "searchDevice", "keyboardShortcuts", "settings"}) {
            SCOPED_TRACE(std::string(variant.size) + " " + variant.language + " " + command);
            ASSERT_NO_FATAL_FAILURE(window.runByKeys(command));
            QWidget* opened = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                opened = QApplication::activeWindow();
                return opened && opened != window.shell.get() && !QApplication::activePopupWidget();
            }));
            QWidget* focus = nullptr;
            ASSERT_TRUE(pumpUntil([&] {
                focus = QApplication::focusWidget();
                return focus && focus->window() == opened;
            })) << "nothing in "
                << opened->metaObject()->className() << " has the keyboard";
            EXPECT_TRUE(showsFocusOn(focus))
                << focus->metaObject()->className() << " " << focus->objectName().toStdString();
            // Every stop of Tab shows where the keyboard is, round to where it started.
            for (int stop = 0; stop < 40; ++stop) {
                press(Qt::Key_Tab);
                QWidget* now = QApplication::focusWidget();
                EXPECT_TRUE(showsFocusOn(now))
                    << "stop " << stop << " " << (now ? now->metaObject()->className() : "nothing") << " "
                    << (now ? now->objectName().toStdString() : std::string());
                if (now == focus)
                    break;
            }
            screenshot(QStringLiteral("opened-%1-%2-%3")
                           .arg(QLatin1String(command), QLatin1String(variant.size),
                                QLatin1String(variant.language)));
            const QPointer<QWidget> open(opened);
            opened->close();
            ASSERT_TRUE(pumpUntil([&] { return !open || !open->isVisible(); }));
            ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window.shell.get(); }));
        }
    }
}

} // namespace
} // namespace kestrune::testing

int main(int argc, char** argv) {
    // The real window system when there is one; the tests skip on any other platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QStandardPaths::setTestModeEnabled(true);
    kestrune::KestruneRuntime::setTesting(true);
    QApplication app(argc, argv);
    // A text field shows that it has the keyboard by its caret alone, which blinks on a timer: a
    // picture taken in its dark half, later than half a blink after the focus came (as on a busy
    // machine), shows nothing. The caret that stays on is what each picture compares.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    // A test launch keeps nothing between runs, Qt's file dialogs' settings included.
    kestrune::QtOwnSettings::keepIn(std::nullopt);
    kestrune::KestruneFonts::registerFonts();
    // As the application does.
    QApplication::setStyle(kestrune::makeDesktopStyle());
    ::testing::InitGoogleTest(&argc, argv);
    return kestrune::testing::runAllTestsWatched();
}
