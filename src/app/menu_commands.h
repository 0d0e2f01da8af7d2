#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace kestrune {

// Every command of the menu bar. Each exists at all times; state only enables it and, for the
// two toggles, picks its title.
enum class MenuCommand {
    uploadFiles,
    downloadSelected,
    shareSelected,
    newFolder,
    installPackages,
    importNewCaptures,
    backupAllSaves,
    searchDevice,
    deviceDoctor,
    findMacMetadata,
    selectAllFiles,
    rename,
    deleteSelection,
    quickLook,
    settings,
    back,
    refresh,
    toggleFavorite,
    toggleSidebar,
    keyboardShortcuts,
    checkForUpdates,
};

enum class MenuPlacement { file, edit, device, view, help };

// What the enabling and the titles read, taken from the model once per refresh.
struct MenuCommandState {
    bool connected = false;
    bool demoMode = false;
    // A device operation is running.
    bool busy = false;
    // The transfer queue is running.
    bool transferring = false;
    bool previewOpen = false;
    bool sidebarVisible = true;
    bool profileIsDBI = false;
    bool canAttemptWrite = false;
    bool canAttemptCleanMacMetadata = false;
    bool hasCaptureStorage = false;
    bool hasSaveStorage = false;
    bool currentIsFavorite = false;
    // The listed objects that are selected, and whether the single one is a folder.
    int selectedCount = 0;
    bool singleSelectionIsFolder = false;
    bool browserHasObjects = false;
    bool browserLoading = false;
    // The browser's location: its storage and whether it is that storage's root.
    std::optional<quint32> locationStorageID;
    bool locationAtRoot = true;
    // The storages of the session snapshot, in order.
    QList<quint32> storageIDs;
};

struct MenuCommandEntry {
    MenuCommand command;
    MenuPlacement placement;
    // The English title; toggles carry the title of their first state.
    const char* title;
    QKeySequence shortcut;
    bool separatorBefore = false;
};

namespace MenuCommands {

// The commands in menu order.
const QList<MenuCommandEntry>& table();
const MenuCommandEntry& entry(MenuCommand command);
QKeySequence shortcut(MenuCommand command);
// The shortcut above first, then the keys the Linux desktop expects for the same command.
QList<QKeySequence> shortcuts(MenuCommand command);
// A stable name for object names and logs ("uploadFiles").
QString identifier(MenuCommand command);

bool isEnabled(MenuCommand command, const MenuCommandState& state);
// Whether the command shows another place in the files (Back): chosen however, it leaves the
// keyboard in the files there, as the toolbar's Back does.
bool opensPlace(MenuCommand command);
// Whether this build has the feature behind the command; the others are neither in the menu bar
// nor in the shortcut help until their features arrive.
bool isOffered(MenuCommand command);
// Localised in the current interface language.
QString title(MenuCommand command, const MenuCommandState& state);
QString menuTitle(MenuPlacement placement);

} // namespace MenuCommands

} // namespace kestrune
