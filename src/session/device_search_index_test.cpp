/*
 * Runs the live device search and its per-storage indexes against a scripted device, and judges
 * them by hits, catalogue entries, log lines and the number of commands sent. The fixture fills
 * the device before any session exists, so a test first changes the manufacturer or the operations
 * and then calls open(). An intercept handler sees a command before the device does: true means it
 * has answered, false leaves the command to the device's normal handling. Searches made through
 * the fixture share one DeviceSearchIndexes, so what an earlier search kept can answer a later
 * one. Counts cover the time since the last clearCommands().
 */
#include "base/errors.h"
#include "mtp/mtp_protocol_error.h"
#include "session/device_search_index.h"
#include "session/mtp_device_session.h"
#include "testing/error_capture.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// Ids and log lines print storage ids in decimal: 0x10001 appears as 65537 and 0x20001 as 131073
// in the expected texts below.
constexpr quint32 internal = 0x10001;
constexpr quint32 card = 0x20001;

// Keeps the order of the hits, so comparing with a list checks the sorting as well as the matches.
QStringList hitNames(const QList<DeviceSearchResult>& results) {
    QStringList names;
    for (const DeviceSearchResult& result : results)
        names.append(result.object.name);
    return names;
}

// One text per entry, with a trailing slash for a folder: "Internal:Games/Saves/" is the folder
// and "Internal:Games/Saves/Game.NSP" a file in it. The order is kept.
QStringList entryTexts(const QList<DeviceSearchCatalogEntry>& entries) {
    QStringList texts;
    for (const DeviceSearchCatalogEntry& entry : entries)
        texts.append(entry.storageName + QLatin1Char(':') +
                     (entry.pathNames + QStringList{entry.name}).join('/') +
                     (entry.isFolder ? QStringLiteral("/") : QString()));
    return texts;
}

// The whole device in five property lists, as a device that honours "every object, every depth"
// answers them.
void answerWholeDevicePropertyLists(ScriptedDevice& device) {
    // Only a request whose first parameter is 0xFFFFFFFF is answered here. Lists asked for a
    // single folder fall through to the device, so a walk still works with this handler installed.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getObjectPropList) ||
            command.parameters.value(0) != 0xFFFFFFFF)
            return false;
        // One answer holds the objects of all storages together, nested ones included; the search
        // has to sort them out by their StorageID property.
        QList<MTPObject> all;
        for (const MTPStorage& storage : fake.storages)
            all += fake.children(0, storage.id);
        // The third parameter is the property asked for, so each request returns one property of
        // all the objects.
        fake.sendData(command, objectPropertyListDataset(all, quint16(command.parameters.value(2))));
        return true;
    };
}

// Two storages: Internal holds a folder tree, SD Card a file and a folder.
class DeviceSearchIndexTest : public ::testing::Test {
protected:
    // Filling the device here, before open(), leaves each test free to alter it while no session
    // has read it yet.
    DeviceSearchIndexTest() { populate(device); }

    // Static, so that a test with a ScriptedDevice of its own can give it the same tree.
    static void populate(ScriptedDevice& target) {
        target.storages = {testStorage(internal, QStringLiteral("Internal")),
                           testStorage(card, QStringLiteral("SD Card"))};
        target.add(testFolder(1, QStringLiteral("Games")));
        // a2 and a10 tell the file manager's order from a plain text order: by number a2 comes
        // first, by characters a10 would.
        target.add(testFile(2, QStringLiteral("a2.nsp"), 10, 1));
        target.add(testFolder(3, QStringLiteral("Saves"), 1));
        target.add(testFile(4, QStringLiteral("Game.NSP"), 20, 3));
        target.add(testFile(5, QStringLiteral("notes.txt"), 30));
        target.add(testFile(6, QStringLiteral("a10.nsp"), 40, mtp::rootParent, card));
        target.add(testFolder(7, QStringLiteral("Nsp Backups"), mtp::rootParent, card));
    }

    // Each call opens a new session and replaces the fixture's pointer. A changed manufacturer
    // needs another call, because the profile belongs to the session.
    std::shared_ptr<MTPDeviceSession> open() {
        MTPDeviceSession::Options options;
        options.logObserver = log.observer();
        session = device.open(options);
        return session;
    }

