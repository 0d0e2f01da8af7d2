#include "app/main_menu.h"
#include "app/menu_commands.h"

#include <QAction>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

using C = MenuCommand;

MenuCommandState connectedDBI() {
    MenuCommandState s;
    s.connected = true;
    s.profileIsDBI = true;
    s.canAttemptWrite = true;
    s.canAttemptCleanMacMetadata = true;
    s.hasCaptureStorage = true;
    s.hasSaveStorage = true;
    s.browserHasObjects = true;
    s.locationStorageID = 0x10001;
    s.locationAtRoot = false;
    s.storageIDs = {0x10001, 0x10002};
    s.selectedCount = 1;
    return s;
}

QList<C> enabledCommands(const MenuCommandState& state) {
    QList<C> result;
    for (const MenuCommandEntry& entry : MenuCommands::table())
        if (MenuCommands::isEnabled(entry.command, state))
            result.append(entry.command);
    return result;
}

} // namespace

TEST(MenuCommands, TableOrderShortcutsAndPlacement) {
    const QList<MenuCommandEntry>& table = MenuCommands::table();
    ASSERT_EQ(table.size(), 21);
    QSet<QKeySequence> seen;
    for (const MenuCommandEntry& entry : table) {
        EXPECT_EQ(&MenuCommands::entry(entry.command), &entry);
        if (!entry.shortcut.isEmpty()) {
            EXPECT_FALSE(seen.contains(entry.shortcut)) << entry.title;
            seen.insert(entry.shortcut);
        }
    }
    // The Linux keys beside them: each belongs to one command only, and the primary comes first.
    QSet<QKeySequence> alternates;
    for (const MenuCommandEntry& entry : table) {
        const QList<QKeySequence> keys = MenuCommands::shortcuts(entry.command);
        if (!entry.shortcut.isEmpty()) {
            ASSERT_FALSE(keys.isEmpty()) << entry.title;
            EXPECT_EQ(keys.first(), entry.shortcut) << entry.title;
        }
        for (const QKeySequence& key : keys.mid(entry.shortcut.isEmpty() ? 0 : 1)) {
            EXPECT_FALSE(seen.contains(key) || alternates.contains(key)) << entry.title;
            alternates.insert(key);
        }
    }
    EXPECT_EQ(QKeySequence::listToString(MenuCommands::shortcuts(C::back), QKeySequence::PortableText),
              "Ctrl+[; Alt+Left; Alt+Up; Backspace");
    EXPECT_EQ(QKeySequence::listToString(MenuCommands::shortcuts(C::rename), QKeySequence::PortableText),
              "F2");
    struct Expected {
        C command;
        const char* keys;
    };
    const Expected shortcuts[] = {
        {C::uploadFiles, "Ctrl+U"},     {C::downloadSelected, "Ctrl+Shift+D"},
        {C::newFolder, "Ctrl+Shift+N"}, {C::searchDevice, "Ctrl+F"},
        {C::selectAllFiles, "Ctrl+A"},  {C::deleteSelection, "Del"},
        {C::quickLook, "Space"},        {C::back, "Ctrl+["},
        {C::refresh, "Ctrl+R"},         {C::toggleSidebar, "Ctrl+Alt+S"},
        {C::settings, "Ctrl+,"},        {C::keyboardShortcuts, "Ctrl+?"},
        {C::shareSelected, ""},         {C::installPackages, ""},
    };
    for (const Expected& e : shortcuts)
        EXPECT_EQ(MenuCommands::shortcut(e.command).toString(QKeySequence::PortableText),
                  QString::fromUtf8(e.keys))
            << e.keys;
}

TEST(MenuCommands, WithoutADeviceOnlyTheAlwaysCommandsAndSelectionRulesRemain) {
    MenuCommandState none;
    EXPECT_EQ(enabledCommands(none), (QList<C>{C::deviceDoctor, C::settings, C::toggleSidebar,
                                               C::keyboardShortcuts, C::checkForUpdates}));
    // Download, share and Quick Look do not test the connection; the favourite tests the storages.
    none.selectedCount = 1;
    none.locationStorageID = 7;
    none.storageIDs = {7};
    EXPECT_EQ(enabledCommands(none),
              (QList<C>{C::downloadSelected, C::shareSelected, C::deviceDoctor, C::quickLook, C::settings,
                        C::toggleFavorite, C::toggleSidebar, C::keyboardShortcuts, C::checkForUpdates}));
}

