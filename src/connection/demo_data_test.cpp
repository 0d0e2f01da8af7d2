/*
 * Pins the built-in demo console to literal tables, so a change to its data has to be repeated
 * here on purpose. The tests ask for the device description, the storages, the root and folder
 * listings and the game library, and compare them field by field and in order. Listings and
 * library are built from one fixed instant, which makes each expected date a plain subtraction.
 * Some checks tie two sources together: the general listing against the two specific ones, the
 * installed games against the library, and the profile against what detection would choose.
 */
#include "connection/browser_location.h"
#include "connection/demo_data.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

// The 250 ms are deliberate input: object dates are expected to keep them, while the library's
// whole-second numbers drop them.
const QDateTime now = QDateTime(QDate(2026, 8, 10), QTime(19, 0, 0, 250), Qt::UTC);

// Keeps the listing's order, so comparing the result checks the sequence as well as the members.
QList<quint32> idsOf(const QList<MTPObject>& objects) {
    QList<quint32> ids;
    for (const MTPObject& object : objects)
        ids.append(object.id);
    return ids;
}

QStringList namesOf(const QList<MTPObject>& objects) {
    QStringList names;
    for (const MTPObject& object : objects)
        names.append(object.name);
    return names;
}

TEST(DemoData, TheConsoleIsADbiResponderWithoutObjectPropertyLists) {
    const MTPDeviceInfo info = demoDeviceInfo();
    // Fourteen codes, held as a set because the device info gives no order; the order is checked
    // separately on demoOperations().
    const QSet<quint16> expected{0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1007, 0x1008,
                                 0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x9803, 0x9804};
    EXPECT_EQ(info.supportedOperations, expected);
    QList<quint16> order;
    for (MTPOperation operation : demoOperations())
        order.append(rawValue(operation));
    // A sorted check accepts equal neighbours, so the count is compared too: one code listed twice
    // would give fifteen entries against fourteen.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "in case order";
    EXPECT_EQ(order.size(), expected.size());

    EXPECT_EQ(info.standardVersion, 100);
    EXPECT_EQ(info.vendorExtensionDescription, "DBI MTP responder");
    EXPECT_EQ(info.manufacturer, "Nintendo");
    EXPECT_EQ(info.model, "Nintendo Switch");
    EXPECT_EQ(info.deviceVersion, "DBI");
    EXPECT_TRUE(info.serialNumber.isEmpty());
    // The profile is a constant of its own, so this check fails if the device info or product name
    // drifts away from what detection needs.
    EXPECT_EQ(MTPDeviceProfile::detect(info, demoDevice().productName), demoProfile)
        << "a real connection to such a console would choose the same profile";

    // The extra parentheses keep the commas of the braced initialiser from splitting the macro's
    // arguments.
    EXPECT_EQ(demoDevice(), (USBMTPDeviceDescriptor{1, 0x057E, 0x3000, "Nintendo Switch", "Nintendo"}));
}

