/*
 * Exercises the manifest's context digest, the recording of receipts and failures, and the final
 * check of saves, against real files. The receipt tests start from a planned backup whose manifest
 * is on disk, alter the receipt, the file or the manifest's path, and then compare the returned
 * manifest, the error thrown and the bytes or inode left on disk. The tests of the final check
 * write saves, stamp them, change them as another program would, and compare the indexes that
 * changedSaves answers. There the order matters: the stamp comes before the change, and where the
 * change has to show in the stamp, the file system's clock must first have moved past it.
 */
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipts.h"
#include "backups/core/testing/planned_backup.h"
#include "base/file_system.h"
#include "base/held_folder.h"
#include "testing/fifo_swapped_in.h"
#include "testing/fuse2fs_mount.h"
#include "testing/local_test_files.h"
#include "testing/test_waits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

using namespace kestrune;
namespace store = kestrune::SaveBackupManifestStore;
using kestrune::testing::describe;
using kestrune::testing::MismatchCase;
using kestrune::testing::PlannedBackup;
using kestrune::testing::receiptMismatchCases;
using kestrune::testing::ScratchFolder;
using kestrune::testing::sha256Of;
using Error = SaveBackupIntegrityError;
using Status = SaveBackupManifest::Status;
using State = SaveBackupManifest::Entry::State;

namespace {

// Hands the call to the shared helper and returns its optional error, so a test can compare the
// whole description of a refusal with the expected one instead of only the exception's type.
template <class Call> std::optional<Error> refusalOf(Call call) {
    return kestrune::testing::integrityRefusalOf(call);
}

} // namespace

// Pins the digest to literal JSON text, so a change in key order, escaping, UUID case or the
// handling of absent fields fails here. Such a change would also stop digests already bound to
// queued downloads from matching their manifests.
TEST(SaveBackupReceipts, ContextDigestIsTheSHA256OfTheCanonicalContext) {
    SaveBackupManifest manifest;
    manifest.id = QUuid::fromString(QStringLiteral("6f1c2b7a-0d3e-4a5b-9c8d-7e6f5a4b3c2d"));
    manifest.device = QStringLiteral("Switch");
    manifest.profile = QStringLiteral("DBI");
    // The quotes must come out escaped while the accented letters stay as raw UTF-8 bytes, so one
    // value covers both rules.
    manifest.storage = QString::fromUtf8("Sauvegardes \"été\"");
    SaveBackupManifest::Entry second;
    second.id = QUuid::fromString(QStringLiteral("bbbbbbbb-0000-4000-8000-000000000000"));
    second.path = QStringLiteral("b/c.bin");
    second.remoteParentPath = QStringList{QStringLiteral("b")};
    second.remoteName = QStringLiteral("c.bin");
    second.localPath = QStringLiteral("b/c (2).bin");
    // This is the largest value a quint64 holds, 2^64 - 1. It shows that sizes are written as
    // whole unsigned numbers: a signed type would turn it negative and a double would round it.
    second.size = 18446744073709551615u;
    SaveBackupManifest::Entry first;
    first.id = QUuid::fromString(QStringLiteral("0aaaaaaa-0000-4000-8000-000000000000"));
    // Here the path holds a real tab character. In the raw string below, the same two characters
    // are a backslash and a t, which is the JSON escape the tab must become.
    first.path = QStringLiteral("a\tb");
    first.size = 5;
    // Listed against id order on purpose: the digest has to sort 0AAAAAAA before BBBBBBBB, or the
    // files array would come out the other way round.
    manifest.files = {second, first};
    // Compact, keys sorted, entries by id, no deviceIdentity and no absent entry keys, "/" escaped,
    // UTF-8 as it is.
    const QByteArray canonical =
        R"({"device":"Switch","files":[{"id":"0AAAAAAA-0000-4000-8000-000000000000","path":"a\tb","size":5},)"
        R"({"id":"BBBBBBBB-0000-4000-8000-000000000000","localPath":"b\/c (2).bin","path":"b\/c.bin",)"
        R"("remoteName":"c.bin","remoteParentPath":["b"],"size":18446744073709551615}],)"
        R"("id":"6F1C2B7A-0D3E-4A5B-9C8D-7E6F5A4B3C2D","profile":"DBI","storage":"Sauvegardes \"été\""})";
    EXPECT_EQ(store::receiptContextDigest(manifest), sha256Of(canonical));
}

