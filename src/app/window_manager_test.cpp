// The assembled window as a user meets it: on a real X server with a window manager (openbox,
// started by scripts/with-window-manager under xvfb-run), which frames, places and sizes the
// windows as a desktop does, driven by keys sent through the window system. Without an X display
// the tests skip. Screenshots of the whole screen land in KESTRUNE_RENDER_DIR when it is set.

#include "agent/agent_transfer_confirmation_sheet.h"
#include "app/app_test_support.h"
#include "app/game_detail_wiring.h"
#include "app/kestrune_fonts.h"
#include "app/main_window_assembly.h"
#include "app/main_window_shell.h"
#include "app/settings_window_frame.h"
#include "app/settings_wiring.h"
#include "app/shortcut_help_sheet.h"
#include "app/translation_sheet_presenter.h"
#include "base/kestrune_runtime.h"
#include "base/localization.h"
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_file_area_view.h"
#include "browser/browser_view_model.h"
#include "browser/file_list_view.h"
#include "connection/app_model.h"
#include "dialogs/file_dialogs.h"
#include "library/game_detail_sheet.h"
#include "library/game_library.h"
#include "packages/package_install_sheet.h"
#include "packages/package_ops.h"
#include "preview/preview_controller.h"
#include "preview/quick_look_sheet.h"
#include "settings/settings_content_transition.h"
#include "settings/settings_rules.h"
#include "settings/settings_view.h"
#include "testing/local_test_files.h"
#include "transfer_engine/transfer_engine.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/installed_translation_record_card.h"
#include "translations/translation_package_sheet.h"
#include "ui/desktop_keys.h"
#include "ui/desktop_style.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"
#include "wifi/wifi_portal_model.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_storage_tile.h"
#include "window/sidebar_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeView>
#include <QVariantAnimation>
#include <cmath>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

QString screenName() {
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The whole screen, frames and all, as the user sees it.
void screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("KESTRUNE_RENDER_DIR");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // Let the last paint reach the screen.
    QTest::qWait(100);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(folder).filePath(name + QLatin1Char('-') + screenName() + QStringLiteral(".png")));
}

// A key as the window system delivers it: to the open menu, else to the active window.
void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::activeWindow();
    ASSERT_TRUE(target) << "no window has the keyboard";
    QTest::keyClick(target->windowHandle(), Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
}

// Where a widget shows inside `top`: its rectangle cut by every ancestor's up to `top`.
QRect shownRect(const QWidget* widget, const QWidget* top) {
    QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
    for (const QWidget* above = widget->parentWidget(); above && above != top; above = above->parentWidget())
        shown &= QRect(above->mapTo(top, QPoint(0, 0)), above->size());
    return shown & top->rect();
}

bool isAncestor(const QWidget* ancestor, const QWidget* widget) {
    for (const QWidget* above = widget->parentWidget(); above; above = above->parentWidget())
        if (above == ancestor)
            return true;
    return false;
}

// Every pair of shown parts of `top` that cover each other, neither holding the other.
QStringList overlaps(const QWidget* top) {
    QList<const QWidget*> parts;
    for (const QWidget* child : top->findChildren<QWidget*>())
        if (child->isVisibleTo(top) && !child->isWindow() && !shownRect(child, top).isEmpty())
            parts.append(child);
    const auto name = [top](const QWidget* widget) {
        const QRect shown = shownRect(widget, top);
        return QStringLiteral("%1 \"%2\" (%3,%4 %5x%6)")
            .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
            .arg(shown.x())
            .arg(shown.y())
            .arg(shown.width())
            .arg(shown.height());
    };
    QStringList found;
    for (qsizetype first = 0; first < parts.size(); ++first)
        for (qsizetype second = first + 1; second < parts.size(); ++second) {
            const QWidget* a = parts[first];
            const QWidget* b = parts[second];
            if (!isAncestor(a, b) && !isAncestor(b, a) && shownRect(a, top).intersects(shownRect(b, top)))
                found.append(name(a) + QStringLiteral(" and ") + name(b));
        }
    return found;
}