TEST(DemoData, FiveStoragesInOrder) {
    struct Row {
        quint32 id;
        quint16 access;
        quint64 capacity;
        quint64 free;
        const char* displayName;
    };
    // Identifiers are the position plus one. The first and third rows repeat the same capacity and
    // free space.
    const Row rows[] = {
        {1, 0, 512'000'000'000, 183'000'000'000, "SD Card"},
        {2, 1, 128'000'000'000, 0, "Installed games"},
        {3, 0, 512'000'000'000, 183'000'000'000, "SD Card install"},
        {4, 1, 4'000'000'000, 2'400'000'000, "Saves"},
        {5, 1, 32'000'000'000, 26'000'000'000, "Album"},
    };
    const QList<MTPStorage> storages = demoStorages();
    // Stops the test here on a wrong count, since the loop below indexes all five.
    ASSERT_EQ(storages.size(), 5);
    for (int at = 0; at < 5; ++at) {
        SCOPED_TRACE(rows[at].displayName);
        EXPECT_EQ(storages[at].id, rows[at].id);
        EXPECT_EQ(storages[at].accessCapability, rows[at].access);
        EXPECT_EQ(storages[at].capacity, rows[at].capacity);
        EXPECT_EQ(storages[at].freeSpace, rows[at].free);
        EXPECT_EQ(storages[at].displayName(), rows[at].displayName);
        EXPECT_EQ(storages[at].storageType, 3) << "fixed RAM";
        EXPECT_EQ(storages[at].fileSystemType, 2) << "generic hierarchical";
        // Only the first storage has a label, yet displayName() must still give a name for the
        // other four.
        EXPECT_EQ(storages[at].volumeLabel, at == 0 ? "SWITCH" : "");
    }
}

TEST(DemoData, RootListingsPerStorage) {
    struct Case {
        quint32 storageID;
        QList<quint32> ids;
    };
    // Root handles are the storage identifier times 100 plus a position from 1, so 203 is the
    // third object of storage 2. Storage 3 exists and is empty, which differs from an unknown
    // identifier: that one falls back to 401.
    const Case cases[] = {
        {1, {101, 102, 103, 104, 105}},
        {2, {201, 202, 203, 204, 205, 206, 207, 208}},
        {3, {}},
        {4, {401}},
        {5, {501, 502}},
        // Any other identifier lists the saves storage's root.
        {0, {401}},
        {6, {401}},
        {BrowserLocation::storageRootParent, {401}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.storageID);
        const QList<MTPObject> objects = demoRootObjects(row.storageID, now);
        EXPECT_EQ(idsOf(objects), row.ids);
        for (const MTPObject& object : objects) {
            EXPECT_EQ(object.parentID, BrowserLocation::storageRootParent) << object.name.toStdString();
            EXPECT_EQ(object.associationType, object.isFolder() ? 1 : 0);
            // Two formats cover all root objects, so the .zip and .jpg files have none of their
            // own.
            EXPECT_TRUE(object.format == MTPObjectFormat::association ||
                        object.format == MTPObjectFormat::undefined);
        }
        // The storage-root value must take the root path for unknown storages as well, not the
        // folder path.
        EXPECT_EQ(demoListing(BrowserLocation::storageRootParent, row.storageID, now), objects);
    }

    // The fallback returns the saves storage's objects unchanged: they carry storage 4, not the 9
    // that was asked for.
    const QList<MTPObject> backups = demoRootObjects(9, now);
    EXPECT_EQ(backups.first().name, "Backups");
    EXPECT_EQ(backups.first().storageID, 4u) << "the saves storage's own folder";
    EXPECT_EQ(backups.first().protectionStatus, 1);
}

TEST(DemoData, SdCardRootAsAConsoleShowsIt) {
    const QList<MTPObject> objects = demoRootObjects(1, now);
    EXPECT_EQ(namesOf(objects),
              (QStringList{"atmosphere", "Nintendo", "switch", "homebrew-backup.zip", "hekate_ipl.ini"}));
    // This is 2 to the power of 31, one more than a signed 32-bit integer holds.
    EXPECT_EQ(objects[3].size, 2'147'483'648u) << "a 2 GiB file keeps its full size";
    EXPECT_EQ(objects[4].size, 42'117u);
    // The comparison includes milliseconds: an hour before the fixed instant is 18:00:00.250.
    EXPECT_EQ(objects[0].modifiedAt, now.addSecs(-3'600));
    EXPECT_EQ(objects[3].modifiedAt, now.addSecs(-600));
    for (const MTPObject& object : objects) {
        EXPECT_EQ(object.storageID, 1u);
        EXPECT_EQ(object.protectionStatus, 0) << "the SD card is writable";
        EXPECT_FALSE(object.createdAt);
    }
}

TEST(DemoData, InstalledGamesMatchTheLibrary) {
    const DemoGameLibrary library = demoGameLibrary(now);
    const QList<MTPObject> objects = demoRootObjects(2, now);
    // Both counts must hold before the fixed indexes below, up to entries[2] and objects[7], may
    // be used.
    ASSERT_EQ(library.entries.size(), 3);
    ASSERT_EQ(objects.size(), 8);
    for (int at = 0; at < 3; ++at)
        EXPECT_EQ(objects[at].name, library.entries[at].name) << "the library games come first";
    const QStringList names = namesOf(objects);
    // A set drops repeated names, so a size of six proves that the first six differ.
    EXPECT_EQ(QSet<QString>(names.cbegin(), names.cbegin() + 6).size(), 6) << "six different titles";

    // The "[v0]" is fixed text and does not follow the game's version: the second game has version
    // 3.0.5 and its package still ends in "[v0].nsp".
    const auto package = [](const DemoGame& game) { return game.name + " [" + game.titleId + "][v0].nsp"; };
    EXPECT_EQ(objects[6].name, package(library.entries[1]));
    EXPECT_EQ(objects[6].size, 18'740'000'000u);
    EXPECT_EQ(objects[7].name, package(library.entries[2]));
    EXPECT_EQ(objects[7].size, 16'200'000'000u);

    // The first three ages are also the library's last-played ages. The last two repeat the second
    // and third, because those packages belong to the same games.
    const qint64 ago[] = {18'000, 96'000, 280'000, 640'000, 820'000, 1'240'000, 96'000, 280'000};
    for (int at = 0; at < 8; ++at) {
        EXPECT_EQ(objects[at].modifiedAt, now.addSecs(-ago[at])) << at;
        EXPECT_EQ(objects[at].protectionStatus, 1) << at;
        EXPECT_EQ(objects[at].isFolder(), at < 6) << at;
    }
}

TEST(DemoData, AlbumCapturesCarryTheirDates) {
    const QList<MTPObject> objects = demoRootObjects(5, now);
    ASSERT_EQ(objects.size(), 2);
    EXPECT_EQ(namesOf(objects), (QStringList{"2026081018452200.jpg", "2026081018513100.mp4"}));
    EXPECT_EQ(objects[0].size, 2'842'771u);
    EXPECT_EQ(objects[1].size, 28'942'771u);
    // Both dates of a capture are the same instant, here two hours back at 17:00:00.250.
    EXPECT_EQ(objects[0].createdAt, now.addSecs(-7'200));
    EXPECT_EQ(objects[0].modifiedAt, now.addSecs(-7'200));
    EXPECT_EQ(objects[1].createdAt, now.addSecs(-6'800));
    EXPECT_EQ(objects[1].modifiedAt, now.addSecs(-6'800));
}

TEST(DemoData, EveryFolderHoldsContentsAndAConfigFile) {
    struct Case {
        quint32 parentID;
        quint32 storageID;
        QList<quint32> ids;
    };
    // Children are parent + 1000 and parent + 1001, and a folder gets both or none. From
    // 0xFFFFFFFF - 1002 the second child is 0xFFFFFFFE, the last allowed handle. From 0xFFFFFFFF -
    // 1001 it would be the storage-root value, so the list is empty although the first child would
    // fit. From 0xFFFFFFFF - 10 the first would wrap round to 989.
    const Case cases[] = {
        {101, 1, {1101, 1102}},
        {1101, 1, {2101, 2102}}, // "contents" of folder 101
        {0, 4, {1000, 1001}},    // a favourite's folder opened by name only
        {401, 4, {1401, 1402}},
        // Children would reach the storage-root value or pass the 32-bit range.
        {0xFFFFFFFF - 1002, 1, {0xFFFFFFFE - 1, 0xFFFFFFFE}},
        {0xFFFFFFFF - 1001, 1, {}},
        {0xFFFFFFFF - 10, 1, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.parentID);
        const QList<MTPObject> objects = demoFolderObjects(row.parentID, row.storageID, now);
        EXPECT_EQ(idsOf(objects), row.ids);
        EXPECT_EQ(demoListing(row.parentID, row.storageID, now), objects);
        // The name and field checks below index both children, which an empty list does not have.
        if (objects.isEmpty())
            continue;
        EXPECT_EQ(namesOf(objects), (QStringList{"contents", "config.json"}));
        EXPECT_TRUE(objects[0].isFolder());
        EXPECT_EQ(objects[0].associationType, 1);
        EXPECT_FALSE(objects[1].isFolder());
        EXPECT_EQ(objects[1].associationType, 0);
        EXPECT_EQ(objects[1].size, 8'942'771u);
        EXPECT_EQ(objects[0].modifiedAt, now.addSecs(-3'600));
        EXPECT_EQ(objects[1].modifiedAt, now.addSecs(-1'800));
        for (const MTPObject& object : objects) {
            EXPECT_EQ(object.parentID, row.parentID);
            // Children take over the storage identifier passed in, unlike the root listing with
            // its fallback to storage 4.
            EXPECT_EQ(object.storageID, row.storageID);
            // This holds in storage 4 too, although its root folder 401 carries protection status
            // 1.
            EXPECT_EQ(object.protectionStatus, 0);
        }
    }
}

TEST(DemoData, GameLibraryCountsBackFromNow) {
    const DemoGameLibrary library = demoGameLibrary(now);
    // Drops the 250 ms, as the library's dates must.
    const qint64 seconds = now.toSecsSinceEpoch();
    EXPECT_EQ(library.schema, 1);
    EXPECT_EQ(library.generatedAt, seconds) << "whole seconds";

    struct Row {
        const char* version;
        quint64 playtime;
        quint32 launches;
        qint64 ago;
    };
    // Playtime is in nanoseconds: 312,300,000,000,000 is 312,300 seconds, or 86 hours 45 minutes.
    // The ages are in seconds.
    const Row rows[] = {
        {"1.4.0", 312'300'000'000'000, 86, 18'000},
        {"3.0.5", 184'800'000'000'000, 214, 96'000},
        {"1.0.38233", 267'540'000'000'000, 127, 280'000},
    };
    // Lower-case digits fail. The identifier also becomes part of the package file names in
    // storage 2.
    const QRegularExpression titleID(QStringLiteral("^[0-9A-F]{16}$"));
    ASSERT_EQ(library.entries.size(), 3);
    for (int at = 0; at < 3; ++at) {
        const DemoGame& game = library.entries[at];
        SCOPED_TRACE(game.name.toStdString());
        EXPECT_EQ(game.version, rows[at].version);
        EXPECT_EQ(game.playtimeNanoseconds, rows[at].playtime);
        EXPECT_EQ(game.launchCount, rows[at].launches);
        EXPECT_EQ(game.lastPlayedAt, seconds - rows[at].ago);
        EXPECT_TRUE(titleID.match(game.titleId).hasMatch()) << game.titleId.toStdString();
        EXPECT_FALSE(game.name.isEmpty());
    }
    EXPECT_EQ(library.entries[0].author, demoDeviceInfo().manufacturer);
    EXPECT_EQ(library.entries[1].author, demoDeviceInfo().manufacturer);
    EXPECT_NE(library.entries[2].author, demoDeviceInfo().manufacturer) << "the third names its publisher";
    // An empty author would pass the inequality above, so it is ruled out separately.
    EXPECT_FALSE(library.entries[2].author.isEmpty());

    // Calling again with an instant 60 seconds later must move the date by the same 60 seconds,
    // which a stored date would not do.
    EXPECT_EQ(demoGameLibrary(now.addSecs(60)).entries[0].lastPlayedAt, seconds + 60 - 18'000);
}

} // namespace
} // namespace kestrune::testing
