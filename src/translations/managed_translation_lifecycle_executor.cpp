/*
 * Installs, updates, disables and rolls back a package's files on the console, keeping enough in
 * the registry to put the earlier content back after an interruption. An install settles
 * leftovers, checks the approved plan, records its intent, restores dropped files and then writes
 * the package in batches; disable and rollback share one walk that restores baselines. Device
 * calls go through runOnDevice and file work through fileIO_, while each coroutine gathers
 * progress in its own working record and stores it after every path it changes. Baselines must be
 * durable before the files they describe are overwritten.
 */
#include "translations/managed_translation_lifecycle_executor.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/local_file_io.h"
#include "base/log_line.h"
#include "connection/run_on_device.h"
#include "session/name_rules.h"
#include "translations/core/translation_package_validator.h"
#include "translations/managed_translation_install_start.h"
#include "translations/managed_translation_local_files.h"
#include "translations/translation_temporary_folder.h"

#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSet>
#include <QUuid>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace kestrune {

namespace {

using Error = ManagedTranslationManagementError;
using Baseline = ManagedTranslationOwnedFile::BaselineState;
using Snapshot = std::optional<ManagedTranslationRemoteSnapshot>;
using lifecycle::FilesByKey;
using lifecycle::InstallStart;
using lifecycle::ownedPaths;

// Names the backup folder of one install, so two operations do not write their backups to the same
// place.
QString upperUuid(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Turns a future into a task that also carries the work's exception. The future is taken by value
// so that the coroutine frame keeps it across the wait. A void result has nothing to return, so
// there the wait is the one place where a failure comes out.
template <class Result> QCoro::Task<Result> finished(QFuture<Result> future) {
    co_await future;
    future.waitForFinished(); // throws what the work threw
    if constexpr (!std::is_void_v<Result>)
        co_return future.result();
}

// Removes a single-use folder when the step that made it is over, however it ends.
struct FolderOfFile {
    QString file;
    ~FolderOfFile() {
        // The parent folder goes with everything in it, so the file must sit directly in a folder
        // made for this one step. An empty name means there is nothing to remove.
        if (!file.isEmpty())
            TranslationTemporaryFolder::remove(QFileInfo(file).path());
    }
};

using Registry = ManagedTranslationLifecycleExecutor::Registry;

// Hands the record to the registry's writer; the answer is the write that will hold it.
quint64 store(const Registry& registry, const ManagedTranslationRecord& record) {
    // Sequence 0 is the registry's refusal, and a registry that is gone is treated alike. A
    // nonzero number only says that the write is queued; pass it to durable when the next step
    // depends on the file.
    const quint64 sequence = registry ? registry->stage(record) : 0;
    if (sequence == 0)
        throw Error(Error::Case::registryUnavailable);
    return sequence;
}

// Resumes once the registry file holds the write: what the device is about to hold must be
// recorded first.
QCoro::Task<void> durable(Registry registry, quint64 sequence) {
    if (!registry)
        throw Error(Error::Case::registryUnavailable);
    // QPromise can only be moved, so a shared pointer lets the callback hold it. It is started
    // before the callback is registered, so an answer that arrives at once finds a running
    // promise.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> written = promise->future();
    promise->start();
    registry->whenWritten(sequence, [promise](bool succeeded) {
        promise->addResult(succeeded);
        promise->finish();
    });
    const bool succeeded = co_await written;
    if (!succeeded)
        throw Error(Error::Case::registryUnavailable);
}

// Paths whose baselines are recorded in one registry write before any of them is written: the
// wait for the file then costs once per batch, not once per file.
constexpr qsizetype baselineBatch = 64;

// A plan entry still describes the object: same size, same handle, the same modification date
// when one was listed, and not a folder.
bool matchesEntry(const ManagedTranslationRemoteSnapshot& snapshot,
                  const ManagedTranslationRemoteEntry& entry) {
    // A snapshot without a handle cannot match. An unreported folder flag counts as a file, and an
    // entry listed without a date is judged by size and handle alone.
    return snapshot.bytes == entry.bytes && snapshot.objectID && *snapshot.objectID == entry.objectID &&
           (!entry.modifiedAt || snapshot.modifiedAt == entry.modifiedAt) &&
           !snapshot.isFolder.value_or(false);
}

} // namespace

// The backup root holds baselines that later operations read back, whereas the temporary root
// takes single-use folders that are removed when their step ends.
ManagedTranslationLifecycleExecutor::ManagedTranslationLifecycleExecutor(QString backupRoot,
                                                                         QString temporaryRoot,
                                                                         LocalFileIO& fileIO)
    : backupRoot_(std::move(backupRoot))
    , temporaryRoot_(std::move(temporaryRoot))
    , fileIO_(fileIO) {}

// --- Device and local steps ---

QCoro::Task<Snapshot> ManagedTranslationLifecycleExecutor::snapshot(Remote remote, QString path,
                                                                    std::stop_token token) {
    // An empty result means that nothing stands at the path, and callers choose between adding,
    // removing and checking content by it. The work holds its own copies of remote, path and
    // token, so it leans on nothing in the caller's frame.
    auto work = runOnDevice([remote, path, token] { return remote->snapshot(path, token); });
    Snapshot found = co_await std::move(work);
    co_return found;
}

// Downloads the file into a folder of its own and hands both over: on success the caller must give
// the path to a FolderOfFile, or the folder stays behind.
QCoro::Task<QString> ManagedTranslationLifecycleExecutor::temporaryRemoteCopy(Remote remote, QString path,
                                                                              std::stop_token token) {
    const QString folder =
        TranslationTemporaryFolder::make(temporaryRoot_, QStringLiteral("kestrune-translation-"));
    const QString copy = folder + QStringLiteral("/remote");
    // A failed download returns no path, so the caller could not remove the folder; the failure is
    // held until that is done and then passed on.
    std::exception_ptr failure;
    try {
        auto work = runOnDevice([remote, path, copy, token] { remote->download(path, copy, token); });
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        TranslationTemporaryFolder::remove(folder);
        std::rethrow_exception(failure);
    }
    co_return copy;
}

// Hashes on the file worker, as a large file would hold up the calling thread. The work listens to
// the stop token it is handed there.
QCoro::Task<QString> ManagedTranslationLifecycleExecutor::localDigest(QString path, std::stop_token token) {
    auto work = finished(fileIO_.run(
        [path](std::stop_token stop) { return TranslationPackageValidator::sha256(path, stop); }, token));
    QString digest = co_await std::move(work);
    co_return digest;
}

// Reads what the console really holds by downloading the whole file and hashing the copy. That
// costs a full transfer per call, so it is kept for the moments when size and handle do not prove
// enough.
QCoro::Task<QString> ManagedTranslationLifecycleExecutor::remoteDigest(Remote remote, QString path,
                                                                       std::stop_token token) {
    auto copying = temporaryRemoteCopy(remote, path, token);
    const QString copyFile = co_await std::move(copying);
    // Guarded before hashing starts, so the copy also goes when the hash fails or is cancelled.
    const FolderOfFile copy{copyFile};
    auto hashing = localDigest(copy.file, token);
    QString digest = co_await std::move(hashing);
    co_return digest;
}

// Hashes the object a snapshot names and not whatever the path leads to. Install uses it to read
// back the item it has just written.
QCoro::Task<QString>
ManagedTranslationLifecycleExecutor::remoteItemDigest(Remote remote, ManagedTranslationRemoteSnapshot item,
                                                      std::stop_token token) {
    const QString folder =
        TranslationTemporaryFolder::make(temporaryRoot_, QStringLiteral("kestrune-translation-"));
    // Here the guard comes before the download, since no handler below removes the folder when the
    // transfer fails.
    const FolderOfFile copy{folder + QStringLiteral("/remote")};
    {
        auto work =
            runOnDevice([remote, item, file = copy.file, token] { remote->downloadItem(item, file, token); });
        co_await std::move(work);
    }
    auto hashing = localDigest(copy.file, token);
    QString digest = co_await std::move(hashing);
    co_return digest;
}

// The expected snapshot tells the remote what the caller saw at the path. An empty one means
// nothing stood there.
QCoro::Task<void> ManagedTranslationLifecycleExecutor::upload(Remote remote, QString path, QString source,
                                                              Snapshot expected, std::stop_token token) {
    auto work = runOnDevice(
        [remote, path, source, expected, token] { remote->upload(path, source, expected, token); });
    co_await std::move(work);
}

// Returns one path to its state before the package. With a backup, the verified copy is uploaded
// and read back; with recorded earlier content but no backup it throws before touching the
// console; with neither, the path was empty before and the file is removed. The caller must first
// have checked that the present content may be replaced.
QCoro::Task<void> ManagedTranslationLifecycleExecutor::putBaselineBack(ManagedTranslationOwnedFile file,
                                                                       Snapshot seen, Remote remote,
                                                                       std::stop_token token) {
    const QString path = file.relativePath;
    if (file.backupPath) {
        const QString backupPath = *file.backupPath;
        const std::optional<QString> previous = file.previousSha256;
        auto staging = finished(fileIO_.run(
            [this, backupPath, previous, path](std::stop_token stop) {
                return stageVerifiedFile(verifiedBackupURL(backupPath, previous, path), previous, stop);
            },
            token));
        {
            // The block ends the staged copy before the read-back makes another temporary file.
            const QString stagedFile = co_await std::move(staging);
            const FolderOfFile staged{stagedFile};
            auto writing = upload(remote, path, staged.file, seen, token);
            co_await std::move(writing);
        }
        // The upload alone does not count as restored. The console's content must hash to the
        // recorded baseline, or the throw keeps the caller from listing the path as completed.
        auto reading = remoteDigest(remote, path, token);
        const QString digest = co_await std::move(reading);
        if (!previous || *previous != digest)
            throw Error(Error::Case::changedDestination, path);
        co_return;
    }
    if (file.previousBytes || file.previousSha256)
        throw Error(Error::Case::missingBackup, path);
    // A file that is already gone needs no work, so a repeat after an interruption passes here.
    if (seen) {
        auto removing = runOnDevice([remote, path, seen, token] { remote->remove(path, seen, token); });
        co_await std::move(removing);
    }
}

// --- Plan revalidation, staging, baselines and backups ---

QCoro::Task<ManagedTranslationLifecycleExecutor::ExpectedDestinations>
ManagedTranslationLifecycleExecutor::validateApprovedPlan(ManagedTranslationPlan plan, Remote remote,
                                                          std::stop_token token) {
    // The entries are looked up by path key, so two that share a key would leave it open which one
    // an action means. The plan is refused then, before any destination is looked at.
    QHash<QString, ManagedTranslationRemoteEntry> entries;
    for (const ManagedTranslationRemoteEntry& entry : plan.remoteEntries) {
        const QString key = pathKeyIgnoringCase(entry.path);
        if (entries.contains(key))
            throw Error(Error::Case::changedDestination, entry.path);
        entries.insert(key, entry);
    }
    ExpectedDestinations expected;
    using Kind = ManagedTranslationActionKind;
    // The destinations are looked at a batch at a time, one look per folder.
    QList<Snapshot> seen;
    for (qsizetype index = 0; index < plan.actions.size(); ++index) {
        const ManagedTranslationAction& action = plan.actions[index];
        checkCancellation(token);
        // The list grows when the index reaches its end: 150 actions are looked at from 0, 64 and
        // 128, the last time with 22 paths. The answers must come one per path and in order,
        // because seen is indexed by action.
        if (index == seen.size()) {
            QStringList paths;
            for (qsizetype next = index; next < std::min(plan.actions.size(), index + baselineBatch); ++next)
                paths.append(plan.actions[next].path);
            auto looking = runOnDevice([remote, paths, token] { return remote->snapshots(paths, token); });
            seen.append(co_await std::move(looking));
        }
        const Snapshot now = seen.value(index);
        const QString key = pathKeyIgnoringCase(action.path);
        const auto entry = entries.constFind(key);
        const bool listed = entry != entries.cend();
        bool holds = false;
        // Each kind states what the console must still look like. An addition needs an empty path;
        // a replacement or an unchanged file needs the very object the plan listed; a conflict
        // stops the whole operation.
        switch (action.kind) {
        case Kind::add:
            holds = !now;
            break;
        case Kind::replace:
        case Kind::unchanged:
            holds = listed && now && matchesEntry(*now, *entry);
            break;
        case Kind::conflict:
            throw Error(Error::Case::conflicts);
        case Kind::remove:
            // A removal the plan listed nothing for holds only while the path is still empty.
            holds = listed ? now && matchesEntry(*now, *entry) : !now;
            break;
        }
        if (!holds)
            throw Error(Error::Case::changedDestination, action.path);
        // The state seen now, and not the plan's entry, becomes what install compares its later
        // looks with.
        expected.insert_or_assign(key, now ? ManagedTranslationExpectedDestination::present(*now)
                                           : ManagedTranslationExpectedDestination::absent());
    }
    co_return expected;
}

QString ManagedTranslationLifecycleExecutor::stageVerifiedFile(const QString& source,
                                                               const std::optional<QString>& expectedHash,
                                                               const std::stop_token& token) const {
    return ManagedTranslationLocalFiles::stageVerifiedFile(temporaryRoot_, source, expectedHash, token);
}

ManagedTranslationOwnedFile
ManagedTranslationLifecycleExecutor::savedBaseline(const QString& copy, ManagedTranslationOwnedFile owned,
                                                   const QString& path) const {
    return ManagedTranslationLocalFiles::savedBaseline(backupRoot_, copy, std::move(owned), path);
}

QString ManagedTranslationLifecycleExecutor::verifiedBackupURL(const QString& backupPath,
                                                               const std::optional<QString>& expectedHash,
                                                               const QString& path) const {
    return ManagedTranslationLocalFiles::verifiedBackupURL(backupRoot_, backupPath, expectedHash, path);
}

// --- Install, update and enable ---

QCoro::Task<bool> ManagedTranslationLifecycleExecutor::settleLeftovers(Remote remote, QStringList paths,
                                                                       std::stop_token token) {
    // The remote removes or restores what a broken-off write left at these paths. The answer says
    // whether the console was changed, which install needs to explain a plan that no longer fits.
    auto settling = runOnDevice([remote, paths, token] { return remote->settleLeftovers(paths, token); });
    const SettledLeftovers settled = co_await std::move(settling);
    for (const QString& path : settled.removed)
        KestruneLog::info(
            LogLine(QStringLiteral("translation.managed.leftover.removed")).field("path", path));
    for (const QString& path : settled.restored)
        KestruneLog::info(
            LogLine(QStringLiteral("translation.managed.leftover.restored")).field("path", path));
    co_return !settled.isEmpty();
}

QCoro::Task<void> ManagedTranslationLifecycleExecutor::install(
    TranslationPackagePreflightResult preflight, QString deviceIdentity, quint32 storageID,
    QString storageName, Remote remote, Registry registry, std::optional<ManagedTranslationPlan> approvedPlan,
    std::stop_token token) {
    // What an interrupted operation left in the package's folders goes first.
    QStringList paths;
    for (const TranslationPackageFile& file : preflight.files)
        paths.append(file.relativePath);
    // The existing record adds paths the new package may lack, including those of a version being
    // replaced. A registry that is gone is passed over here, and installSettled throws for it.
    if (registry)
        if (const auto existing = registry->record(preflight.packageID, deviceIdentity))
            paths.append(ownedPaths(*existing));
    auto settling = settleLeftovers(remote, paths, token);
    const bool settled = co_await std::move(settling);
    std::exception_ptr failure;
    try {
        // Only this class's own errors are caught below; other exceptions leave directly. The
        // arguments moved here are not read again afterwards.
        auto installing =
            installSettled(std::move(preflight), std::move(deviceIdentity), storageID, std::move(storageName),
                           remote, registry, std::move(approvedPlan), token);
        co_await std::move(installing);
    } catch (const Error& error) {
        // The preview was made before the clean-up changed the console: say what to do rather
        // than that the destination changed.
        failure = settled && error.errorCase() == Error::Case::changedDestination
                      ? std::make_exception_ptr(Error(Error::Case::interruptedWritesSettled))
                      : std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> ManagedTranslationLifecycleExecutor::installSettled(
    TranslationPackagePreflightResult preflight, QString deviceIdentity, quint32 storageID,
    QString storageName, Remote remote, Registry registry, std::optional<ManagedTranslationPlan> approvedPlan,
    std::stop_token token) {
    // The same id names the backup folder and goes into the working record.
    const QUuid operationID = QUuid::createUuid();
    QString packageRoot = TranslationPackageValidator::lexicalPath(preflight.sourceURL);
    // The relative paths are joined to this root, so when the chosen source is the atmosphere
    // folder itself the root moves up one level: from /pack/atmosphere to /pack, where
    // atmosphere/x leads back to /pack/atmosphere/x.
    if (QFileInfo(packageRoot).fileName().compare(QStringLiteral("atmosphere"), Qt::CaseInsensitive) == 0)
        packageRoot = QFileInfo(packageRoot).path();
    const auto sourceOf = [&](const TranslationPackageFile& file) {
        return packageRoot + QLatin1Char('/') + file.relativePath;
    };

    // Stays empty without an approved plan, and the content checks further down then carry the
    // decision alone.
    ExpectedDestinations expected;
    if (approvedPlan) {
        // A plan made for another package, device or storage says nothing about these
        // destinations, so it is turned down before the console is read.
        if (approvedPlan->preflight.packageID != preflight.packageID ||
            approvedPlan->deviceIdentity != deviceIdentity || approvedPlan->storageID != storageID)
            throw Error(Error::Case::stalePlan);
        auto validating = validateApprovedPlan(*approvedPlan, remote, token);
        expected = co_await std::move(validating);
    }
    // By path key.
    const auto expectationHolds = [&](const QString& key, const Snapshot& seen) {
        // A key the plan did not cover passes; a covered one must still be in the state that
        // validation saw.
        const auto found = expected.find(key);
        return found == expected.end() || found->second.matches(seen);
    };

    if (!registry)
        throw Error(Error::Case::registryUnavailable);
    const std::optional<ManagedTranslationRecord> existing =
        registry->record(preflight.packageID, deviceIdentity);
    // For a package of thousands of files, making the working record and the lookups the operation
    // uses is a piece of work the main thread need not hold.
    auto preparing = finished(fileIO_.run(
        [preflight, existing, deviceIdentity, storageID, storageName, operationID,
         backupFolder = backupRoot_ + QLatin1Char('/') + upperUuid(operationID) + QLatin1Char('/')] {
            return InstallStart::make(preflight, existing, deviceIdentity, storageID, storageName,
                                      operationID, backupFolder);
        },
        token));
    // Must live to the end of the operation, as the names below refer into it. The working record
    // is copied out because it changes with every step.
    const InstallStart start = co_await std::move(preparing);
    // The wait gave other code a turn, so the registry is tested again before it is used.
    if (!registry)
        throw Error(Error::Case::registryUnavailable);
    registry->remember(start.judgements);
    const QStringList& keys = start.keys;
    const QSet<QString>& packageKeys = start.packageKeys;
    const QList<ManagedTranslationOwnedFile>& oldFiles = start.oldFiles;
    const QList<ManagedTranslationOwnedFile>& existingFiles = start.existingFiles;
    const FilesByKey& existingByKey = start.existingByKey;
    const FilesByKey& previousByKey = start.previousByKey;
    ManagedTranslationRecord working = start.working;
    {
        // The intent is on disk before a package file is touched. An attempt cut short later then
        // finds the version being replaced and the planned paths in the record.
        auto recording = durable(registry, store(registry, working));
        co_await std::move(recording);
    }

    // Phase 1: what the package no longer has goes back to its baseline before anything new is
    // written. Besides the files of the version being replaced, that covers paths an interrupted
    // update added and this package no longer has: left alone they would stay on the console with
    // no record owning them.
    QList<ManagedTranslationOwnedFile> dropped;
    QSet<QString> droppedKeys;
    // The replaced version goes first, so its entry wins for a path in both lists. With a and b
    // replaced, a, b and c in the interrupted record and a package of just a, this loop takes b
    // and the next takes c as a stray.
    for (const ManagedTranslationOwnedFile& file : oldFiles) {
        const QString key = pathKeyIgnoringCase(file.relativePath);
        if (!packageKeys.contains(key) && !droppedKeys.contains(key)) {
            dropped.append(file);
            droppedKeys.insert(key);
        }
    }
    // Fills only when the record carried pending files, since otherwise both loops walk the same
    // list.
    QSet<QString> strays; // added by an interrupted attempt
    for (const ManagedTranslationOwnedFile& file : existingFiles) {
        const QString key = pathKeyIgnoringCase(file.relativePath);
        if (!packageKeys.contains(key) && !droppedKeys.contains(key)) {
            dropped.append(file);
            droppedKeys.insert(key);
            strays.insert(key);
        }
    }
    for (const ManagedTranslationOwnedFile& file : dropped) {
        checkCancellation(token);
        // A path the interrupted attempt only reserved was never written by it.
        if (strays.contains(pathKeyIgnoringCase(file.relativePath)) &&
            file.baselineState == Baseline::reserved)
            continue;
        auto looking = snapshot(remote, file.relativePath, token);
        const Snapshot seen = co_await std::move(looking);
        // Tested anew because the plan was checked before the other dropped files were handled.
        if (!expectationHolds(pathKeyIgnoringCase(file.relativePath), seen))
            throw Error(Error::Case::changedDestination, file.relativePath);
        if (seen) {
            auto reading = remoteDigest(remote, file.relativePath, token);
            const QString digest = co_await std::move(reading);
            // Content already back at the baseline comes from an attempt that got this far, so it
            // is accepted beside the recorded package content. Other content belongs to someone
            // else and stops the install before it is replaced. A baseline without a recorded
            // digest matches nothing.
            const bool atBaseline = file.baselineState == Baseline::present && file.previousSha256 == digest;
            if (digest != file.sha256 && !atBaseline)
                throw Error(Error::Case::foreignContent, file.relativePath);
        }
        auto restoring = putBaselineBack(file, seen, remote, token);
        co_await std::move(restoring);
        // This progress write is not waited for. If it is lost, a retry finds the path at its
        // baseline or empty, and either passes the content check.
        working.completedPaths.append(file.relativePath);
        working.status = ManagedTranslationStatus::partial;
        working.updatedAt = QDateTime::currentDateTimeUtc();
        store(registry, working);
    }

    // Phase 2: the package's files, each with its baseline settled before it is written. A batch
    // of paths has its baselines recorded in one write, durable before the first of them is written;
    // they are handed to the registry together, so the record's file list is copied once per batch
    // rather than once per path.
    struct Write {
        // One index serves the package's files, their keys and the front of the working record's
        // list, because all three share the package's order.
        qsizetype index = 0;
        Snapshot first;
        // Set when a file stood at the path; the write loop then demands the same content again
        // just before replacing it.
        std::optional<QString> destinationDigest;
    };
    // A package of 150 files runs as 0 to 63, 64 to 127 and 128 to 149. A batch is looked at, has
    // its baselines recorded and is then written, so a failure in the second leaves the first
    // already in place.
    for (qsizetype batchStart = 0; batchStart < preflight.files.size(); batchStart += baselineBatch) {
        const qsizetype batchEnd = std::min(preflight.files.size(), batchStart + baselineBatch);
        QList<Write> writes;
        bool baselinesSettled = false;
        // The first look at every destination of the batch: one look at each folder.
        QStringList batchPaths;
        for (qsizetype index = batchStart; index < batchEnd; ++index)
            batchPaths.append(preflight.files[index].relativePath);
        checkCancellation(token);
        auto lookingAll =
            runOnDevice([remote, batchPaths, token] { return remote->snapshots(batchPaths, token); });
        // The answers are matched to files by position, so the order of batchPaths matters.
        const QList<Snapshot> firsts = co_await std::move(lookingAll);
        for (qsizetype index = batchStart; index < batchEnd; ++index) {
            checkCancellation(token);
            const TranslationPackageFile& package = preflight.files[index];
            const QString path = package.relativePath;
            const QString& key = keys[index];
            const Snapshot first = firsts.value(index - batchStart);
            if (!expectationHolds(key, first))
                throw Error(Error::Case::changedDestination, path);
            if (!registry)
                throw Error(Error::Case::registryUnavailable);
            // A path recorded for another package on this device is left to it, even when nothing
            // stands there now.
            if (const auto owner = registry->owner(path, deviceIdentity);
                owner && owner->packageID != preflight.packageID)
                throw Error(Error::Case::foreignContent, path);

            const ManagedTranslationOwnedFile* earlier = existingByKey.find(key);
            // With no earlier entry, or one left unknown or reserved, what stands on the console
            // now is the baseline still to be taken.
            const bool settled = earlier && (earlier->baselineState == Baseline::absent ||
                                             earlier->baselineState == Baseline::present);
            if (!first) {
                // The record says that a file stood here before the package, so an empty path
                // means something outside this operation removed it.
                if (earlier && earlier->baselineState == Baseline::present)
                    throw Error(Error::Case::changedDestination, path);
                ManagedTranslationOwnedFile& owned = working.files[index];
                // Nothing was here, so the reserved backup path and earlier values are cleared.
                // putBaselineBack would otherwise look for a backup that was not made, where it
                // should remove the file. A baseline already absent needs no new registry write.
                if (owned.baselineState == Baseline::unknown || owned.baselineState == Baseline::reserved) {
                    owned.backupPath.reset();
                    owned.previousBytes.reset();
                    owned.previousSha256.reset();
                    owned.baselineState = Baseline::absent;
                    baselinesSettled = true;
                }
                writes.append(Write{index, first, std::nullopt});
                continue;
            }
            // One download serves both purposes: the digest decides what may happen, and the same
            // copy can become the backup.
            auto copying = temporaryRemoteCopy(remote, path, token);
            const QString copyFile = co_await std::move(copying);
            const FolderOfFile copy{copyFile};
            auto digesting = localDigest(copy.file, token);
            const QString digest = co_await std::move(digesting);
            // An unsettled path has its content saved as the baseline, whatever it is, and is
            // written only if it differs from the package. A settled path with the package's
            // content is skipped; with other content it goes through the check below.
            if (digest == package.sha256 || !settled) {
                if (!settled) {
                    // The worker gets a copy of the entry and returns the completed one, so the
                    // working record is changed on this side only.
                    auto saving = finished(fileIO_.run([this, file = copy.file, owned = working.files[index],
                                                        path] { return savedBaseline(file, owned, path); },
                                                       token));
                    working.files[index] = co_await std::move(saving);
                    baselinesSettled = true;
                }
                if (digest == package.sha256)
                    continue; // already the package's content: nothing to write
            } else {
                const ManagedTranslationOwnedFile* previous = previousByKey.find(key);
                // Three contents may be overwritten: what the record last expected, what the
                // replaced version had where an update had not reached the file, and the saved
                // baseline, as found after a disable.
                const bool known = digest == earlier->sha256 || (previous && digest == previous->sha256) ||
                                   (earlier->baselineState == Baseline::present && earlier->previousSha256 &&
                                    digest == *earlier->previousSha256);
                if (!known)
                    throw Error(Error::Case::foreignContent, path);
                // Without a digest the backup could not be verified later, so the write is refused
                // while the baseline can no longer be proven.
                if (earlier->baselineState == Baseline::present && !earlier->previousSha256)
                    throw Error(Error::Case::missingBackup, path);
            }
            writes.append(Write{index, first, digest});
        }
        // An update whose baselines were settled by an earlier install skips this wait.
        if (baselinesSettled) {
            auto recording = durable(registry, store(registry, working));
            co_await std::move(recording);
        }

        for (const Write& write : std::as_const(writes)) {
            // Cancellation is tested between files, and the token also goes into each step. Paths
            // completed so far are already in the record.
            checkCancellation(token);
            const TranslationPackageFile& package = preflight.files[write.index];
            const QString path = package.relativePath;
            const QString& key = keys[write.index];
            const Snapshot& first = write.first;
            // Nothing stood at the path: the upload itself refuses anything that came since, so
            // a look of its own would only repeat that check.
            if (first) {
                // Saving the other baselines of the batch takes time, so the path is looked at
                // again. With a plan the whole expectation must hold; without one only the size is
                // compared here, and a change of equal size is left to the digest check that
                // follows.
                auto relooking = snapshot(remote, path, token);
                const Snapshot preWrite = co_await std::move(relooking);
                const auto planned = expected.find(key);
                const bool unchanged = planned != expected.end()
                                           ? planned->second.matches(preWrite)
                                           : preWrite && first->bytes == preWrite->bytes;
                if (!unchanged)
                    throw Error(Error::Case::changedDestination, path);
            }
            if (write.destinationDigest) {
                // The backup and the earlier decision both rest on this content. Newer content
                // would be lost if it were overwritten, so a second download is spent on it.
                auto rereading = remoteDigest(remote, path, token);
                const QString rereadingResult = co_await std::move(rereading);
                if (rereadingResult != *write.destinationDigest)
                    throw Error(Error::Case::changedDestination, path);
            }
            // The staged copy is what is sent, so its digest is the one that counts: a source
            // changed since the preview is caught there.
            const QString source = sourceOf(package);
            const QString expectedHash = package.sha256;
            auto staging = finished(fileIO_.run(
                [this, source, expectedHash](std::stop_token stop) {
                    return stageVerifiedFile(source, expectedHash, stop);
                },
                token));
            const QString stagedFile = co_await std::move(staging);
            // Holds the staged copy until the read-back is over and removes it on each way out,
            // including a failed upload.
            const FolderOfFile staged{stagedFile};
            auto writing = upload(remote, path, staged.file, first, token);
            co_await std::move(writing);

            auto checking = runOnDevice([remote, path, token] { return remote->writtenItem(path, token); });
            const Snapshot written = co_await std::move(checking);
            // The size is compared first, as a short or absent file can be refused without another
            // download.
            if (!written || written->bytes != package.bytes)
                throw Error(Error::Case::changedDestination, path);
            // Success is judged by what the console returns, not by the upload ending without an
            // error. Only a matching digest puts the path among the completed ones.
            auto readBack = remoteItemDigest(remote, *written, token);
            const QString readBackResult = co_await std::move(readBack);
            if (readBackResult != package.sha256)
                throw Error(Error::Case::changedDestination, path);
            // From the first written file until the end the status reads partial, so an install
            // that stops midway does not look enabled.
            working.status = ManagedTranslationStatus::partial;
            working.completedPaths.append(path);
            working.updatedAt = QDateTime::currentDateTimeUtc();
            store(registry, working);
        }
    }

    // Clearing the pending values makes this version the finished one: the next update takes its
    // files as the ones being replaced. Phase 1 has restored the paths behind the package's own or
    // skipped those that were only reserved, so the list can be cut to the package's length.
    working.status = ManagedTranslationStatus::enabled;
    working.operationID.reset();
    working.operation.reset();
    working.pendingPreviousFiles.reset();
    working.pendingPreviousVersion.reset();
    working.pendingPreviousStatus.reset();
    working.completedPaths.clear();
    // The package's own files lead the list; what follows them belonged to an earlier attempt.
    working.files.resize(preflight.files.size());
    working.updatedAt = QDateTime::currentDateTimeUtc();
    // The operation ends only when the enabled record is on disk; a failed write is reported
    // although the files are in place.
    auto ending = durable(registry, store(registry, working));
    co_await std::move(ending);
}

// --- Disable and rollback ---

QCoro::Task<void> ManagedTranslationLifecycleExecutor::disableOrRollback(
    ManagedTranslationOperation operation, QString packageID, QString deviceIdentity, Remote remote,
    Registry registry, std::stop_token token) {
    // Both operations put each recorded file back to its baseline and part at the end: rollback
    // removes the record, while disable keeps it with its files and baselines for a later install.
    if (!registry)
        throw Error(Error::Case::registryUnavailable);
    const std::optional<ManagedTranslationRecord> stored = registry->record(packageID, deviceIdentity);
    if (!stored)
        throw Error(Error::Case::missingRecord);
    {
        // Leftovers are settled before the first look, so that remains of a broken-off write are
        // not judged as content. Paths of a version being replaced are included.
        auto settling = settleLeftovers(remote, ownedPaths(*stored), token);
        co_await std::move(settling);
    }
    const QString text = operationText(operation);
    ManagedTranslationRecord working = *stored;
    working.status = ManagedTranslationStatus::preparing;
    working.operationID = QUuid::createUuid();
    // Progress is kept when the same operation starts again. Paths completed by an install, or by
    // the other operation, say nothing about this one.
    if (stored->operation != text)
        working.completedPaths.clear();
    working.operation = text;
    {
        auto recording = durable(registry, store(registry, working));
        co_await std::move(recording);
    }

    // An interrupted update leaves a mix, so the replaced version's digests are needed to
    // recognise the files it had not reached.
    const FilesByKey pendingByKey(
        stored->pendingPreviousFiles.value_or(QList<ManagedTranslationOwnedFile>{}));
    for (const ManagedTranslationOwnedFile& file : stored->files) {
        checkCancellation(token);
        // Install makes a settled baseline durable before it writes a path, so a reserved one was
        // not written by it and is left as it stands.
        if (file.baselineState == Baseline::reserved)
            continue;
        auto looking = snapshot(remote, file.relativePath, token);
        const Snapshot seen = co_await std::move(looking);
        if (seen) {
            auto reading = remoteDigest(remote, file.relativePath, token);
            const QString digest = co_await std::move(reading);
            const ManagedTranslationOwnedFile* pending =
                pendingByKey.find(pathKeyIgnoringCase(file.relativePath));
            // After an update from 1.0 to 1.1 stopped halfway, written files match the record and
            // the others match the pending list. A file already at its baseline is also accepted,
            // which lets a repeated run pass. Unknown content stops the walk with the earlier
            // files already restored.
            const bool ours = digest == file.sha256 || (pending && pending->sha256 == digest) ||
                              (file.baselineState == Baseline::present && file.previousSha256 == digest);
            if (!ours)
                throw Error(Error::Case::foreignContent, file.relativePath);
        }
        auto restoring = putBaselineBack(file, seen, remote, token);
        co_await std::move(restoring);
        // Recorded after the restore has been verified. The write is only queued, as a retry
        // recognises a restored path by its content or its absence.
        working.completedPaths.append(file.relativePath);
        working.status = ManagedTranslationStatus::partial;
        working.updatedAt = QDateTime::currentDateTimeUtc();
        store(registry, working);
    }

    if (operation == ManagedTranslationOperation::rollback) {
        // The registry may have gone during the waits, and sequence 0 again means refusal. The
        // record goes last, after the whole walk: removed earlier, it would leave files on the
        // console with no baseline to return to.
        const quint64 removal = registry ? registry->stageRemoval(working) : 0;
        if (removal == 0)
            throw Error(Error::Case::registryUnavailable);
        auto ending = durable(registry, removal);
        co_await std::move(ending);
        co_return;
    }
    // The files stay listed with their baselines, so enabling the package again through an install
    // needs no new backups for them.
    working.status = ManagedTranslationStatus::disabled;
    working.operationID.reset();
    working.operation.reset();
    working.updatedAt = QDateTime::currentDateTimeUtc();
    // Disabled is reported once it is on disk, as with the end of an install.
    auto ending = durable(registry, store(registry, working));
    co_await std::move(ending);
}

} // namespace kestrune