    DeviceSearchScan search(const QString& query, DeviceSearchScope scope, std::stop_token token = {}) {
        return deviceSearch::search(session->channel(), session->facts(), indexes, query, session->storages(),
                                    scope, token);
    }

    // Declared before the session, so the fixture lets go of its session before the device is
    // destroyed.
    ScriptedDevice device;
    std::shared_ptr<MTPDeviceSession> session;
    DeviceSearchIndexes indexes;
    LogRecorder log;
};

// The id contains the location, so it changes with the path as well as with the storage, handle
// and name. With an empty path the location is the bare storage name.
TEST(DeviceSearchValues, LocationIdAndNameMatching) {
    DeviceSearchResult hit{
        65537, QStringLiteral("SD Card"), {}, testFile(12, QStringLiteral("a.nsp"), 1, 0, 65537)};
    EXPECT_EQ(hit.location(), QStringLiteral("SD Card"));
    EXPECT_EQ(hit.id(), QStringLiteral("65537:12:SD Card:a.nsp"));
    hit.path = {{4, QStringLiteral("Games")}, {9, QStringLiteral("Zelda")}};
    EXPECT_EQ(hit.location(), QStringLiteral("SD Card / Games / Zelda"));

    struct Case {
        const char* name;
        const char* query;
        bool matches;
    };
    // Case is folded beyond ASCII, so a capital E with acute matches the small one, but an
    // accented letter does not match the plain letter. An empty query and a query longer than the
    // name both fail.
    const Case cases[] = {
        {"a.nsp", "nsp", true},       {"Game.NSP", "nsp", true},
        {"caf\u00E9", "cafe", false}, {"\u00C9t\u00E9", "\u00E9t", true},
        {"anything", "", false},      {"ab", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deviceSearchNameMatches(QString::fromUtf8(c.name), QString::fromUtf8(c.query)), c.matches)
            << c.name << " / " << c.query;
}

TEST(DeviceSearchValues, PathsFollowFoldersAndStopAtCycles) {
    // Folders 1 and 2 form a proper chain, 3 is a file posing as a parent, and 8 and 9 name each
    // other as parent.
    QHash<quint32, MTPObject> byID;
    byID.insert(1, testFolder(1, QStringLiteral("A")));
    byID.insert(2, testFolder(2, QStringLiteral("B"), 1));
    byID.insert(3, testFile(3, QStringLiteral("not a folder"), 1, 2));
    byID.insert(8, testFolder(8, QStringLiteral("X"), 9));
    byID.insert(9, testFolder(9, QStringLiteral("Y"), 8));

    // The climb starts at the object's parent: 2 gives B, its parent 1 gives A, and the result is
    // turned round to start at the root.
    EXPECT_EQ(deviceSearch::pathTo(testFile(10, QStringLiteral("f"), 1, 2), byID),
              (QList<RemotePathComponent>{{1, QStringLiteral("A")}, {2, QStringLiteral("B")}}));
    // A file in the chain ends the path there.
    EXPECT_TRUE(deviceSearch::pathTo(testFile(11, QStringLiteral("f"), 1, 3), byID).isEmpty());
    // Parent 0 has no entry in the map, so the climb ends before it has collected a folder.
    EXPECT_TRUE(deviceSearch::pathTo(testFile(12, QStringLiteral("f"), 1, 0), byID).isEmpty());
    // The climb takes X (8), then Y (9), then meets 8 again and stops. Root first, that reads Y,
    // X.
    EXPECT_EQ(deviceSearch::pathTo(testFile(13, QStringLiteral("f"), 1, 8), byID),
              (QList<RemotePathComponent>{{9, QStringLiteral("Y")}, {8, QStringLiteral("X")}}));
    // A parent the index does not hold shortens the path instead of raising an error.
    EXPECT_TRUE(deviceSearch::pathTo(testFile(14, QStringLiteral("f"), 1, 2), {}).isEmpty());
}

// Both ways of building an index must lead to the same hits, and the request counts prove which
// way was taken.
TEST_F(DeviceSearchIndexTest, IndexesGiveTheSameScanWithAndWithoutPropertyLists) {
    struct Road {
        bool propertyLists;
        int propertyListRequests;
        int objectInfoRequests;
    };
    // With property lists, five requests, one per property, replace all ObjectInfo reads. Without
    // them each of the seven objects costs one ObjectInfo, five on Internal and two on SD Card.
    const Road roads[] = {{true, 5, 0}, {false, 0, 7}};
    std::optional<DeviceSearchScan> first;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.propertyLists);
        ScriptedDevice roadDevice;
        populate(roadDevice);
        // Listing the operation among those the device supports is what selects the road; the
        // handler installed below goes unused when it is missing.
        if (road.propertyLists)
            roadDevice.operations.append(rawValue(MTPOperation::getObjectPropList));
        answerWholeDevicePropertyLists(roadDevice);
        LogRecorder roadLog;
        MTPDeviceSession::Options options;
        options.logObserver = roadLog.observer();
        const std::shared_ptr<MTPDeviceSession> roadSession = roadDevice.open(options);
        DeviceSearchIndexes roadIndexes;
        // Drops the commands of opening the session, so the counts below belong to the search
        // alone.
        roadDevice.clearCommands();

        const DeviceSearchScan scan =
            deviceSearch::search(roadSession->channel(), roadSession->facts(), roadIndexes,
                                 QStringLiteral("nsp"), roadSession->storages(), DeviceSearchScope::all, {});
        // Sorted by name across storages: a10 of the second storage after a2 of the first.
        EXPECT_EQ(hitNames(scan.results), (QStringList{"a2.nsp", "a10.nsp", "Game.NSP", "Nsp Backups"}));
        // Must stop the test on failure, since the lines below index into the results.
        ASSERT_EQ(scan.results.size(), 4);
        EXPECT_EQ(scan.results[0].path, (QList<RemotePathComponent>{{1, QStringLiteral("Games")}}));
        EXPECT_EQ(scan.results[2].location(), QStringLiteral("Internal / Games / Saves"));
        EXPECT_EQ(scan.results[1].storageName, QStringLiteral("SD Card"));
        // The lists cover every storage: asked once per search, not once per storage.
        EXPECT_EQ(roadDevice.count(MTPOperation::getObjectPropList), road.propertyListRequests);
        EXPECT_EQ(roadDevice.count(MTPOperation::getObjectInfo), road.objectInfoRequests);
        // Handles 1 to 5 are on Internal. The two objects of SD Card must not be counted in,
        // although the property lists hold them too.
        EXPECT_EQ(roadLog
                      .linesStartingWith(
                          QStringLiteral("INFO search.index.ready storage=65537 objects=5 duration="))
                      .size(),
                  1);
        // Empty in the first round; from the second round on, the scan is compared with the
        // previous road's.
        if (first) {
            // Property lists carry no dates: the hits agree in everything else.
            const auto summary = [](const QList<DeviceSearchResult>& results) {
                // The id already covers storage, handle, location and name, so only size, format
                // and parent need adding.
                QStringList lines;
                for (const DeviceSearchResult& result : results)
                    lines.append(QStringLiteral("%1 %2 %3 %4")
                                     .arg(result.id())
                                     .arg(result.object.size)
                                     .arg(result.object.format)
                                     .arg(result.object.parentID));
                return lines;
            };
            EXPECT_EQ(summary(scan.results), summary(first->results));
            const QStringList entries = entryTexts(scan.catalogEntries);
            const QStringList firstEntries = entryTexts(first->catalogEntries);
            // Compared as sets, because the two roads may list the objects in different orders.
            EXPECT_EQ(QSet<QString>(entries.begin(), entries.end()),
                      QSet<QString>(firstEntries.begin(), firstEntries.end()));
        }
        first = scan;
        roadSession->close();
    }
}

