/*
 * Exercises the device search catalogue and its store with real files in a temporary folder. The
 * first group works on values alone: how storages become identity strings, when a stored catalogue
 * may answer for a new search, how its entries turn into hits, and what the JSON decoder takes or
 * refuses. The second group drives the store, where each read or save names a revision and does
 * nothing once that revision is outdated. The fixture queues the store's background removals
 * rather than running them, so a test can look at the state between a clear() and its worker.
 */
#include "base/json_coding.h"
#include "connection/connection_test_support.h"
#include "search/device_search_catalog.h"
#include "search/device_search_catalog_store.h"
#include "testing/scoped_umask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kestrune::testing {
namespace {

// The one clock reading the tests share: the catalogue is stamped with it, and "now" is given as
// an offset from it, so no result depends on the time of the run.
const QDateTime written = QDateTime(QDate(2026, 12, 13), QTime(8, 0), QTimeZone::utc());

// Sets only the three fields an identity string is built from; the others keep their defaults.
MTPStorage storage(quint32 id, const QString& name, quint64 capacity) {
    MTPStorage value;
    value.id = id;
    value.description = name;
    value.capacity = capacity;
    return value;
}

// A catalogue that passes every reuse check, for tests to copy and spoil in one place. Its entries
// cover a file at the root, a folder, and a file two folders deep whose storage capacity is 0,
// although the storage itself is listed with 500 below.
DeviceSearchCatalog validCatalog() {
    DeviceSearchCatalog catalog;
    catalog.profile = QStringLiteral("MTP");
    catalog.scope = QStringLiteral("all");
    catalog.updatedAt = written;
    catalog.entries = {
        {QStringLiteral("SD Card"), 1000, {}, QStringLiteral("a.nsp"), false, 12},
        {QStringLiteral("SD Card"), 1000, {QStringLiteral("Games")}, QStringLiteral("Saves"), true, 0},
        {QStringLiteral("Internal"),
         0,
         {QStringLiteral("x"), QStringLiteral("y")},
         QStringLiteral("b.NSP"),
         false,
         5},
    };
    catalog.sessionID = QStringLiteral("6F1C2B9E-5E4A-4C8B-9E0B-2B7A4F1D3C21");
    catalog.mutationRevision = 7;
    // Built by the same function that matches() is tested against, so the stored list has the
    // lower-cased, sorted form.
    catalog.storageIdentities =
        DeviceSearchCatalog::identities({storage(65537, "SD Card", 1000), storage(65538, "Internal", 500)});
    return catalog;
}

// An identity joins id, lower-cased name and capacity with colons. All three take part, so
// swapping a card for one of another size gives a different string even under the same name.
TEST(DeviceSearchCatalog, IdentitiesAreLowerCasedAndSorted) {
    EXPECT_EQ(DeviceSearchCatalog::identity(storage(65537, "SD Card", 1000)),
              QStringLiteral("65537:sd card:1000"));
    const MTPStorage a = storage(65537, "SD Card", 1000);
    const MTPStorage b = storage(65538, "Internal", 500);
    // The order in which a device lists its storages must not count as a change, hence the sort.
    EXPECT_EQ(DeviceSearchCatalog::identities({a, b}), DeviceSearchCatalog::identities({b, a}));
    EXPECT_EQ(DeviceSearchCatalog::identities({b, a}),
              (QStringList{QStringLiteral("65537:sd card:1000"), QStringLiteral("65538:internal:500")}));
}

// Starts from a catalogue that may be reused and changes one condition per row, so a failing row
// names the condition at fault. Session, generation, storages, scope, profile and age must all
// agree; a value missing on either side counts as a mismatch, not as a wildcard.
TEST(DeviceSearchCatalog, ReuseRule) {
    const QList<MTPStorage> storages{storage(65537, "SD Card", 1000), storage(65538, "Internal", 500)};
    const QString session = *validCatalog().sessionID;
    struct Case {
        const char* what;
        std::function<void(DeviceSearchCatalog&)> changeCatalog;
        QList<MTPStorage> storages;
        std::optional<QString> session;
        std::optional<quint64> generation;
        qint64 ageMSecs;
        DeviceSearchScope scope;
        bool matches;
    };
    // Leaves the catalogue as it is, for rows that vary only the arguments of matches().
    const auto keep = [](DeviceSearchCatalog&) {};
    // The three variants differ from the stored list in one respect each: order, letter case,
    // capacity. The first two lead to the same identities, the third turns 1000 into 2000 and does
    // not.
    const QList<MTPStorage> reordered{storages[1], storages[0]};
    const QList<MTPStorage> caseOnly{storage(65537, "sd CARD", 1000), storages[1]};
    const QList<MTPStorage> resized{storage(65537, "SD Card", 2000), storages[1]};
    // The age limit excludes its end: 299,900 ms still matches, 300,000 ms does not. An age of
    // -1000 ms means the clock stands before the stamp, and such a catalogue is refused, since its
    // true age can't be told.
    const Case cases[] = {
        {"fresh", keep, storages, session, 7, 0, DeviceSearchScope::all, true},
        {"299.9 s", keep, storages, session, 7, 299900, DeviceSearchScope::all, true},
        {"300.0 s", keep, storages, session, 7, 300000, DeviceSearchScope::all, false},
        {"one second ahead", keep, storages, session, 7, -1000, DeviceSearchScope::all, false},
        {"storage order", keep, reordered, session, 7, 10, DeviceSearchScope::all, true},
        {"case-only rename", keep, caseOnly, session, 7, 10, DeviceSearchScope::all, true},
        {"capacity change", keep, resized, session, 7, 10, DeviceSearchScope::all, false},
        {"other scope", keep, storages, session, 7, 10, DeviceSearchScope::folders, false},
        {"other session", keep, storages, QStringLiteral("X"), 7, 10, DeviceSearchScope::all, false},
        {"no session", keep, storages, std::nullopt, 7, 10, DeviceSearchScope::all, false},
        {"other generation", keep, storages, session, 8, 10, DeviceSearchScope::all, false},
        {"no generation", keep, storages, session, std::nullopt, 10, DeviceSearchScope::all, false},
        {"other profile", [](DeviceSearchCatalog& c) { c.profile = QStringLiteral("DBI"); }, storages,
         session, 7, 10, DeviceSearchScope::all, false},
        {"no stored session", [](DeviceSearchCatalog& c) { c.sessionID.reset(); }, storages, session, 7, 10,
         DeviceSearchScope::all, false},
        {"no stored revision", [](DeviceSearchCatalog& c) { c.mutationRevision.reset(); }, storages, session,
         7, 10, DeviceSearchScope::all, false},
        {"no stored identities", [](DeviceSearchCatalog& c) { c.storageIdentities.reset(); }, storages,
         session, 7, 10, DeviceSearchScope::all, false},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that what one row resets doesn't carry over into the next.
        DeviceSearchCatalog catalog = validCatalog();
        c.changeCatalog(catalog);
        EXPECT_EQ(catalog.matches(MTPDeviceProfile::generic, c.scope, c.storages, c.session, c.generation,
                                  written.addMSecs(c.ageMSecs)),
                  c.matches)
            << c.what;
    }
}

// Entries name their storage by name and capacity, not by id, so a hit has to be tied to a storage
// connected now. These cases settle when that succeeds and which storage wins.
TEST(DeviceSearchCatalog, ResultsResolveStoragesByNameAndCapacity) {
    const DeviceSearchCatalog catalog = validCatalog();
    // The query finds "a.nsp" and "b.NSP", so letter case in the file name is ignored. The second
    // storage has id 9 and not 65538, which shows that ids play no part in the lookup.
    const QList<DeviceSearchResult> hits =
        catalog.results(QStringLiteral("nsp"), {storage(65537, "sd card", 1000), storage(9, "INTERNAL", 77)});
    ASSERT_EQ(hits.size(), 2);
    // The id is made from the connected storage, whose name is written "sd card" here, not from
    // the spelling in the entry.
    EXPECT_EQ(hits[0].id(), QStringLiteral("65537:0:sd card:a.nsp"));
    EXPECT_TRUE(hits[0].isCached);
    EXPECT_EQ(hits[0].object.format, MTPObjectFormat::undefined);
    EXPECT_EQ(hits[0].object.size, 12u);
    // An entry stored with capacity 0 resolves by name alone; path handles are 0.
    EXPECT_EQ(hits[1].storageID, 9u);
    // The location, too, shows the connected storage's own spelling.
    EXPECT_EQ(hits[1].location(), QStringLiteral("INTERNAL / x / y"));
    EXPECT_EQ(hits[1].path[0].id, 0u);

    // Capacity 0 is a wildcard on this side as well: the entry says 1000, the storage reports 0,
    // and the name decides.
    const QList<DeviceSearchResult> folder =
        catalog.results(QStringLiteral("sav"), {storage(65537, "SD Card", 0)});
    ASSERT_EQ(folder.size(), 1);
    EXPECT_EQ(folder[0].object.format, MTPObjectFormat::association);
    EXPECT_EQ(folder[0].object.associationType, 1);

    // Two storages of the same name whose capacities both agree: the first in the list.
    EXPECT_EQ(
        catalog.results(QStringLiteral("a.nsp"), {storage(3, "SD CARD", 0), storage(4, "SD Card", 1000)})[0]
            .storageID,
        3u);
    // Both capacities are known and differ, 1000 against 999, so the entry belongs to some other
    // card and gives no hit.
    EXPECT_TRUE(catalog.results(QStringLiteral("a.nsp"), {storage(3, "SD Card", 999)}).isEmpty());
    EXPECT_TRUE(catalog.results(QStringLiteral("nsp"), {}).isEmpty());
    // An empty query would be contained in every name; it has to find nothing instead.
    EXPECT_TRUE(catalog.results(QString(), {storage(65537, "SD Card", 1000)}).isEmpty());
}

// Encoding and decoding must give back an equal catalogue, and the decoder must refuse a damaged
// entry as a whole instead of filling in defaults.
TEST(DeviceSearchCatalog, JsonRoundTripAndStrictEntries) {
    DeviceSearchCatalog catalog = validCatalog();
    // The extra 123 ms show that the stamp keeps its milliseconds; whole seconds would hide a
    // loss.
    catalog.updatedAt = written.addMSecs(123);
    EXPECT_EQ(DeviceSearchCatalog::decode(catalog.encoded()), catalog);
    const Json document = json::parse(catalog.encoded());
    // Seconds since 2001, not since 1970.
    EXPECT_NEAR(document["updatedAt"].is_number() ? document["updatedAt"].get<double>()
                                                  : std::stod(json::decimalText(document["updatedAt"])),
                818841600.123, 1e-6);

    // Turns the decoder's exception into a yes or no. Only JSONDecodingError counts as a refusal;
    // any other exception escapes and fails the test.
    const auto decodes = [](const QByteArray& text) {
        try {
            DeviceSearchCatalog::decode(text);
            return true;
        } catch (const JSONDecodingError&) {
            return false;
        }
    };
    struct Case {
        const char* what;
        const char* text;
        bool decodes;
    };
    // The last three keys may be missing or null and an unknown key is skipped, but a missing
    // updatedAt or an incomplete entry fails the whole text. Sizes and capacities must be whole
    // and not negative, while the revision has to survive the full unsigned 64-bit range.
    const Case cases[] = {
        {"minimal, optional keys missing", R"({"profile":"MTP","scope":"all","updatedAt":1,"entries":[]})",
         true},
        {"optional keys null",
         R"({"profile":"MTP","scope":"all","updatedAt":1.5,"entries":[],"sessionID":null,"mutationRevision":null,"storageIdentities":null,"extra":3})",
         true},
        {"no updatedAt", R"({"profile":"MTP","scope":"all","entries":[]})", false},
        {"entry without size",
         R"({"profile":"MTP","scope":"all","updatedAt":1,"entries":[{"storageName":"A","storageCapacity":0,"pathNames":[],"name":"n","isFolder":false}]})",
         false},
        {"negative size",
         R"({"profile":"MTP","scope":"all","updatedAt":1,"entries":[{"storageName":"A","storageCapacity":0,"pathNames":[],"name":"n","isFolder":false,"size":-1}]})",
         false},
        {"fractional capacity",
         R"({"profile":"MTP","scope":"all","updatedAt":1,"entries":[{"storageName":"A","storageCapacity":1.5,"pathNames":[],"name":"n","isFolder":false,"size":1}]})",
         false},
        {"revision of 2^64-1",
         R"({"profile":"MTP","scope":"all","updatedAt":1,"entries":[],"mutationRevision":18446744073709551615})",
         true},
        {"not JSON", "{", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodes(QByteArray(c.text)), c.decodes) << c.what;
    const DeviceSearchCatalog minimal =
        DeviceSearchCatalog::decode(R"({"profile":"MTP","scope":"all","updatedAt":1,"entries":[]})");
    // Decodable is not reusable: profile, scope and age agree here, yet without a stored session,
    // revision and identities the catalogue may not answer a search.
    EXPECT_FALSE(minimal.matches(MTPDeviceProfile::generic, DeviceSearchScope::all, {}, QStringLiteral("S"),
                                 0, minimal.updatedAt));
}

// Gives every test its own folder and control over the background work. Stores made here share the
// queue but nothing else, so two of them on one path behave like two launches of the program.
class CatalogStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // What clear() hands to its worker, run when the test says so.
    QList<std::function<void()>> background;

    // The queued work holds the store's shared state, not the store, so it may still be run after
    // the store is gone.
    std::unique_ptr<DeviceSearchCatalogStore> makeStore(StoreLocation location,
                                                        std::function<void()> whileReadingFile = {}) {
        DeviceSearchCatalogStore::Options options;
        options.runInBackground = [this](std::function<void()> work) { background.append(std::move(work)); };
        options.whileReadingFile = std::move(whileReadingFile);
        return std::make_unique<DeviceSearchCatalogStore>(std::move(location), std::move(options));
    }
};

TEST_F(CatalogStoreTest, FolderAndFileArePrivateFromTheStart) {
    // With nothing masked out, the modes checked below can only come from the store itself and not
    // from the umask of whoever runs the test.
    const ScopedUmask openUmask(0);
    StoreLocation location(dir.filePath(QStringLiteral("data/Kestrune/search-catalog-v1.json")));
    location.managesFolderPermissions = true;
    const auto store = makeStore(location);
    const quint64 revision = store->advanceRevision();
    store->save(validCatalog(), revision);
    struct stat info {};
    // An assertion, since `info` means nothing if the call failed.
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("data/Kestrune"))).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permission bits to compare.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(store->filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(store->read(revision), validCatalog());
}