// Package files of `count` packages: titles of their own, each a base and an update.
QStringList packageFiles(const QString& folder, int count) {
    QStringList files;
    for (int index = 0; index < count; ++index) {
        const int title = index / 2 + 1;
        const bool update = index % 2 == 1;
        const QString name = QStringLiteral("Game %1 %2 [0100%3%4].nsp")
                                 .arg(title)
                                 .arg(update ? QStringLiteral("Update v2") : QStringLiteral("Base"))
                                 .arg(title, 8, 16, QLatin1Char('0'))
                                 .arg(update ? QStringLiteral("0800") : QStringLiteral("0000"));
        const QString path = QDir(folder).filePath(name);
        writeFile(path, QByteArray(1024 * (index + 1), 'p'));
        files.append(path);
    }
    return files;
}

// The main window as main() builds it over a container of the simulator (or the demo), in one
// text size, in Fusion with the view environment applied to the whole application.
class ShownWindow {
public:
    ShownWindow(const char* textSize, AppConfiguration::Mode mode = AppConfiguration::Mode::switchSimulator,
                const char* language = "en")
        : fixture(setup(mode)) {
        interfaceSettingsStore()->setValue(QStringLiteral("textSize"), QString::fromLatin1(textSize));
        interfaceSettingsStore()->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        environment = std::make_unique<ViewEnvironment>();
        environment->applyToApplication();
        AppContainer* built = fixture.container.get();
        shell = std::make_unique<MainWindowShell>(
            environment.get(), [built] { return new MainRootView(MainWindowAssembly::context(*built)); });
        assembly = std::make_unique<MainWindowAssembly>(*built, *shell);
        QObject::connect(shell.get(), &MainWindowShell::contentAppeared, &built->runtime(),
                         &AppRuntime::start);
    }
    ~ShownWindow() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != shell.get() && window->isVisible())
                window->close();
        EXPECT_TRUE(fixture.stop());
    }

    AppContainer& container() { return *fixture.container; }
    MainRootView& root() const { return *qobject_cast<MainRootView*>(shell->rootContent()); }
    QAction* command(const char* identifier) const {
        return shell->findChild<QAction*>(QStringLiteral("command.") + QLatin1String(identifier));
    }
    // Shown, given the keyboard by the window manager, connected and listing its first storage.
    void show() {
        // The pointer out of the way: a menu would highlight the command under it.
        QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shell.get()));
        ASSERT_TRUE(pumpUntil([&] {
            const BrowserState& state = container().browser().state();
            return state.location && state.phase.kind() == BrowserLoadPhase::Kind::idle &&
                   !container().browser().hasTask();
        }));
        // The menu's enabling follows on the next turn of the event loop.
        ASSERT_TRUE(pumpUntil([&] { return command("refresh")->isEnabled(); }));
        // The connection screen's picture has faded out over the files.
        ASSERT_TRUE(pumpUntil([&] {
            const QList<QWidget*> leaving = shell->findChildren<QWidget*>(QStringLiteral("leavingSnapshot"));
            return std::none_of(leaving.begin(), leaving.end(),
                                [](QWidget* each) { return each->isVisible(); });
        }));
    }
    // F10 opens the menu bar's first menu; the arrows walk to the command and Return runs it.
    void runByKeys(const char* identifier) {
        QAction* target = command(identifier);
        ASSERT_TRUE(target);
        ASSERT_TRUE(pumpUntil([&] { return target->isEnabled(); }));
        press(Qt::Key_F10);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "F10 opened no menu";
        for (int step = 0; step < 72 && menu->activeAction() != target; ++step) {
            press(Qt::Key_Down);
            // The next menu of the bar when the command is not in this one.
            if (step % 12 == 11) {
                press(Qt::Key_Right);
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_TRUE(menu);
            }
        }
        ASSERT_EQ(menu->activeAction(), target);
        press(Qt::Key_Return);
    }

    ContainerOnSimulator fixture;
    std::unique_ptr<ViewEnvironment> environment;
    std::unique_ptr<MainWindowShell> shell;
    std::unique_ptr<MainWindowAssembly> assembly;