TEST_F(DeviceSearchIndexTest, KeptIndexesAnswerUntilTheGenerationMoves) {
    open();
    const QList<MTPObject> built =
        deviceSearch::searchIndex(session->channel(), session->facts(), indexes, internal, {});
    // From here on, any command or log line would mean that the index was built again rather than
    // taken from what was kept.
    device.clearCommands();
    const qsizetype logged = log.lines().size();
    EXPECT_EQ(deviceSearch::searchIndex(session->channel(), session->facts(), indexes, internal, {}), built);
    EXPECT_TRUE(device.commands().isEmpty());
    EXPECT_EQ(log.lines().size(), logged);

    // A command that may change the contents, or the search's own drop, makes it build again.
    session->channel().markContentsChanged();
    // The raised generation makes the kept index stale, so the storage is listed once more: one
    // GetObjectHandles for the whole storage, not one per folder.
    deviceSearch::searchIndex(session->channel(), session->facts(), indexes, internal, {});
    EXPECT_EQ(device.count(MTPOperation::getObjectHandles), 1);
    const quint64 before = indexes.generation(session->channel());
    // The generation is the channel's contents generation plus the drops, so with the channel at
    // rest a drop raises it by exactly one.
    EXPECT_EQ(indexes.drop(session->channel()), before + 1);
    // Tests that no index is kept, not that an index is empty: the optional itself has no value.
    EXPECT_FALSE(indexes.index(session->channel(), internal, DeviceSearchScope::all));
}