// Walks one store through a newer search and then a clear(), checking at each step that only the
// holder of the current revision has any effect.
TEST_F(CatalogStoreTest, RevisionsDecideWhoReadsAndWrites) {
    const auto store = makeStore(StoreLocation(dir.filePath(QStringLiteral("search-catalog.json"))));
    const quint64 first = store->advanceRevision();
    store->save(validCatalog(), first);
    ASSERT_TRUE(store->read(first));

    // A newer search: the older one neither reads nor writes.
    const quint64 second = store->advanceRevision();
    EXPECT_FALSE(store->read(first));
    // Differs from the first catalogue in its scope alone, which tells later reads whose save got
    // through.
    DeviceSearchCatalog other = validCatalog();
    other.scope = QStringLiteral("folders");
    store->save(other, first);
    EXPECT_EQ(store->read(second)->scope, QStringLiteral("all"));

    // clear() while a search runs: its save is dropped and the file goes, even before the worker.
    store->clear();
    // This save is outdated, since clear() raised the revision, but it still carries out the
    // pending removal before it returns. That is why the file is gone while the queued work has
    // not run.
    store->save(other, second);
    EXPECT_FALSE(QFile::exists(store->filePath()));
    const quint64 third = store->advanceRevision();
    EXPECT_FALSE(store->read(third));
    // The removal has already been done, so the late worker finds nothing pending and returns
    // without touching the path.
    for (const auto& work : background)
        work();
    store->save(other, third);
    EXPECT_EQ(store->read(third)->scope, QStringLiteral("folders"));
}

