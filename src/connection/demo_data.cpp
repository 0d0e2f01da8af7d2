/*
 * Builds the made-up console shown in demo mode: its identity, storages, game library and file
 * listings. A listing request enters through demoListing, which sends the root parent value to a
 * fixed table per storage and answers other parents with two generated children. The storage ids 1
 * to 5 tie the storage list to those tables. Times are counted back from the caller's `now`, so
 * the same `now` gives the same data.
 */
#include "connection/demo_data.h"

#include "connection/browser_location.h"

#include <limits>

namespace kestrune {
namespace {

constexpr quint16 fixedRAM = 3;
constexpr quint16 genericHierarchical = 2;
constexpr quint16 readWrite = 0;
constexpr quint16 readOnlyWithoutDeletion = 1;
// Same value as the constant above but for another field: this one goes into an object's
// protection status, the other into a storage's access capability.
constexpr quint16 readOnly = 1;

const QString manufacturer = QStringLiteral("Nintendo");
const QString consoleName = QStringLiteral("Nintendo Switch");

MTPStorage storage(quint32 id, quint16 accessCapability, quint64 capacity, quint64 freeSpace,
                   const QString& description, const QString& volumeLabel = {}) {
    // Filled by position, so the order must follow the fields of MTPStorage.
    return MTPStorage{id,       fixedRAM,  genericHierarchical, accessCapability,
                      capacity, freeSpace, description,         volumeLabel};
}

MTPObject object(quint32 id, quint32 storageID, quint32 parentID, bool isFolder, const QString& name,
                 quint64 size, quint16 protection, const QDateTime& modifiedAt) {
    MTPObject made;
    made.id = id;
    made.storageID = storageID;
    made.format = isFolder ? MTPObjectFormat::association : MTPObjectFormat::undefined;
    made.protectionStatus = protection;
    made.size = size;
    made.parentID = parentID;
    made.associationType = isFolder ? 1 : 0;
    made.name = name;
    made.modifiedAt = modifiedAt;
    return made;
}

// Root entries carry the storage-root value as their parent, the same value that demoListing
// recognises as a request for the root.
MTPObject rootFolder(quint32 id, quint32 storageID, const QString& name, quint16 protection,
                     const QDateTime& modifiedAt) {
    return object(id, storageID, BrowserLocation::storageRootParent, true, name, 0, protection, modifiedAt);
}

MTPObject rootFile(quint32 id, quint32 storageID, const QString& name, quint64 size, quint16 protection,
                   const QDateTime& modifiedAt) {
    return object(id, storageID, BrowserLocation::storageRootParent, false, name, size, protection,
                  modifiedAt);
}

// Belongs to storage 5 only, hence the fixed id. Creation and modification time are the same.
MTPObject albumFile(quint32 id, const QString& name, quint64 size, const QDateTime& at) {
    MTPObject made = rootFile(id, 5, name, size, readOnly, at);
    made.createdAt = at;
    return made;
}

// Gives, for example, "Hollow Knight [0100633007D48000][v0].nsp".
QString packageName(const DemoGame& game) {
    return game.name + QStringLiteral(" [") + game.titleId + QStringLiteral("][v0].nsp");
}

// Plain character pointers keep the table constexpr; the callers convert them to QString when they
// build their entries.
struct Title {
    const char* titleId;
    const char* name;
    const char* publisher; // empty: the console maker
};

// The three library games, then three more installed titles.
constexpr Title titles[] = {
    {"0100000000010000", "Super Mario Odyssey", ""},
    {"0100152000022000", "Mario Kart 8 Deluxe", ""},
    {"0100633007D48000", "Hollow Knight", "Team Cherry"},
    {"01007EF00011E000", "The Legend of Zelda: Breath of the Wild", ""},
    {"010028600EBDA000", "Super Mario 3D World + Bowser's Fury", ""},
    {"0100A5C00D162000", "Cuphead", "StudioMDHR"},
};

// How long ago each installed title was last touched, in the order above.
constexpr qint64 installedAgo[] = {18'000, 96'000, 280'000, 640'000, 820'000, 1'240'000};

} // namespace

QList<MTPOperation> demoOperations() {
    QList<MTPOperation> operations;
    // Tries every 16-bit code and keeps those that mtpOperation knows, in ascending order. The
    // counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop would
    // never end.
    for (quint32 code = 0; code <= std::numeric_limits<quint16>::max(); ++code) {
        const std::optional<MTPOperation> operation = mtpOperation(quint16(code));
        // Left out here, the operation is also missing from the supported set in demoDeviceInfo,
        // which is filled from this list.
        if (operation && *operation != MTPOperation::getObjectPropList)
            operations.append(*operation);
    }
    return operations;
}

MTPDeviceInfo demoDeviceInfo() {
    MTPDeviceInfo info;
    info.standardVersion = 100;
    info.vendorExtensionDescription = QStringLiteral("DBI MTP responder");
    for (MTPOperation operation : demoOperations())
        info.supportedOperations.insert(rawValue(operation));
    info.manufacturer = manufacturer;
    info.model = consoleName;
    info.deviceVersion = QStringLiteral("DBI");
    return info;
}

USBMTPDeviceDescriptor demoDevice() {
    return USBMTPDeviceDescriptor{1, 0x057E, 0x3000, consoleName, manufacturer};
}

// The ids must match the cases in demoRootObjects. Storages 1 and 3 report the same capacity and
// free space, as two views of one card; a change to one belongs in the other too.
QList<MTPStorage> demoStorages() {
    return {
        storage(1, readWrite, 512'000'000'000, 183'000'000'000, QStringLiteral("SD Card"),
                QStringLiteral("SWITCH")),
        storage(2, readOnlyWithoutDeletion, 128'000'000'000, 0, QStringLiteral("Installed games")),
        storage(3, readWrite, 512'000'000'000, 183'000'000'000, QStringLiteral("SD Card install")),
        storage(4, readOnlyWithoutDeletion, 4'000'000'000, 2'400'000'000, QStringLiteral("Saves")),
        storage(5, readOnlyWithoutDeletion, 32'000'000'000, 26'000'000'000, QStringLiteral("Album")),
    };
}

DemoGameLibrary demoGameLibrary(const QDateTime& now) {
    struct Statistics {
        const char* version;
        quint64 playtimeNanoseconds;
        quint32 launchCount;
    };
    // Goes by position with the first three titles, so the rows must stay in that order. Playtime
    // is in nanoseconds: 312'300'000'000'000 is 312,300 seconds, or 86.75 hours.
    constexpr Statistics statistics[] = {
        {"1.4.0", 312'300'000'000'000, 86},
        {"3.0.5", 184'800'000'000'000, 214},
        {"1.0.38233", 267'540'000'000'000, 127},
    };
    const qint64 seconds = now.toSecsSinceEpoch();
    DemoGameLibrary library;
    library.generatedAt = seconds;
    // Stops at 3 because only these titles have statistics, although the title table holds six.
    for (int at = 0; at < 3; ++at) {
        const Title& title = titles[at];
        const QString publisher = QString::fromUtf8(title.publisher);
        // An empty publisher becomes the console maker. The last value is an absolute time in
        // seconds: for the first title, 18,000 seconds or five hours before `now`.
        library.entries.append(DemoGame{
            QString::fromLatin1(title.titleId), QString::fromUtf8(title.name),
            publisher.isEmpty() ? manufacturer : publisher, QString::fromLatin1(statistics[at].version),
            statistics[at].playtimeNanoseconds, statistics[at].launchCount, seconds - installedAgo[at]});
    }
    return library;
}

QList<MTPObject> demoRootObjects(quint32 storageID, const QDateTime& now) {
    // Takes a positive age and subtracts it, so ago(3'600) is one hour before `now`.
    const auto ago = [&](qint64 seconds) { return now.addSecs(-seconds); };
    switch (storageID) {
    case 1:
        return {
            rootFolder(101, 1, QStringLiteral("atmosphere"), 0, ago(3'600)),
            rootFolder(102, 1, QStringLiteral("Nintendo"), 0, ago(86'400)),
            rootFolder(103, 1, QStringLiteral("switch"), 0, ago(7'200)),
            rootFile(104, 1, QStringLiteral("homebrew-backup.zip"), 2'147'483'648, 0, ago(600)),
            rootFile(105, 1, QStringLiteral("hekate_ipl.ini"), 42'117, 0, ago(10'800)),
        };
    case 2: {
        QList<MTPObject> objects;
        // Gives the six titles the folder ids 201 to 206; the package files below continue with
        // 207 and 208, so another title would need those moved.
        for (int at = 0; at < 6; ++at)
            objects.append(
                rootFolder(201 + at, 2, QString::fromUtf8(titles[at].name), readOnly, ago(installedAgo[at])));
        const QList<DemoGame> games = demoGameLibrary(now).entries;
        // The age repeats this title's entry in installedAgo, so package and folder show the same
        // time; the next line does so for the third title.
        objects.append(rootFile(207, 2, packageName(games[1]), 18'740'000'000, readOnly, ago(96'000)));
        objects.append(rootFile(208, 2, packageName(games[2]), 16'200'000'000, readOnly, ago(280'000)));
        return objects;
    }
    case 3:
        // The install storage lists as empty.
        return {};
    case 5:
        return {
            albumFile(501, QStringLiteral("2026081018452200.jpg"), 2'842'771, ago(7'200)),
            albumFile(502, QStringLiteral("2026081018513100.mp4"), 28'942'771, ago(6'800)),
        };
    default:
        // Meant for storage 4, whose id is fixed in the entry; an id outside 1 to 5 gets the same
        // folder.
        return {rootFolder(401, 4, QStringLiteral("Backups"), readOnly, ago(86'400))};
    }
}

// Children are numbered from their parent: folder 101 gets 1101 and 1102, and opening 1101 gives
// 2101 and 2102. The limit is subtracted from the root value rather than added to the parent, so
// the check cannot overflow. A parent of storageRootParent - 1002 still passes, and its last child
// gets storageRootParent - 1.
QList<MTPObject> demoFolderObjects(quint32 parentID, quint32 storageID, const QDateTime& now) {
    // The last child must stay below the storage-root value, which no object may carry.
    if (parentID > BrowserLocation::storageRootParent - 1 - 1001)
        return {};
    return {
        object(parentID + 1000, storageID, parentID, true, QStringLiteral("contents"), 0, 0,
               now.addSecs(-3'600)),
        object(parentID + 1001, storageID, parentID, false, QStringLiteral("config.json"), 8'942'771, 0,
               now.addSecs(-1'800)),
    };
}

QList<MTPObject> demoListing(quint32 parentID, quint32 storageID, const QDateTime& now) {
    // Tested first, because demoFolderObjects would answer the root value with an empty list.
    if (parentID == BrowserLocation::storageRootParent)
        return demoRootObjects(storageID, now);
    return demoFolderObjects(parentID, storageID, now);
}

} // namespace kestrune