TEST_F(DeviceSearchIndexTest, AnIndexOvertakenByAChangeIsNotKept) {
    device.operations.append(rawValue(MTPOperation::getObjectPropList));
    answerWholeDevicePropertyLists(device);
    open();
    // Copied before the handler is replaced, so that the new one can pass the request on to it.
    auto answer = device.intercept;
    // The contents change during the first of the five requests, after the build has noted its
    // generation. The lists still arrive complete, yet they can no longer be kept.
    device.intercept = [this, answer](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation == rawValue(MTPOperation::getObjectPropList) &&
            fake.count(MTPOperation::getObjectPropList) == 1)
            session->channel().markContentsChanged(); // a DeleteObject of a transfer in between
        return answer(fake, command);
    };
    const MTPProtocolError error = protocolError(
        [&] { deviceSearch::searchIndex(session->channel(), session->facts(), indexes, internal, {}); });
    // The device answered each request; the error comes only from the generation having moved on.
    EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::disconnected);
    EXPECT_FALSE(indexes.index(session->channel(), internal, DeviceSearchScope::all));
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("INFO search.index.ready")).isEmpty());
}

TEST_F(DeviceSearchIndexTest, PropertyListEntriesAreCheckedOneByOne) {
    device.operations.append(rawValue(MTPOperation::getObjectPropList));
    // Handle 20: uint32 size; 21: uint16 size (counts as 0); 22: no file name; 23: another
    // storage; 42: an empty name; 24: a later StorageID of the wrong type replaces a good one.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        // Takes every GetObjectPropList whatever its other parameters, so the device's own tree
        // never mixes with the entries made here.
        if (command.operation != rawValue(MTPOperation::getObjectPropList))
            return false;
        // These copy the number's bytes as they lie in memory, which is MTP's little-endian order
        // only on a little-endian host.
        const auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
        const auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
        const auto u64 = [](quint64 v) { return QByteArray(reinterpret_cast<const char*>(&v), 8); };
        // An MTP string is a count byte that includes the terminator, then UTF-16 units, then a
        // zero unit. "f20" becomes the count 4, six bytes of text and two zero bytes; an empty
        // string is a single zero byte.
        const auto text = [](const QString& s) {
            if (s.isEmpty())
                return QByteArray(1, '\0');
            QByteArray out(1, char(s.size() + 1));
            for (QChar c : s)
                out += QByteArray(reinterpret_cast<const char*>(&c), 2);
            return out + QByteArray(2, '\0');
        };
        QByteArray bytes;
        quint32 count = 0;
        const quint16 property = quint16(command.parameters.value(2));
        // Appends one element: handle, property code, data type, value. The count must grow with
        // it, because it is sent in front of the elements and tells the reader how many to expect.
        const auto entry = [&](quint32 handle, quint16 type, const QByteArray& value) {
            bytes += u32(handle) + u16(property) + u16(type) + value;
            ++count;
        };
        // Objects come out in the order first seen, so 42 stands before 24 here and ends up third
        // in the index.
        const QList<quint32> handles{20, 21, 22, 23, 42, 24};
        switch (property) {
        case MTPObjectPropertyCode::storageID:
            for (quint32 handle : handles)
                entry(handle, 0x0006, u32(handle == 23 ? card : internal));
            // The last value of a property counts even when its type is wrong, so 24 loses its
            // storage and belongs to no index.
            entry(24, 0x0004, u16(1));
            break;
        case MTPObjectPropertyCode::objectFormat:
            for (quint32 handle : handles)
                entry(handle, 0x0004, u16(0x3000));
            break;
        // 42 gets 5 GiB, more than 32 bits can hold, to show that a uint64 size is not cut.
        // Handles 22, 23 and 24 get none.
        case MTPObjectPropertyCode::objectSize:
            entry(20, 0x0006, u32(7));
            entry(21, 0x0004, u16(9));
            entry(42, 0x0008, u64(5ull << 30));
            break;
        case MTPObjectPropertyCode::parentObject:
            for (quint32 handle : handles)
                entry(handle, 0x0006, u32(0));
            break;
        // A missing name and an empty one differ: 22 has no entry and is left out, while 42 has an
        // empty text and stays with a substitute name.
        case MTPObjectPropertyCode::objectFileName:
            for (quint32 handle : handles)
                if (handle != 22)
                    entry(handle, 0xFFFF, text(handle == 42 ? QString() : QStringLiteral("f%1").arg(handle)));
            break;
        }
        fake.sendData(command, u32(count) + bytes);
        return true;
    };
    open();
    const QList<MTPObject> objects =
        deviceSearch::searchIndex(session->channel(), session->facts(), indexes, internal, {});
    // 20, 21 and 42 remain: 22 lacks a name, 23 is on the other storage and 24 has no valid
    // storage.
    ASSERT_EQ(objects.size(), 3);
    EXPECT_EQ(objects[0].name, QStringLiteral("f20"));
    EXPECT_EQ(objects[0].size, 7u);
    EXPECT_EQ(objects[1].size, 0u);
    // The substitute name carries the handle as eight hexadecimal digits: 42 is 2A.
    EXPECT_EQ(objects[2].name, QStringLiteral("Item 0000002A"));
    EXPECT_EQ(objects[2].size, 5ull << 30);
    EXPECT_EQ(objects[2].parentID, 0u);
    EXPECT_EQ(objects[2].storageID, internal);
}