TEST(MenuCommands, EnablingOverStates) {
    struct Case {
        const char* name;
        std::function<void(MenuCommandState&)> change;
        QList<C> disabled; // beyond what a connected DBI device with one file selected disables
    };
    const Case cases[] = {
        {"base", [](MenuCommandState&) {}, {}},
        {"demo",
         [](MenuCommandState& s) {
             s.demoMode = true;
             s.canAttemptWrite = false;
             s.canAttemptCleanMacMetadata = false;
         },
         {C::uploadFiles, C::downloadSelected, C::shareSelected, C::newFolder, C::installPackages,
          C::importNewCaptures, C::backupAllSaves, C::findMacMetadata, C::rename, C::deleteSelection,
          C::quickLook}},
        {"busy",
         [](MenuCommandState& s) { s.busy = true; },
         {C::shareSelected, C::importNewCaptures, C::backupAllSaves, C::quickLook}},
        {"transferring", [](MenuCommandState& s) { s.transferring = true; }, {C::installPackages}},
        {"not dbi", [](MenuCommandState& s) { s.profileIsDBI = false; }, {C::installPackages}},
        {"two selected", [](MenuCommandState& s) { s.selectedCount = 2; }, {C::rename, C::quickLook}},
        {"nothing selected",
         [](MenuCommandState& s) { s.selectedCount = 0; },
         {C::downloadSelected, C::shareSelected, C::rename, C::deleteSelection, C::quickLook}},
        {"folder selected", [](MenuCommandState& s) { s.singleSelectionIsFolder = true; }, {C::quickLook}},
        {"preview open", [](MenuCommandState& s) { s.previewOpen = true; }, {C::quickLook}},
        {"at root", [](MenuCommandState& s) { s.locationAtRoot = true; }, {C::back}},
        {"no location",
         [](MenuCommandState& s) { s.locationStorageID.reset(); },
         {C::back, C::toggleFavorite}},
        {"loading", [](MenuCommandState& s) { s.browserLoading = true; }, {C::refresh}},
        {"empty listing", [](MenuCommandState& s) { s.browserHasObjects = false; }, {C::selectAllFiles}},
        {"storage gone", [](MenuCommandState& s) { s.storageIDs = {0x10002}; }, {C::toggleFavorite}},
        {"no capture or save storage",
         [](MenuCommandState& s) {
             s.hasCaptureStorage = false;
             s.hasSaveStorage = false;
         },
         {C::importNewCaptures, C::backupAllSaves}},
        {"read only",
         [](MenuCommandState& s) { s.canAttemptWrite = false; },
         {C::uploadFiles, C::newFolder, C::rename, C::deleteSelection}},
    };
    for (const Case& c : cases) {
        MenuCommandState state = connectedDBI();
        c.change(state);
        QList<C> expected;
        for (const MenuCommandEntry& entry : MenuCommands::table())
            if (!c.disabled.contains(entry.command))
                expected.append(entry.command);
        EXPECT_EQ(enabledCommands(state), expected) << c.name;
    }
}

TEST(MenuCommands, TogglingTitlesAndTheMenuBar) {
    MenuCommandState state = connectedDBI();
    state.sidebarVisible = true;
    state.currentIsFavorite = false;
    EXPECT_EQ(MenuCommands::title(C::toggleSidebar, state), QStringLiteral("Hide Sidebar"));
    EXPECT_EQ(MenuCommands::title(C::toggleFavorite, state), QStringLiteral("Add Favorite"));
    state.sidebarVisible = false;
    state.currentIsFavorite = true;
    EXPECT_EQ(MenuCommands::title(C::toggleSidebar, state), QStringLiteral("Show Sidebar"));
    EXPECT_EQ(MenuCommands::title(C::toggleFavorite, state), QStringLiteral("Remove Favorite"));

    QMenuBar bar;
    MainMenu menu(&bar);
    QList<C> triggered;
    QObject::connect(&menu, &MainMenu::triggered, [&triggered](C command) { triggered.append(command); });
    menu.refresh(state);
    EXPECT_EQ(menu.action(C::toggleSidebar)->text(), QStringLiteral("Show Sidebar"));
    EXPECT_EQ(menu.action(C::toggleSidebar)->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    EXPECT_TRUE(menu.action(C::rename)->isEnabled());
    menu.refresh(MenuCommandState{});
    EXPECT_FALSE(menu.action(C::rename)->isEnabled());
    menu.action(C::deviceDoctor)->trigger();
    menu.action(C::rename)->trigger(); // disabled: nothing
    EXPECT_EQ(triggered, QList<C>{C::deviceDoctor});
    // No command opens a second main window.
    for (QAction* action : bar.findChildren<QAction*>())
        EXPECT_FALSE(action->text().contains(QStringLiteral("New Window"))) << action->text().toStdString();
}
