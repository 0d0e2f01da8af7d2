/*
 * Runs SafeUpload::commitUploadedFile against a scripted device and checks which names, contents
 * and log lines remain after it succeeds or fails. A CommitScenario sends the file and records the
 * snapshot while it is constructed, so a test arranges its failure after that and before commit().
 * Failures come from two sides: the device refuses the n-th command of an operation, or the device
 * or the local source is changed so that a check no longer holds. The last test covers
 * temporaryBackupName with names at the edge of its limits.
 */
#include "base/errors.h"
#include "base/file_system.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "session/object_creation.h"
#include "session/safe_upload.h"
#include "testing/error_capture.h"
#include "testing/local_test_files.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"

#include <QFile>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr quint32 storage = 0x10001;
constexpr quint32 root = mtp::rootParent;
// The expected log lines spell this handle out as object=10.
constexpr quint32 existingHandle = 10;
// The two contents differ in length and in letter, so a test can tell which file holds the name.
const QByteArray newBytes(200, 'n');
const QByteArray oldBytes(100, 'o');

// A commit of a 200-byte file "Game.nsp", sent under a temporary name, into a folder that may
// hold a 100-byte "Game.nsp" to replace.
struct CommitScenario {
    // The device is filled before the session opens, the file is sent next, and the listing is
    // read last, so that it shows the state a commit expects to find.
    explicit CommitScenario(bool withExisting) {
        if (withExisting)
            device.add(testFile(existingHandle, QStringLiteral("Game.nsp"), quint64(oldBytes.size())),
                       oldBytes);
        session = device.open({.transferChunkSize = 4096, .uptime = {}, .logObserver = log.observer()});
        sourcePath = folder.filePath(QStringLiteral("Game.nsp"));
        writeFile(sourcePath, newBytes);
        fingerprint = LocalFileFingerprint::read(sourcePath);
        MTPUploadInfo info;
        info.storageID = storage;
        info.parentID = root;
        // Has the .kestrune- start and the .uploading end that names() turns into a placeholder.
        info.name = QStringLiteral(".kestrune-00000000-0000-0000-0000-000000000000.uploading");
        info.size = quint64(newBytes.size());
        temporary = creation::sendFileObject(session->channel(), info, sourcePath, std::nullopt, {}, {});
        // The snapshot records the destination as the listing shows it.
        const QList<MTPObject> listing = session->list(storage, root);
        existing.reset();
        // Takes the existing item as the session lists it, not as it was added above, because the
        // commit compares against a listing too.
        for (const MTPObject& object : listing)
            if (object.id == existingHandle)
                existing = object;
        // The key has to equal the relative path that commit() passes, as the snapshot is asked by
        // that path.
        snapshot.entries.insert(QString(), existing ? UploadReplacementSnapshot::Expected::object(*existing)
                                                    : UploadReplacementSnapshot::Expected::absent());
    }

    UploadResult commit(const std::function<void()>& authorization = {}) {
        SafeUpload upload(session->channel(), session->facts(), {}, authorization);
        upload.commitUploadedFile(temporary, QStringLiteral("Game.nsp"), storage, root, QString(), sourcePath,
                                  fingerprint, existing, snapshot);
        return {upload.backupCleanupFailures()};
    }

    // Backups and objects moved aside carry a random UUID, so they become placeholders that a
    // table can state. Sorting makes the order independent of the device; the sign < comes before
    // G, so the placeholders stand ahead of Game.nsp.
    QStringList names() const {
        QStringList result = device.childNames(root);
        for (QString& name : result) {
            if (name.contains(QLatin1String(".kestrune-backup-")))
                name = QStringLiteral("<backup>");
            else if (name.startsWith(QLatin1String(".kestrune-")) &&
                     name.endsWith(QLatin1String(".uploading")))
                name = QStringLiteral("<temporary>");
        }
        result.sort();
        return result;
    }

    ScriptedDevice device;
    LogRecorder log;
    QTemporaryDir folder;
    std::shared_ptr<MTPDeviceSession> session;
    QString sourcePath;
    LocalFileFingerprint fingerprint;
    quint32 temporary = 0;
    std::optional<MTPObject> existing;
    UploadReplacementSnapshot snapshot;
};