// Checks both directions: fields outside the context must leave the digest alone, and each listed
// change to the context must move it. A queued download stays bound to its manifest only while
// both hold.
TEST(SaveBackupReceipts, ContextDigestFollowsThePlanAndNothingElse) {
    PlannedBackup backup;
    const QString digest = backup.digest;

    // What receipts and failures change, and the order of entries, leave it alone.
    SaveBackupManifest same = backup.manifest;
    same.schemaVersion = 1;
    same.createdAt = QDateTime::currentDateTimeUtc();
    same.status = Status::partial;
    same.files[0].queueID.reset();
    same.files[0].modifiedAt = QDateTime::currentDateTimeUtc();
    same.files[0].state = State::completed;
    // Only the measured count is set here. The planned size is part of the context, so changing
    // that field instead would move the digest, as the size case below shows.
    same.files[0].actualBytes = 5;
    same.files[0].sha256 = sha256Of("hello");
    // Swapped last, so that the edits above reach the first entry by its planned index. The digest
    // sorts by id and therefore does not see the new order.
    std::swap(same.files[0], same.files[1]);
    EXPECT_EQ(store::receiptContextDigest(same), digest);

    using Change = std::function<void(SaveBackupManifest&)>;
    // Each case makes one change. The cases that reset an optional field rely on the planned
    // backup having it set, because the context leaves out the key of an absent field and
    // resetting an empty one would change nothing.
    const struct {
        const char* what;
        Change change;
    } cases[] = {
        {"id", [](SaveBackupManifest& m) { m.id = QUuid::createUuid(); }},
        {"device", [](SaveBackupManifest& m) { m.device += u'!'; }},
        {"deviceIdentity", [](SaveBackupManifest& m) { m.deviceIdentity.reset(); }},
        {"profile", [](SaveBackupManifest& m) { m.profile = QStringLiteral("MTP"); }},
        {"storage", [](SaveBackupManifest& m) { m.storage += u'!'; }},
        {"entry id", [](SaveBackupManifest& m) { m.files[1].id = QUuid::createUuid(); }},
        {"path", [](SaveBackupManifest& m) { m.files[1].path += u'!'; }},
        {"localPath", [](SaveBackupManifest& m) { m.files[1].localPath.reset(); }},
        {"remoteName", [](SaveBackupManifest& m) { m.files[1].remoteName = QStringLiteral("x"); }},
        {"remoteParentPath", [](SaveBackupManifest& m) { m.files[1].remoteParentPath.reset(); }},
        {"size", [](SaveBackupManifest& m) { m.files[1].size += 1; }},
        {"an entry fewer", [](SaveBackupManifest& m) { m.files.removeLast(); }},
    };
    for (const auto& test : cases) {
        // A fresh copy for each case keeps the changes from adding up; otherwise one early change
        // would make the later comparisons pass whatever they did.
        SaveBackupManifest changed = backup.manifest;
        test.change(changed);
        EXPECT_NE(store::receiptContextDigest(changed), digest) << test.what;
    }
}

