/*
 * Runs the history store against real files in a temporary folder and compares the bytes on disk,
 * the entries in memory, the log and the file modes. Expected bytes come mostly from
 * TransferHistoryFormat::encode, with two tests pinning them literally. Writes happen on the
 * store's writer thread, so a test flushes before it reads the file. A second store opened on the
 * same path stands for a restart of the program.
 */
#include "base/kestrune_log.h"
#include "base/local_file.h"
#include "testing/log_recorder.h"
#include "testing/planted_files.h"
#include "transfers/transfer_history_store.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune;
using Entry = TransferHistoryEntry;

namespace {

// lstat reports on a link itself, not its target. The mask drops the file type and keeps the
// permission, set-id and sticky bits. A failed call leaves the zeroed struct, so the mode reads as
// 0 and matches no expected value.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Counts over the whole log so far, which also holds what earlier tests wrote, so callers compare
// with a count taken beforehand.
qsizetype logLines(const QString& context) {
    return kestrune::testing::diagnosticLogSoFar().count(context);
}

// Leaving the function closes the file and so flushes the bytes before a store opens it. A failed
// ASSERT ends only this helper, not the calling test.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Everything derives from n, so two calls with the same n compare equal. The number is padded to
// 12 digits: entry(7) has an id ending in 000000000007. A larger n is also one second later per
// step, with entry(1) at 2023-11-14T22:13:21Z.
Entry entry(int n, std::optional<QString> detail = std::nullopt) {
    Entry result;
    result.id =
        QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
    result.transferID =
        QUuid::fromString(QStringLiteral("aaaaaaaa-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
    result.recordedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + n, QTimeZone::utc());
    result.name = QStringLiteral("file %1.bin").arg(n);
    result.direction = Entry::Direction::upload;
    result.purpose = Entry::Purpose::saveBackup;
    result.completedBytes = 10;
    result.expectedBytes = 20;
    result.outcome = Entry::Outcome::failed;
    result.verification = Entry::Verification::notVerified;
    result.detail = std::move(detail);
    return result;
}

// The fixture is built anew for each test, so each gets an empty folder of its own.
class TransferHistoryTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("history.json")); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(TransferHistoryTest, EntriesHaveExactBytesAndWholeSeconds) {
    Entry withDetail = entry(1, QStringLiteral("Transfer failed. Open diagnostics for technical details."));
    // The extra 750 ms must be cut off, not rounded: the file still says 22:13:21Z.
    withDetail.recordedAt = withDetail.recordedAt.addMSecs(750);
    withDetail.name = QStringLiteral("Сохранение/1");
    TransferHistoryStore store(path());
    store.record(withDetail);
    // Without it the file might not have been written yet when it is read below.
    store.flush();
    EXPECT_EQ(
        readAll(path()).toStdString(),
        R"({"entries":[{"completedBytes":10,"detail":"Transfer failed. Open diagnostics for technical details.",)"
        R"("direction":"upload","expectedBytes":20,"id":"00000000-0000-0000-0000-000000000001",)"
        R"("name":"Сохранение\/1","outcome":"failed","purpose":"saveBackup","recordedAt":"2023-11-14T22:13:21Z",)"
        R"("transferID":"AAAAAAAA-0000-0000-0000-000000000001","verification":"notVerified"}],"schema":1})");
    // Reloaded after a restart, the entry has lost its fraction of a second and nothing else.
    const auto reloaded = TransferHistoryStore(path()).entries();
    ASSERT_EQ(reloaded.size(), 1);
    Entry expected = withDetail;
    expected.recordedAt = entry(1).recordedAt;
    EXPECT_EQ(reloaded.at(0), expected);
}

TEST_F(TransferHistoryTest, RecordKeepsTheNewest100) {
    TransferHistoryStore store(path());
    int changes = 0;
    QObject::connect(&store, &TransferHistoryStore::entriesChanged, [&] { ++changes; });
    // One more than the limit: entry(1) falls out, leaving 101 at the front and 2 at the end.
    for (int n = 1; n <= 101; ++n)
        store.record(entry(n));
    // One signal for each record, already delivered here without waiting for any write.
    EXPECT_EQ(changes, 101);
    ASSERT_EQ(store.entries().size(), 100);
    EXPECT_EQ(store.entries().first(), entry(101));
    EXPECT_EQ(store.entries().last(), entry(2));
    store.flush();
    EXPECT_EQ(TransferHistoryStore(path()).entries(), store.entries());

    // The same transfer may appear twice, each entry with its own id.
    Entry again = entry(101);
    // Only the id differs, so this shows that the history does not merge entries by transfer.
    again.id = QUuid::createUuid();
    store.record(again);
    EXPECT_EQ(store.entries().at(0).transferID, store.entries().at(1).transferID);
}

TEST_F(TransferHistoryTest, AFileOf150EntriesLoadsTheFirst100) {
    // Written through the format directly, because a store would have cut the list to 100 itself.
    // The file runs from 150 down to 1, so the first 100 are 150 to 51.
    QList<Entry> entries;
    for (int n = 150; n >= 1; --n)
        entries.append(entry(n));
    write(path(), TransferHistoryFormat::encode(entries));
    const auto loaded = TransferHistoryStore(path()).entries();
    ASSERT_EQ(loaded.size(), 100);
    EXPECT_EQ(loaded.first(), entry(150));
    EXPECT_EQ(loaded.last(), entry(51));
}

TEST_F(TransferHistoryTest, AnyBadEntryStartsAnEmptyHistoryThatTheNextWriteReplaces) {
    // Each case changes a copy, since replace works in place. It changes every match, but
    // "22:13:21Z" and "file 1.bin" occur only in entry(1), so those cases show that one bad entry
    // costs the good one as well.
    const QByteArray good = TransferHistoryFormat::encode({entry(2), entry(1)});
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "entries"},
        {"future schema", QByteArray(good).replace("\"schema\":1", "\"schema\":2")},
        {"pending verification", QByteArray(good).replace("\"notVerified\"", "\"pending\"")},
        {"cancelled outcome", QByteArray(good).replace("\"failed\"", "\"cancelled\"")},
        {"fraction of a second", QByteArray(good).replace("22:13:21Z", "22:13:21.5Z")},
        {"missing name", QByteArray(good).replace("\"name\":\"file 1.bin\",", "")},
        {"lower-case outcome", QByteArray(good).replace("\"failed\"", "\"Failed\"")},
        {"empty file", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        write(path(), test.bytes);
        const qsizetype loggedBefore = logLines(QStringLiteral("transfer-history.load.failed"));
        TransferHistoryStore store(path());
        EXPECT_TRUE(store.entries().isEmpty());
        // Opening the store gives up on the bytes but leaves them on disk; only a write replaces
        // them.
        EXPECT_EQ(readAll(path()), test.bytes);
        // Given up, as every store's unreadable file is, and said once.
        EXPECT_EQ(logLines(QStringLiteral("transfer-history.load.failed")), loggedBefore + 1);
        store.record(entry(7));
        store.flush();
        // The new file holds the new entry alone; nothing is salvaged from the old one.
        EXPECT_EQ(readAll(path()), TransferHistoryFormat::encode({entry(7)}));
    }
}

