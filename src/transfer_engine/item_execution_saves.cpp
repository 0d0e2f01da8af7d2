// The executor's save backups: saves staged beside their places, named a group at a time once
// their bytes are durable, receipted in the manifest, and the backup checked whole at its end.

#include "transfer_engine/item_execution_saves.h"

#include "backups/core/backup_file_safety.h"
#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_integrity_error.h"
#include "backups/core/save_backup_leftovers.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipt_book.h"
#include "backups/core/save_backup_receipts.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QScopeGuard>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <functional>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>

namespace kestrune {

namespace {

using Verification = TransferQueueItem::Verification;

// The session's own words for a destination that changed after the plan (object_download).
const char* const changedDestinationText = "The selected destination changed before the download started.";

struct GroupPaths {
    QString staged;
    QString target;
};

// Blocking, on the file worker: one sync of the file system makes every save's bytes durable, then
// each takes its name (never over anything) and is measured for its receipt. Each save is synced
// by itself instead where that one sync would prove nothing: without the folder's sync, on a file
// system where it does not reach the storage, and from the first failed one of the run on (a
// write-back error somewhere on that file system), so that only a save whose own bytes failed
// fails. A save that cannot be named is removed. Each name is given only while the backup folder
// still stands at its path (`held`): once it went, the saves left are removed from it wherever it
// is, and none takes a name at the old place or in a folder put there.
QList<std::exception_ptr> syncAndName(const QList<GroupPaths>& saves,
                                      const std::shared_ptr<fs::FileSystemSync>& folderSync,
                                      const std::shared_ptr<const SaveBackupFolder>& held) {
    const bool synced = folderSync && folderSync->syncGroup();
    QList<std::exception_ptr> failures;
    failures.reserve(saves.size());
    for (const GroupPaths& save : saves) {
        try {
            if (held)
                held->check();
            try {
                if (!synced || !folderSync->covers(save.staged))
                    fs::syncFile(save.staged);
                if (held)
                    held->check();
                fs::renameNoReplace(save.staged, save.target);
            } catch (const FileSystemError& error) {
                if (error.code() == EEXIST)
                    throw MTPProtocolError::unsupported(
                        QT_TRID_NOOP("A file already exists at the selected destination."));
                // The hidden copy means nothing to the user: a failure names the save.
                throw FileSystemError(error.operation(), save.target, error.code());
            }
            failures.append(nullptr);
        } catch (...) {
            if (held)
                held->removeFile(save.staged);
            fs::removeFile(save.staged);
            failures.append(std::current_exception());
        }
    }
    return failures;
}

// Blocking, on the file worker: whether the file at a save's place holds the very bytes of the
// copy just staged from the device (a regular file, no link, same size and SHA-256). Then it is
// made durable as it is, for the receipt that claims it.
bool provesNamedSave(const QString& staged, const QString& target, const std::stop_token& token) {
    struct stat info {};
    if (::lstat(fs::encodedPath(target).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const SaveBackupManifestStore::StableDigest fresh = SaveBackupManifestStore::stableDigest(staged, token);
    if (quint64(info.st_size) != fresh.bytes)
        return false;
    if (SaveBackupManifestStore::stableDigest(target, token).sha256 != fresh.sha256)
        return false;
    fs::syncFile(target);
    return true;
}

// What a save found at its place turned out to be.
enum class NamedSave {
    // The bytes the device holds: receipted as it is.
    proven,
    // Named by a run of ours, with other bytes: removed for the fresh copy.
    replaced,
    // Not known to be ours: left as it is, and the save fails.
    foreign,
};

// The session refused the save because something stands at its place that the plan did not see.
bool isChangedDestination(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MTPProtocolError& error) {
        return error.errorCase() == MTPProtocolError::Case::unsupported &&
               error.text() == QLatin1String(changedDestinationText);
    } catch (...) {
        return false;
    }
}

} // namespace

void ItemExecutor::removeBackupLeftoversOfEndedRuns() {
    // The manifests the journal still names: their runs come back to be resumed or reviewed.
    QSet<QString> inUse;
    for (const TransferJournalRecord& record : engine_.transferJournalStore().records())
        if (record.request.backupManifestPath)
            inUse.insert(QDir::cleanPath(*record.request.backupManifestPath));
    fileIO_.run([claims = claims_, inUse] { claims->removeLeftoversOfEndedRuns(inUse); });
}

QCoro::Task<void> ItemExecutor::claimBackupFolder(QString folder) {
    // A folder held already is recorded as the very one written into, before anything is.
    if (const std::shared_ptr<const SaveBackupFolder> held = backupFolders_.value(folder)) {
        auto claiming = claimBackupFolder(held);
        co_await std::move(claiming);
        co_return;
    }
    if (claimedFolders_.contains(folder))
        co_return;
    claimedFolders_.insert(folder);
    QFuture<void> claiming = fileIO_.run([claims = claims_, folder] { claims->claim(folder); });
    co_await claiming;
}

QCoro::Task<void> ItemExecutor::claimBackupFolder(std::shared_ptr<const SaveBackupFolder> folder) {
    claimedFolders_.insert(folder->path());
    QFuture<void> claiming = fileIO_.run([claims = claims_, folder] { claims->claim(folder->held()); });
    co_await claiming;
}

std::optional<ItemDriver::Confirmation> ItemExecutor::receiptConfirmation(const QUuid& queueID) {
    if (!saveOutcomes_.contains(queueID))
        return std::nullopt;
    return [this, queueID](std::function<void(std::exception_ptr)> done) {
        const auto found = saveOutcomes_.find(queueID);
        if (found == saveOutcomes_.end())
            return;
        if (!found->known) {
            found->done = std::move(done);
            return;
        }
        const std::exception_ptr failure = found->failure;
        saveOutcomes_.erase(found);
        done(failure);
    };
}

void ItemExecutor::finishSave(const QUuid& queueID, std::exception_ptr failure) {
    const auto found = saveOutcomes_.find(queueID);
    if (found != saveOutcomes_.end()) {
        if (!found->done) {
            found->known = true;
            found->failure = failure;
        } else {
            const std::function<void(std::exception_ptr)> done = std::move(found->done);
            saveOutcomes_.erase(found);
            done(failure);
        }
    }
    unsettledSaves_.done();
}

QCoro::Task<void> ItemExecutor::settleStagedSaves() {
    publishStagedSaves();
    while (unsettledSaves_.count() > 0)
        co_await unsettledSaves_.allDone();
}

QCoro::Task<Verification> ItemExecutor::stageSave(TransferQueueRequest::Download download, SessionLease lease,
                                                  std::shared_ptr<MTPDeviceSession> session, QUuid queueID,
                                                  std::stop_token stop, bool named) {
    const TransferRequestBinding& binding = download.binding;
    if (!binding.backupManifestPath || !binding.backupManifestID || !binding.backupManifestDigest ||
        !binding.backupManifestEntryID)
        throw SaveBackupIntegrityError::manifestUnavailable();
    StagedSave save;
    save.queueID = queueID;
    save.receipt.manifestPath = *binding.backupManifestPath;
    save.receipt.queueID = queueID;
    save.receipt.destination = download.destination;
    save.receipt.expectedManifestID = binding.backupManifestID;
    save.receipt.expectedManifestDigest = binding.backupManifestDigest;
    save.receipt.expectedEntryID = binding.backupManifestEntryID;
    save.target = LocalFileFingerprint::standardizedPath(download.destination);
    const QString stagingName = SaveBackupLeftovers::stagingName();
    save.staged = QFileInfo(save.target).path() + QLatin1Char('/') + stagingName;

    const QString folder = QFileInfo(save.receipt.manifestPath).absolutePath();
    auto holding = heldBackupFolder(folder);
    const std::shared_ptr<SaveBackupFolder> held = (co_await std::move(holding)).folder;
    if (!folderSyncs_.contains(folder)) {
        // Opened before the run's first save is written, so the group's sync reports any write-back
        // error from then on. Without it each save is synced by itself.
        QFuture<std::shared_ptr<fs::FileSystemSync>> opening =
            fileIO_.run([claims = claims_, folder]() -> std::shared_ptr<fs::FileSystemSync> {
                claims->claim(folder);
                try {
                    return std::make_shared<fs::FileSystemSync>(folder);
                } catch (const std::exception&) {
                    return nullptr;
                }
            });
        co_await opening;
        claimedFolders_.insert(folder);
        try {
            folderSyncs_.insert(folder, opening.result());
        } catch (...) {
            folderSyncs_.insert(folder, nullptr);
        }
    }

    // The device runs at most two groups ahead of the file worker, so that what waits unsynced
    // (and what a crash can leave behind) stays bounded when the disk is the slower of the two.
    while (unnamedSaves_ >= 2 * options_.saveGroupSize || unnamedBytes_ >= 2 * options_.saveGroupBytes)
        co_await RoomForSaves{this};

    // The save's folders are made below the folder the run holds, never at its old place, and the
    // download writes through the one it is given, wherever it is moved. A folder the run holds
    // already is taken as held: its loss is told by its watch, and the group checks the folder
    // again before it names the save. Any other look at the folder runs on a worker: the window
    // never waits on the disk. Not on the file worker, which may be syncing a group: the device
    // runs ahead of it.
    const QString saveFolder = QFileInfo(save.target).path();
    std::shared_ptr<const fs::HeldFolder> into = held->heldFolder(saveFolder);
    if (!into) {
        auto creating = runOnWorker([held, saveFolder] { return held->createFolders(saveFolder); });
        into = co_await std::move(creating);
    }
    auto downloading = downloadAndVerify(engine_, download, lease, session, queueID, stop, false, stagingName,
                                         false, std::move(into));
    std::exception_ptr failure;
    try {
        co_await std::move(downloading);
    } catch (...) {
        failure = std::current_exception();
    }
    // A folder lost meanwhile is what the user needs to hear of, whatever the download met on the
    // way (a stop, a missing file): its copy goes, wherever the folder is now. A failed download
    // removes its file; one that arrived but is not what the device said is removed here. A save
    // that arrived for a free place is looked at with its group, which checks the folder before it
    // names it; one compared with a file at its place is looked at before that file is.
    if (failure || named) {
        auto looking = runOnWorker([held, staged = save.staged, failed = bool(failure)] {
            std::optional<SaveBackupFolderGone> gone = held->loss();
            if (gone)
                held->removeFile(staged);
            if (gone || failed)
                fs::removeFile(staged);
            return gone;
        });
        if (const std::optional<SaveBackupFolderGone> gone = co_await std::move(looking))
            throw *gone;
    }
    if (failure) {
        // A file at the save's place that the plan did not see may be one a run of ours named there
        // before its receipt could be written (a manifest write that failed on a full disk): a fresh
        // copy proves it, or replaces it when our run named it, as a resumed run does. Anything else
        // there stays, and the save fails saying another program changed it.
        if (!named && isChangedDestination(failure)) {
            QFuture<LocalFileFingerprint> reading =
                fileIO_.run([target = save.target] { return LocalFileFingerprint::read(target); });
            co_await reading;
            const LocalFileFingerprint now = reading.result();
            if (now.exists && now.isDirectory == false) {
                download.expectedDestination = now;
                download.replaceExisting = true;
                auto again = stageSave(download, lease, session, queueID, stop, true);
                co_return co_await std::move(again);
            }
        }
        std::rethrow_exception(failure);
    }
    save.bytes = download.object.size;
    if (named) {
        // The file at the save's place is receipted only as the bytes the device holds now. One
        // that differs is replaced by the fresh copy only when a run of ours named it there;
        // anything else at the place is left as it is.
        // The fresh copy goes with the comparison unless it replaces the file.
        QFuture<NamedSave> comparing = fileIO_.run(
            [staged = save.staged, target = save.target, claims = claims_, folder](std::stop_token token) {
                try {
                    if (provesNamedSave(staged, target, token)) {
                        fs::removeFile(staged);
                        return NamedSave::proven;
                    }
                    if (!claims->namedByARun(folder, target)) {
                        fs::removeFile(staged);
                        return NamedSave::foreign;
                    }
                    // Gone until the group names the copy: a crash meanwhile leaves the place
                    // empty, never a file with a receipt it does not earn.
                    if (const int code = fs::removeFile(target); code != 0 && code != ENOENT)
                        throw FileSystemError(QStringLiteral(QT_TRID_NOOP("remove")), target, code);
                    return NamedSave::replaced;
                } catch (...) {
                    fs::removeFile(staged);
                    throw;
                }
            },
            stop);
        std::exception_ptr failure;
        NamedSave outcome = NamedSave::foreign;
        try {
            co_await comparing;
            outcome = comparing.result();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Stopped before the comparison ran: the copy goes on a worker all the same.
            auto removing = runOnWorker([staged = save.staged] { fs::removeFile(staged); });
            co_await std::move(removing);
            std::rethrow_exception(failure);
        }
        // Said as what it is, with the way out: the session's own words would blame the place.
        if (outcome == NamedSave::foreign)
            throw SaveBackupSaveKept(save.target, folder);
        // Named already: the group only measures it for its receipt.
        if (outcome == NamedSave::proven)
            save.staged.clear();
    }
    joinGroup(std::move(save));
    co_return Verification::localBytesVerified;
}

void ItemExecutor::joinGroup(StagedSave save) {
    // A group belongs to one manifest.
    if (!stagedSaves_.isEmpty() && stagedSaves_.first().receipt.manifestPath != save.receipt.manifestPath)
        publishStagedSaves();
    stagedBytes_ += save.bytes;
    unsettledSaves_.add();
    ++unnamedSaves_;
    unnamedBytes_ += save.bytes;
    saveOutcomes_.insert(save.queueID, SaveOutcome{});
    stagedSaves_.append(std::move(save));
    if (stagedSaves_.size() >= options_.saveGroupSize || stagedBytes_ >= options_.saveGroupBytes)
        publishStagedSaves();
    else if (!groupTimer_.isActive())
        groupTimer_.start();
}

void ItemExecutor::publishStagedSaves() {
    groupTimer_.stop();
    if (stagedSaves_.isEmpty())
        return;
    QList<StagedSave> group = std::exchange(stagedSaves_, {});
    stagedBytes_ = 0;
    const QString manifestPath = group.first().receipt.manifestPath;
    QList<GroupPaths> paths;
    paths.reserve(group.size());
    for (const StagedSave& save : std::as_const(group))
        paths.append({save.staged, save.target});
    const QString folder = QFileInfo(manifestPath).absolutePath();
    QFuture<PublishedGroup> publishing =
        fileIO_.run([paths, manifestPath, folderSync = folderSyncs_.value(folder),
                     held = std::shared_ptr<const SaveBackupFolder>(backupFolders_.value(folder)),
                     known = receipts_->knownStamps(manifestPath), claims = claims_] {
            PublishedGroup published;
            // A save proven at its place (no staged copy) is named and durable already.
            QList<GroupPaths> staged;
            QList<std::pair<QString, QString>> names;
            for (const GroupPaths& save : paths) {
                if (save.staged.isEmpty())
                    continue;
                staged.append(save);
                names.append({save.staged, save.target});
            }
            published.naming = claims->noteNaming(QFileInfo(manifestPath).absolutePath(), names);
            const QList<std::exception_ptr> naming = syncAndName(staged, folderSync, held);
            qsizetype next = 0;
            for (const GroupPaths& save : paths)
                published.failures.append(save.staged.isEmpty() ? nullptr : naming.value(next++));
            QStringList named;
            for (qsizetype index = 0; index < paths.size(); ++index)
                if (!published.failures.at(index))
                    named.append(paths.at(index).target);
            // Names synced in the group's folders by the manifest's writer, before it claims them.
            published.measured = SaveBackupReceiptBook::measureGroup(manifestPath, known, named);
            // A folder lost meanwhile is what the user needs to hear of, whatever step of a save met
            // it first: the name or the measure.
            const auto failed = [](const QList<std::exception_ptr>& failures) {
                return std::any_of(failures.cbegin(), failures.cend(),
                                   [](const auto& failure) { return bool(failure); });
            };
            if (held && (failed(published.failures) || failed(published.measured.failures)))
                if (const std::optional<SaveBackupFolderGone> gone = held->loss()) {
                    const std::exception_ptr loss = std::make_exception_ptr(*gone);
                    for (std::exception_ptr& failure : published.failures)
                        if (failure)
                            failure = loss;
                    for (std::exception_ptr& failure : published.measured.failures)
                        if (failure)
                            failure = loss;
                }
            return published;
        });
    auto* watcher = new QFutureWatcher<PublishedGroup>(&context_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, &context_,
                     [this, watcher, group = std::move(group)] {
                         watcher->deleteLater();
                         PublishedGroup published;
                         try {
                             published = watcher->future().result();
                         } catch (...) {
                             // The worker closed first: nothing of the group was named.
                             const std::exception_ptr failure = std::current_exception();
                             published.failures.clear();
                             for (const StagedSave& save : group) {
                                 fs::removeFile(save.staged);
                                 published.failures.append(failure);
                             }
                         }
                         unnamedSaves_ -= group.size();
                         for (const StagedSave& save : group)
                             unnamedBytes_ -= save.bytes;
                         recordPublished(group, published);
                         for (const std::coroutine_handle<> flow : std::exchange(roomWaiters_, {}))
                             flow.resume();
                     });
    watcher->setFuture(publishing);
}

void ItemExecutor::recordPublished(QList<StagedSave> group, const PublishedGroup& published) {
    const QString manifestPath = group.first().receipt.manifestPath;
    QList<QUuid> recorded;
    // The receipts of the saves that were named and measured, recorded together: one hand-over
    // to the manifest's writer for the group.
    QList<std::pair<SaveBackupReceiptBook::Receipt, SaveBackupReceiptBook::Measured>> receipts;
    QList<QUuid> receipted;
    qsizetype measuredAt = 0;
    for (qsizetype index = 0; index < group.size(); ++index) {
        StagedSave& save = group[index];
        if (const std::exception_ptr failure = published.failures.value(index)) {
            finishSave(save.queueID, failure);
            continue;
        }
        const qsizetype at = measuredAt++;
        if (const std::exception_ptr failure = published.measured.failures.value(at)) {
            finishSave(save.queueID, failure);
            continue;
        }
        SaveBackupReceiptBook::Measured measured = *published.measured.files.value(at);
        save.receipt.actualBytes = measured.digest.bytes;
        save.receipt.sha256 = measured.digest.sha256;
        receipts.append({save.receipt, std::move(measured)});
        receipted.append(save.queueID);
    }
    const SaveBackupReceiptBook::GroupRecorded book = receipts_->recordGroup(std::move(receipts));
    const quint64 sequence = book.sequence;
    for (qsizetype index = 0; index < receipted.size(); ++index) {
        if (const std::exception_ptr failure = book.failures.value(index))
            finishSave(receipted.at(index), failure);
        else
            recorded.append(receipted.at(index));
    }
    // One small file, removed on the file worker: gone before the saves it proved count as backed up.
    const auto forgetNaming = [this, naming = published.naming]() -> std::optional<QFuture<void>> {
        if (!naming)
            return std::nullopt;
        return fileIO_.run([naming] { SaveBackupFolderClaims::forgetNaming(*naming); });
    };
    if (recorded.isEmpty()) {
        forgetNaming();
        return;
    }
    // The group's receipts are written together at once: a manifest write per group, however
    // slowly the saves arrive. The run goes on meanwhile.
    receipts_->whenWritten(
        manifestPath, sequence,
        [this, manifestPath, recorded, forgetNaming](bool written) {
            noteChangedSaves(manifestPath);
            std::exception_ptr failure;
            if (!written) {
                failure = receipts_->writeFailure(manifestPath);
                if (!failure)
                    failure = std::make_exception_ptr(SaveBackupIntegrityError::manifestUnavailable());
            }
            const auto finish = [this, recorded, failure] {
                for (const QUuid& queueID : recorded) {
                    // Gone or changed before the write that would have told the backup complete.
                    std::exception_ptr own = failure;
                    if (const auto changed = changedSaves_.constFind(queueID);
                        changed != changedSaves_.cend()) {
                        if (!own)
                            own = *changed;
                        changedSaves_.erase(changed);
                        changedOrder_.removeOne(queueID);
                    }
                    finishSave(queueID, own);
                }
            };
            // Receipted, the names need no other proof.
            const std::optional<QFuture<void>> forgetting = written ? forgetNaming() : std::nullopt;
            if (!forgetting) {
                finish();
                return;
            }
            auto* watcher = new QFutureWatcher<void>(&context_);
            QObject::connect(watcher, &QFutureWatcherBase::finished, &context_, [watcher, finish] {
                watcher->deleteLater();
                finish();
            });
            watcher->setFuture(*forgetting);
        },
        true);
}

QCoro::Task<ItemExecutor::HeldBackupFolder> ItemExecutor::heldBackupFolder(QString folder) {
    if (std::shared_ptr<SaveBackupFolder> held = backupFolders_.value(folder))
        co_return HeldBackupFolder{std::move(held), false};
    // A run that did not make the folder holds it as it finds it at its first save.
    QFuture<std::shared_ptr<SaveBackupFolder>> holding = fileIO_.run([folder] {
        try {
            return SaveBackupFolder::hold(folder);
        } catch (const SaveBackupFolderGone&) {
            throw;
        } catch (const std::exception&) {
            throw SaveBackupFolderGone(SaveBackupFolderGone::Case::gone, folder);
        }
    });
    co_await holding;
    std::shared_ptr<SaveBackupFolder> held = holding.result();
    // Another flow may have held it meanwhile: one holder for the folder.
    if (std::shared_ptr<SaveBackupFolder> other = backupFolders_.value(folder))
        co_return HeldBackupFolder{std::move(other), false};
    holdBackupFolder(held);
    co_return HeldBackupFolder{std::move(held), true};
}

QCoro::Task<ItemExecutor::RetriedBackupFolders>
ItemExecutor::findRetriedBackupFolders(QHash<QUuid, QString> manifests, std::stop_token stop) {
    QFuture<RetriedBackupFolders> finding = fileIO_.run(
        [manifests](std::stop_token token) {
            RetriedBackupFolders found;
            for (auto it = manifests.cbegin(); it != manifests.cend(); ++it) {
                checkCancellation(token);
                const QFileInfo manifest(it.value());
                try {
                    // Held first, then read through: what was read is what will be written.
                    std::shared_ptr<SaveBackupFolder> held = SaveBackupFolder::hold(manifest.absolutePath());
                    if (manifest.fileName() == QString::fromUtf8(SaveBackupManifest::fileName) &&
                        SaveBackupManifestStore::loadManifest(*held, token).id == it.key()) {
                        found.held.append(std::move(held));
                        continue;
                    }
                } catch (const CancellationError&) {
                    throw;
                } catch (const std::exception&) {
                }
                found.lost.insert(it.key());
            }
            return found;
        },
        stop);
    co_return co_await finding;
}

void ItemExecutor::holdBackupFolder(std::shared_ptr<SaveBackupFolder> folder) {
    // Recorded as held before the file worker writes anything of the run there.
    fileIO_.run([claims = claims_, folder] { claims->claim(folder->held()); });
    receipts_->setFolder(QDir(folder->path()).filePath(QString::fromUtf8(SaveBackupManifest::fileName)),
                         folder);
    backupFolders_.insert(folder->path(), std::move(folder));
}

void ItemExecutor::letGoBackupFolder(const QString& folder) {
    receipts_->setFolder(QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName)), nullptr);
    backupFolders_.remove(folder);
}

