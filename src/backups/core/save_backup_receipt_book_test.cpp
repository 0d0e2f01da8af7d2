#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_receipt_book.h"
#include "backups/core/testing/planned_backup.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "testing/fuse2fs_mount.h"
#include "testing/local_test_files.h"
#include "testing/test_waits.h"

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
namespace store = kestrune::SaveBackupManifestStore;
using kestrune::testing::describe;
using kestrune::testing::PlannedBackup;
using kestrune::testing::ScratchFolder;
using Error = SaveBackupIntegrityError;
using Status = SaveBackupManifest::Status;
using State = SaveBackupManifest::Entry::State;

namespace {

// The same backup folder in a second place, recorded the way every receipt once was: the whole
// manifest read, changed and written back per call.
class Twin {
public:
    explicit Twin(const PlannedBackup& original)
        : original_(original) {
        root = scratch.folder(QStringLiteral("Kestrune Saves 2026-03-01"));
        manifestPath = root + u'/' + SaveBackupManifest::fileName;
        scratch.write(QStringLiteral("Kestrune Saves 2026-03-01/") + SaveBackupManifest::fileName,
                      original.manifestBytes());
        for (qsizetype index = 0; index < original.manifest.files.size(); ++index)
            scratch.write(QStringLiteral("Kestrune Saves 2026-03-01/") +
                              *original.manifest.files[index].localPath,
                          original.contents[index]);
    }

    store::Receipt receiptFor(int index) const {
        store::Receipt receipt = original_.receiptFor(index);
        receipt.manifestPath = manifestPath;
        receipt.destination = root + receipt.destination.mid(original_.root.size());
        return receipt;
    }
    QByteArray manifestBytes() const { return ScratchFolder::contentsOf(manifestPath); }

    ScratchFolder scratch;
    QString root;
    QString manifestPath;

private:
    const PlannedBackup& original_;
};

// Measures and records the receipt as the item executor does; waits for its write.
std::optional<bool> recordAndWait(SaveBackupReceiptBook& book, const store::Receipt& receipt) {
    SaveBackupReceiptBook::Measured measured = SaveBackupReceiptBook::measure(
        receipt.manifestPath, book.knownStamps(receipt.manifestPath), receipt.destination);
    const quint64 sequence = book.record(receipt, std::move(measured));
    book.flush();
    std::optional<bool> written;
    book.whenWritten(receipt.manifestPath, sequence, [&](bool outcome) { written = outcome; });
    return written;
}

std::optional<bool> recordFailuresAndWait(SaveBackupReceiptBook& book, const QString& manifestPath,
                                          const QList<std::pair<QUuid, State>>& failures) {
    const quint64 sequence = book.recordFailures(
        manifestPath,
        SaveBackupReceiptBook::measure(manifestPath, book.knownStamps(manifestPath), std::nullopt), failures);
    book.flush();
    std::optional<bool> written;
    book.whenWritten(manifestPath, sequence, [&](bool outcome) { written = outcome; });
    return written;
}

// What the transfer engine did before the book: its own measure of the file, then the receipt.
void measureAndRecordReceipt(const store::Receipt& receipt) {
    store::FileStamp stamp;
    try {
        stamp = store::fileStamp(receipt.destination, false);
    } catch (const Error&) {
        throw Error::receiptMismatch();
    }
    if (stamp.fileType != S_IFREG)
        throw Error::receiptMismatch();
    store::stableDigest(receipt.destination);
    store::recordReceipt(receipt);
}

} // namespace

