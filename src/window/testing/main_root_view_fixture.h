/*
 * Builds the main window's view over a simulated console for each test and takes it apart again.
 * SetUp() makes the objects from the ground up, since later ones are built on earlier ones, and
 * hands them to the view in one context. Callbacks in that context use the fixture's plain fields
 * at the time of the call, so a test can change an answer or read a counter while the view lives.
 * TearDown() starts with the view, the user of the rest. The free functions find message box
 * buttons and bring window animations to their end before a render.
 */
#pragma once

// The main window's content over real objects for its tests: the model core, the session controller
// on the switch simulator, the navigation model, the browser and transfer commands and the engine.
// Renders land in KESTRUNE_RENDER_DIR when it is set.
#include "base/local_file_io.h"
#include "base/settings_store.h"
#include "browser/browser_commands.h"
#include "browser/browser_preferences.h"
#include "browser/browser_setting_keys.h"
#include "browser/browser_view.h"
#include "browser/browser_view_model.h"
#include "browser/favorite_store.h"
#include "browser/thumbnail_loader.h"
#include "browser/transfer_browser_adapter.h"
#include "connection/connection_test_support.h"
#include "connection/device_file_service.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_protocol_error.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/transfer_commands.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/testing/engine_console.h"
#include "ui/contextual_symbol.h"
#include "ui/testing/render_capture.h"
#include "window/activity_indicator_view.h"
#include "window/connection_view.h"
#include "window/device_diagnostics_rules.h"
#include "window/device_doctor_sheet.h"
#include "window/main_root_view.h"
#include "window/reliability_warning_card.h"
#include "window/sidebar_favorites_view.h"
#include "window/sidebar_storage_tile.h"
#include "window/sidebar_view.h"
#include "window/transfer_card.h"
#include "window/transfer_panel_model.h"
#include "window/window_motion.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace kestrune::window_testing {

using MainWindowRules::DetailRoute;
using MainWindowRules::ToolbarCommand;
using testing::EngineConsole;
using testing::pumpUntil;

inline constexpr quint32 sdCard = 1;

// Presumes a box of push buttons, as QMessageBox makes for its standard buttons: a button of
// another class would enter the list as null.
inline QList<QPushButton*> alertButtons(QMessageBox* box) {
    QList<QPushButton*> buttons;
    for (QAbstractButton* button : box->buttons())
        buttons.append(qobject_cast<QPushButton*>(button));
    return buttons;
}

// The first button whose label equals `title` in full, in the language the test runs in; null when
// there is none.
inline QPushButton* alertButton(QMessageBox* box, const QString& title) {
    for (QPushButton* button : alertButtons(box))
        if (button->text() == title)
            return button;
    return nullptr;
}

// The window's comings and goings jump to their end, so what is drawn is what stays.
inline void finishMotion(QObject& root) {
    // findChildren() goes through the whole tree, so animations owned by nested widgets are found
    // by their shared name. Setting a running one to its total duration delivers the last value
    // and ends it; idle ones are left as they are.
    for (QVariantAnimation* animation :
         root.findChildren<QVariantAnimation*>(QLatin1String(WindowMotion::animationName)))
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->totalDuration());
    QCoreApplication::processEvents();
}

// Widgets a layout adds are shown on the next turn of the event loop; let it turn, then draw.
inline void renderNow(QWidget& widget, const QString& name, bool dark) {
    QCoreApplication::processEvents();
    // After the first turn of the loop, as widgets shown in it may start animations of their own.
    finishMotion(widget);
    render::renderInAppearance(widget, name, dark);
}

class MainRootViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        interface = SettingsStore::inMemory();
        interface->setValue(QStringLiteral("language"), language);
        interface->setValue(QStringLiteral("textSize"), textSize);
        // Installed before the objects below are built, so that what they read of language and
        // text size comes from this store.
        setInterfaceSettingsStore(interface);
        console = std::make_unique<EngineConsole>(consoleOptions);
        // A failed ASSERT ends SetUp() here and leaves the later members null, which TearDown()
        // copes with.
        ASSERT_TRUE(QDir(console->consolePath({})).mkpath(QStringLiteral("Saves/Zelda")));
        QFile notes(console->consolePath(QStringLiteral("Saves/notes.txt")));
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("a few words");
        // Flushes the text now; left to the QFile's destructor it might reach the disk only as
        // SetUp() ends.
        notes.close();

        service = std::make_unique<DeviceFileService>(*console->controller);
        browser = std::make_unique<BrowserViewModel>(*service);
        console->model->setBrowser(browser.get(), browser.get());
        preferences = std::make_unique<BrowserPreferences>(defaults);
        favoriteStore = std::make_unique<FavoriteStore>(defaults);
        thumbnails = std::make_unique<ThumbnailLoader>(*console->controller, false);
        commands = std::make_unique<BrowserCommands>(BrowserCommands::Services{
            *console->model, *browser, *preferences, *favoriteStore, *thumbnails, {}});
        transferBrowser = std::make_unique<TransferBrowserAdapter>(*browser);
        executor = std::make_unique<ItemExecutor>(*console->engine, fileIO);
        TransferCommands::Options options;
        options.temporaryRoot = console->dataPath(QStringLiteral("tmp"));
        transferCommands = std::make_unique<TransferCommands>(*console->engine, *executor, *transferBrowser,
                                                              console->dialogs, fileDialogs, options);
        // The callback looks transferCommands up when called, and TearDown() resets that before
        // the panel: no retry may be asked of the panel from then on.
        panel = std::make_unique<EngineTransferPanelModel>(
            *console->engine, [this](const QList<QUuid>& ids) { transferCommands->retryTransfers(ids); });
        // Filled by position, so the order here must follow the struct's. The empty braces leave
        // members at their defaults; some are then set by name below.
        MainWindowContext context{
            *console->model,
            *console->controller,
            *browser,
            *commands,
            *preferences,
            *console->engine,
            *transferCommands,
            *panel,
            BrowserViewServices::forModel(*console->model, *browser, *preferences, *commands),
            {},
            {},
            {},
            {},
            {},
            {}};
        context.browserServices.reduceMotion = [this] { return reduce; };
        context.openLogs = [this] { ++logsOpened; };
        context.copyDiagnostics = [this] { return copies; };
        context.makeHubPage = [this](SwitchHubSection section, QWidget* parent) -> QWidget* {
            ++hubPagesMade;
            auto* page = new QLabel(rawValue(section), parent);
            page->setObjectName(QStringLiteral("hubPage"));
            return page;
        };
        view = std::make_unique<MainRootView>(std::move(context));
        view->resize(1200, 760);
        if (showsAtStart)
            view->show();
    }

    // The view goes first because it refers to the rest. The console stops while the executor, the
    // browser and the service still exist, and is itself destroyed after them.
    void TearDown() override {
        view.reset();
        transferCommands.reset();
        if (console)
            console->stop();
        panel.reset();
        executor.reset();
        commands.reset();
        thumbnails.reset();
        browser.reset();
        service.reset();
        console.reset();
        // The store was set for the whole process, so it is withdrawn to keep this test's language
        // out of the next.
        setInterfaceSettingsStore(nullptr);
    }

    // Connected and showing the SD card's root.
    void connectAndOpen() {
        // A failed ASSERT returns from this helper only; the calling test goes on unless it checks
        // HasFatalFailure().
        ASSERT_TRUE(console->connect());
        const QList<MTPStorage> storages = console->model->snapshot().storages;
        ASSERT_FALSE(storages.isEmpty());
        commands->selectStorage(storages.first());
        // An idle phase alone does not say that the listing came; a location and at least one
        // object do. A root with nothing in it would not pass.
        ASSERT_TRUE(pumpUntil([&] {
            return browser->state().location &&
                   browser->state().phase.kind() == BrowserLoadPhase::Kind::idle &&
                   !browser->state().objects.isEmpty();
        }));
    }

    bool enabled(ToolbarCommand command) const {
        // A command without an action counts as disabled.
        QAction* action = view->toolbarAction(command);
        return action && action->isEnabled();
    }

    std::shared_ptr<SettingsStore> interface;
    // The interface the view is built in; a test may change them before SetUp.
    QString language = QStringLiteral("en");
    QString textSize = QStringLiteral("default");
    // Shared by the preferences and the favourites, and kept in memory, so nothing they save
    // carries over to another test.
    std::shared_ptr<SettingsStore> defaults = SettingsStore::inMemory();
    // What a test chooses of the console before SetUp (how notices wait, say); by default a
    // notice stays until replaced or cleared.
    EngineConsole::Options consoleOptions;
    std::unique_ptr<EngineConsole> console;
    std::unique_ptr<DeviceFileService> service;
    std::unique_ptr<BrowserViewModel> browser;
    std::unique_ptr<BrowserPreferences> preferences;
    std::unique_ptr<FavoriteStore> favoriteStore;
    std::unique_ptr<ThumbnailLoader> thumbnails;
    std::unique_ptr<BrowserCommands> commands;
    std::unique_ptr<TransferBrowserAdapter> transferBrowser;
    LocalFileIO fileIO;
    FileDialogs fileDialogs;
    std::unique_ptr<ItemExecutor> executor;
    std::unique_ptr<TransferCommands> transferCommands;
    std::unique_ptr<EngineTransferPanelModel> panel;
    std::unique_ptr<MainRootView> view;
    int logsOpened = 0;
    int hubPagesMade = 0;
    bool copies = true;
    bool reduce = false;
    // False for a test that places the window itself before showing it.
    bool showsAtStart = true;
};

} // namespace kestrune::window_testing