struct FailingStep {
    const char* name;
    QList<std::pair<MTPOperation, int>> failures; // the n-th command of an operation from the commit on
    QStringList names;                            // the folder afterwards
    bool replacedBytes;                           // "Game.nsp" holds the new file
    bool succeeds;
    bool sessionOpen;
    bool rollbackFailedLine;
    // The verification fails: the source grows once the n-th rename (the final one) is done.
    int sourceGrowsAfterRename = 0;
};

// The verification after the final rename reads no device command of its own (the commit has just
// read the folder afresh): it fails when the local source no longer matches what was sent.
void growSourceAfterRename(CommitScenario& t, int occurrence) {
    // The hook outlives this function, so it owns the path and shares the counter. The comparison
    // is for equality, so the file is rewritten once, with 201 bytes against the 200 that were
    // sent.
    auto renames = std::make_shared<int>(0);
    const QString path = t.sourcePath;
    t.device.afterCommand = [renames, occurrence, path](ScriptedDevice&, const DeviceCommand& command) {
        if (command.operation == rawValue(MTPOperation::setObjectPropValue) && ++*renames == occurrence)
            writeFile(path, QByteArray(newBytes.size() + 1, 'x'));
    };
}

TEST(UploadCommit, EveryStepOfAReplacementFailsIntoAKnownStage) {
    // Renames counted from the commit on: 1 moves the old item to its backup name and 2 gives the
    // new one the final name. After a failed rename 2, number 3 restores the old item. After a
    // failed verification, 3 moves the new object aside and 4 restores the old one. The rows with
    // a broken rollback therefore fail at 3 or 4 and end with the session closed.
    const FailingStep steps[] = {
        {"no failure", {}, {"Game.nsp"}, true, true, true, false},
        {"listing", {{MTPOperation::getObjectHandles, 1}}, {"Game.nsp"}, false, false, true, false},
        {"backup rename", {{MTPOperation::setObjectPropValue, 1}}, {"Game.nsp"}, false, false, true, false},
        {"final rename", {{MTPOperation::setObjectPropValue, 2}}, {"Game.nsp"}, false, false, true, false},
        {"verification", {}, {"Game.nsp"}, false, false, true, false, 2},
        {"final rename, then restore",
         {{MTPOperation::setObjectPropValue, 2}, {MTPOperation::setObjectPropValue, 3}},
         {"<backup>", "<temporary>"},
         false,
         false,
         false,
         true},
        {"verification, then move aside",
         {{MTPOperation::setObjectPropValue, 3}},
         {"<backup>", "Game.nsp"},
         true,
         false,
         false,
         true,
         2},
        {"verification, then restore",
         {{MTPOperation::setObjectPropValue, 4}},
         {"<backup>", "<temporary>"},
         false,
         false,
         false,
         true,
         2},
        {"backup deletion",
         {{MTPOperation::deleteObject, 1}},
         {"<backup>", "Game.nsp"},
         true,
         true,
         true,
         false},
    };
    for (const FailingStep& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh device for each row, as a failed rollback closes the session and leaves names
        // behind.
        CommitScenario t(true);
        for (const auto& [operation, occurrence] : step.failures)
            t.device.failUpcoming(operation, occurrence);
        if (step.sourceGrowsAfterRename > 0)
            growSourceAfterRename(t, step.sourceGrowsAfterRename);

        const QString error = errorText([&] { t.commit(); });
        EXPECT_EQ(error.isEmpty(), step.succeeds) << error.toStdString();
        EXPECT_EQ(t.names(), step.names);
        // Rows that end without a Game.nsp compare no contents here, so their replacedBytes has no
        // effect.
        for (const MTPObject& object : t.device.children(root)) {
            if (object.name == "Game.nsp") {
                EXPECT_EQ(t.device.contents(object.id), step.replacedBytes ? newBytes : oldBytes);
            }
        }
        EXPECT_EQ(t.session->isOpen(), step.sessionOpen);
        const QStringList rollbackLines =
            t.log.linesStartingWith("ERROR ").filter("mtp.upload.rollback-failed object=10");
        EXPECT_EQ(rollbackLines.size(), step.rollbackFailedLine ? 1 : 0);
        // The first failure of a failed rollback is dropped: the error is the rollback's own.
        if (step.rollbackFailedLine) {
            EXPECT_THAT(error.toStdString(), HasSubstr("rename"));
        }
    }
}