TEST(SaveBackupReceiptBook, WritesTheBytesThatRecordingOneByOneWrites) {
    PlannedBackup backup({{QStringLiteral("Zelda/save.bin"), "hello"},
                          {QStringLiteral("Mario/slot 1/data.bin"), "world!!"},
                          {QString::fromUtf8("Pokémon/\"x\".bin"), "pika"}});
    Twin twin(backup);
    SaveBackupReceiptBook book;

    EXPECT_EQ(recordAndWait(book, backup.receiptFor(1)), true);
    store::recordReceipt(twin.receiptFor(1));
    EXPECT_EQ(backup.manifestBytes(), twin.manifestBytes());

    // Failures in order, one write; unknown queue items and completed entries are passed over.
    const QList<std::pair<QUuid, State>> failures{{*backup.manifest.files[0].queueID, State::failed},
                                                  {QUuid::createUuid(), State::failed},
                                                  {*backup.manifest.files[1].queueID, State::cancelled},
                                                  {*backup.manifest.files[2].queueID, State::interrupted}};
    EXPECT_EQ(recordFailuresAndWait(book, backup.manifestPath, failures), true);
    for (const auto& [queueID, state] : failures) {
        try {
            store::recordFailure(twin.manifestPath, queueID, state);
        } catch (const Error&) {
        }
    }
    EXPECT_EQ(backup.manifestBytes(), twin.manifestBytes());

    // A repeated receipt waits for nothing new and writes nothing.
    const quint64 inode = ScratchFolder::inodeOf(backup.manifestPath);
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(1)), true);
    EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode);

    for (const int index : {0, 2}) {
        EXPECT_EQ(recordAndWait(book, backup.receiptFor(index)), true);
        store::recordReceipt(twin.receiptFor(index));
        EXPECT_EQ(backup.manifestBytes(), twin.manifestBytes()) << index;
    }
    EXPECT_TRUE(backup.onDisk().isCompleted());
}

// A group's receipts go to the writer in one hand-over, whatever the group's size, and the file
// holds what recording them one by one writes: a refused receipt keeps its own failure and writes
// nothing, one recorded already changes nothing, and the others go in.
TEST(SaveBackupReceiptBook, RecordsAGroupsReceiptsWithOneHandOverAndTheBytesOfOneByOne) {
    QList<PlannedBackup::File> files;
    for (int index = 0; index < 6; ++index)
        files.append({QStringLiteral("Title %1/save %2.bin").arg(index / 2).arg(index),
                      QByteArray(index + 1, char('a' + index))});
    PlannedBackup backup(files);
    Twin twin(backup);
    SaveBackupReceiptBook book;
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
    store::recordReceipt(twin.receiptFor(0));
    const quint64 before = 1;

    QList<store::Receipt> receipts;
    for (const int index : {0, 1, 2, 3, 4})
        receipts.append(backup.receiptFor(index));
    // Another file than the receipt's: refused, alone.
    receipts[2].sha256 = kestrune::testing::sha256Of("not the save");
    QStringList destinations;
    for (const store::Receipt& receipt : std::as_const(receipts))
        destinations.append(receipt.destination);
    SaveBackupReceiptBook::MeasuredGroup measured = SaveBackupReceiptBook::measureGroup(
        backup.manifestPath, book.knownStamps(backup.manifestPath), destinations);
    QList<std::pair<store::Receipt, SaveBackupReceiptBook::Measured>> group;
    for (qsizetype index = 0; index < receipts.size(); ++index)
        group.append({receipts.at(index), *measured.files.at(index)});
    const SaveBackupReceiptBook::GroupRecorded recorded = book.recordGroup(std::move(group));
    EXPECT_EQ(recorded.sequence, before + 1);
    ASSERT_EQ(recorded.failures.size(), 5);
    for (const qsizetype index : {0, 1, 3, 4})
        EXPECT_EQ(recorded.failures.at(index), nullptr) << index;
    EXPECT_EQ(describe(kestrune::testing::integrityRefusalOf(
                  [&] { std::rethrow_exception(recorded.failures.at(2)); })),
              describe(Error::receiptMismatch()));
    book.flush();
    std::optional<bool> written;
    book.whenWritten(backup.manifestPath, recorded.sequence, [&](bool outcome) { written = outcome; });
    EXPECT_EQ(written, true);
    for (const int index : {1, 3, 4})
        store::recordReceipt(twin.receiptFor(index));
    EXPECT_EQ(backup.manifestBytes(), twin.manifestBytes());

    // A group of receipts recorded already waits for the newest write and writes nothing.
    const quint64 inode = ScratchFolder::inodeOf(backup.manifestPath);
    SaveBackupReceiptBook::MeasuredGroup again = SaveBackupReceiptBook::measureGroup(
        backup.manifestPath, book.knownStamps(backup.manifestPath),
        {backup.receiptFor(1).destination, backup.receiptFor(3).destination});
    const SaveBackupReceiptBook::GroupRecorded repeated = book.recordGroup(
        {{backup.receiptFor(1), *again.files.at(0)}, {backup.receiptFor(3), *again.files.at(1)}});
    EXPECT_EQ(repeated.sequence, recorded.sequence);
    EXPECT_EQ(repeated.failures, (QList<std::exception_ptr>{nullptr, nullptr}));
    book.flush();
    EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode);
    EXPECT_EQ(backup.onDisk().status, Status::partial);
}

