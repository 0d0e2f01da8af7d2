#pragma once

#include "base/app_text_size.h"
#include "connection/connection_issue.h"
#include "transfers/reliability_warning.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace kestrune {

// What the main window shows, derived from the model's state as plain functions.
namespace MainWindowRules {

// The sidebar pane's widths and the detail column's minimum beside it or alone.
inline constexpr int sidebarMinimumWidth = 230;
inline constexpr int sidebarIdealWidth = 254;
inline constexpr int sidebarMaximumWidth = 420;
inline constexpr int detailMinimumWidthBesideSidebar = 620;
inline constexpr int detailMinimumWidthAlone = 920;
int detailMinimumWidth(bool sidebarVisible);
// The sidebar's least and first widths grow with the text as its names do (large text: 1.3
// times), so storage names that fit at the default size fit at every size; never past the most.
struct SidebarWidths {
    int minimum = sidebarMinimumWidth;
    int ideal = sidebarIdealWidth;
    int maximum = sidebarMaximumWidth;
    bool operator==(const SidebarWidths&) const = default;
};
SidebarWidths sidebarWidths(AppTextSize textSize);

enum class DetailRoute { hubPage, gameLibrary, browser, connection };
struct RouteInput {
    bool connected = false;
    bool hubSectionSelected = false;
    bool showingGameLibrary = false;
};
// First match wins: a hub page, the library, the browser while connected, else the connection
// screen.
DetailRoute detailRoute(const RouteInput& input);

struct StatusInput {
    qsizetype warningCount = 0;
    bool hasNotice = false;
    bool hasOperationTask = false;
    bool isTransferring = false;
    bool isPreparingPreview = false;
    bool isManagedTranslationRunning = false;
    bool isTransferQueuePresented = false;
};
struct StatusCards {
    // The warnings shown are those from this index to the end (the newest two).
    qsizetype firstWarning = 0;
    bool notice = false;
    bool operationProgress = false;
    bool transferPanel = false;
    bool operator==(const StatusCards&) const = default;
};
inline constexpr qsizetype shownWarnings = 2;
// The notice shows as the progress card while a non-transfer operation runs; one text never shows
// on both cards.
StatusCards statusCards(const StatusInput& input);

struct WarningActions {
    bool retry = false;
    bool openLogs = false;
    bool operator==(const WarningActions&) const = default;
};
WarningActions warningActions(ReliabilityWarning::Kind kind);
// The warning the browser's move to the nearest folder that still exists raises; its texts read in
// the language shown when the card is drawn, not in the one of the moment it came.
ReliabilityWarning stalePathWarning();

// Hides the sidebar when the window gets narrow and brings it back only when it went by itself;
// between the two widths nothing changes.
class SidebarCollapse {
public:
    static constexpr int collapseBelow = 980;
    static constexpr int restoreAbove = 1100;

    // The visibility to set for the new width, or nothing to leave it.
    std::optional<bool> widthChanged(int width, bool sidebarVisible);
    // Any change of the visibility; a sidebar shown by any means is no longer an automatic hide.
    void visibilityChanged(bool visible);
    bool collapsedAutomatically() const { return automatic_; }

private:
    bool automatic_ = false;
};

enum class ToolbarCommand {
    toggleSidebar,
    searchDevice,
    back,
    refresh,
    favorite,
    deviceDoctor,
    moreActions,
    importNewCaptures,
    backupAllSaves
};
struct ToolbarItem {
    ToolbarCommand command = ToolbarCommand::toggleSidebar;
    QString title;
    QString symbol;
    bool enabled = true;
    bool operator==(const ToolbarItem&) const = default;
};
struct ToolbarInput {
    bool connected = false;
    bool hubSectionSelected = false;
    bool sidebarVisible = true;
    bool browserLoading = false;
    bool hasLocation = false;
    bool atStorageRoot = true;
    // The snapshot lists the storage of the browser's location.
    bool locationStorageListed = false;
    bool currentIsFavorite = false;
    // "Search Device" is offered (the window has a search sheet).
    bool searchOffered = false;
};
QList<ToolbarItem> toolbarItems(const ToolbarInput& input);
// The primary actions at the toolbar's end: "Import New Captures" and "Backup All Saves", each
// present only while connected outside demo mode with its storage, disabled while an operation runs.
struct PrimaryActionsInput {
    bool connected = false;
    bool isDemoMode = false;
    bool hasOperationTask = false;
    bool hasCaptureStorage = false;
    bool hasSaveStorage = false;
};
QList<ToolbarItem> primaryActions(const PrimaryActionsInput& input);

enum class MoreAction { installPackages, newFolder, uploadFiles, downloadSelected, shareSelected };
struct MoreActionEntry {
    MoreAction action = MoreAction::newFolder;
    QString title;
    bool enabled = true;
    bool operator==(const MoreActionEntry&) const = default;
};
struct MoreActionsInput {
    bool canAttemptWrite = false;
    bool hasSelection = false;
    bool isDemoMode = false;
    bool hasOperationTask = false;
    // "Install Packages…" comes first for a device whose profile is DBI's, disabled while a
    // transfer runs and in demo mode, whose console takes no device command.
    bool installOffered = false;
    bool profileIsDBI = false;
    bool isTransferring = false;
};
QList<MoreActionEntry> moreActions(const MoreActionsInput& input);

} // namespace MainWindowRules

// The one alert of the main window: a connection problem, or a message that is an error or a
// warning. Two alerts are the same alert when their ids are equal; a new issue or another message
// replaces it.
struct PresentedAlert {
    enum class Kind { connection, error, warning };
    Kind kind = Kind::error;
    ConnectionIssue issue;
    QString message;

    // "connection-<issue id, upper case with hyphens>", "error-<message>" or "warning-<message>".
    QString id() const;

    // A connection issue wins over a message (of messageKind, error or warning); an issue the user
    // closed stays closed while it is the model's issue, so the message that came with it shows
    // next.
    static std::optional<PresentedAlert> current(const std::optional<ConnectionIssue>& issue,
                                                 const std::optional<QString>& errorMessage,
                                                 const std::optional<QUuid>& closedIssue,
                                                 Kind messageKind = Kind::error);

    bool operator==(const PresentedAlert&) const = default;
};

struct AlertButton {
    enum class Action { takeOverAndRetry, retry, openLogs, close };
    Action action = Action::close;
    QString title;
    bool operator==(const AlertButton&) const = default;
};
struct AlertLook {
    QString title;
    QString message;
    QList<AlertButton> buttons;
    // The button that has the keyboard focus and that Return presses when the alert opens.
    qsizetype defaultButton = 0;
    bool operator==(const AlertLook&) const = default;
};
// Taking the USB interface over needs an issue that allows it and the device that failed.
AlertLook alertLook(const PresentedAlert& alert, bool hasFailedDevice);

} // namespace kestrune
