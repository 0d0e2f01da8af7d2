#pragma once

#include "mtp/mtp_codes.h"
#include "mtp/mtp_device_info.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_object.h"
#include "mtp/mtp_storage.h"
#include "mtp/usb/usb_mtp_device_descriptor.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace kestrune {

// The built-in console of the demo launch mode: a DBI console in its MTP-responder mode with five
// storages, a few folders and a game library, so every view has something believable to show
// without a device. Plain values; every date is counted back from the `now` the caller gives.

// One game of the built-in library.
struct DemoGame {
    QString titleId; // sixteen upper-case hexadecimal digits
    QString name;
    QString author;
    QString version;
    quint64 playtimeNanoseconds = 0;
    quint32 launchCount = 0;
    qint64 lastPlayedAt = 0; // seconds since 1970

    friend bool operator==(const DemoGame&, const DemoGame&) = default;
};

struct DemoGameLibrary {
    int schema = 1;
    qint64 generatedAt = 0; // whole seconds since 1970
    QList<DemoGame> entries;

    friend bool operator==(const DemoGameLibrary&, const DemoGameLibrary&) = default;
};

// Every operation the application knows except GetObjectPropList, in code order: the console
// then lists folders object by object, the path every device supports.
QList<MTPOperation> demoOperations();
MTPDeviceInfo demoDeviceInfo();
USBMTPDeviceDescriptor demoDevice();
inline constexpr MTPDeviceProfile demoProfile = MTPDeviceProfile::dbi;
// SD card, installed games, SD card install target, saves and album, in that order.
QList<MTPStorage> demoStorages();

DemoGameLibrary demoGameLibrary(const QDateTime& now);

// The root listing of a storage; an identifier the console does not have lists the saves
// storage's root.
QList<MTPObject> demoRootObjects(quint32 storageID, const QDateTime& now);
// The two children every demo folder has: the folder "contents" (parent + 1000) and the file
// "config.json" (parent + 1001), so the tree never ends. Empty when those handles would pass the
// last one below the storage-root value.
QList<MTPObject> demoFolderObjects(quint32 parentID, quint32 storageID, const QDateTime& now);
// The root listing for the storage-root value (0xFFFFFFFF), a folder's children otherwise.
QList<MTPObject> demoListing(quint32 parentID, quint32 storageID, const QDateTime& now);

} // namespace kestrune