TEST(UploadCommit, AFailedBackupDeletionIsReportedForAWarning) {
    CommitScenario t(true);
    // A successful swap deletes nothing but the backup, so the first deletion is that one.
    t.device.failUpcoming(MTPOperation::deleteObject, 1);
    const QList<BackupCleanupFailure> failures = t.commit().backupCleanupFailures;
    const QStringList warnings = t.log.linesStartingWith(
        "WARN mtp.upload.backup-cleanup-failed object=10 name=Game.nsp.kestrune-backup-");
    ASSERT_EQ(warnings.size(), 1);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures.first().objectID, existingHandle);
    EXPECT_EQ(failures.first().storageID, storage);
    EXPECT_EQ(failures.first().parentID, root);
    EXPECT_EQ(failures.first().originalName, "Game.nsp");
    EXPECT_EQ(warnings.first(),
              "WARN mtp.upload.backup-cleanup-failed object=10 name=" + failures.first().backupName);
    EXPECT_EQ(t.device.object(existingHandle)->name, failures.first().backupName);
}

TEST(UploadCommit, WithoutAnExistingItemAFailureRemovesTheNewObject) {
    // The 99th getDeviceInfo is a failure the commit does not reach, for rows that need none from
    // the device. With nothing to back up, the first rename is already the final one, so the
    // source grows after rename 1 and not 2.
    const struct {
        const char* name;
        MTPOperation operation;
        int occurrence;
        QStringList names;
        int sourceGrowsAfterRename = 0;
    } steps[] = {
        {"no failure", MTPOperation::getDeviceInfo, 99, {"Game.nsp"}},
        {"rename", MTPOperation::setObjectPropValue, 1, {}},
        {"verification", MTPOperation::getDeviceInfo, 99, {}, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        CommitScenario t(false);
        t.device.failUpcoming(step.operation, step.occurrence);
        if (step.sourceGrowsAfterRename > 0)
            growSourceAfterRename(t, step.sourceGrowsAfterRename);
        const QString error = errorText([&] { t.commit(); });
        // The name is there exactly when the commit succeeded, so the expected names also say
        // whether an error is due.
        EXPECT_EQ(error.isEmpty(), step.names == QStringList{"Game.nsp"}) << error.toStdString();
        EXPECT_EQ(t.names(), step.names);
        EXPECT_TRUE(t.session->isOpen());
    }
}

TEST(UploadCommit, ChecksBeforeTheSwapDiscardTheTemporaryObjectAndTouchNothingElse) {
    // The rows follow the order in which the commit makes its checks. The source grows to 201
    // bytes; the device reports 199 bytes for a file of 200; game.NSP differs from Game.nsp in
    // case alone and still counts as a second item of that name; the existing item's date moves by
    // 60 seconds, so it no longer matches the snapshot.
    const struct {
        const char* name;
        std::function<void(CommitScenario&)> arrange;
        const char* text;
    } checks[] = {
        {"source changed", [](CommitScenario& t) { writeFile(t.sourcePath, QByteArray(201, 'x')); },
         "The upload source changed while it was being read. The destination was not replaced."},
        {"one byte short",
         [](CommitScenario& t) {
             MTPObject object = *t.device.object(t.temporary);
             object.size -= 1;
             t.device.replace(object);
         },
         "The device accepted the upload, but the reported size does not match."},
        {"two items of the name",
         [](CommitScenario& t) { t.device.add(testFile(11, QStringLiteral("game.NSP"), 5)); },
         "The destination contains more than one item named “Game.nsp”. The existing items were not "
         "replaced."},
        {"touched on the console",
         [](CommitScenario& t) {
             MTPObject object = *t.device.object(existingHandle);
             object.modifiedAt = object.modifiedAt->addSecs(60);
             t.device.replace(object);
         },
         "The destination changed while the upload was in progress. The existing item was not replaced."},
    };
    for (const auto& check : checks) {
        SCOPED_TRACE(check.name);
        CommitScenario t(true);
        check.arrange(t);
        // Drops the commands of the setup, so the rename count below is the commit's own.
        t.device.clearCommands();
        EXPECT_THAT(errorText([&] { t.commit(); }).toStdString(), HasSubstr(check.text));
        EXPECT_FALSE(t.device.object(t.temporary).has_value());
        EXPECT_EQ(t.device.object(existingHandle)->name, "Game.nsp");
        EXPECT_EQ(t.device.count(MTPOperation::setObjectPropValue), 0);
        EXPECT_TRUE(t.session->isOpen());
    }
}

TEST(UploadCommit, AnAuthorizationThatNoLongerPermitsDiscardsTheTemporaryObject) {
    CommitScenario t(true);
    // The authorization runs after the other checks and before the first rename; its own error
    // comes back unchanged.
    const auto refuse = [] {
        throw MTPProtocolError::unsupported(QStringLiteral("Agent access was revoked."));
    };
    EXPECT_EQ(errorText([&] { t.commit(refuse); }), "Agent access was revoked.");
    EXPECT_FALSE(t.device.object(t.temporary).has_value());
    EXPECT_EQ(t.device.object(existingHandle)->name, "Game.nsp");
}

TEST(UploadCommit, AnUnreadableLocalSizeLeavesTheTemporaryObject) {
    CommitScenario t(true);
    QFile::remove(t.sourcePath);
    SafeUpload upload(t.session->channel(), t.session->facts());
    // Passing no fingerprint skips the comparison of the source, so the commit gets as far as
    // reading the size of the removed file.
    EXPECT_THROW(upload.commitUploadedFile(t.temporary, QStringLiteral("Game.nsp"), storage, root, QString(),
                                           t.sourcePath, std::nullopt, t.existing, t.snapshot),
                 FileSystemError);
    EXPECT_TRUE(t.device.object(t.temporary).has_value());
}

TEST(UploadBackupName, KeepsWholeCharactersWithinTheMTPLimit) {
    // Given in upper case while the expected suffix is in lower case, because temporaryBackupName
    // lowers the id.
    const QString id = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    const QString suffix = QStringLiteral(".kestrune-backup-0a1b2c3d-0000-4000-8000-00000000abcd");
    EXPECT_EQ(suffix.size(), 53);
    EXPECT_EQ(SafeUpload::temporaryBackupName(QString(250, 'a'), id), QString(201, 'a') + suffix);
    EXPECT_EQ(SafeUpload::temporaryBackupName(QString(), id), "item" + suffix);
    EXPECT_EQ(SafeUpload::temporaryBackupName("Game.nsp", id), "Game.nsp" + suffix);
    // 200 units, then a character of two units: it does not fit and is not cut in half.
    const QString emoji = QStringLiteral("\U0001F3AE");
    EXPECT_EQ(SafeUpload::temporaryBackupName(QString(200, 'a') + emoji + "b", id),
              QString(200, 'a') + suffix);
    // A letter with a combining mark is one character.
    const QString accented = QStringLiteral("e\u0301");
    // Non-ASCII names are cut by UTF-8 bytes, at a character boundary: 202 bytes of prefix at most.
    for (const qsizetype letters : {101, 127}) {
        // 101 letters make 202 bytes, which with the suffix is 255 exactly; 127 letters make 254
        // bytes and are cut back to 101. The limit of 201 units is not reached in either case.
        const QString name = QString(letters, QChar(0x00E9)); // two bytes each
        const QString backup = SafeUpload::temporaryBackupName(name, id);
        EXPECT_LE(backup.toUtf8().size(), 255) << letters;
        EXPECT_EQ(backup, QString(std::min<qsizetype>(letters, 101), QChar(0x00E9)) + suffix) << letters;
    }
    // The accented letter takes two units. After 200 letters it would end at unit 202 and is
    // dropped whole; after 199 it ends at 201 units and 202 bytes, which meets both limits
    // exactly.
    EXPECT_EQ(SafeUpload::temporaryBackupName(QString(200, 'a') + accented, id), QString(200, 'a') + suffix);
    EXPECT_EQ(SafeUpload::temporaryBackupName(QString(199, 'a') + accented, id),
              QString(199, 'a') + accented + suffix);
}

} // namespace
} // namespace kestrune::testing
