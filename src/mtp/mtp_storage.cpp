/*
 * Turns the StorageInfo bytes of one storage into an MTPStorage and picks the text shown for it.
 * The dataset carries no field offsets, so decoding rests on reading the fields strictly in wire
 * order.
 */
#include "mtp/mtp_storage.h"

#include "base/localization.h"
#include "mtp/mtp_byte_reader.h"

namespace kestrune {

MTPStorage MTPStorage::decode(quint32 id, const QByteArray& data) {
    MTPByteReader reader(data);
    MTPStorage storage;
    storage.id = id;
    storage.storageType = reader.readUInt16();
    storage.fileSystemType = reader.readUInt16();
    storage.accessCapability = reader.readUInt16();
    storage.capacity = reader.readUInt64();
    storage.freeSpace = reader.readUInt64();
    // The value is dropped, but its four bytes must be consumed or the description would start
    // inside them.
    reader.readUInt32(); // FreeSpaceInObjects
    storage.description = reader.readPTPString();
    storage.volumeLabel = reader.readPTPString();
    return storage;
}

QString MTPStorage::displayName() const {
    if (const QString trimmed = description.trimmed(); !trimmed.isEmpty())
        return trimmed;
    if (const QString trimmed = volumeLabel.trimmed(); !trimmed.isEmpty())
        return trimmed;
    // An id of 0x10001 becomes "10001", padded to "Storage 00010001".
    return localized("Storage %1").arg(QString::number(id, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

} // namespace kestrune