void ItemExecutor::releaseBackupFolders() {
    folderSyncs_.clear();
    for (const QString& folder : backupFolders_.keys())
        letGoBackupFolder(folder);
    // Outcomes nobody asked for: a run superseded before it confirmed its items.
    saveOutcomes_.removeIf([](QHash<QUuid, SaveOutcome>::iterator outcome) { return outcome->known; });
}

namespace {

// Waits on the main thread for a manifest write of the receipt book.
struct ManifestWrite {
    SaveBackupReceiptBook* book = nullptr;
    QString path;
    quint64 sequence = 0;
    std::optional<bool> written;
    bool suspended = false;

    bool await_ready() const { return false; }
    bool await_suspend(std::coroutine_handle<> flow) {
        book->whenWritten(path, sequence, [this, flow](bool outcome) {
            written = outcome;
            if (suspended)
                flow.resume();
        });
        // Known at once: the flow goes on without suspending.
        suspended = !written.has_value();
        return suspended;
    }
    bool await_resume() const { return written.value_or(false); }
};

// The manifest as the receipt book needs it for a change without a save, read on the file worker.
QFuture<SaveBackupReceiptBook::Measured> measureManifest(LocalFileIO& fileIO, SaveBackupReceiptBook& receipts,
                                                         const QString& manifestPath) {
    return fileIO.run([manifestPath, known = receipts.knownStamps(manifestPath)] {
        return SaveBackupReceiptBook::measure(manifestPath, known, std::nullopt);
    });
}

} // namespace

