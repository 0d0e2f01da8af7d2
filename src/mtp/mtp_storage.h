#pragma once

#include <QString>

namespace kestrune {

// One device storage (the StorageInfo dataset) with the identifier it was asked for by.
struct MTPStorage {
    quint32 id = 0;
    quint16 storageType = 0;
    quint16 fileSystemType = 0;
    quint16 accessCapability = 0; // 0: read-write
    quint64 capacity = 0;         // bytes
    quint64 freeSpace = 0;        // bytes
    QString description;
    QString volumeLabel;

    // Throws MTPProtocolError::malformedData; bytes after VolumeLabel are ignored.
    static MTPStorage decode(quint32 id, const QByteArray& data);

    // The trimmed description, else the trimmed volume label, else "Storage %08X" (localised).
    QString displayName() const;

    friend bool operator==(const MTPStorage&, const MTPStorage&) = default;
};

} // namespace kestrune