TEST(SaveBackupReceiptBook, AWriterFaultBetweenTwoReceiptsLeavesAManifestThatClaimsOnlyWhatIsOnDisk) {
    PlannedBackup backup;
    Twin twin(backup);
    SaveBackupReceiptBook book;
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
    store::recordReceipt(twin.receiptFor(0));
    {
        kestrune::testing::FileSizeLimit limit(16);
        EXPECT_EQ(recordAndWait(book, backup.receiptFor(1)), false);
        EXPECT_NE(book.writeFailure(backup.manifestPath), nullptr);
    }
    // The first receipt is in the file, the second is not, and no temporary file is left.
    EXPECT_EQ(backup.manifestBytes(), twin.manifestBytes());
    const SaveBackupManifest onDisk = backup.onDisk();
    EXPECT_EQ(onDisk.status, Status::partial);
    EXPECT_EQ(onDisk.files[0].state, State::completed);
    EXPECT_EQ(onDisk.files[1].state, State::pending);
    EXPECT_EQ(ScratchFolder::entriesOf(backup.root),
              (QStringList{SaveBackupManifest::fileName, QStringLiteral("Mario"), QStringLiteral("Zelda")}));

    // The book forgot what it could not write: the same receipt goes through once the disk takes
    // it, and so does a receipt after a restart, which reads the file afresh.
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(1)), true);
    EXPECT_TRUE(backup.onDisk().isCompleted());
    SaveBackupReceiptBook restarted;
    EXPECT_EQ(recordAndWait(restarted, backup.receiptFor(1)), true);
}

TEST(SaveBackupReceiptBook, AManifestChangedOnDiskIsReadAgainBeforeTheNextChange) {
    PlannedBackup backup(
        {{QStringLiteral("a.bin"), "a"}, {QStringLiteral("b.bin"), "bb"}, {QStringLiteral("c.bin"), "ccc"}});
    SaveBackupReceiptBook book;
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
    // Someone else records the second receipt meanwhile; the book's copy must not undo it.
    store::recordReceipt(backup.receiptFor(1));
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(2)), true);
    EXPECT_TRUE(backup.onDisk().isCompleted());

    // A manifest replaced by another plan is refused against the receipt's expectations.
    PlannedBackup other;
    PlannedBackup replaced;
    SaveBackupReceiptBook kept;
    EXPECT_EQ(recordAndWait(kept, replaced.receiptFor(0)), true);
    QFile::remove(replaced.manifestPath);
    QFile::copy(other.manifestPath, replaced.manifestPath);
    EXPECT_EQ(
        describe(kestrune::testing::integrityRefusalOf([&] { recordAndWait(kept, replaced.receiptFor(1)); })),
        describe(Error::receiptMismatch()));
}

// Once the book holds the backup folder, the manifest is read through it: a folder another program
// put at the path, with a copy of the manifest, is never read, and the loss is what a measure meets.
TEST(SaveBackupReceiptBook, ReadsTheManifestThroughTheHeldFolderNeverAtItsPath) {
    const PlannedBackup backup;
    const std::shared_ptr<SaveBackupFolder> held = SaveBackupFolder::hold(backup.root);
    const QByteArray copy = ScratchFolder::contentsOf(backup.manifestPath);
    ASSERT_TRUE(QDir().rename(backup.root, backup.root + QStringLiteral(" moved")));
    backup.scratch.write(QStringLiteral("Kestrune Saves 2026-03-01/") + SaveBackupManifest::fileName, copy);
    SaveBackupReceiptBook book;
    book.setFolder(backup.manifestPath, held);
    try {
        SaveBackupReceiptBook::measure(backup.manifestPath, book.knownStamps(backup.manifestPath),
                                       std::nullopt);
        ADD_FAILURE() << "the manifest at the path was read";
    } catch (const SaveBackupFolderGone& gone) {
        EXPECT_EQ(gone.errorCase(), SaveBackupFolderGone::Case::replaced);
    }

    // While the folder stands at its path, it is read through it as ever.
    const PlannedBackup standing;
    SaveBackupReceiptBook reading;
    reading.setFolder(standing.manifestPath, SaveBackupFolder::hold(standing.root));
    EXPECT_EQ(recordAndWait(reading, standing.receiptFor(0)), true);
}