TEST(SaveBackupReceipts, EachAcceptedReceiptCompletesItsEntryAndTheLastCompletesTheBackup) {
    PlannedBackup backup;
    // The second entry is receipted first, which shows that the entry is found by its queue id and
    // place and not by its position. With the other entry still pending, the status can only be
    // partial.
    const SaveBackupManifest afterFirst = store::recordReceipt(backup.receiptFor(1));
    EXPECT_EQ(afterFirst.status, Status::partial);
    EXPECT_EQ(afterFirst.files[0], backup.manifest.files[0]);
    // Built from the planned entry with just the three receipt fields replaced, so the comparison
    // also fails if recording disturbs another field. The text "world!!" is 7 bytes long, which is
    // the planned size.
    SaveBackupManifest::Entry expected = backup.manifest.files[1];
    expected.state = State::completed;
    expected.actualBytes = 7;
    expected.sha256 = sha256Of("world!!");
    EXPECT_EQ(afterFirst.files[1], expected);
    EXPECT_EQ(backup.onDisk(), afterFirst);
    // Comparing raw bytes goes further than comparing decoded manifests: the file must hold
    // exactly the encoding of the manifest that was returned.
    EXPECT_EQ(backup.manifestBytes(), afterFirst.encoded());

    const SaveBackupManifest afterSecond = store::recordReceipt(backup.receiptFor(0));
    EXPECT_EQ(afterSecond.status, Status::completed);
    EXPECT_TRUE(afterSecond.isCompleted());
    EXPECT_EQ(backup.onDisk(), afterSecond);
    // The plan did not change, so the digest bound to the queued downloads still holds.
    EXPECT_EQ(store::receiptContextDigest(afterSecond), backup.digest);

    // Receipts without expectations are accepted on the rest of the checks.
    PlannedBackup unbound;
    // With the three expectations cleared, the queue id, the destination's place, the size and the
    // hash still have to agree with the entry and the file.
    store::Receipt receipt = unbound.receiptFor(0);
    receipt.expectedManifestID.reset();
    receipt.expectedManifestDigest.reset();
    receipt.expectedEntryID.reset();
    EXPECT_EQ(store::recordReceipt(receipt).files[0].state, State::completed);
}

TEST(SaveBackupReceipts, ARepeatedReceiptChangesNothingAndOtherBytesAreRefused) {
    PlannedBackup backup;
    const SaveBackupManifest recorded = store::recordReceipt(backup.receiptFor(0));
    // A save that replaces the manifest with a new file shows as another inode, even if the new
    // file holds the same bytes. Comparing contents alone would miss that.
    const quint64 inode = ScratchFolder::inodeOf(backup.manifestPath);
    const QByteArray bytes = backup.manifestBytes();

    // The entry is already completed with this size and hash, so recordReceipt returns the loaded
    // manifest before it reaches the save.
    EXPECT_EQ(store::recordReceipt(backup.receiptFor(0)), recorded);
    EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode) << "the manifest was rewritten";

    // The file now holds other bytes of the planned size: a receipt that agrees with the file
    // is refused as already recorded, one that does not as a mismatch.
    backup.scratch.write(QStringLiteral("Kestrune Saves 2026-03-01/Zelda/save.bin"), "HELLO");
    // "HELLO" has the planned 5 bytes and the receipt carries its hash, so the checks against the
    // disk pass. The refusal comes only afterwards, from the completed entry that still holds the
    // hash of the first contents.
    store::Receipt otherBytes = backup.receiptFor(0);
    otherBytes.sha256 = sha256Of("HELLO");
    EXPECT_EQ(describe(refusalOf([&] { store::recordReceipt(otherBytes); })),
              describe(Error::receiptAlreadyRecorded()));
    // The receipt that was accepted before now fails, because the file is hashed before the
    // entry's state is looked at. An identical repeat is therefore accepted only while the file
    // still has the receipted bytes.
    EXPECT_EQ(describe(refusalOf([&] { store::recordReceipt(backup.receiptFor(0)); })),
              describe(Error::receiptMismatch()));
    EXPECT_EQ(backup.manifestBytes(), bytes);
    EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode);
}

TEST(SaveBackupReceipts, AReceiptThatDoesNotMatchItsPlanIsRefusedAndTheManifestStaysOnDisk) {
    for (const MismatchCase& test : receiptMismatchCases()) {
        PlannedBackup backup;
        // Taken before the case makes its change, so a case may alter the receipt or the files
        // around it but must leave the manifest's own bytes and inode alone, or the comparisons at
        // the end of the loop fail.
        const QByteArray bytes = backup.manifestBytes();
        const quint64 inode = ScratchFolder::inodeOf(backup.manifestPath);
        store::Receipt receipt = backup.receiptFor(0);
        // The case gets the backup as well as the receipt, since a mismatch can lie on either
        // side. Each round builds its own backup, so nothing carries over to the next case.
        test.change(backup, receipt);
        EXPECT_EQ(describe(refusalOf([&] { store::recordReceipt(receipt); })), describe(test.refusal(backup)))
            << test.what;
        EXPECT_EQ(backup.manifestBytes(), bytes) << test.what;
        EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode) << test.what;
    }
}