TEST_F(DeviceSearchIndexTest, AFailingIndexFallsBackToTheWalkPerStorage) {
    device.operations.append(rawValue(MTPOperation::getObjectPropList));
    // The whole-device form is refused; the per-folder lists of the walk are answered.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        if (command.operation != rawValue(MTPOperation::getObjectPropList) ||
            command.parameters.value(0) != 0xFFFFFFFF)
            return false;
        // A bare response without a data phase, so the request fails while the session stays open,
        // which is the condition for falling back to the walk.
        fake.respond(0xA808, command.transactionID);
        return true;
    };
    open();
    const DeviceSearchScan scan = search(QStringLiteral("nsp"), DeviceSearchScope::all);
    EXPECT_EQ(hitNames(scan.results), (QStringList{"a2.nsp", "a10.nsp", "Game.NSP", "Nsp Backups"}));
    // Each storage's index fails: each says so once and is walked.
    const QStringList warnings = log.linesStartingWith(QStringLiteral("WARN search.index.fallback storage="));
    // The failed lists are not remembered as a success, so the second storage tries its index
    // afresh and gives its own warning.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("WARN search.index.fallback storage=65537 error=")));
    EXPECT_TRUE(warnings[1].startsWith(QStringLiteral("WARN search.index.fallback storage=131073 error=")));
    // The order of the walk: folders come before files in each listing, and a folder's contents
    // follow it at once. So Saves and its file precede a2.nsp, which precedes notes.txt.
    EXPECT_EQ(entryTexts(scan.catalogEntries),
              (QStringList{"Internal:Games/", "Internal:Games/Saves/", "Internal:Games/Saves/Game.NSP",
                           "Internal:Games/a2.nsp", "Internal:notes.txt", "SD Card:Nsp Backups/",
                           "SD Card:a10.nsp"}));
}

