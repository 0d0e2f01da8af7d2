#include "backups/backup_sheet_rules.h"

#include "base/localization.h"

namespace kestrune::BackupSheetRules {

QList<CountRow> countRows(const RemoteDownloadScan& scan) {
    return {
        {localized("New"), QStringLiteral("sparkles"), Tone::success, scan.newCount},
        {localized("Already imported"), QStringLiteral("checkmark.circle"), Tone::secondary,
         scan.alreadyImportedCount},
        {localized("Conflicts"), QStringLiteral("arrow.triangle.branch"), Tone::warning, scan.conflictCount},
        {localized("Metadata uncertain"), QStringLiteral("questionmark.circle"), Tone::warning,
         scan.metadataUncertainCount},
    };
}

QString importTitle(const RemoteDownloadScan& scan) {
    return localizedCount("Import %Ln Files", scan.downloads.size());
}

bool canImport(const RemoteDownloadScan& scan) {
    return !scan.downloads.isEmpty();
}

std::optional<QString> conflictNote(const RemoteDownloadScan& scan) {
    if (scan.conflictCount < 1)
        return std::nullopt;
    return localized(
        "Conflicts will be kept as separate files. Existing files are never overwritten silently.");
}

StatusLine statusLine(const SaveBackupIntegrityReport& report) {
    StatusLine line;
    if (report.isVerified()) {
        line.symbol = QStringLiteral("checkmark.seal.fill");
        line.tone = Tone::success;
        line.title = localized("Verified local backup");
    } else {
        line.symbol = QStringLiteral("exclamationmark.triangle.fill");
        line.tone = Tone::warning;
        line.title = localized("Backup needs attention");
    }
    if (report.legacy)
        line.legacyNote = localized("Legacy or unverified manifest");
    return line;
}

QList<IssueList> issueLists(const SaveBackupIntegrityReport& report) {
    const QList<IssueList> all{
        {localized("Missing"), report.missing},       {localized("Changed"), report.changed},
        {localized("Extra"), report.extra},           {localized("Incomplete"), report.incomplete},
        {localized("Unreadable"), report.unreadable},
    };
    QList<IssueList> shown;
    for (const IssueList& list : all)
        if (!list.values.isEmpty())
            shown.append(list);
    return shown;
}

} // namespace kestrune::BackupSheetRules
