#pragma once

#include "translations/core/managed_translation_registry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

namespace kestrune {

// Encodes registry lists for one writer, keeping the encoded owned files and completed paths of
// each record: an operation changes a record a path at a time, so a write encodes the few parts
// that changed and copies the rest into one buffer. A part is reused only for an equal value, so
// the bytes are always those of encoding the list anew. One thread at a time. Internal to the
// store, whose writer thread it lives on.
class ManagedTranslationRegistryEncoder {
public:
    // The bytes of ManagedTranslationRegistryStore::encode for the list.
    QByteArray encode(const QList<ManagedTranslationRecord>& records);

private:
    struct Files {
        QList<ManagedTranslationOwnedFile> files;
        QList<QByteArray> parts;
    };
    struct Paths {
        QStringList paths;
        QList<QByteArray> parts;
    };
    struct Kept {
        Files files;
        Files pending;
        Paths completed;
    };

    static Files files(const QList<ManagedTranslationOwnedFile>& list, const Files& earlier);
    static Paths paths(const QStringList& list, const Paths& earlier);

    QHash<QUuid, Kept> kept_;
};

} // namespace kestrune