TEST(SaveBackupReceiptBook, RefusesWhatRecordReceiptRefusesAndLeavesTheManifestOnDisk) {
    for (const bool keptCopy : {false, true}) {
        for (const kestrune::testing::MismatchCase& test : kestrune::testing::receiptMismatchCases()) {
            PlannedBackup backup({{QStringLiteral("Zelda/save.bin"), "hello"},
                                  {QStringLiteral("Mario/slot 1/data.bin"), "world!!"},
                                  {QStringLiteral("Kirby/k.bin"), "poyo"}});
            SaveBackupReceiptBook book;
            // With a copy kept from an earlier receipt, or read for this one.
            if (keptCopy) {
                EXPECT_EQ(recordAndWait(book, backup.receiptFor(2)), true);
            }
            const QByteArray bytes = backup.manifestBytes();
            const quint64 inode = ScratchFolder::inodeOf(backup.manifestPath);
            store::Receipt receipt = backup.receiptFor(0);
            test.change(backup, receipt);
            const auto expected =
                kestrune::testing::integrityRefusalOf([&] { measureAndRecordReceipt(receipt); });
            ASSERT_EQ(backup.manifestBytes(), bytes) << test.what;
            EXPECT_TRUE(expected.has_value()) << test.what;
            EXPECT_EQ(describe(kestrune::testing::integrityRefusalOf([&] { recordAndWait(book, receipt); })),
                      describe(expected))
                << test.what << (keptCopy ? " (kept copy)" : "");
            EXPECT_EQ(backup.manifestBytes(), bytes) << test.what;
            EXPECT_EQ(ScratchFolder::inodeOf(backup.manifestPath), inode) << test.what;
        }
    }
}

TEST(SaveBackupReceiptBook, AStopBeforeTheChangeWritesNothing) {
    PlannedBackup backup;
    SaveBackupReceiptBook book;
    const QByteArray bytes = backup.manifestBytes();
    const store::Receipt receipt = backup.receiptFor(0);
    SaveBackupReceiptBook::Measured measured =
        SaveBackupReceiptBook::measure(receipt.manifestPath, nullptr, receipt.destination);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(book.record(receipt, std::move(measured), stop.get_token()), CancellationError);
    book.flush();
    EXPECT_EQ(backup.manifestBytes(), bytes);
    EXPECT_EQ(recordAndWait(book, receipt), true);
}

// The first group of a backup is measured while nothing of it is kept yet; the next may be
// measured while the first group's write is on its way. Both must hold off that writer.
TEST(SaveBackupReceiptBook, AskedBeforeItsFirstReceiptTheBookAlreadyGivesItsWritersLock) {
    PlannedBackup backup;
    SaveBackupReceiptBook book;
    const std::shared_ptr<const SaveBackupReceiptBook::KnownStamps> before =
        book.knownStamps(backup.manifestPath);
    ASSERT_TRUE(before);
    EXPECT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
    EXPECT_EQ(book.knownStamps(backup.manifestPath), before);
}

// A FUSE server may replace a file by unlinking the old name and then linking the new, so a path
// being renamed over is briefly missing to any other reader. The book's own reads of a manifest
// must never meet its own writer halfway.
TEST(SaveBackupReceiptBook, ReadsOfTheManifestNeverMeetItsWriterOnAFuseMount) {
    QTemporaryDir scratch;
    kestrune::testing::Fuse2fsMount fuse(scratch.path());
    if (!fuse.skipReason().isEmpty())
        GTEST_SKIP() << fuse.skipReason().toStdString();
    PlannedBackup backup;
    const QString path = fuse.mountPoint() + u'/' + SaveBackupManifest::fileName;
    store::save(backup.manifest, path);
    const QByteArray bytes = kestrune::testing::fileContents(path);
    // Stamps are never recorded: every measure reads the file, as after a change by someone else.
    auto known = std::make_shared<SaveBackupReceiptBook::KnownStamps>();
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        for (int round = 0; round < 150; ++round) {
            std::lock_guard lock(known->writing());
            fs::writeFileAtomically(path, bytes);
        }
        writing = false;
    });
    int reads = 0;
    QStringList failures;
    while (writing) {
        try {
            ++reads;
            EXPECT_TRUE(SaveBackupReceiptBook::measure(path, known, std::nullopt).loaded);
        } catch (const std::exception& error) {
            failures.append(QString::fromUtf8(error.what()));
        }
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << reads << ": "
                                    << failures.value(0).toStdString();
}

