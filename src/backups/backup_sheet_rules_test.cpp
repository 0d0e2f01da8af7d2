#include "backups/backup_sheet_rules.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace BackupSheetRules;

RemoteDownloadScan scanOf(int newCount, int already, int conflicts, int uncertain) {
    RemoteDownloadScan scan;
    scan.newCount = newCount;
    scan.alreadyImportedCount = already;
    scan.conflictCount = conflicts;
    scan.metadataUncertainCount = uncertain;
    for (int index = 0; index < newCount + conflicts + uncertain; ++index)
        scan.downloads.append(RemoteDownload{});
    return scan;
}

TEST(CapturePreviewRules, ShowsTheCountsAsScannedAndCountsDownloadsInTheTitle) {
    const RemoteDownloadScan scan = scanOf(3, 9, 2, 1);
    EXPECT_EQ(countRows(scan),
              (QList<CountRow>{{"New", "sparkles", Tone::success, 3},
                               {"Already imported", "checkmark.circle", Tone::secondary, 9},
                               {"Conflicts", "arrow.triangle.branch", Tone::warning, 2},
                               {"Metadata uncertain", "questionmark.circle", Tone::warning, 1}}));
    EXPECT_EQ(importTitle(scan), QStringLiteral("Import 6 Files"));
    EXPECT_TRUE(canImport(scan));
    EXPECT_TRUE(conflictNote(scan).has_value());

    // Counts that disagree with the list are shown as given; the title follows the list.
    RemoteDownloadScan odd = scanOf(0, 4, 0, 0);
    odd.newCount = 7;
    EXPECT_EQ(countRows(odd).first().count, 7);
    EXPECT_EQ(importTitle(odd), QStringLiteral("Import 0 Files"));
    EXPECT_FALSE(canImport(odd));
    EXPECT_FALSE(conflictNote(odd).has_value());
}

TEST(InspectorRules, StatusLineAndListsFollowTheReport) {
    SaveBackupManifest manifest;
    manifest.status = SaveBackupManifest::Status::completed;
    SaveBackupManifest::Entry entry;
    entry.path = QStringLiteral("a");
    entry.localPath = QStringLiteral("a");
    entry.queueID = QUuid::createUuid();
    entry.state = SaveBackupManifest::Entry::State::completed;
    entry.actualBytes = 0;
    entry.sha256 = QString(64, u'0');
    manifest.files.append(entry);

    SaveBackupIntegrityReport verified;
    verified.manifest = manifest;
    EXPECT_EQ(statusLine(verified),
              (StatusLine{"checkmark.seal.fill", Tone::success, "Verified local backup", std::nullopt}));
    EXPECT_TRUE(issueLists(verified).isEmpty());

    SaveBackupIntegrityReport legacy = verified;
    legacy.legacy = true;
    EXPECT_EQ(statusLine(legacy),
              (StatusLine{"exclamationmark.triangle.fill", Tone::warning, "Backup needs attention",
                          QStringLiteral("Legacy or unverified manifest")}));

    SaveBackupIntegrityReport troubled = verified;
    troubled.unreadable = {"/x"};
    troubled.extra = {"e1", "e2"};
    troubled.missing = {"m"};
    EXPECT_EQ(statusLine(troubled).title, QStringLiteral("Backup needs attention"));
    EXPECT_EQ(issueLists(troubled),
              (QList<IssueList>{{"Missing", {"m"}}, {"Extra", {"e1", "e2"}}, {"Unreadable", {"/x"}}}));
}

} // namespace
} // namespace kestrune