TEST_F(DeviceSearchIndexTest, DBIWalksEveryFolderWhateverTheScope) {
    device.manufacturer = QStringLiteral("DBI");
    open();
    // The profile follows from the manufacturer text; without it the search would take the index
    // road and the checks below would prove nothing about the walk.
    ASSERT_EQ(session->profile(), MTPDeviceProfile::dbi);

    const DeviceSearchScan folders = search(QStringLiteral("s"), DeviceSearchScope::folders);
    // With the folders scope the files are left out of the catalogue too, not just out of the
    // hits.
    EXPECT_EQ(entryTexts(folders.catalogEntries),
              (QStringList{"Internal:Games/", "Internal:Games/Saves/", "SD Card:Nsp Backups/"}));
    EXPECT_EQ(hitNames(folders.results), (QStringList{"Games", "Nsp Backups", "Saves"}));
    EXPECT_EQ(device.count(MTPOperation::getObjectPropList), 0);

    const DeviceSearchScan all = search(QStringLiteral("s"), DeviceSearchScope::all);
    EXPECT_EQ(all.catalogEntries.size(), 7);
    // All seven names contain an s in either case. Files and folders are sorted together, so
    // Game.NSP comes just before the folder Games.
    EXPECT_EQ(hitNames(all.results),
              (QStringList{"a2.nsp", "a10.nsp", "Game.NSP", "Games", "notes.txt", "Nsp Backups", "Saves"}));
}

// DBI's walk lists every folder, but reads only the objects the session does not keep already: those
// of a folder the browser listed, or of an earlier walk. What the device adds on its own shows in
// the folder's handles and is read.
TEST_F(DeviceSearchIndexTest, TheDBIWalkReadsOnlyWhatTheSessionDoesNotKeep) {
    device.manufacturer = QStringLiteral("DBI");
    open();
    // Lists the root of Internal as the browser would, which leaves Games and notes.txt with the
    // session.
    session->list(internal, mtp::rootParent);
    device.clearCommands();
    const DeviceSearchScan first = search(QStringLiteral("nsp"), DeviceSearchScope::all);
    EXPECT_EQ(hitNames(first.results), (QStringList{"a2.nsp", "a10.nsp", "Game.NSP", "Nsp Backups"}));
    // One listing for each of the two roots and one each for Games, Saves and Nsp Backups.
    EXPECT_EQ(device.count(MTPOperation::getObjectHandles), 5);
    // Games and notes.txt were kept from the listing.
    EXPECT_EQ(device.count(MTPOperation::getObjectInfo), 5);

    // Added on the device behind the session's back, inside Saves.
    device.add(testFile(8, QStringLiteral("new.nsp"), 5, 3));
    device.clearCommands();
    const DeviceSearchScan second = search(QStringLiteral("nsp"), DeviceSearchScope::all);
    EXPECT_EQ(hitNames(second.results),
              (QStringList{"a2.nsp", "a10.nsp", "Game.NSP", "new.nsp", "Nsp Backups"}));
    // Each folder is listed again, since only its handles can reveal a new object; then just
    // handle 8 has to be read.
    EXPECT_EQ(device.count(MTPOperation::getObjectHandles), 5);
    EXPECT_EQ(device.count(MTPOperation::getObjectInfo), 1);
    EXPECT_EQ(entryTexts(second.catalogEntries).size(), 8);
}

TEST_F(DeviceSearchIndexTest, FoldersIndexCollectsEachFolderOnceInPreOrder) {
    // Folder 3 also lists itself and its parent: a device with a cycle.
    device.intercept = [](ScriptedDevice& fake, const DeviceCommand& command) {
        // The third parameter is the folder being listed; 3 is Saves. Its real file, handle 4, no
        // longer appears.
        if (command.operation != rawValue(MTPOperation::getObjectHandles) || command.parameters.value(2) != 3)
            return false;
        fake.sendData(command, uint32ArrayPayload({1, 3}));
        return true;
    };
    open();
    const QList<MTPObject> folders =
        deviceSearch::folderSearchIndex(session->channel(), indexes, internal, {});
    // Games leads to Saves, and Saves leads back to two folders already collected, so the index
    // ends there.
    EXPECT_EQ(names(folders), (QStringList{"Games", "Saves"}));
    EXPECT_EQ(
        log.linesStartingWith(QStringLiteral("INFO search.folders.ready storage=65537 folders=2 duration="))
            .size(),
        1);

    // The walk goes through the cycle only once too, while each listing still gives entries.
    device.manufacturer = QStringLiteral("DBI");
    // A new session is needed for the DBI profile. The handler with the cycle stays in place.
    open();
    const DeviceSearchScan scan = search(QStringLiteral("games"), DeviceSearchScope::folders);
    // Games is a hit in the listing of the root and again in that of Saves, but the second one is
    // not entered.
    EXPECT_EQ(hitNames(scan.results), (QStringList{"Games", "Games"}));
}