private:
    static ContainerOnSimulator::Setup setup(AppConfiguration::Mode mode) {
        ContainerOnSimulator::Setup setup;
        setup.mode = mode;
        return setup;
    }
};

// The focus is on `widget` and shows: its window draws focus marks (Fusion draws them only after
// the keyboard moved the focus in that window), and a painted button has its ring.
::testing::AssertionResult showsFocusOn(const QWidget* widget) {
    if (!widget)
        return ::testing::AssertionFailure() << "the widget that had the focus is gone";
    if (!QTest::qWaitFor([widget] { return QApplication::focusWidget() == widget; }, 2000)) {
        const QWidget* focus = QApplication::focusWidget();
        return ::testing::AssertionFailure()
               << "the focus is on " << (focus ? focus->metaObject()->className() : "nothing") << " "
               << (focus ? focus->objectName().toStdString() : std::string());
    }
    if (!widget->window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return ::testing::AssertionFailure() << "the window draws no focus mark";
    if (DesktopKeys::needsFocusMark(*widget) && !DesktopKeys::focusMark(*widget))
        return ::testing::AssertionFailure() << "the painted button shows no ring";
    // The mark is drawn: the widget looks different with the focus than without it.
    QWidget* shown = const_cast<QWidget*>(widget);
    const QImage with = shown->grab().toImage();
    shown->clearFocus();
    const QImage without = shown->grab().toImage();
    DesktopKeys::showFocus(*shown);
    if (with == without)
        return ::testing::AssertionFailure() << "nothing on " << widget->metaObject()->className() << " "
                                             << widget->objectName().toStdString() << " shows the focus";
    return ::testing::AssertionSuccess();
}

QString selectedName(ShownWindow& window) {
    const BrowserState& state = window.container().browser().state();
    if (state.selection.size() != 1)
        return {};
    for (const MTPObject& object : state.objects)
        if (state.selection.contains(object.id))
            return object.name;
    return {};
}

class WindowUnderManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager: run under "
                            "xvfb-run scripts/with-window-manager";
    }
};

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
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }, 2000))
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
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == installed; }));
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
        if (bar->maximum() > 0) {
            press(Qt::Key_Down);
            EXPECT_GT(bar->value(), 0) << "Down";
            press(Qt::Key_End);
            EXPECT_EQ(bar->value(), bar->maximum()) << "End";
            press(Qt::Key_PageUp);
            EXPECT_LT(bar->value(), bar->maximum()) << "Page Up";
            press(Qt::Key_Home);
            EXPECT_EQ(bar->value(), 0) << "Home";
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

// --- Texts whole at every text size and in every language ---

// What of `widget` can be seen: its rectangle cut by every ancestor's up to `top`, or, inside a
// scrolled area, up to the area's viewport (what the viewport cuts is reached by scrolling).
QRect visibleRect(const QWidget* widget, const QWidget* top) {
    QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
    for (const QWidget* above = widget->parentWidget(); above && above != top;
         above = above->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(above->parentWidget());
        if (area && area->viewport() == above)
            return shown;
        shown &= QRect(above->mapTo(top, QPoint(0, 0)), above->size());
    }
    return shown & top->rect();
}

// The width a label's text needs on one line, rich text laid out as the label does.
int oneLineWidth(const QLabel& label) {
    if (label.textFormat() == Qt::RichText ||
        (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
        QTextDocument document;
        document.setDefaultFont(label.font());
        document.setDocumentMargin(0);
        document.setHtml(label.text());
        return int(std::ceil(document.idealWidth()));
    }
    int widest = 0;
    for (const QString& line : label.text().split(QLatin1Char('\n')))
        widest = std::max(widest, label.fontMetrics().horizontalAdvance(line));
    return widest;
}

// Every shown text of `top` that is not seen whole: a label narrower or lower than its text, a
// wrapped word wider than its label, a button smaller than its text and frame need, a part cut by
// the window's edge or by a parent that does not scroll; and every two parts drawn over each other.
QStringList unseenTexts(const QWidget* top) {
    QStringList found;
    const auto where = [top](const QWidget* widget, const QString& text) {
        const QRect shown = shownRect(widget, top);
        return QStringLiteral("%1 \"%2\" %3x%4 at %5,%6")
            .arg(QString::fromLatin1(widget->metaObject()->className()), text)
            .arg(widget->width())
            .arg(widget->height())
            .arg(shown.x())
            .arg(shown.y());
    };
    for (const QWidget* widget : top->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(top) || widget->isWindow() ||
            widget->objectName() == QLatin1String("announcement"))
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget); label && !label->text().isEmpty()) {
            const QRect room = label->contentsRect().marginsRemoved(
                QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
            if (const auto* themed = qobject_cast<const ThemedLabel*>(label);
                themed && themed->shownText() != themed->text()) {
                found.append(QStringLiteral("cut short: ") + where(label, label->text()));
            } else if (label->wordWrap()) {
                if (label->height() < label->heightForWidth(label->width()))
                    found.append(QStringLiteral("lower than its lines: ") + where(label, label->text()) +
                                 QStringLiteral(" needs %1").arg(label->heightForWidth(label->width())));
                if (!Qt::mightBeRichText(label->text()))
                    for (const QString& word :
                         label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                        if (label->fontMetrics().horizontalAdvance(word) > room.width())
                            found.append(QStringLiteral("a word wider than it: ") + where(label, word));
            } else if (!qobject_cast<const ThemedLabel*>(label) ||
                       qobject_cast<const ThemedLabel*>(label)->elideMode() == Qt::ElideNone) {
                if (oneLineWidth(*label) > room.width())
                    found.append(QStringLiteral("narrower than its text: ") + where(label, label->text()) +
                                 QStringLiteral(" needs %1").arg(oneLineWidth(*label)));
                const int lines = int(label->text().count(QLatin1Char('\n'))) + 1;
                if (label->fontMetrics().height() * lines > room.height() + 1)
                    found.append(QStringLiteral("lower than its text: ") + where(label, label->text()));
            }
        }
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
            button && !button->text().isEmpty() && !qobject_cast<const QToolButton*>(button)) {
            const QSize needs = button->sizeHint();
            if (button->width() < needs.width() || button->height() < needs.height())
                found.append(QStringLiteral("text touching its frame: ") + where(button, button->text()) +
                             QStringLiteral(" needs %1x%2").arg(needs.width()).arg(needs.height()));
            // A push button the style draws: its label centred with room to each side.
            if (qobject_cast<const QPushButton*>(button) && !button->layout()) {
                QString shown = button->text();
                shown.remove(QRegularExpression(QStringLiteral("&(?!&)")));
                const int label = button->fontMetrics().horizontalAdvance(shown) +
                                  (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
                if ((button->width() - label) / 2 < pushButtonLabelInset - 1)
                    found.append(QStringLiteral("text touching its frame: ") + where(button, button->text()) +
                                 QStringLiteral(" (%1 of %2 for the label)").arg(label).arg(button->width()));
            }
        }
        const QRect whole(widget->mapTo(top, QPoint(0, 0)), widget->size());
        if (visibleRect(widget, top) != whole) {
            const auto* label = qobject_cast<const QLabel*>(widget);
            const auto* button = qobject_cast<const QAbstractButton*>(widget);
            if ((label && !label->text().isEmpty()) || (button && !button->text().isEmpty()))
                found.append(QStringLiteral("cut by its window or parent: ") +
                             where(widget, label ? label->text() : button->text()));
        }
    }
    return found + overlaps(top);
}

// The interface in one language for the life of a test; English again after it.
class InterfaceLanguage {
public:
    explicit InterfaceLanguage(const char* language) { set(language); }
    ~InterfaceLanguage() { set("en"); }
    static void set(const char* language) {
        interfaceSettingsStore()->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        QCoreApplication::processEvents();
    }
};

struct Look {
    const char* size;
    const char* language;
    QString name() const { return QStringLiteral("%1-%2").arg(QLatin1String(size), QLatin1String(language)); }
};
const Look looks[] = {{"default", "en"}, {"large", "en"}, {"default", "ru"}, {"large", "ru"}};

// The settings window as it is open, and every page of it seen whole: on the screen, each text in
// its room, nothing drawn over anything.
void expectSettingsWhole(ShownWindow& window, const QString& name, bool everyPage) {
    SettingsWindowFrame* settings = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        settings = window.assembly->settingsWindow().window();
        return settings && settings->isVisible() && QApplication::activeWindow() == settings;
    }));
    auto* view = qobject_cast<SettingsView*>(settings->content());
    ASSERT_TRUE(view);
    for (QAction* page : view->findChildren<QAction*>()) {
        if (!page->objectName().endsWith(QLatin1String("Destination")) || (!everyPage && !page->isChecked()))
            continue;
        SCOPED_TRACE(page->objectName().toStdString());
        page->trigger();
        // The page that left has faded out, the new one in, and the window has taken its size.
        ASSERT_TRUE(pumpUntil([&] {
            const QList<QWidget*> leaving =
                settings->findChildren<QWidget*>(QStringLiteral("settingsLeavingPage"));
            const QList<QVariantAnimation*> moving = settings->findChildren<QVariantAnimation*>(
                QLatin1String(SettingsContentTransition::animationName));
            return std::none_of(leaving.begin(), leaving.end(),
                                [](const QWidget* each) { return each->isVisible(); }) &&
                   std::none_of(moving.begin(), moving.end(), [](const QVariantAnimation* each) {
                       return each->state() == QAbstractAnimation::Running;
                   });
        }));
        QTest::qWait(50);
        const QRect available = settings->screen()->availableGeometry();
        // The window manager places and frames the window in its own time.
        EXPECT_TRUE(pumpUntil([&] { return available.contains(settings->frameGeometry()); }))
            << "frame " << settings->frameGeometry().y() << "+" << settings->frameGeometry().height()
            << " on " << available.height();
        const QStringList found = unseenTexts(settings);
        EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        // A page is scrolled only when the window has taken all the height the screen has.
        const QScrollBar* bar = view->scrollArea()->verticalScrollBar();
        if (bar->maximum() > 0) {
            EXPECT_GE(settings->frameGeometry().height(), available.height() - 8)
                << "the page scrolls by " << bar->maximum() << " in a window "
                << settings->frameGeometry().height() << " high on " << available.height();
        }
        screenshot(QStringLiteral("settings-%1-%2").arg(name, page->objectName()));
    }
}

