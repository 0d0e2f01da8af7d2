#pragma once

#include "browser/browser_file_area_view.h"
#include "connection/switch_hub_section.h"

#include <functional>

namespace kestrune {

class AppModel;
class BrowserCommands;
class BrowserPreferences;
class BrowserViewModel;
class DeviceSessionController;
class EngineTransferPanelModel;
class GameLibrary;
class TransferCommands;
class TransferEngine;

// Everything the main window's content reads and calls, built by the composition root. The
// references outlive the window; an empty command leaves its control out or does nothing.
struct MainWindowContext {
    AppModel& model;
    DeviceSessionController& sessionController;
    BrowserViewModel& browser;
    BrowserCommands& browserCommands;
    BrowserPreferences& preferences;
    TransferEngine& transferEngine;
    TransferCommands& transferCommands;
    EngineTransferPanelModel& transferPanel;
    BrowserViewServices browserServices;

    // "Upload Files…": asks for files and starts their upload into the shown folder.
    std::function<void()> chooseFilesToUpload;
    // Shows this launch's log file in the file manager.
    std::function<void()> openLogs;
    // Puts the diagnostic report on the clipboard; whether it got there.
    std::function<bool()> copyDiagnostics;
    // Retries the last failed device, asking a kernel driver to let go of its interface first.
    // Empty: the session controller is asked directly.
    std::function<void()> takeOverAndRetry;
    // "Find macOS Metadata…" in the more-actions menu, after a divider, and whether it may run now.
    // Empty: not offered.
    std::function<void()> findMacMetadata;
    std::function<bool()> canAttemptCleanMacMetadata;
    // "Import New Captures" and "Backup All Saves" at the toolbar's end; empty: not offered.
    std::function<void()> importNewCaptures = {};
    std::function<void()> backupAllSaves = {};
    // "Search Device" in the toolbar; empty: not offered.
    std::function<void()> searchDevice = {};
    // "Install Packages…" first in the More Actions menu; empty: not offered.
    std::function<void()> installPackages = {};
    // Whether the game library takes the browser's place; none: it never does.
    GameLibrary* gameLibrary = nullptr;
    // Builds a hub page, anew whenever the chosen section changes; empty: an empty page.
    std::function<QWidget*(SwitchHubSection section, QWidget* parent)> makeHubPage = {};
    // Builds the game library screen once; empty: an empty page.
    std::function<QWidget*(QWidget* parent)> makeGameLibraryPage = {};
};

} // namespace kestrune