TEST(SaveBackupReceipts, AManifestReachedThroughALinkIsRefusedBeforeItIsRead) {
    PlannedBackup backup;
    const QString alias = backup.scratch.link(QStringLiteral("alias"), backup.root);
    store::Receipt receipt = backup.receiptFor(0);
    // Only the manifest's path runs through the link, while the destination stays as receiptFor
    // gave it. The error must name the link itself, not the manifest behind it.
    receipt.manifestPath = alias + u'/' + SaveBackupManifest::fileName;
    EXPECT_EQ(describe(refusalOf([&] { store::recordReceipt(receipt); })), describe(Error::symlink(alias)));
    EXPECT_EQ(describe(refusalOf(
                  [&] { store::recordFailure(receipt.manifestPath, receipt.queueID, State::failed); })),
              describe(Error::symlink(alias)));
    EXPECT_EQ(backup.onDisk(), backup.manifest);
}

TEST(SaveBackupReceipts, AFailedSaveOrACancelledReceiptLeavesTheManifestIntact) {
    PlannedBackup backup;
    const QByteArray bytes = backup.manifestBytes();
    {
        // Makes writing the manifest fail while reading and hashing still work, so the receipt
        // passes its checks and the error comes from the save. The surrounding scope lifts the
        // limit again before the later steps.
        kestrune::testing::FileSizeLimit limit(16);
        EXPECT_THROW(store::recordReceipt(backup.receiptFor(0)), FileSystemError);
    }
    EXPECT_EQ(backup.manifestBytes(), bytes);
    // The listing must show nothing besides the manifest and the two save folders, so a failed
    // save may leave no half-written file behind.
    EXPECT_EQ(ScratchFolder::entriesOf(backup.root),
              (QStringList{SaveBackupManifest::fileName, QStringLiteral("Mario"), QStringLiteral("Zelda")}));

    std::stop_source cancelled;
    // The stop is requested before the call, so the work is already cancelled when it begins and
    // must end in CancellationError with the manifest untouched, not in an integrity error.
    cancelled.request_stop();
    EXPECT_THROW(store::recordReceipt(backup.receiptFor(0), cancelled.get_token()), CancellationError);
    EXPECT_EQ(backup.manifestBytes(), bytes);

    // The same receipt goes through once the disk takes it again.
    EXPECT_EQ(store::recordReceipt(backup.receiptFor(0)).status, Status::partial);
}

TEST(SaveBackupReceipts, FailuresAreRecordedUnlessTheEntryIsAlreadyCompleted) {
    PlannedBackup backup;
    const QUuid first = *backup.manifest.files[0].queueID;
    const QUuid second = *backup.manifest.files[1].queueID;

    // Not a failure, or no such queue item: refused, the first before the file is even read.
    const QString nowhere = backup.scratch.path(QStringLiteral("none/") + SaveBackupManifest::fileName);
    for (const State state : {State::pending, State::completed}) {
        EXPECT_EQ(describe(refusalOf([&] { store::recordFailure(nowhere, first, state); })),
                  describe(Error::receiptMismatch()));
    }
    // A freshly made UUID belongs to no entry, so here the manifest is loaded and the search by
    // queue id is what refuses.
    EXPECT_EQ(describe(refusalOf(
                  [&] { store::recordFailure(backup.manifestPath, QUuid::createUuid(), State::failed); })),
              describe(Error::receiptMismatch()));

    // One failure sets the status of the whole backup at once, although the first entry is still
    // pending and could yet arrive.
    store::recordFailure(backup.manifestPath, second, State::failed);
    SaveBackupManifest onDisk = backup.onDisk();
    EXPECT_EQ(onDisk.status, Status::failed);
    EXPECT_EQ(onDisk.files[1].state, State::failed);
    EXPECT_EQ(onDisk.files[0].state, State::pending);

    // A receipt after a failure turns the status back from the entries.
    store::recordReceipt(backup.receiptFor(0));
    // The status is partial even though the second entry is still marked failed: after a receipt
    // it is worked out only from whether all entries are completed, and the earlier failure is not
    // kept in it.
    EXPECT_EQ(backup.onDisk().status, Status::partial);
    // A failed entry can still be completed by a later receipt, as a retried download needs; only
    // an entry that is already completed refuses other values.
    store::recordReceipt(backup.receiptFor(1));
    EXPECT_EQ(backup.onDisk().status, Status::completed);

    // A completed entry keeps its receipt, and the file is not rewritten.
    const quint64 inode = ScratchFolder::inodeOf(backup.manifestPath);
    // This must return before both the status change and the save. Otherwise a late interruption
    // would turn a completed backup into an interrupted one.
    store::recordFailure(backup.manifestPath, first, State::interrupted);
    EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode);
    EXPECT_EQ(backup.onDisk().status, Status::completed);

    // An interruption is the backup's status even when every other entry completed.
    PlannedBackup three(
        {{QStringLiteral("a.bin"), "a"}, {QStringLiteral("b.bin"), "bb"}, {QStringLiteral("c.bin"), "ccc"}});
    store::recordReceipt(three.receiptFor(0));
    store::recordReceipt(three.receiptFor(1));
    store::recordFailure(three.manifestPath, *three.manifest.files[2].queueID, State::interrupted);
    EXPECT_EQ(three.onDisk().status, Status::interrupted);
    // An entry that is not completed takes the newest outcome, so cancelled replaces interrupted
    // both in the entry and in the manifest's status.
    store::recordFailure(three.manifestPath, *three.manifest.files[2].queueID, State::cancelled);
    EXPECT_EQ(three.onDisk().status, Status::cancelled);
    EXPECT_EQ(three.onDisk().files[2].state, State::cancelled);
}