QCoro::Task<bool> ItemExecutor::manifestWritten(QString manifestPath, quint64 sequence) {
    ManifestWrite waiting{receipts_.get(), std::move(manifestPath), sequence, std::nullopt, false};
    co_return co_await waiting;
}

QCoro::Task<bool> ItemExecutor::checkBackupCompletion(QString manifestPath) {
    bool checked = false;
    try {
        QFuture<SaveBackupReceiptBook::Measured> measuring =
            measureManifest(fileIO_, *receipts_, manifestPath);
        co_await measuring;
        measuring.waitForFinished();
        const quint64 sequence = receipts_->checkCompletion(manifestPath, measuring.result());
        checked = sequence == 0 || co_await manifestWritten(manifestPath, sequence);
    } catch (...) {
        // A manifest that cannot be read tells nothing complete.
    }
    noteChangedSaves(manifestPath);
    co_return checked;
}

void ItemExecutor::noteChangedSaves(const QString& manifestPath) {
    const QString folder = QFileInfo(manifestPath).absolutePath();
    for (const SaveBackupReceiptBook::ChangedSave& changed : receipts_->takeChangedSaves(manifestPath)) {
        if (!changedSaves_.contains(changed.queueID))
            changedOrder_.append(changed.queueID);
        changedSaves_.insert(changed.queueID,
                             std::make_exception_ptr(SaveBackupSaveChanged(changed.path, folder)));
    }
}

QList<std::pair<QUuid, std::exception_ptr>> ItemExecutor::takeChangedSaves() {
    QList<std::pair<QUuid, std::exception_ptr>> taken;
    for (const QUuid& queueID : std::as_const(changedOrder_))
        if (const auto changed = changedSaves_.constFind(queueID); changed != changedSaves_.cend())
            taken.append({queueID, *changed});
    changedSaves_.clear();
    changedOrder_.clear();
    return taken;
}

QCoro::Task<void>
ItemExecutor::recordBackupFailures(QString manifestPath,
                                   QList<std::pair<QUuid, SaveBackupManifest::Entry::State>> failures) {
    if (failures.isEmpty())
        co_return;
    try {
        QFuture<SaveBackupReceiptBook::Measured> measuring =
            measureManifest(fileIO_, *receipts_, manifestPath);
        co_await measuring;
        measuring.waitForFinished();
        const quint64 sequence = receipts_->recordFailures(manifestPath, measuring.result(), failures);
        if (sequence != 0)
            co_await manifestWritten(manifestPath, sequence);
    } catch (...) {
    }
}

} // namespace kestrune