// Settings at every text size and in both languages, every page seen whole; and opened again after
// the text size was changed in it, as a user does.
TEST_F(WindowUnderManager, SettingsShowsEveryPageWholeInEveryLook) {
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name().toStdString());
        ShownWindow window(look.size);
        InterfaceLanguage language(look.language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        window.assembly->settingsWindow().show();
        ASSERT_NO_FATAL_FAILURE(expectSettingsWhole(window, look.name(), true));
        window.assembly->settingsWindow().window()->close();
    }
    for (const char* language : {"en", "ru"}) {
        SCOPED_TRACE(language);
        ShownWindow window("default");
        InterfaceLanguage shown(language);
        ASSERT_NO_FATAL_FAILURE(window.show());
        Setting<QString>(settingsDestinationKey).set(QStringLiteral("appearance"));
        window.assembly->settingsWindow().show();
        ASSERT_NO_FATAL_FAILURE(
            expectSettingsWhole(window, QStringLiteral("switched-%1").arg(QLatin1String(language)), false));
        interfaceSettingsStore()->setValue(QStringLiteral("textSize"), QStringLiteral("large"));
        ASSERT_NO_FATAL_FAILURE(expectSettingsWhole(
            window, QStringLiteral("switched-large-%1").arg(QLatin1String(language)), false));
        const QPointer<SettingsWindowFrame> open(window.assembly->settingsWindow().window());
        open->close();
        ASSERT_TRUE(pumpUntil([&] { return !open; }));
        window.assembly->settingsWindow().show();
        ASSERT_NO_FATAL_FAILURE(expectSettingsWhole(
            window, QStringLiteral("reopened-large-%1").arg(QLatin1String(language)), true));
    }
}

