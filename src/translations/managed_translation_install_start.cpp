/*
 * Builds the record an install or update starts from, merging the package's file list with what
 * the existing record knows about the same paths. Path keys tie the lists together, so baselines
 * found by an earlier install carry over to the new version. The result also holds the lookups and
 * path judgements, and make reads its arguments without touching the console or the registry.
 */
#include "translations/managed_translation_install_start.h"

#include "session/name_rules.h"
#include "translations/core/managed_translation_plan.h"

#include <QDateTime>

namespace kestrune::lifecycle {

using Baseline = ManagedTranslationOwnedFile::BaselineState;

FilesByKey::FilesByKey(const QList<ManagedTranslationOwnedFile>& files)
    : files_(files) {
    // Walking backwards lets the first file of a key win, as insert replaces an earlier value:
    // keys a, b, a store a at 2, b at 1, then a at 0.
    for (qsizetype index = files_.size() - 1; index >= 0; --index)
        first_.insert(pathKeyIgnoringCase(files_[index].relativePath), index);
}

InstallStart InstallStart::make(const TranslationPackagePreflightResult& preflight,
                                const std::optional<ManagedTranslationRecord>& existing,
                                const QString& deviceIdentity, quint32 storageID, const QString& storageName,
                                const QUuid& operationID, const QString& backupFolder) {
    InstallStart start;
    start.keys.reserve(preflight.files.size());
    start.packageKeys.reserve(preflight.files.size());
    for (const TranslationPackageFile& file : preflight.files) {
        start.keys.append(pathKeyIgnoringCase(file.relativePath));
        start.packageKeys.insert(start.keys.back());
    }

    std::optional<QList<ManagedTranslationOwnedFile>> previousFiles;
    if (existing) {
        // An update cut short keeps the files of the version it was replacing, and those outrank
        // its own half-written list. A record with neither these nor a finished status leaves
        // previousFiles empty.
        if (existing->pendingPreviousFiles)
            previousFiles = existing->pendingPreviousFiles;
        else if (existing->status == ManagedTranslationStatus::enabled ||
                 existing->status == ManagedTranslationStatus::disabled)
            previousFiles = existing->files;
    }
    start.existingFiles = existing ? existing->files : QList<ManagedTranslationOwnedFile>{};
    start.oldFiles = previousFiles ? *previousFiles : start.existingFiles;
    start.existingByKey = FilesByKey(start.existingFiles);
    start.previousByKey = FilesByKey(previousFiles.value_or(QList<ManagedTranslationOwnedFile>{}));

    ManagedTranslationRecord& working = start.working;
    working.id = existing ? existing->id : QUuid::createUuid();
    working.packageID = preflight.packageID;
    working.titleIDs = preflight.titleIDs;
    working.version = preflight.version;
    working.deviceIdentity = deviceIdentity;
    working.storageID = storageID;
    working.storageName = storageName;
    working.status = ManagedTranslationStatus::preparing;
    working.operationID = operationID;
    working.operation = operationText(ManagedTranslationOperation::install);
    working.pendingPreviousFiles = previousFiles;
    if (existing) {
        // The older pending value wins, so repeated interruptions still point at the last finished
        // version: 1.0 enabled, 1.1 cut short, then 1.2 started keeps 1.0 here and not 1.1.
        working.pendingPreviousVersion =
            existing->pendingPreviousVersion ? existing->pendingPreviousVersion : existing->version;
        working.pendingPreviousStatus =
            existing->pendingPreviousStatus ? existing->pendingPreviousStatus : existing->status;
    }
    // The package's files come first, in its order, so that a package file's index is its
    // index in the record's list as well.
    working.files.reserve(preflight.files.size() + start.existingFiles.size());
    for (qsizetype index = 0; index < preflight.files.size(); ++index) {
        const TranslationPackageFile& file = preflight.files[index];
        ManagedTranslationOwnedFile owned;
        owned.relativePath = file.relativePath;
        owned.sha256 = file.sha256;
        owned.bytes = file.bytes;
        // The baseline is what stood at the path before the package first came, so an update
        // inherits it and does not take the package's own older file for one. An absent baseline
        // has no content, hence no backup path.
        if (const ManagedTranslationOwnedFile* earlier = start.existingByKey.find(start.keys[index])) {
            owned.previousBytes = earlier->previousBytes;
            owned.previousSha256 = earlier->previousSha256;
            owned.baselineState = earlier->baselineState;
            if (earlier->baselineState != Baseline::absent)
                owned.backupPath = earlier->backupPath;
        } else {
            // The folder must end in a slash, as none is added. Reserved marks the path as planned
            // only: the backup does not exist until install settles the baseline.
            owned.backupPath = backupFolder + file.relativePath;
            owned.baselineState = Baseline::reserved;
        }
        working.files.append(owned);
    }
    // Earlier files the package lacks stay in the record, so they remain owned until restored.
    // Package a, b over existing b, c gives a, b, c.
    for (const ManagedTranslationOwnedFile& file : start.existingFiles)
        if (!start.packageKeys.contains(pathKeyIgnoringCase(file.relativePath)))
            working.files.append(file);
    working.updatedAt = QDateTime::currentDateTimeUtc();

    start.judgements = ManagedTranslationRegistryStore::judge(ownedPaths(working));
    return start;
}

// A path found in both lists appears twice, since nothing removes duplicates here.
QStringList ownedPaths(const ManagedTranslationRecord& record) {
    QStringList paths;
    paths.reserve(record.files.size());
    for (const ManagedTranslationOwnedFile& file : record.files)
        paths.append(file.relativePath);
    if (record.pendingPreviousFiles)
        for (const ManagedTranslationOwnedFile& file : *record.pendingPreviousFiles)
            paths.append(file.relativePath);
    return paths;
}

} // namespace kestrune::lifecycle
