#include "app/menu_commands.h"

#include "base/localization.h"

#include <algorithm>

namespace kestrune::MenuCommands {

namespace {

// Keys in their Linux form: the Mac's Command is Ctrl, and Control+Command (the sidebar) becomes
// Ctrl+Alt, since Super belongs to the desktop. Delete is the Delete key, as in file managers.
const QList<MenuCommandEntry>& commands() {
    static const QList<MenuCommandEntry> entries{
        {MenuCommand::uploadFiles, MenuPlacement::file, QT_TRID_NOOP("Upload Files…"),
         QKeySequence(Qt::CTRL | Qt::Key_U)},
        {MenuCommand::downloadSelected, MenuPlacement::file, QT_TRID_NOOP("Download Selected…"),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {MenuCommand::shareSelected, MenuPlacement::file, QT_TRID_NOOP("Share Selected…"), {}},
        {MenuCommand::newFolder, MenuPlacement::file, QT_TRID_NOOP("New Folder…"),
         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {MenuCommand::installPackages, MenuPlacement::file, QT_TRID_NOOP("Install Packages…"), {}, true},
        {MenuCommand::importNewCaptures, MenuPlacement::file, QT_TRID_NOOP("Import New Captures…"), {}},
        {MenuCommand::backupAllSaves, MenuPlacement::file, QT_TRID_NOOP("Backup All Saves…"), {}},
        {MenuCommand::searchDevice, MenuPlacement::file, QT_TRID_NOOP("Search Device…"),
         QKeySequence(Qt::CTRL | Qt::Key_F)},
        {MenuCommand::deviceDoctor, MenuPlacement::file, QT_TRID_NOOP("Device Doctor…"), {}},
        {MenuCommand::findMacMetadata, MenuPlacement::file, QT_TRID_NOOP("Find macOS Metadata…"), {}},
        {MenuCommand::selectAllFiles, MenuPlacement::edit, QT_TRID_NOOP("Select All Files"),
         QKeySequence(Qt::CTRL | Qt::Key_A)},
        {MenuCommand::rename, MenuPlacement::edit, QT_TRID_NOOP("Rename…"), {}, true},
        {MenuCommand::deleteSelection, MenuPlacement::edit, QT_TRID_NOOP("Delete"),
         QKeySequence(Qt::Key_Delete)},
        {MenuCommand::quickLook, MenuPlacement::edit, QT_TRID_NOOP("Quick Look"),
         QKeySequence(Qt::Key_Space)},
        // The platform's settings command on the Mac; here it sits where Linux programs keep it.
        {MenuCommand::settings, MenuPlacement::edit, QT_TRID_NOOP("Settings…"),
         QKeySequence(Qt::CTRL | Qt::Key_Comma), true},
        {MenuCommand::back, MenuPlacement::device, QT_TRID_NOOP("Back"),
         QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
        {MenuCommand::refresh, MenuPlacement::device, QT_TRID_NOOP("Refresh"),
         QKeySequence(Qt::CTRL | Qt::Key_R)},
        {MenuCommand::toggleFavorite, MenuPlacement::device, QT_TRID_NOOP("Add Favorite"), {}},
        {MenuCommand::toggleSidebar, MenuPlacement::view, QT_TRID_NOOP("Show Sidebar"),
         QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)},
        {MenuCommand::keyboardShortcuts, MenuPlacement::help, QT_TRID_NOOP("Keyboard Shortcuts"),
         QKeySequence(Qt::CTRL | Qt::Key_Question)},
        // The About page's check, kept in the Help menu where Linux programs place it.
        {MenuCommand::checkForUpdates, MenuPlacement::help, QT_TRID_NOOP("Check for Updates…"), {}, true},
    };
    return entries;
}

bool exactlyOne(const MenuCommandState& state) {
    return state.selectedCount == 1;
}

} // namespace

const QList<MenuCommandEntry>& table() {
    return commands();
}

const MenuCommandEntry& entry(MenuCommand command) {
    const QList<MenuCommandEntry>& all = commands();
    return *std::find_if(all.begin(), all.end(),
                         [command](const MenuCommandEntry& e) { return e.command == command; });
}

QKeySequence shortcut(MenuCommand command) {
    return entry(command).shortcut;
}

bool isOffered(MenuCommand command) {
    // Every command's feature is in this build.
    Q_UNUSED(command);
    return true;
}

QList<QKeySequence> shortcuts(MenuCommand command) {
    QList<QKeySequence> keys;
    if (!shortcut(command).isEmpty())
        keys.append(shortcut(command));
    // The keys Linux file managers use besides ours: back is the parent folder here, so Alt+Up
    // and Backspace lead to the same place as Alt+Left.
    switch (command) {
    case MenuCommand::back:
        keys.append(QKeySequence(Qt::ALT | Qt::Key_Left));
        keys.append(QKeySequence(Qt::ALT | Qt::Key_Up));
        keys.append(QKeySequence(Qt::Key_Backspace));
        break;
    case MenuCommand::rename:
        keys.append(QKeySequence(Qt::Key_F2));
        break;
    default:
        break;
    }
    return keys;
}

QString identifier(MenuCommand command) {
    static const char* const names[] = {
        "uploadFiles",     "downloadSelected",  "shareSelected",  "newFolder",
        "installPackages", "importNewCaptures", "backupAllSaves", "searchDevice",
        "deviceDoctor",    "findMacMetadata",   "selectAllFiles", "rename",
        "delete",          "quickLook",         "settings",       "back",
        "refresh",         "toggleFavorite",    "toggleSidebar",  "keyboardShortcuts",
        "checkForUpdates",
    };
    return QString::fromLatin1(names[int(command)]);
}

bool isEnabled(MenuCommand command, const MenuCommandState& s) {
    const bool selection = s.selectedCount > 0;
    switch (command) {
    case MenuCommand::uploadFiles:
    case MenuCommand::newFolder:
        return s.canAttemptWrite;
    case MenuCommand::downloadSelected:
        return selection && !s.demoMode;
    case MenuCommand::shareSelected:
        return selection && !s.demoMode && !s.busy;
    case MenuCommand::installPackages:
        // The profile first: no other state can enable it for a device that is not DBI. The demo
        // console takes no device command, so sending packages to it is off as uploads are.
        return s.profileIsDBI && s.connected && !s.transferring && !s.demoMode;
    case MenuCommand::importNewCaptures:
        return s.connected && s.hasCaptureStorage && !s.busy && !s.demoMode;
    case MenuCommand::backupAllSaves:
        return s.connected && s.hasSaveStorage && !s.busy && !s.demoMode;
    case MenuCommand::searchDevice:
        return s.connected;
    case MenuCommand::findMacMetadata:
        return s.canAttemptCleanMacMetadata;
    case MenuCommand::selectAllFiles:
        return s.connected && s.browserHasObjects;
    case MenuCommand::rename:
        return exactlyOne(s) && s.canAttemptWrite;
    case MenuCommand::deleteSelection:
        return selection && s.canAttemptWrite;
    case MenuCommand::quickLook:
        return !s.previewOpen && !s.busy && exactlyOne(s) && !s.singleSelectionIsFolder && !s.demoMode;
    case MenuCommand::back:
        return s.connected && s.locationStorageID && !s.locationAtRoot;
    case MenuCommand::refresh:
        return s.connected && !s.browserLoading;
    case MenuCommand::toggleFavorite:
        // Only the storages matter, not the connection.
        return s.locationStorageID && s.storageIDs.contains(*s.locationStorageID);
    case MenuCommand::deviceDoctor:
    case MenuCommand::settings:
    case MenuCommand::toggleSidebar:
    case MenuCommand::keyboardShortcuts:
    case MenuCommand::checkForUpdates:
        return true;
    }
    return false;
}

bool opensPlace(MenuCommand command) {
    return command == MenuCommand::back;
}

QString title(MenuCommand command, const MenuCommandState& state) {
    switch (command) {
    case MenuCommand::toggleFavorite:
        return state.currentIsFavorite ? localized("Remove Favorite") : localized("Add Favorite");
    case MenuCommand::toggleSidebar:
        return state.sidebarVisible ? localized("Hide Sidebar") : localized("Show Sidebar");
    default:
        return localized(entry(command).title);
    }
}

QString menuTitle(MenuPlacement placement) {
    // Mnemonics for keyboard access to the menus, as Linux menus have them.
    switch (placement) {
    case MenuPlacement::file:
        return localized("&File");
    case MenuPlacement::edit:
        return localized("&Edit");
    case MenuPlacement::device:
        return localized("&Device");
    case MenuPlacement::view:
        return localized("&View");
    case MenuPlacement::help:
        return localized("&Help");
    }
    return {};
}

} // namespace kestrune::MenuCommands
