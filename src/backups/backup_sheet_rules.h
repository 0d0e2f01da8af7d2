#pragma once

#include "backups/backup_folder_check.h"
#include "backups/remote_download_scan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What the capture import preview and the backup inspector sheets show, derived from their values:
// the sheets only lay these out. Texts are localised in the current interface language.
namespace kestrune::BackupSheetRules {

enum class Tone { success, warning, secondary };

struct CountRow {
    QString title;
    QString symbol;
    Tone tone = Tone::secondary;
    int count = 0;

    friend bool operator==(const CountRow&, const CountRow&) = default;
};

// New, Already imported, Conflicts, Metadata uncertain: always all four, as the scan counted them.
QList<CountRow> countRows(const RemoteDownloadScan& scan);
// "Import 6 Files" with the number of planned downloads (not the new ones).
QString importTitle(const RemoteDownloadScan& scan);
bool canImport(const RemoteDownloadScan& scan);
// The note that conflicts are kept as separate files, when there are any.
std::optional<QString> conflictNote(const RemoteDownloadScan& scan);

struct StatusLine {
    QString symbol;
    Tone tone = Tone::warning;
    QString title;
    // "Legacy or unverified manifest" for a version 1 manifest.
    std::optional<QString> legacyNote;

    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
StatusLine statusLine(const SaveBackupIntegrityReport& report);

struct IssueList {
    QString title;
    QStringList values;

    friend bool operator==(const IssueList&, const IssueList&) = default;
};
// Missing, Changed, Extra, Incomplete, Unreadable: each only when it holds a value.
QList<IssueList> issueLists(const SaveBackupIntegrityReport& report);

} // namespace kestrune::BackupSheetRules
