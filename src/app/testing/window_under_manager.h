#pragma once

// What the tests of the assembled window under a window manager share: the window as main()
// builds it, keys as the window system delivers them, screenshots, and the marks of the focus.
// Test-only.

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
#include "testing/stalling_link.h"
#include "testing/window_waits.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfers/transfer_journal_store.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/installed_translation_record_card.h"
#include "translations/translation_package_sheet.h"
#include "ui/button_styles.h"
#include "ui/desktop_keys.h"
#include "ui/desktop_style.h"
#include "ui/testing/clearly_changed_pixels.h"
#include "ui/themed_label.h"
#include "ui/view_environment.h"
#include "wifi/wifi_portal_model.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/sidebar_storage_tile.h"
#include "window/sidebar_view.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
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
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <source_location>

namespace kestrune::testing {

inline QString screenName() {
    const QSize size = QGuiApplication::primaryScreen()->size();
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The whole screen, frames and all, as the user sees it.
inline void screenshot(const QString& name) {
    const QString folder = qEnvironmentVariable("KESTRUNE_RENDER_DIR");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // Let the last paint reach the screen.
    QTest::qWait(100);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        QDir(folder).filePath(name + QLatin1Char('-') + screenName() + QStringLiteral(".png")));
}

// Every motion under `top` that has an end has run to it (a card rising, the picture of one that
// left fading, a row sliding into place), however long a busy machine takes: what is checked then
// is what stays. What loops for as long as it shows (a spinner) is left to run.
inline void waitForMotionToEnd(const QWidget& top,
                               std::source_location where = std::source_location::current()) {
    pumpUntil(
        [&] {
            const QList<QAbstractAnimation*> moving = top.findChildren<QAbstractAnimation*>();
            return std::none_of(moving.begin(), moving.end(), [](const QAbstractAnimation* animation) {
                return animation->state() == QAbstractAnimation::Running && animation->totalDuration() >= 0;
            });
        },
        where);
}

// Counts the menus shown and closed while it lives.
class MenuShows final : public QObject {
public:
    MenuShows() { qApp->installEventFilter(this); }
    int shown = 0;
    int hidden = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (qobject_cast<QMenu*>(watched)) {
            shown += event->type() == QEvent::Show;
            hidden += event->type() == QEvent::Hide;
        }
        return false;
    }
};

// The keyboard's own clock, in milliseconds. Qt stamps a key sent through its window-system entry
// with the moment it handles it, so a busy machine's pause between two keys of a test would read as
// a pause of the typist's. Each key event press() sends is stamped with this clock instead, as the
// window system stamps a key with the moment it was struck: keys pressed one after another count as
// typed together (a key every few tens of milliseconds), however long the machine takes between them.
class KeyboardClock final : public QObject {
public:
    // From one key event to the next: a modifier going down, the key, its release.
    static constexpr int stepMilliseconds = 20;

    // Stamps the keys the window system delivers to the application's windows while it lives.
    KeyboardClock() { qApp->installEventFilter(this); }
    KeyboardClock(const KeyboardClock&) = delete;
    KeyboardClock& operator=(const KeyboardClock&) = delete;

    // Time passes on the keyboard: past the desktop's keyboard input interval, the next letter
    // typed starts a text of its own.
    static void pause(int milliseconds) { now() += milliseconds; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->isWindowType() && event->spontaneous() &&
            (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
            static_cast<QKeyEvent*>(event)->setTimestamp(quint64(now()));
            now() += stepMilliseconds;
        }
        return false;
    }

private:
    // Never 0, which stands for a key with no time of its own.
    static qint64& now() {
        static qint64 clock = 1'000'000;
        return clock;
    }
};

// A key as the window system delivers it, stamped with the keyboard's clock: to the open menu, else
// to the active window. A window just closed: the window manager hands the keyboard on in its own
// time, and on a busy machine no window has it for a while; the key is pressed once one has it.
inline void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    pumpUntil([] { return QApplication::activePopupWidget() || QApplication::activeWindow(); });
    QWidget* target = QApplication::activePopupWidget();
    if (!target)
        target = QApplication::activeWindow();
    ASSERT_TRUE(target) << "no window has the keyboard";
    const KeyboardClock stamped;
    QTest::keyClick(target->windowHandle(), Qt::Key(key), modifiers);
    QCoreApplication::processEvents();
}