TEST_F(DeviceSearchIndexTest, FoldersNestedBeyondTheLimitEndTheSearch) {
    struct Case {
        int depth;
        bool fails;
    };
    // The limit is inclusive: 255 nested folders are still searched, and the 256th raises the
    // error.
    for (const Case c : {Case{255, false}, Case{256, true}}) {
        SCOPED_TRACE(c.depth);
        ScriptedDevice deep;
        deep.manufacturer = QStringLiteral("DBI");
        quint32 parent = mtp::rootParent;
        for (int level = 1; level <= c.depth; ++level) {
            // Each folder becomes the parent of the next, giving one chain with handles from 101
            // upwards.
            deep.add(testFolder(quint32(100 + level), QStringLiteral("level %1").arg(level), parent));
            parent = quint32(100 + level);
        }
        const std::shared_ptr<MTPDeviceSession> chain = deep.open();
        DeviceSearchIndexes chainIndexes;
        const auto walk = [&] {
            return deviceSearch::search(chain->channel(), chain->facts(), chainIndexes,
                                        QStringLiteral("level"), chain->storages(),
                                        DeviceSearchScope::folders, {});
        };
        // The folder index keeps the same limit as the search, so both are run on each chain.
        const auto index = [&] {
            return deviceSearch::folderSearchIndex(chain->channel(), chainIndexes, internal, {});
        };
        if (c.fails) {
            const MTPProtocolError error = protocolError(walk);
            EXPECT_EQ(error.errorCase(), MTPProtocolError::Case::unsupported);
            EXPECT_THAT(describeError(error).toStdString(), ::testing::HasSubstr("255 levels"));
            EXPECT_EQ(protocolError(index).errorCase(), MTPProtocolError::Case::unsupported);
        } else {
            // Every name contains the query, so the number of hits equals the number of levels
            // reached.
            EXPECT_EQ(walk().results.size(), c.depth);
            EXPECT_EQ(index().size(), c.depth);
        }
        chain->close();
    }
}

TEST_F(DeviceSearchIndexTest, CancellationEndsTheSearchWithoutAWalk) {
    std::stop_source stop;
    // The stop is requested while the first ObjectInfo is being served, and false lets that
    // request finish normally. The search must notice the stop by itself, not through a failed
    // command.
    device.intercept = [&stop](ScriptedDevice&, const DeviceCommand& command) {
        if (command.operation == rawValue(MTPOperation::getObjectInfo))
            stop.request_stop();
        return false;
    };
    open();
    // Cancellation must pass through as its own error. Treated as a failed index, it would log a
    // warning and start a walk.
    EXPECT_THROW(search(QStringLiteral("nsp"), DeviceSearchScope::all, stop.get_token()), CancellationError);
    EXPECT_TRUE(log.linesStartingWith(QStringLiteral("WARN")).isEmpty());
    // The single listing is the one of the first index; neither a walk nor the second storage's
    // index was begun.
    EXPECT_EQ(device.count(MTPOperation::getObjectHandles), 1);
    // The part read before the stop is not kept, so a later search cannot mistake it for a whole
    // index.
    EXPECT_FALSE(indexes.index(session->channel(), internal, DeviceSearchScope::all));
}

// Even the property lists, which cover the whole device, are not requested when there is no
// storage to search.
TEST_F(DeviceSearchIndexTest, NoStoragesNoTraffic) {
    open();
    device.clearCommands();
    const DeviceSearchScan scan = deviceSearch::search(session->channel(), session->facts(), indexes,
                                                       QStringLiteral("a"), {}, DeviceSearchScope::all, {});
    EXPECT_TRUE(scan.results.isEmpty());
    EXPECT_TRUE(scan.catalogEntries.isEmpty());
    EXPECT_TRUE(device.commands().isEmpty());
}

} // namespace
} // namespace kestrune::testing