// The sheets and cards a user meets, whole in every look: the Device Doctor, the Wi-Fi window
// before and after its portal starts, Quick Look on a text file, and the transfer card with a
// notice above it.
TEST_F(WindowUnderManager, SheetsAndCardsShowTheirTextsWholeInEveryLook) {
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name().toStdString());
        ShownWindow window(look.size);
        InterfaceLanguage language(look.language);
        writeFile(window.fixture.consolePath(QStringLiteral("notes.txt")),
                  QByteArray("Saves are kept in /switch/saves.\n").repeated(40));
        ASSERT_NO_FATAL_FAILURE(window.show());
        const auto expectWhole = [&](QWidget* shown, const QString& name) {
            SCOPED_TRACE(name.toStdString());
            QTest::qWait(350);
            screenshot(name + QLatin1Char('-') + look.name());
            // The window manager places and frames the window in its own time.
            const QRect available = shown->screen()->availableGeometry();
            EXPECT_TRUE(pumpUntil([&] { return available.contains(shown->window()->frameGeometry()); }))
                << "frame " << shown->window()->frameGeometry().y() << "+"
                << shown->window()->frameGeometry().height() << " on " << available.height();
            const QStringList found = unseenTexts(shown);
            EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
        };

        ASSERT_NO_FATAL_FAILURE(window.runByKeys("deviceDoctor"));
        DeviceDoctorSheet* doctor = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            doctor = window.shell->findChild<DeviceDoctorSheet*>();
            return doctor && doctor->isVisible() && QApplication::activeWindow() == doctor;
        }));
        expectWhole(doctor, QStringLiteral("doctor"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !window.shell->findChild<DeviceDoctorSheet*>(); }));

        window.container().wifiPortal().setWiFiPresented(true);
        QDialog* wifi = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            wifi = window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet"));
            return wifi && wifi->isVisible() && QApplication::activeWindow() == wifi;
        }));
        expectWhole(wifi, QStringLiteral("wifi-start"));
        window.container().fileDialogs().setNextAnswer(window.fixture.data.path());
        wifi->findChild<QAbstractButton*>(QStringLiteral("wifiStart"))->click();
        ASSERT_TRUE(pumpUntil([&] { return wifi->findChild<QWidget*>(QStringLiteral("wifiPortalStatus")); }));
        expectWhole(wifi, QStringLiteral("wifi-running"));
        window.container().wifiPortal().setWiFiPresented(false);
        ASSERT_TRUE(
            pumpUntil([&] { return !window.shell->findChild<QDialog*>(QStringLiteral("wifiSheet")); }));

        for (const MTPObject& object : window.container().browser().state().objects)
            if (object.name == QLatin1String("notes.txt"))
                window.container().browser().select({object.id});
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("quickLook"));
        QuickLookSheet* preview = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            preview = window.shell->findChild<QuickLookSheet*>();
            return preview && preview->isVisible() && QApplication::activeWindow() == preview;
        }));
        expectWhole(preview, QStringLiteral("quick-look"));
        press(Qt::Key_Escape);
        ASSERT_TRUE(pumpUntil([&] { return !window.shell->findChild<QuickLookSheet*>(); }));

        const QString upload = QDir(window.fixture.data.path()).filePath(QStringLiteral("photo.jpg"));
        writeFile(upload, QByteArray(4096, 'j'));
        window.container().fileDialogs().setNextSources(QStringList{upload});
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("uploadFiles"));
        ASSERT_TRUE(pumpUntil([&] {
            return !window.container().transferEngine().isTransferring() &&
                   !window.container().model().hasOperationTask();
        }));
        ASSERT_NO_FATAL_FAILURE(window.runByKeys("findMacMetadata"));
        ASSERT_TRUE(
            pumpUntil([&] { return window.shell->findChild<QWidget*>(QStringLiteral("noticeCard")); }));
        QWidget* status = window.shell->findChild<QWidget*>(QStringLiteral("statusArea"));
        ASSERT_TRUE(status);
        expectWhole(status, QStringLiteral("transfer-and-notice"));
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
    kestrune::KestruneFonts::registerFonts();
    // As the application does.
    QApplication::setStyle(kestrune::makeDesktopStyle());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
