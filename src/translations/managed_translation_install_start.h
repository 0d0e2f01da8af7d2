#pragma once

#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

// What the lifecycle executor's operations start from: the working record of an install and the
// lookups over owned-file lists that install, disable and rollback share. Not an interface.
namespace kestrune::lifecycle {

// The first owned file of each path key in a list, found without a walk over the list.
class FilesByKey {
public:
    FilesByKey() = default;
    explicit FilesByKey(const QList<ManagedTranslationOwnedFile>& files);
    const ManagedTranslationOwnedFile* find(const QString& key) const {
        const auto found = first_.constFind(key);
        return found == first_.cend() ? nullptr : &files_[*found];
    }

private:
    QList<ManagedTranslationOwnedFile> files_;
    QHash<QString, qsizetype> first_;
};

// The working record an install or update starts from, with the lookups it goes on using. Made on
// a worker.
struct InstallStart {
    QStringList keys; // of the package's files, in its order
    QSet<QString> packageKeys;
    // The files of the version being replaced, else of the record as it stands.
    QList<ManagedTranslationOwnedFile> oldFiles;
    QList<ManagedTranslationOwnedFile> existingFiles;
    FilesByKey existingByKey;
    FilesByKey previousByKey;
    ManagedTranslationRecord working;
    ManagedTranslationRegistryStore::PathJudgements judgements;

    static InstallStart make(const TranslationPackagePreflightResult& preflight,
                             const std::optional<ManagedTranslationRecord>& existing,
                             const QString& deviceIdentity, quint32 storageID, const QString& storageName,
                             const QUuid& operationID, const QString& backupFolder);
};

// Every device path a record speaks for: its files and those of a version being replaced.
QStringList ownedPaths(const ManagedTranslationRecord& record);

} // namespace kestrune::lifecycle