// Whatever stands at the history's name is refused unread and logged once; the next write puts a
// history file in its place and never writes through a link.
TEST_F(TransferHistoryTest, AnythingButARegularFileOfASaneSizeIsRefusedUnreadLoggedAndReplaced) {
    using kestrune::testing::PlantedItem;
    // Opening a FIFO for reading normally waits for a writer, so a store that simply opened what
    // it finds could hang here.
    for (const PlantedItem item :
         {PlantedItem::fifo, PlantedItem::linkToFifo, PlantedItem::linkToSocket, PlantedItem::largeFile}) {
        SCOPED_TRACE(kestrune::testing::plantedItemName(item));
        // Takes away the folder with all its contents, so nothing of the previous item is left
        // when the next is planted.
        QDir(dir.path()).removeRecursively();
        kestrune::testing::plant(path(), item);
        const QString pointedAt = dir.filePath(QStringLiteral(".t"));
        // Taken before the store opens, so that the comparison at the end covers both the load and
        // the write.
        const kestrune::testing::ItemSnapshot target = kestrune::testing::snapshotOf(pointedAt);
        const qsizetype loggedBefore = logLines(QStringLiteral("transfer-history.load.failed"));
        TransferHistoryStore store(path());
        EXPECT_TRUE(store.entries().isEmpty());
        EXPECT_EQ(logLines(QStringLiteral("transfer-history.load.failed")), loggedBefore + 1);
        store.record(entry(7));
        store.flush();
        EXPECT_EQ(readAll(path()), TransferHistoryFormat::encode({entry(7)}));
        // Reading the file follows a link, so the bytes alone could not tell a replaced link from
        // one written through.
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
        EXPECT_EQ(kestrune::testing::snapshotOf(pointedAt), target);
    }
}

TEST_F(TransferHistoryTest, DetailMayBeNullOrAbsentAndIsLeftOutWhenWritten) {
    QByteArray json = TransferHistoryFormat::encode({entry(2), entry(1)});
    // Relies on sorted keys: with no detail, "direction" comes straight after "completedBytes".
    // The replacement reaches both entries.
    json.replace("\"completedBytes\":10,\"direction\"",
                 "\"completedBytes\":10,\"detail\":null,\"direction\"");
    // An unknown key must not make the entry unreadable.
    json.replace("\"verification\":\"notVerified\"}", "\"verification\":\"notVerified\",\"future\":[1.5]}");
    write(path(), json);
    TransferHistoryStore store(path());
    ASSERT_EQ(store.entries().size(), 2);
    EXPECT_FALSE(store.entries().at(0).detail.has_value());
    // Nothing was changed in between, so this rewrites what was loaded: the null and the unknown
    // key are gone from the file.
    store.persist();
    store.flush();
    EXPECT_EQ(readAll(path()), TransferHistoryFormat::encode({entry(2), entry(1)}));
}

