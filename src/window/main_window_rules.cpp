/*
 * Decides what the main window shows from plain input structs, without touching a widget: the
 * detail page, the pane widths, the status cards, the toolbar and menu entries, and the alert with
 * its buttons. Nearly every function maps its arguments straight to a result, with texts looked up
 * through localized() at the call. SidebarCollapse is the exception: it keeps one flag between
 * calls, so its caller must report visibility changes back to it. For alerts,
 * PresentedAlert::current picks the one to show and alertLook then gives it texts and buttons.
 */
#include "window/main_window_rules.h"

#include "base/localization.h"

#include <algorithm>
#include <cmath>

namespace kestrune {

namespace MainWindowRules {

int detailMinimumWidth(bool sidebarVisible) {
    return sidebarVisible ? detailMinimumWidthBesideSidebar : detailMinimumWidthAlone;
}

SidebarWidths sidebarWidths(AppTextSize textSize) {
    // Fonts are sized by their design size; the widths follow the same factor.
    const double factor = textSize.scale();
    // Caps the scaled width, so very large text cannot push a width past the maximum: at a factor
    // of 2, 230 becomes 460 and is cut to 420.
    const auto scaled = [factor](int width) {
        return std::min(sidebarMaximumWidth, int(std::lround(width * factor)));
    };
    // The outer max keeps a factor below 1 from shrinking the pane under its default widths. At
    // 1.3 the minimum is 299 and the ideal 330 (330.2 rounded); at 0.8 they stay 230 and 254.
    return {std::max(sidebarMinimumWidth, scaled(sidebarMinimumWidth)),
            std::max(sidebarIdealWidth, scaled(sidebarIdealWidth)), sidebarMaximumWidth};
}

DetailRoute detailRoute(const RouteInput& input) {
    // Tested before the connection, so a hub page shows with or without a device.
    if (input.hubSectionSelected)
        return DetailRoute::hubPage;
    if (input.connected && input.showingGameLibrary)
        return DetailRoute::gameLibrary;
    if (input.connected)
        return DetailRoute::browser;
    return DetailRoute::connection;
}

StatusCards statusCards(const StatusInput& input) {
    StatusCards cards;
    // The count is signed, so one warning gives -1, which the max lifts to 0; three warnings give
    // 1, leaving indexes 1 and 2 on screen.
    cards.firstWarning = std::max<qsizetype>(0, input.warningCount - shownWarnings);
    // With a notice present, exactly one of the two cards takes it: progress when this condition
    // holds, otherwise the plain notice. A preview being prepared rules progress out even during a
    // translation.
    cards.operationProgress = input.hasNotice && input.hasOperationTask &&
                              (!input.isTransferring || input.isManagedTranslationRunning) &&
                              !input.isPreparingPreview;
    // A managed translation runs as a transfer: its notice belongs to the progress card alone.
    cards.notice = input.hasNotice && !cards.operationProgress &&
                   (!input.hasOperationTask || input.isTransferring || input.isPreparingPreview);
    cards.transferPanel = input.isTransferQueuePresented && !input.isManagedTranslationRunning;
    return cards;
}

WarningActions warningActions(ReliabilityWarning::Kind kind) {
    using Kind = ReliabilityWarning::Kind;
    // There is no default case, so compilers that check enum switches can point here when a kind
    // is added. The values in braces are retry, then openLogs.
    switch (kind) {
    case Kind::zeroItems:
        return {true, true};
    case Kind::stalePath:
    case Kind::cancelRecovery:
        return {false, true};
    case Kind::identicalSkipped:
    case Kind::ambiguousConflict:
    case Kind::dbiPackageSet:
        break;
    }
    return {};
}

ReliabilityWarning stalePathWarning() {
    // The localized() calls must stay inside the lambda: looked up outside it, the texts would be
    // fixed in the language of this call.
    return ReliabilityWarning::inEveryLanguage([] {
        return ReliabilityWarning::make(
            ReliabilityWarning::Kind::stalePath, localized("Folder location was refreshed"),
            localized("The folder you were viewing was moved, renamed or deleted on the device. Kestrune now "
                      "shows the nearest folder that still exists."),
            localized("Check the folder shown before you continue. No transfer used the old location."));
    });
}

std::optional<bool> SidebarCollapse::widthChanged(int width, bool sidebarVisible) {
    // Only answers what the visibility should be; the caller applies it. The flag is set here,
    // before the sidebar is hidden, and both comparisons are strict, so widths of exactly 980 and
    // 1100 change nothing.
    if (width < collapseBelow && sidebarVisible) {
        automatic_ = true;
        return false;
    }
    if (width > restoreAbove && automatic_ && !sidebarVisible) {
        automatic_ = false;
        return true;
    }
    return std::nullopt;
}

// A hide leaves the flag alone, because the automatic hide is reported here as well: clearing it
// then would stop the sidebar from ever coming back by itself.
void SidebarCollapse::visibilityChanged(bool visible) {
    if (visible)
        automatic_ = false;
}

QList<ToolbarItem> toolbarItems(const ToolbarInput& input) {
    QList<ToolbarItem> items;
    items.append({ToolbarCommand::toggleSidebar,
                  input.sidebarVisible ? localized("Hide Sidebar") : localized("Show Sidebar"),
                  QStringLiteral("sidebar.left"), true});
    if (!input.connected || input.hubSectionSelected)
        return items;
    if (input.searchOffered)
        items.append({ToolbarCommand::searchDevice, localized("Search Device"),
                      QStringLiteral("magnifyingglass"), !input.browserLoading});
    items.append({ToolbarCommand::back, localized("Back"), QStringLiteral("chevron.left"),
                  input.hasLocation && !input.atStorageRoot});
    items.append({ToolbarCommand::refresh, localized("Refresh"), QStringLiteral("arrow.clockwise"),
                  !input.browserLoading});
    // Title and symbol follow the current state, while enabling needs both a location and its
    // storage in the snapshot.
    items.append({ToolbarCommand::favorite,
                  input.currentIsFavorite ? localized("Remove Favorite") : localized("Add Favorite"),
                  input.currentIsFavorite ? QStringLiteral("star.fill") : QStringLiteral("star"),
                  input.hasLocation && input.locationStorageListed});
    items.append(
        {ToolbarCommand::deviceDoctor, localized("Device Doctor"), QStringLiteral("stethoscope"), true});
    items.append(
        {ToolbarCommand::moreActions, localized("More Actions"), QStringLiteral("ellipsis.circle"), true});
    return items;
}

QList<ToolbarItem> primaryActions(const PrimaryActionsInput& input) {
    QList<ToolbarItem> items;
    if (!input.connected || input.isDemoMode)
        return items;
    if (input.hasCaptureStorage)
        items.append({ToolbarCommand::importNewCaptures, localized("Import New Captures"),
                      QStringLiteral("photo.on.rectangle.angled"), !input.hasOperationTask});
    if (input.hasSaveStorage)
        items.append({ToolbarCommand::backupAllSaves, localized("Backup All Saves"),
                      QStringLiteral("archivebox.fill"), !input.hasOperationTask});
    return items;
}

QList<MoreActionEntry> moreActions(const MoreActionsInput& input) {
    // Demo mode blocks both export entries even with a selection. A running operation blocks
    // sharing but not downloading.
    const bool canExport = input.hasSelection && !input.isDemoMode;
    QList<MoreActionEntry> entries;
    // This entry is left out when it does not apply, whereas the four below are always present and
    // only disabled.
    if (input.installOffered && input.profileIsDBI)
        entries.append({MoreAction::installPackages, localized("Install Packages…"),
                        !input.isTransferring && !input.isDemoMode});
    entries.append({MoreAction::newFolder, localized("New Folder…"), input.canAttemptWrite});
    entries.append({MoreAction::uploadFiles, localized("Upload Files…"), input.canAttemptWrite});
    entries.append({MoreAction::downloadSelected, localized("Download Selected…"), canExport});
    entries.append(
        {MoreAction::shareSelected, localized("Share Selected…"), canExport && !input.hasOperationTask});
    return entries;
}

} // namespace MainWindowRules

QString PresentedAlert::id() const {
    // The id is built from the issue's id and not its text, so two issues with the same wording
    // are different alerts. Messages have only their text: the same message of the same kind
    // raised twice is one alert.
    if (kind == Kind::connection)
        return QStringLiteral("connection-") + issue.id.toString(QUuid::WithoutBraces).toUpper();
    return (kind == Kind::warning ? QStringLiteral("warning-") : QStringLiteral("error-")) + message;
}

std::optional<PresentedAlert> PresentedAlert::current(const std::optional<ConnectionIssue>& issue,
                                                      const std::optional<QString>& errorMessage,
                                                      const std::optional<QUuid>& closedIssue,
                                                      Kind messageKind) {
    // An empty closedIssue compares unequal to any id, so an issue shows when none has been
    // closed.
    if (issue && issue->id != closedIssue)
        return PresentedAlert{Kind::connection, *issue, {}};
    // Any kind other than warning becomes error, so a message can never carry the connection kind.
    if (errorMessage)
        return PresentedAlert{messageKind == Kind::warning ? Kind::warning : Kind::error, {}, *errorMessage};
    return std::nullopt;
}

AlertLook alertLook(const PresentedAlert& alert, bool hasFailedDevice) {
    using Action = AlertButton::Action;
    const AlertButton close{Action::close, localized("Close")};
    // A message is acknowledged with Return or Escape; the logs are a Tab away, never opened by a
    // key meant to close the alert.
    if (alert.kind != PresentedAlert::Kind::connection)
        return {localized("Kestrune"), alert.message, {{Action::openLogs, localized("Open Logs")}, close}, 1};
    // The default button stays at index 0 here, so Return presses the recovery step where there is
    // one and Close where it stands alone.
    AlertLook look{alert.issue.title, alert.issue.message, {}};
    if (hasFailedDevice && alert.issue.canRequestInterfaceRelease)
        look.buttons = {{Action::takeOverAndRetry, localized("Take Over USB and Retry")}, close};
    else if (hasFailedDevice)
        look.buttons = {{Action::retry, localized("Retry")}, close};
    else
        look.buttons = {close};
    return look;
}

} // namespace kestrune
