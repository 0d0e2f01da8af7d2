/*
 * Runs the backup folder inspector on small folders built on disk and checks what it reports or
 * throws. Backup holds a scratch folder and a manifest in memory that describes it, and a test
 * then alters one or the other to make the single difference it is about. Findings such as changed
 * or missing files come back in the report, while links, special files, clashing names, an
 * unusable manifest and cancellation end in an exception. The manifest must be on disk before an
 * inspection: Backup::inspect() writes it first, and tests that call the inspector directly have
 * written it themselves.
 */
#include "backups/backup_folder_check.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/testing/backup_test_folder.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "testing/ordinary_user.h"

#include <QCryptographicHash>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrune {
namespace {

using testing::ScratchFolder;
using Entry = SaveBackupManifest::Entry;
using Error = SaveBackupIntegrityError;

QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A finished backup folder: every file present with its receipt, nothing else.
class Backup {
public:
    // The creation time is a fixed UTC value in whole seconds, and the first test expects the
    // manifest read back from disk to equal this one.
    Backup() {
        manifest.id = QUuid::createUuid();
        manifest.createdAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        manifest.device = QStringLiteral("Switch");
        manifest.profile = QStringLiteral("DBI");
        manifest.storage = QStringLiteral("Saves");
        manifest.status = SaveBackupManifest::Status::completed;
    }

    // Returns a reference into manifest.files, so a caller must finish its edits before the next
    // add(), whose append may move the entries. The receipt is computed from the bytes given here;
    // writing the file again later leaves it describing the old content.
    Entry& add(const QString& place, const QByteArray& bytes) {
        folder.write(place, bytes);
        Entry entry;
        entry.id = QUuid::createUuid();
        entry.queueID = QUuid::createUuid();
        entry.path = place;
        entry.localPath = place;
        entry.size = quint64(bytes.size());
        entry.state = Entry::State::completed;
        entry.actualBytes = entry.size;
        entry.sha256 = sha256(bytes);
        manifest.files.append(entry);
        return manifest.files.last();
    }
    void save() { SaveBackupManifestStore::save(manifest, manifestPath()); }
    QString manifestPath() const { return folder.path(QString::fromUtf8(SaveBackupManifest::fileName)); }
    // Saving first brings edits of the in-memory manifest to disk, but it also replaces whatever
    // stands there. Tests that damage the manifest file, or rename files after saving, call the
    // inspector directly.
    SaveBackupIntegrityReport inspect() {
        save();
        return SaveBackupInspector::inspect(folder.path());
    }