namespace {

// What another program does to the first save after its receipt.
enum class Change {
    none,
    removed,
    copiedOver,
    rewritten,
    rewrittenDatePutBack,
    linked,
    hardLinked,
    madePrivate
};

// Until a change made now gets a later change time than the file's: a kernel without fine-grained
// change times may give a change within the same tick the time of the one before.
void waitForTheChangeClockToPass(const QString& file) {
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    const QByteArray probe = QFile::encodeName(file + QStringLiteral(".clock"));
    const kestrune::testing::WaitingFor waiting("the change clock to pass the file's change time");
    for (int attempt = 0; attempt < 100'000; ++attempt) {
        kestrune::testing::writeFile(QFile::decodeName(probe), "tick");
        struct stat now {};
        ASSERT_EQ(::stat(probe.constData(), &now), 0);
        ASSERT_EQ(::unlink(probe.constData()), 0);
        if (now.st_ctim.tv_sec > before.st_ctim.tv_sec ||
            (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec > before.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    FAIL() << "the change clock stood still";
}

// Other bytes of the same size written into the file, its modification date put back (as
// `touch -r`, `cp -p` or `rsync -t --inplace` leave it): device, inode, size and date as they were.
void rewriteKeepingTheDate(const QString& file, const QByteArray& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    QByteArray other = bytes;
    other[0] = char(other[0] ^ 0x20);
    {
        QFile opened(file);
        ASSERT_TRUE(opened.open(QIODevice::ReadWrite));
        ASSERT_EQ(opened.write(other), other.size());
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

void change(Change what, const QString& file, const QByteArray& bytes) {
    switch (what) {
    case Change::none:
        return;
    case Change::removed:
        ASSERT_TRUE(QFile::remove(file));
        return;
    case Change::copiedOver:
        // Another file with the same bytes, as a sync tool or an editor leaves it.
        ASSERT_TRUE(QFile::remove(file));
        kestrune::testing::writeFile(file, bytes);
        return;
    case Change::rewritten: {
        QByteArray other = bytes;
        other[0] = char(other[0] ^ 0x20);
        QFile opened(file);
        ASSERT_TRUE(opened.open(QIODevice::ReadWrite));
        ASSERT_EQ(opened.write(other), other.size());
        return;
    }
    case Change::rewrittenDatePutBack:
        waitForTheChangeClockToPass(file);
        rewriteKeepingTheDate(file, bytes);
        return;
    case Change::linked:
        ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".moved")));
        ASSERT_TRUE(QFile::link(file + QStringLiteral(".moved"), file));
        return;
    case Change::hardLinked:
        // As a backup tool's snapshot: the save's own file under a second name, and again under its own.
        waitForTheChangeClockToPass(file);
        ASSERT_TRUE(QFile::rename(file, file + QStringLiteral(".moved")));
        ASSERT_EQ(::link(QFile::encodeName(file + QStringLiteral(".moved")).constData(),
                         QFile::encodeName(file).constData()),
                  0);
        return;
    case Change::madePrivate:
        waitForTheChangeClockToPass(file);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        return;
    }
}

} // namespace

// A save gone or changed between its receipt and the receipt that completes the manifest: the write
// that would have told the backup complete takes its receipt back instead (its entry fails, and the
// manifest with it), and the book answers it. The book knows each file it receipted (device, inode,
// size and modification time), so a file put in its place with the very same bytes is not the save
// either, nor a symbolic link to it. A save whose change time alone moved is read: the save rewritten
// in place with its date put back is not the save, one that another program only gave a second name
// or made private is.
TEST(SaveBackupReceiptBook, TellsAManifestCompletedOnlyWhenEverySaveStandsWhereItWasSaved) {
    const struct {
        const char* name;
        Change change;
        bool stands;
    } cases[] = {
        {"untouched", Change::none, true},
        {"removed", Change::removed, false},
        {"copied over", Change::copiedOver, false},
        {"rewritten", Change::rewritten, false},
        {"rewritten, its date put back", Change::rewrittenDatePutBack, false},
        {"a symbolic link to it in its place", Change::linked, false},
        {"moved away and hard-linked back", Change::hardLinked, true},
        {"made private", Change::madePrivate, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlannedBackup backup({{QStringLiteral("Zelda/save.bin"), "hello"},
                              {QStringLiteral("Mario/slot 1/data.bin"), "world!!"},
                              {QStringLiteral("Mario/slot 2/data.bin"), "again"}});
        SaveBackupReceiptBook book;
        ASSERT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
        ASSERT_EQ(recordAndWait(book, backup.receiptFor(1)), true);
        change(c.change, backup.receiptFor(0).destination, backup.contents.at(0));
        ASSERT_EQ(recordAndWait(book, backup.receiptFor(2)), true);

        const SaveBackupManifest onDisk = backup.onDisk();
        const QList<SaveBackupReceiptBook::ChangedSave> changed = book.takeChangedSaves(backup.manifestPath);
        if (c.stands) {
            EXPECT_EQ(onDisk.status, Status::completed);
            EXPECT_TRUE(changed.isEmpty());
            continue;
        }
        EXPECT_EQ(onDisk.status, Status::failed);
        EXPECT_EQ(onDisk.files[0].state, State::failed);
        EXPECT_FALSE(onDisk.files[0].sha256);
        EXPECT_EQ(onDisk.files[1].state, State::completed);
        EXPECT_EQ(onDisk.files[2].state, State::completed);
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed.first().queueID, *backup.manifest.files[0].queueID);
        EXPECT_EQ(changed.first().path, backup.receiptFor(0).destination);
        EXPECT_TRUE(book.takeChangedSaves(backup.manifestPath).isEmpty()) << "answered once";
        // The kept copy is the file: the save's receipt again completes the manifest.
        if (c.change == Change::linked)
            continue;
        if (c.change != Change::copiedOver)
            kestrune::testing::writeFile(backup.receiptFor(0).destination, backup.contents.at(0));
        ASSERT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
        EXPECT_EQ(backup.onDisk().status, Status::completed);
    }
}

// Ten backups, each with a receipted save rewritten in place before the last receipt, other bytes of
// the same size and its date put back: none is told complete. Before the change time was part of the
// stamp, every one of them was.
TEST(SaveBackupReceiptBook, NoSaveRewrittenInPlaceWithItsDatePutBackIsToldComplete) {
    int toldComplete = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        PlannedBackup backup({{QStringLiteral("Zelda/save.bin"), "hello"},
                              {QStringLiteral("Mario/slot 1/data.bin"), "world!!"}});
        SaveBackupReceiptBook book;
        ASSERT_EQ(recordAndWait(book, backup.receiptFor(0)), true);
        change(Change::rewrittenDatePutBack, backup.receiptFor(0).destination, backup.contents.at(0));
        ASSERT_EQ(recordAndWait(book, backup.receiptFor(1)), true);
        if (backup.onDisk().status == Status::completed)
            ++toldComplete;
        EXPECT_EQ(book.takeChangedSaves(backup.manifestPath).size(), 1);
    }
    EXPECT_EQ(toldComplete, 0) << "of 10";
}

// A manifest an earlier run completed, checked again before a run that resumes it is told complete:
// the book never saw its files, so each is read for its digest. A copy with the same bytes is the
// save; other bytes are not. A check that the newest write made already is not made twice.
TEST(SaveBackupReceiptBook, ChecksAManifestAnEarlierRunCompletedByItsSavesDigests) {
    for (const Change what : {Change::none, Change::copiedOver, Change::rewritten,
                              Change::rewrittenDatePutBack, Change::removed}) {
        SCOPED_TRACE(int(what));
        PlannedBackup backup;
        {
            SaveBackupReceiptBook earlier;
            ASSERT_EQ(recordAndWait(earlier, backup.receiptFor(0)), true);
            ASSERT_EQ(recordAndWait(earlier, backup.receiptFor(1)), true);
        }
        ASSERT_EQ(backup.onDisk().status, Status::completed);
        change(what, backup.receiptFor(1).destination, backup.contents.at(1));

        SaveBackupReceiptBook book;
        const quint64 sequence = book.checkCompletion(
            backup.manifestPath,
            SaveBackupReceiptBook::measure(backup.manifestPath, book.knownStamps(backup.manifestPath),
                                           std::nullopt));
        ASSERT_NE(sequence, 0u);
        book.flush();
        const bool intact = what == Change::none || what == Change::copiedOver;
        EXPECT_EQ(backup.onDisk().status, intact ? Status::completed : Status::failed);
        EXPECT_EQ(book.takeChangedSaves(backup.manifestPath).size(), intact ? 0 : 1);
        const quint64 again = book.checkCompletion(
            backup.manifestPath,
            SaveBackupReceiptBook::measure(backup.manifestPath, book.knownStamps(backup.manifestPath),
                                           std::nullopt));
        EXPECT_EQ(again, intact ? sequence : 0u) << "checked once; a failed manifest is not complete";
    }
}
