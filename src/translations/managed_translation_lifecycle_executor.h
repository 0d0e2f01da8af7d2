#pragma once

#include "translations/core/managed_translation_plan.h"
#include "translations/core/managed_translation_registry.h"
#include "translations/core/translation_package.h"
#include "translations/managed_translation_remote_store.h"

#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class LocalFileIO;

// Puts a validated package onto the console and takes it off again, so that an interruption at
// any moment leaves a registry record from which every changed path can be put back: the record
// is stored before the device is touched, a path's baseline before the path is written, every
// write is conditional on what was last seen and read back by SHA-256, and progress is stored
// after every path.
//
// One coroutine per operation on the main thread, where the registry lives; device steps run on
// device workers, hashing, copying and staging on LocalFileIO, and the registry file is written by
// the registry's writer thread: progress is handed over after every path, while a record that
// must be on disk first (the start, the baselines of a batch of paths before any of them is
// written, the end) is waited for. Cancellation is checked before each file and at each 1 MiB
// chunk hashed. Temporary folders are made fresh in `temporaryRoot` and removed after their one
// use; backups stay.
class ManagedTranslationLifecycleExecutor {
public:
    using Remote = std::shared_ptr<ManagedTranslationRemoteStore>;
    using Registry = QPointer<ManagedTranslationRegistryStore>;
    // Path key to what the destination must be.
    using ExpectedDestinations = std::map<QString, ManagedTranslationExpectedDestination>;

    ManagedTranslationLifecycleExecutor(QString backupRoot, QString temporaryRoot, LocalFileIO& fileIO);

    // Install, update and enable alike: an update is an install that finds the package's record on
    // the device. Both operations first put in order what an interrupted one left at their paths
    // (hidden temporaries, backup copies of replaced files); a preview made before that clean-up
    // changed the console is refused with interruptedWritesSettled.
    QCoro::Task<void> install(TranslationPackagePreflightResult preflight, QString deviceIdentity,
                              quint32 storageID, QString storageName, Remote remote, Registry registry,
                              std::optional<ManagedTranslationPlan> approvedPlan, std::stop_token token);
    // Disable keeps the record as disabled; rollback removes it.
    QCoro::Task<void> disableOrRollback(ManagedTranslationOperation operation, QString packageID,
                                        QString deviceIdentity, Remote remote, Registry registry,
                                        std::stop_token token);

    // --- The steps the operations are built from; public for their tests. ---

    // Proves that every destination still looks as it did when the plan was approved.
    QCoro::Task<ExpectedDestinations> validateApprovedPlan(ManagedTranslationPlan plan, Remote remote,
                                                           std::stop_token token);
    // Keeps a verified copy of a device file in the backup folder and answers the owned file with
    // it recorded as the baseline; `path` names the device file in errors. Blocking.
    ManagedTranslationOwnedFile savedBaseline(const QString& copy, ManagedTranslationOwnedFile owned,
                                              const QString& path) const;
    // The backup, proven inside the backup folder, reached without links and still of its digest.
    // Blocking.
    QString verifiedBackupURL(const QString& backupPath, const std::optional<QString>& expectedHash,
                              const QString& path) const;
    // A copy in a fresh staging folder, proven to hash as expected (no hash: not compared).
    // Blocking; the caller removes the folder.
    QString stageVerifiedFile(const QString& source, const std::optional<QString>& expectedHash,
                              const std::stop_token& token) const;

    const QString& backupRoot() const { return backupRoot_; }

private:
    struct Dropped;
    QCoro::Task<void> installSettled(TranslationPackagePreflightResult preflight, QString deviceIdentity,
                                     quint32 storageID, QString storageName, Remote remote, Registry registry,
                                     std::optional<ManagedTranslationPlan> approvedPlan,
                                     std::stop_token token);
    // Puts in order what interrupted writes left at these paths; answers whether anything changed.
    QCoro::Task<bool> settleLeftovers(Remote remote, QStringList paths, std::stop_token token);
    QCoro::Task<std::optional<ManagedTranslationRemoteSnapshot>> snapshot(Remote remote, QString path,
                                                                          std::stop_token token);
    // Downloads a device file into a fresh folder and answers its SHA-256; the copy is removed.
    QCoro::Task<QString> remoteDigest(Remote remote, QString path, std::stop_token token);
    // The same for the item a snapshot just described, read by its handle.
    QCoro::Task<QString> remoteItemDigest(Remote remote, ManagedTranslationRemoteSnapshot item,
                                          std::stop_token token);
    // Downloads a device file into a fresh folder; the caller removes the folder.
    QCoro::Task<QString> temporaryRemoteCopy(Remote remote, QString path, std::stop_token token);
    QCoro::Task<QString> localDigest(QString path, std::stop_token token);
    QCoro::Task<void> upload(Remote remote, QString path, QString source,
                             std::optional<ManagedTranslationRemoteSnapshot> expected, std::stop_token token);
    // Puts a path back to what stood there before the package wrote it.
    QCoro::Task<void> putBaselineBack(ManagedTranslationOwnedFile file,
                                      std::optional<ManagedTranslationRemoteSnapshot> seen, Remote remote,
                                      std::stop_token token);

    const QString backupRoot_;
    const QString temporaryRoot_;
    LocalFileIO& fileIO_;
};

} // namespace kestrune