// fuse2fs gives change times in whole seconds: a save rewritten in place within the second of its
// stamp, its date put back, has the very stamp it had. There the stamp only rules out, and the save
// is read and hashed as well.
TEST(SaveBackupReceiptsOnFuse, ASaveRewrittenWithinTheSecondOfItsStampIsReadAndFound) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    kestrune::testing::Fuse2fsMount fuse(scratch.path());
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    const QString root = fuse.mountPoint() + QStringLiteral("/backup");
    ASSERT_TRUE(QDir().mkpath(root));
    const QByteArray bytes("saved bytes");
    bool sameSecond = false;
    // The case needs the stamp and the rewrite to fall within one whole second. An attempt that
    // crosses into the next second proves nothing about it, so up to five are made, each with a
    // file of its own.
    for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
        SCOPED_TRACE(attempt);
        const QString place = QStringLiteral("save-%1.bin").arg(attempt);
        const QString path = root + u'/' + place;
        kestrune::testing::writeFile(path, bytes);
        const store::SavedFile saved{place, quint64(bytes.size()), sha256Of(bytes),
                                     store::fileStamp(path, true)};
        const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::hold(root);
        EXPECT_TRUE(store::changedSaves(*held, {saved}).isEmpty());

        struct stat before {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
        {
            QFile file(path);
            // ReadWrite opens the file without truncating it, so the inode stays. The five bytes
            // written replace the first five of eleven and leave the size as it was. The file
            // closes at the end of this scope, which flushes the write before the date is put
            // back.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(file.write("SAVED"), 5);
        }
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        // Puts the access and modification times back. The change time cannot be set this way: the
        // call itself moves it to the present, so it equals the old one only within the same
        // second.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        // Only a rewrite that left the stamp as it was shows the case.
        sameSecond = store::fileStamp(path, true) == *saved.named;
        // The save must be reported in both outcomes: with an equal stamp because whole seconds do
        // not prove it unchanged, with a later change time because that alone already leads to
        // reading it.
        EXPECT_EQ(store::changedSaves(*held, {saved}), QList<qsizetype>{0});
    }
    // Without this the test could pass with the change time moved in each attempt, never having
    // met the case it is about.
    EXPECT_TRUE(sameSecond) << "no rewrite within the second of its stamp in 5 tries";
}