TEST_F(TransferHistoryTest, ClearingLeavesTheEmptyEnvelope) {
    TransferHistoryStore store(path());
    store.record(entry(1));
    store.setEntries({});
    // setEntries changes only the list and signals it; without this call the file would keep
    // entry(1).
    store.persist();
    store.flush();
    EXPECT_EQ(readAll(path()), QByteArray(R"({"entries":[],"schema":1})"));
}

TEST_F(TransferHistoryTest, TheFileIsPrivateAndAChosenFolderKeepsItsMode) {
    const QString folder = dir.filePath(QStringLiteral("chosen"));
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // A path given directly rather than through location(): the store tightens the file but leaves
    // the folder's mode to whoever chose it.
    const QString file = folder + QStringLiteral("/history.json");
    write(file, TransferHistoryFormat::encode({entry(1)}));
    ::chmod(QFile::encodeName(file).constData(), 0644);

    TransferHistoryStore store(file);
    EXPECT_FALSE(store.managesDirectoryPermissions());
    // Already private after construction, before any write. The check after the flush covers the
    // file that a write puts in its place.
    EXPECT_EQ(modeOf(file), 0600u);
    store.record(entry(2));
    store.flush();
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0755u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("history.json")});

    // A folder that cannot be created only costs the file: the entries stay in memory.
    TransferHistoryStore blocked(file + QStringLiteral("/below/history.json"));
    // The path runs through history.json, a regular file, so no folder can be made under it. The
    // entry is in the list at once, whatever becomes of its write.
    blocked.record(entry(3));
    EXPECT_EQ(blocked.entries().size(), 1);
}

TEST(TransferHistoryEntry, RawValuesAreExactCaseNames) {
    EXPECT_EQ(Entry::outcomeFromRawValue(QStringLiteral("cancelledByUser")), Entry::Outcome::cancelledByUser);
    // No match by prefix. "pending" below is a state that queue items have and the history does
    // not.
    EXPECT_FALSE(Entry::outcomeFromRawValue(QStringLiteral("cancelled")).has_value());
    EXPECT_FALSE(Entry::verificationFromRawValue(QStringLiteral("pending")).has_value());
    EXPECT_EQ(Entry::rawValue(Entry::Verification::unknownOutcome), QStringLiteral("unknownOutcome"));
    // Goes through the queue item's own texts, as Purpose is its enum.
    EXPECT_EQ(Entry::purposeFromRawValue(QStringLiteral("captureImport")), Entry::Purpose::captureImport);
    EXPECT_EQ(Entry::directionFromRawValue(QStringLiteral("download")), Entry::Direction::download);
    EXPECT_FALSE(Entry::directionFromRawValue(QStringLiteral("Download")).has_value());
}

// Opening a store clears temporaries only if they carry its own file name, and spares one whose
// write is still going on.
TEST_F(TransferHistoryTest, TheStoresOpenedAtTheStartRemoveTheTemporariesKilledWritesLeft) {
    AppConfiguration configuration;
    // With a storage root the history is named history.json, so the names planted below must use
    // that form, not the "-v1" one.
    configuration.storageRoot = dir.path();
    const auto make = [&](const QString& name) { write(dir.filePath(name), "half a store"); };
    // A dot, the store's file name, 12 hexadecimal digits and ".tmp". Each name in the next list
    // departs from this in one part.
    const QStringList leftovers = {".history.json.0123456789ab.tmp",
                                   ".transfer-journal.json.a1b2c3d4e5f6.tmp"};
    // Not ours: another name, another pattern, the other launch's file names.
    const QStringList others = {".history.json.0123456789ab.tmp~", ".notes.json.0123456789ab.tmp",
                                ".transfer-journal-v1.json.0123456789ab.tmp"};
    for (const QString& name : leftovers + others)
        make(name);
    // A write of the journal that another running instance has under way.
    auto live =
        fs::PrivateTemporaryFile::createBeside(TransferJournalStore::location(configuration).filePath);
    live.write(QByteArrayLiteral("{}"));

    {
        // The block closes both stores before the folder is examined, so the history's writer has
        // drained by then.
        const TransferJournalStore journal(TransferJournalStore::location(configuration));
        const TransferHistoryStore history(TransferHistoryStore::location(configuration));
        EXPECT_FALSE(journal.isDegraded());
    }
    for (const QString& name : leftovers)
        EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name.toStdString();
    for (const QString& name : others)
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(live.path()));
    // The spared file must still be usable: the other instance can finish its write after both
    // stores have come and gone.
    live.publishReplacing(TransferJournalStore::location(configuration).filePath);
}