    ScratchFolder folder;
    SaveBackupManifest manifest;
};

TEST(SaveBackupInspector, AFinishedUntouchedBackupIsVerifiedAndAVersionOneManifestIsNot) {
    Backup backup;
    backup.add(QStringLiteral("Game/Save/file.bin"), "save data");
    // An empty save is still a finished one: size 0 and the SHA-256 of no bytes form a complete
    // receipt.
    backup.add(QStringLiteral("top.sav"), "");
    SaveBackupIntegrityReport report = backup.inspect();
    EXPECT_TRUE(report.isVerified());
    EXPECT_EQ(report.manifest, backup.manifest);

    // The files and receipts stay as they were, so the version alone costs the backup its verified
    // state.
    backup.manifest.schemaVersion = 1;
    report = backup.inspect();
    EXPECT_TRUE(report.legacy);
    EXPECT_FALSE(report.isVerified());
}

TEST(SaveBackupInspector, FindsChangedExtraMissingAndIncompleteFiles) {
    Backup backup;
    // Later rewritten as "abcdeX", also 6 bytes, so only the hash can tell. other-size.bin grows
    // from 6 to 7 bytes, so its size differs as well.
    backup.add(QStringLiteral("same-size.bin"), "abcdef");
    backup.add(QStringLiteral("other-size.bin"), "abcdef");
    backup.add(QStringLiteral("gone.bin"), "abc");
    Entry& failed = backup.add(QStringLiteral("failed.bin"), "abc");
    failed.state = Entry::State::failed;
    failed.actualBytes.reset();
    failed.sha256.reset();
    Entry& legacyPlace = backup.add(QStringLiteral("legacy.bin"), "abc");
    // The file stays in place with matching bytes, yet an entry without a local path counts as
    // incomplete. It must not turn up as missing, changed or extra.
    legacyPlace.localPath.reset();
    backup.manifest.status = SaveBackupManifest::Status::partial;
    backup.folder.write(QStringLiteral("same-size.bin"), "abcdeX");
    backup.folder.write(QStringLiteral("other-size.bin"), "abcdefg");
    QFile::remove(backup.folder.path(QStringLiteral("gone.bin")));
    QFile::remove(backup.folder.path(QStringLiteral("failed.bin")));
    backup.folder.write(QStringLiteral(".hidden"), "x");
    // The manifest in the root is not reported as extra, but a file of this name in a subfolder
    // is. The empty folder made next goes unreported, since only files count.
    backup.folder.write(QStringLiteral("sub/Kestrune Backup Manifest.json"), "{}");
    backup.folder.folder(QStringLiteral("empty"));

    const SaveBackupIntegrityReport report = backup.inspect();
    EXPECT_EQ(report.changed, (QStringList{"other-size.bin", "same-size.bin"}));
    EXPECT_EQ(report.extra, (QStringList{".hidden", "sub/Kestrune Backup Manifest.json"}));
    // failed.bin is in two lists, here because its file is gone and under incomplete because its
    // entry never finished. The lists do not exclude each other.
    EXPECT_EQ(report.missing, (QStringList{"failed.bin", "gone.bin"}));
    EXPECT_EQ(report.incomplete, (QStringList{"failed.bin", "legacy.bin"}));
    EXPECT_TRUE(report.unreadable.isEmpty());
    EXPECT_FALSE(report.isVerified());
}

TEST(SaveBackupInspector, MatchesEntriesAndFilesIgnoringCase) {
    Backup backup;
    backup.add(QStringLiteral("Game/Save/file.bin"), "data");
    backup.save();
    // The manifest is already saved with the old spelling. The renames go from the outermost name
    // inwards, so each path starts with the names already changed.
    QDir().rename(backup.folder.path(QStringLiteral("Game")), backup.folder.path(QStringLiteral("game")));
    QDir().rename(backup.folder.path(QStringLiteral("game/Save")),
                  backup.folder.path(QStringLiteral("game/save")));
    QFile::rename(backup.folder.path(QStringLiteral("game/save/file.bin")),
                  backup.folder.path(QStringLiteral("game/save/FILE.bin")));
    const SaveBackupIntegrityReport report = SaveBackupInspector::inspect(backup.folder.path());
    EXPECT_TRUE(report.missing.isEmpty());
    EXPECT_TRUE(report.extra.isEmpty());
    EXPECT_TRUE(report.isVerified());
}

TEST(SaveBackupInspector, RecordsTheFolderWhereTheWalkStopped) {
    // Root lists every folder.
    if (testing::ranAsOrdinaryUser())
        return;
    Backup backup;
    backup.add(QStringLiteral("locked/inner.bin"), "abc");
    backup.save();
    const QString locked = backup.folder.path(QStringLiteral("locked"));
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const SaveBackupIntegrityReport report = SaveBackupInspector::inspect(backup.folder.path());
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    // The unreadable folder is given by its full path, while the entry inside it is listed as
    // missing by its relative place, although its file still exists.
    EXPECT_EQ(report.unreadable, QStringList{locked});
    EXPECT_EQ(report.missing, QStringList{"locked/inner.bin"});
}

TEST(SaveBackupInspector, RefusesFoldersItCannotTrust) {
    struct Case {
        const char* name;
        std::function<void(Backup&)> arrange; // empty: the manifest file is chosen as the folder
        Error expected;                       // an empty path is not compared
    };
    const QString manifestName = QString::fromUtf8(SaveBackupManifest::fileName);
    const Case cases[] = {
        {"manifest missing", [](Backup& b) { QFile::remove(b.manifestPath()); },
         Error::manifestUnavailable()},
        {"manifest a folder",
         [](Backup& b) {
             QFile::remove(b.manifestPath());
             QDir().mkpath(b.manifestPath());
         },
         Error::manifestUnavailable()},
        {"manifest a link",
         [manifestName](Backup& b) {
             // The link leads to the intact manifest, so the refusal can only come from the link
             // itself and not from what it points to.
             const QString moved = b.folder.path(QStringLiteral("real-manifest.json"));
             QFile::rename(b.manifestPath(), moved);
             b.folder.link(manifestName, moved);
         },
         Error::symlink(manifestName)},
        {"manifest not JSON", [manifestName](Backup& b) { b.folder.write(manifestName, "no"); },
         Error::malformedManifest()},
        {"a link in the tree",
         [](Backup& b) { b.folder.link(QStringLiteral("Game/link"), QStringLiteral("/etc")); },
         Error::symlink(QString())},
        {"a FIFO in the tree",
         [](Backup& b) {
             ::mkfifo(QFile::encodeName(b.folder.path(QStringLiteral("Game/pipe"))).constData(), 0600);
         },
         Error::unsupportedEntry(QStringLiteral("Game/pipe"))},
        {"two files differing in case",
         [](Backup& b) { b.folder.write(QStringLiteral("Game/SAVE.bin"), "x"); },
         Error::duplicatePath(QString())},
        {"a file instead of a folder", {}, Error::unsupportedEntry(QString())},
    };
    // Each case gets a fresh backup, so the damage of one cannot reach the next. It is saved
    // before arrange runs, because several cases remove or replace the manifest file.
    for (const Case& c : cases) {
        Backup backup;
        backup.add(QStringLiteral("Game/save.bin"), "data");
        backup.save();
        QString root = backup.folder.path();
        // An empty std::function tests false, which sends the last case to the branch that passes
        // a regular file as the root.
        if (c.arrange)
            c.arrange(backup);
        else
            root = backup.manifestPath();
        try {
            SaveBackupInspector::inspect(root);
            // Records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": inspected";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCase(), c.expected.errorCase()) << c.name;
            if (!c.expected.path().isEmpty()) {
                EXPECT_EQ(error.path(), c.expected.path()) << c.name;
            }
        }
    }
}

TEST(SaveBackupInspector, RefusesTwoEntriesForOnePlace) {
    Backup backup;
    backup.add(QStringLiteral("Game/save.bin"), "data");
    // A copy, not a reference, so appending it to the same list is sound. New ids leave the place
    // as the only clash: "Game/save.bin" and "GAME/SAVE.BIN" are equal once case is ignored.
    Entry twin = backup.manifest.files.first();
    twin.id = QUuid::createUuid();
    twin.queueID = QUuid::createUuid();
    twin.path = twin.path.toUpper();
    twin.localPath = QStringLiteral("GAME/SAVE.BIN");
    backup.manifest.files.append(twin);
    // The store validates before it writes; the inspector must refuse such a file anyway.
    backup.folder.write(QString::fromUtf8(SaveBackupManifest::fileName), backup.manifest.encoded());
    try {
        SaveBackupInspector::inspect(backup.folder.path());
        ADD_FAILURE() << "inspected";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorCase(), Error::Case::duplicatePath);
    }
}

TEST(SaveBackupInspector, ACancelledInspectionGivesNoReport) {
    Backup backup;
    backup.add(QStringLiteral("a.bin"), "data");
    backup.save();
    std::stop_source stop;
    // The stop is requested before the call, so the outcome does not depend on timing. The backup
    // is otherwise whole, which leaves the token as the only reason to throw.
    stop.request_stop();
    EXPECT_THROW(SaveBackupInspector::inspect(backup.folder.path(), stop.get_token()), CancellationError);
}

} // namespace
} // namespace kestrune