// Another program swapping a FIFO in for a save while the check reads it: the check never waits
// for a writer that will not come, it finds the save changed or standing.
TEST(SaveBackupReceipts, AFifoSwappedInForASaveWhileItIsCheckedNeverHoldsTheCheck) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QByteArray bytes("saved bytes");
    const QString save = scratch.filePath(QStringLiteral("save.bin"));
    kestrune::testing::writeFile(save, bytes);
    // No stamp: the check reads the save.
    const store::SavedFile saved{QStringLiteral("save.bin"), quint64(bytes.size()), sha256Of(bytes), {}};
    const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::hold(scratch.path());

    kestrune::testing::FifoSwappedIn fifo(save, scratch.filePath(QStringLiteral("pipe")));
    ASSERT_TRUE(fifo.started());
    // The checks run on another thread, so a check stuck on the FIFO would leave this one free to
    // notice. A FIFO seen at the first look is refused as not a regular file; one swapped in just
    // after it is opened without blocking and refused by the second look.
    auto checking = std::async(std::launch::async, [&] {
        int changed = 0;
        for (int round = 0; round < 2000; ++round)
            changed += store::changedSaves(*held, {saved}).isEmpty() ? 0 : 1;
        return changed;
    });
    EXPECT_GT(fifo.stopAfter(checking, "2,000 checks beside a FIFO swapped in and out"), 0)
        << "the FIFO was never found in the save's place";
    EXPECT_TRUE(store::changedSaves(*held, {saved}).isEmpty()) << "the save stands once left alone";
}

namespace {

// What another program does to a receipted save before the final check.
enum class Touch { none, chmod, linked, movedAndLinkedBack, rewrittenDatePutBack, rewritten, touched };

// One way of touching a save together with the verdict expected for it. The name also serves as
// the save's folder, so it must be unique and usable as a single folder name.
struct TouchCase {
    const char* name;
    Touch touch;
    // Whether the final check still finds the save.
    bool stands;
};

// The verdict follows from what the touch moves. A new mode or link moves only the change time, so
// the bytes decide and the save stands. A moved modification time fails the save unread, even with
// its bytes intact. The position in this table is also the save's index in the check, so the order
// ties the two together.
const TouchCase touchCases[] = {
    {"untouched", Touch::none, true},
    {"made 0600", Touch::chmod, true},
    {"given a second name", Touch::linked, true},
    {"moved away and linked back", Touch::movedAndLinkedBack, true},
    {"rewritten in place, its date put back", Touch::rewrittenDatePutBack, false},
    {"rewritten in place", Touch::rewritten, false},
    {"its date moved", Touch::touched, false},
};

// Returns void because the ASSERT macros need that. The times are read before the touch, as two of
// the cases build their new times from them.
void touchSave(Touch touch, const QString& path, const QByteArray& bytes) {
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);
    const auto rewrite = [&] {
        QByteArray other = bytes;
        // Flips one bit of the first byte, so the contents are sure to differ while the length
        // stays the same. The size check therefore cannot be what finds the rewrite.
        other[0] = char(other[0] ^ 0x20);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(other), other.size());
    };
    switch (touch) {
    case Touch::none:
        return;
    case Touch::chmod:
        ASSERT_EQ(::chmod(encoded.constData(), 0600), 0);
        return;
    case Touch::linked:
        ASSERT_EQ(::link(encoded.constData(), (encoded + ".snapshot").constData()), 0);
        return;
    case Touch::movedAndLinkedBack:
        // The name ends up on the same inode as before, now with a second link, so the identity
        // check still holds although the name was gone for a moment.
        ASSERT_EQ(::rename(encoded.constData(), (encoded + ".moved").constData()), 0);
        ASSERT_EQ(::link((encoded + ".moved").constData(), encoded.constData()), 0);
        return;
    case Touch::rewrittenDatePutBack: {
        rewrite();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
        return;
    }
    case Touch::rewritten:
        rewrite();
        return;
    case Touch::touched: {
        // UTIME_OMIT leaves the access time alone, and the modification time moves 60 seconds
        // ahead with its nanoseconds kept.
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {before.st_mtim.tv_sec + 60, before.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
        return;
    }
    }
}