TEST_F(CatalogStoreTest, UnreadableFilesCountAsAbsentAndAreReplaced) {
    const auto store = makeStore(StoreLocation(dir.filePath(QStringLiteral("search-catalog.json"))));
    QFile file(store->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Valid JSON without updatedAt: it can be read but not decoded.
    file.write(R"({"profile":"MTP","scope":"all","entries":[]})");
    file.close();
    const quint64 revision = store->advanceRevision();
    EXPECT_FALSE(store->read(revision));
    // A failed read leaves the file in place; only the next save replaces it.
    EXPECT_TRUE(QFile::exists(store->filePath()));
    store->save(validCatalog(), revision);
    EXPECT_EQ(store->read(revision), validCatalog());
}

TEST_F(CatalogStoreTest, TheCatalogueWrittenOrReadLastAnswersFromMemory) {
    const QString path = dir.filePath(QStringLiteral("search-catalog.json"));
    const auto writer = makeStore(StoreLocation(path));
    const quint64 revision = writer->advanceRevision();
    writer->save(validCatalog(), revision);
    // Changes the file behind the store's back, so the answer to a read shows whether it came from
    // memory or from disk.
    const auto overwrite = [&path](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };

    // The writer keeps what it wrote: the file is not read again.
    overwrite("not a catalogue");
    EXPECT_EQ(writer->read(revision), validCatalog());
    // A newer revision doesn't make the kept catalogue stale, as it still mirrors the file; only
    // clear() or a failed write drops it.
    EXPECT_EQ(writer->read(writer->advanceRevision()), validCatalog());

    // A store that finds the file from an earlier launch reads it once and keeps it.
    overwrite(validCatalog().encoded());
    // A second store has nothing in memory, so its first read must go to the file.
    const auto reader = makeStore(StoreLocation(path));
    const quint64 readRevision = reader->advanceRevision();
    EXPECT_EQ(reader->read(readRevision), validCatalog());
    // With the file gone, only the kept copy can answer the second read.
    QFile::remove(path);
    EXPECT_EQ(reader->read(readRevision), validCatalog());

    // clear() forgets it at once, before the file is gone.
    writer->clear();
    // The queued removal has not run; the read finds nothing kept and does the removal itself
    // before it would load the file.
    EXPECT_FALSE(writer->read(writer->advanceRevision()));
}

// The main thread steps revisions and clears while a worker reads a large file; none of it may wait
// for that read.
TEST_F(CatalogStoreTest, RevisionStepsAndClearNeverWaitForFileWork) {
    const QString path = dir.filePath(QStringLiteral("search-catalog.json"));
    {
        // Written by a store of its own, because the one under test must have nothing kept.
        // Otherwise its read would answer from memory and never reach the hook.
        const auto writer = makeStore(StoreLocation(path));
        writer->save(validCatalog(), writer->advanceRevision());
    }
    // Shut before the store exists, so the read can't slip through. The hook that waits on it runs
    // with the file lock held.
    ThreadGate gate;
    gate.shut();
    const auto store = makeStore(StoreLocation(path), [&gate] { gate.pass(); });
    const quint64 revision = store->advanceRevision();
    std::optional<DeviceSearchCatalog> read;
    std::thread reading([&] { read = store->read(revision); });
    // Goes on only once the reader is inside the hook, and so holds the file lock; before that,
    // the calls below would prove nothing.
    while (!gate.isWaiting())
        std::this_thread::yield();

    // Each of these would wait forever for the held read if it took the file's lock.
    const quint64 newer = store->advanceRevision();
    EXPECT_FALSE(store->isCurrent(revision));
    store->clear();
    // clear() raises the revision by exactly one: the read holds 1, the newer search 2, and
    // clear() leaves 3.
    EXPECT_EQ(store->revision(), newer + 1);

    gate.open();
    // `read` is written by the other thread and may be looked at only after the join.
    reading.join();
    // The read began while its revision was current; what it found is not kept past the clear().
    EXPECT_EQ(read, validCatalog());
    for (const auto& work : background)
        work();
    EXPECT_FALSE(QFile::exists(path));
    // The finished read tried to keep its catalogue, but the pending removal made the store drop
    // it, so memory and disk are both empty.
    EXPECT_FALSE(store->read(store->revision()));
}

} // namespace
} // namespace kestrune::testing