// Where a widget shows inside `top`: its rectangle cut by every ancestor's up to `top`.
inline QRect shownRect(const QWidget* widget, const QWidget* top) {
    QRect shown(widget->mapTo(top, QPoint(0, 0)), widget->size());
    for (const QWidget* above = widget->parentWidget(); above && above != top; above = above->parentWidget())
        shown &= QRect(above->mapTo(top, QPoint(0, 0)), above->size());
    return shown & top->rect();
}

inline bool isAncestor(const QWidget* ancestor, const QWidget* widget) {
    for (const QWidget* above = widget->parentWidget(); above; above = above->parentWidget())
        if (above == ancestor)
            return true;
    return false;
}

// Every pair of shown parts of `top` that cover each other, neither holding the other. A focus
// ring drawn over its control is no part.
inline QStringList overlaps(const QWidget* top) {
    QList<const QWidget*> parts;
    for (const QWidget* child : top->findChildren<QWidget*>())
        if (child->isVisibleTo(top) && !child->isWindow() && !shownRect(child, top).isEmpty() &&
            child != DesktopKeys::focusMark(*child->parentWidget()))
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

// A crash mid-upload: a first launch whose upload stalls on the link leaves the journal and the
// console's part as they were at that moment; nothing its end writes stays.
inline void crashMidUpload(const QString& storage, const QString& console) {
    QByteArray journalled;
    QString partialPath;
    QByteArray partial;
    {
        auto link = std::make_shared<StallingLink>(2);
        ContainerOnSimulator::Setup setup;
        setup.storageRoot = storage;
        setup.consoleRoot = console;
        setup.link = [link]() -> std::shared_ptr<SimulatorPacer> { return link; };
        ContainerOnSimulator first(setup);
        ASSERT_TRUE(first.startAndConnect());
        AppContainer& container = *first.container;
        ASSERT_TRUE(pumpUntil([&] {
            const BrowserState& state = container.browser().state();
            return state.location && state.phase.kind() == BrowserLoadPhase::Kind::idle &&
                   !container.browser().hasTask();
        }));
        const QString source = QDir(storage).filePath(QStringLiteral("up/Game Base [0100000000010000].nsp"));
        writeFile(source, pattern(300000));
        container.fileDialogs().setNextSources(QStringList{source});
        container.uploadCommands().chooseFilesToUpload();
        ASSERT_TRUE(pumpUntil([&] { return link->stalled(); }));
        journalled = fileContents(container.transferJournalStore().filePath());
        QStringList hidden = folderEntries(console);
        hidden.removeIf([](const QString& name) { return !name.startsWith(QLatin1String(".kestrune-")); });
        ASSERT_EQ(hidden.size(), 1);
        partialPath = QDir(console).filePath(hidden.first());
        partial = fileContents(partialPath);
    }
    writeFile(QDir(storage).filePath(QStringLiteral("transfer-journal.json")), journalled);
    writeFile(partialPath, partial);
    QFile::remove(QDir(storage).filePath(QStringLiteral("history.json")));
}

// Package files of `count` packages: titles of their own, each a base and an update.
inline QStringList packageFiles(const QString& folder, int count) {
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

// The widget's class and object name, as a failure names it; "nothing" for none.
inline QString widgetName(const QWidget* widget) {
    if (!widget)
        return QStringLiteral("nothing");
    return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
}

// The main window as main() builds it over a container of the simulator (or the demo), in one
// text size, in Fusion with the view environment applied to the whole application.
class ShownWindow {
public:
    // What is shown for real of the alerts, prompts and file choosers; without them none ever
    // shows (realDialogs() shows them all as the application does).
    struct Dialogs {
        UserDialogs::Presenter questions;
        FileDialogs::Presenter choosers;
    };
    ShownWindow(const char* textSize, AppConfiguration::Mode mode = AppConfiguration::Mode::switchSimulator,
                const char* language = "en", Dialogs dialogs = {})
        : ShownWindow(textSize, setup(mode, std::move(dialogs)), language) {}
    // Over a container of its own setup (stores and console left by an earlier launch).
    ShownWindow(const char* textSize, ContainerOnSimulator::Setup containerSetup, const char* language)
        : fixture(std::move(containerSetup)) {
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
        // Given the keyboard by the window manager, in its own time on a busy machine.
        ASSERT_TRUE(waitUntilActive(*shell));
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
        // F10 opens the menu at once while the window has the keyboard. A sheet just closed: the
        // window manager hands the keyboard back to the window in its own time, and on a busy
        // machine may still be at it after Qt took the window for the active one. F10 then reaches
        // another window or none, or the menu opens and Qt closes it as its window loses the
        // keyboard: F10 again once the window has the keyboard, as a user would. Never a wait for
        // a menu that no press opened.
        MenuShows shows;
        QStringList missed;
        for (int attempt = 0; attempt < 20 && !QApplication::activePopupWidget(); ++attempt) {
            pumpUntil([&] { return QApplication::activeWindow() == shell.get(); });
            press(Qt::Key_F10);
            // A change of the keyboard's window that met the menu has come in.
            settle();
            if (!QApplication::activePopupWidget())
                missed.append(QStringLiteral("active window %1, keyboard on %2, bar on %3")
                                  .arg(widgetName(QApplication::activeWindow()),
                                       widgetName(QApplication::focusWidget()),
                                       shell->menuBar()->activeAction()
                                           ? shell->menuBar()->activeAction()->text()
                                           : QStringLiteral("nothing")));
        }
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "F10 opened no menu (" << shows.shown << " shown, " << shows.hidden
                          << " closed): " << missed.join(QStringLiteral("; ")).toStdString();
        for (int step = 0; step < 72 && menu->activeAction() != target; ++step) {
            press(Qt::Key_Down);
            // The next menu of the bar when the command is not in this one.
            if (step % 12 == 11) {
                QWidget* left = menu;
                press(Qt::Key_Right);
                pumpUntil([left] { return QApplication::activePopupWidget() != left; });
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
    static ContainerOnSimulator::Setup setup(AppConfiguration::Mode mode, Dialogs dialogs) {
        ContainerOnSimulator::Setup setup;
        setup.mode = mode;
        setup.dialogs = std::move(dialogs.questions);
        setup.fileDialogs = std::move(dialogs.choosers);
        return setup;
    }
};

// The alerts, prompts and file choosers the application shows; nothing is revealed in a file manager.
inline ShownWindow::Dialogs realDialogs() {
    FileDialogs::Presenter choosers = AppContainer::fileChoosers();
    choosers.reveal = [](const QStringList&) { return true; };
    return {AppContainer::messageBoxes(), std::move(choosers)};
}

// The focus is on `widget` and shows: its window draws focus marks (Fusion draws them only after
// the keyboard moved the focus in that window), and a painted button has its ring.
inline ::testing::AssertionResult showsFocusOn(const QWidget* widget) {
    if (!widget)
        return ::testing::AssertionFailure() << "the widget that had the focus is gone";
    // The window manager activates the window in its own time, and the mark comes with that: the
    // end state is waited for whole, then what is missing of it is told.
    pumpUntil([widget] {
        return QApplication::focusWidget() == widget &&
               widget->window()->testAttribute(Qt::WA_KeyboardFocusChange) &&
               (!DesktopKeys::needsFocusMark(*widget) || DesktopKeys::focusMark(*widget));
    });
    if (QApplication::focusWidget() != widget) {
        const QWidget* focus = QApplication::focusWidget();
        return ::testing::AssertionFailure() << "the focus is on " << widgetName(focus).toStdString();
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
        return ::testing::AssertionFailure()
               << "nothing on " << widgetName(widget).toStdString() << " shows the focus";
    // A ring a painted button draws can be seen: half a ring's worth of pixels changes by a clear
    // step, more than the corners of a ring drawn in the colour it lies on.
    const bool button = qobject_cast<const AnimatedPressButton*>(widget);
    const qsizetype clear = button ? clearlyChangedPixels(with, without) : 0;
    const qsizetype needed = button ? with.width() + with.height() : 0;
    if (clear < needed)
        return ::testing::AssertionFailure()
               << "the focus mark on " << widgetName(widget).toStdString() << " can hardly be seen: " << clear
               << " pixels change clearly, " << needed << " should";
    return ::testing::AssertionSuccess();
}

// The sidebar's button of a storage, or null.
inline StorageButton* storageTile(MainRootView& root, quint32 storage) {
    for (StorageButton* each : root.sidebar()->storageTiles())
        if (each->storage().id == storage)
            return each;
    return nullptr;
}

// The screen in the light and the dark appearance, the keyboard's place unchanged.
inline void screenshotLightAndDark(const QString& name) {
    if (qEnvironmentVariableIsEmpty("KESTRUNE_RENDER_DIR"))
        return;
    const QWidget* focus = QApplication::focusWidget();
    for (const char* appearance : {"dark", "light"}) {
        interfaceSettingsStore()->setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
        QTest::qWait(350);
        screenshot(name + QLatin1Char('-') + QLatin1String(appearance));
    }
    EXPECT_EQ(QApplication::focusWidget(), focus);
}

// The bare Space opens Quick Look of the selected file, and Escape gives the keyboard back to the
// file list.
inline void spaceOpensQuickLook(ShownWindow& window, const QString& name) {
    PreviewController& preview = window.container().preview();
    const auto sheet = [&] { return window.shell->findChild<QuickLookSheet*>(); };
    press(Qt::Key_Space);
    ASSERT_TRUE(pumpUntil([&] {
        return sheet() && QApplication::activeWindow() == sheet() && preview.previewItem() &&
               preview.previewItem()->object.name == name;
    })) << "Space went to "
        << widgetName(QApplication::focusWidget()).toStdString();
    press(Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !sheet() && !preview.previewItem(); }));
}

// The file list shown in the main window (the one of the root built last).
inline QTreeView* shownFileList(ShownWindow& window) {
    for (auto* files : window.shell->findChildren<BrowserFileAreaView*>())
        if (files->isVisible())
            return files->list()->tree();
    return nullptr;
}

// Tab through the main window (either way round) until `control` has the keyboard.
inline void tabToControl(const QWidget* control, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (int stop = 0; stop < 80; ++stop) {
        if (QApplication::focusWidget() == control)
            return;
        press(Qt::Key_Tab, modifiers);
    }
    FAIL() << "Tab never reached " << widgetName(control).toStdString() << "; the keyboard is on "
           << widgetName(QApplication::focusWidget()).toStdString();
}

// The settings window while it is open and has the keyboard; none otherwise.
inline SettingsWindowFrame* activeSettings(ShownWindow& window) {
    SettingsWindowFrame* settings = window.assembly->settingsWindow().window();
    return settings && settings->isVisible() && QApplication::activeWindow() == settings ? settings : nullptr;
}

inline QString selectedName(ShownWindow& window) {
    const BrowserState& state = window.container().browser().state();
    if (state.selection.size() != 1)
        return {};
    for (const MTPObject& object : state.objects)
        if (state.selection.contains(object.id))
            return object.name;
    return {};
}

// The shown window selects `name` in the file list, which has the keyboard.
inline void selectFile(ShownWindow& window, const QString& name) {
    press(Qt::Key_Home);
    for (int step = 0; step < 60 && selectedName(window) != name; ++step)
        press(Qt::Key_Down);
    ASSERT_EQ(selectedName(window), name);
}

class WindowUnderManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager: run under "
                            "xvfb-run scripts/with-window-manager";
    }
};

} // namespace kestrune::testing