// Until a change made in the folder now gets a later change time than `stamp`: fuse2fs keeps whole
// seconds, and a change within the stamp's second would leave it as it was.
void waitForTheChangeClockToPass(const QString& folder, const store::FileStamp& stamp) {
    // The probe lies in the folder under test, so its change time comes from the same file system,
    // and at the same precision, as those of the saves.
    const QString probe = folder + QStringLiteral("/.clock");
    const kestrune::testing::WaitingFor waiting("the change clock to pass the saves' change time");
    for (int attempt = 0; attempt < 100'000; ++attempt) {
        kestrune::testing::writeFile(probe, "tick");
        const store::FileStamp now = store::fileStamp(probe, true);
        ASSERT_TRUE(QFile::remove(probe));
        // Pairs compare seconds first and nanoseconds second. In whole seconds, (10, 0) does not
        // pass (10, 0), and only (11, 0) ends the wait.
        if (std::pair(now.changeSeconds, now.changeNanoseconds) >
            std::pair(stamp.changeSeconds, stamp.changeNanoseconds))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the change clock stood still";
}

// Each case's save receipted with its stamp, touched by another program after the change clock
// passed it, then checked: a save whose size and date stand is judged by its bytes, whatever moved
// its change time; other bytes, or another date, fail it.
void expectSavesJudgedByTheirBytes(const QString& root) {
    // That is 65,539 bytes, three more than the 65,536-byte block the check reads into, so hashing
    // a save takes more than one read.
    const QByteArray bytes = kestrune::testing::pattern(64 * 1024 + 3);
    QList<store::SavedFile> saves;
    for (const TouchCase& c : touchCases) {
        // Each save has a folder of its own, so the extra names some touches create stay apart,
        // and the check has to open a separate folder for each save.
        const QString place = QString::fromUtf8(c.name) + QStringLiteral("/save.dat");
        ASSERT_TRUE(QDir().mkpath(root + u'/' + QString::fromUtf8(c.name)));
        kestrune::testing::writeFile(root + u'/' + place, bytes);
        saves.append(
            {place, quint64(bytes.size()), sha256Of(bytes), store::fileStamp(root + u'/' + place, true)});
    }
    const std::shared_ptr<const fs::HeldFolder> held = fs::HeldFolder::hold(root);
    ASSERT_TRUE(store::changedSaves(*held, saves).isEmpty());
    // The saves are written one after another, so their change times may differ. Waiting past the
    // latest of them makes sure that each touch gets a later one.
    store::FileStamp newest = *saves.first().named;
    for (const store::SavedFile& save : saves)
        if (std::pair(save.named->changeSeconds, save.named->changeNanoseconds) >
            std::pair(newest.changeSeconds, newest.changeNanoseconds))
            newest = *save.named;
    waitForTheChangeClockToPass(root, newest);
    QList<qsizetype> expected;
    for (qsizetype index = 0; index < saves.size(); ++index) {
        const TouchCase& c = touchCases[index];
        touchSave(c.touch, root + u'/' + saves.at(index).place, bytes);
        const store::FileStamp now = store::fileStamp(root + u'/' + saves.at(index).place, true);
        if (c.touch != Touch::none) {
            // Guards the setup: if a touch left the stamp equal, the case would not be testing
            // what its name says.
            EXPECT_NE(now, *saves.at(index).named) << c.name << ": the touch left the stamp as it was";
        }
        if (!c.stands)
            expected.append(index);
    }
    const QList<qsizetype> changed = store::changedSaves(*held, saves);
    for (qsizetype index = 0; index < saves.size(); ++index)
        EXPECT_EQ(changed.contains(index), !touchCases[index].stands) << touchCases[index].name;
    // The loop above names the case that went wrong; this also pins the order and rules out
    // repeats. With the table as it stands, the expected list is 4, 5, 6.
    EXPECT_EQ(changed, expected);
}

} // namespace

// Where the disk keeps fractions of a second, the untouched save can stand on its stamp alone,
// while the touches that move only the change time lead to a read.
TEST(SaveBackupReceipts, ASaveWhoseSizeAndDateStandIsJudgedByItsBytesOnTheLocalDisk) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    expectSavesJudgedByTheirBytes(scratch.path());
}

TEST(SaveBackupReceiptsOnFuse, ASaveWhoseSizeAndDateStandIsJudgedByItsBytes) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    kestrune::testing::Fuse2fsMount fuse(scratch.path());
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    const QString root = fuse.mountPoint() + QStringLiteral("/backup");
    ASSERT_TRUE(QDir().mkpath(root));
    // The same cases on whole-second change times, where even the untouched save is read and
    // hashed. The verdicts must match those on the local disk.
    expectSavesJudgedByTheirBytes(root);
}
