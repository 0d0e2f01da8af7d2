#include "backups/backup_ops.h"

#include "backups/core/save_backup_folder.h"
#include "backups/core/save_backup_manifest_store.h"
#include "backups/core/save_backup_receipts.h"
#include "backups/download_runner.h"
#include "base/errors.h"
#include "base/file_system.h"
#include "base/local_file.h"
#include "base/local_file_fingerprint.h"
#include "base/local_file_io.h"
#include "base/localization.h"
#include "connection/async.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/storage_roles.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_sentinels.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"
#include "transfers/transfer_journal_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>
#include <tuple>

namespace kestrune {

namespace {

using Kind = AppModel::OperationKind;

const char* const savesUnavailable = QT_TRID_NOOP("DBI save storage is not available");
const char* const backupNotPrepared = QT_TRID_NOOP("Save backup could not be prepared");
const char* const capturesUnavailable = QT_TRID_NOOP("A capture storage is not available on this device.");

QString manifestPathIn(const QString& folder) {
    return QDir(folder).filePath(QString::fromUtf8(SaveBackupManifest::fileName));
}

SaveBackupManifest manifestHeader(const AppModel& model, const MTPStorage& storage,
                                  const QDateTime& createdAt) {
    const DeviceSessionSnapshot& snapshot = model.sessionController().snapshot();
    SaveBackupManifest manifest;
    manifest.id = QUuid::createUuid();
    manifest.createdAt = createdAt;
    manifest.device = deviceName(snapshot, model.configuration().mode);
    manifest.deviceIdentity = deviceIdentity(snapshot);
    manifest.profile = snapshot.profile.rawValue();
    manifest.storage = storage.displayName();
    return manifest;
}

SaveBackupManifest::Entry plannedEntry(const RemoteDownload& download, const QString& folder) {
    SaveBackupManifest::Entry entry;
    entry.id = QUuid::createUuid();
    entry.path = (download.remoteParentPath + QStringList{download.object.name}).join(QLatin1Char('/'));
    entry.remoteParentPath = download.remoteParentPath;
    entry.remoteName = download.object.name;
    entry.localPath = backupRelativePath(download.destination, folder);
    entry.size = download.object.size;
    entry.modifiedAt = download.object.modifiedAt;
    return entry;
}

} // namespace

BackupOps::BackupOps(Services services, Options options, QObject* parent)
    : QObject(parent)
    , engine_(services.engine)
    , executor_(services.executor)
    , fileIO_(services.fileIO)
    , fileDialogs_(services.fileDialogs)
    , clock_(std::move(options.clock))
    , reveal_(std::move(options.reveal))
    , beforeManifestWrite_(std::move(options.beforeManifestWrite)) {
    // A preview belongs to its connection.
    connect(&engine_.model(), &AppModel::connectionFeaturesInvalidated, this,
            [this] { setCaptureImportPreview(std::nullopt); });
}

BackupOps::~BackupOps() = default;

QDateTime BackupOps::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

std::optional<BackupOps::Connected> BackupOps::connectedSession() const {
    return commands::connectedSession(engine_.model().sessionController());
}

TransferRequestBinding BackupOps::currentBinding() const {
    return commands::connectionBinding(engine_.model().sessionController().snapshot());
}

void BackupOps::setCaptureImportPreview(std::optional<CaptureImportPreview> preview) {
    if (captureImportPreview_ == preview)
        return;
    captureImportPreview_ = std::move(preview);
    emit captureImportPreviewChanged();
}

std::optional<QString> BackupOps::chooseDestinationFolder(const QString& title, const QString& prompt) {
    const std::optional<QString> chosen = fileDialogs_.ask(FileDialogs::ChooseFolder{title, prompt});
    if (!chosen || chosen->isEmpty())
        return std::nullopt;
    return chosen;
}

void BackupOps::beginPersistentOperationNotice(const QString& text) {
    AppModel& model = engine_.model();
    model.showNotice(text, NoticeKind::information);
    // No clearing: the notice stays until its owner clears it.
    model.cancelNoticeTask();
}

QString BackupOps::backupFolderPath(const QString& chosenFolder, const QDateTime& localTime,
                                    const QUuid& id) {
    const QString stamp =
        QLocale::c().toString(localTime.toLocalTime(), QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    return QDir(chosenFolder)
        .filePath(QString::fromUtf8(backupFolderPrefix) + stamp + QLatin1Char(' ') +
                  id.toString(QUuid::WithoutBraces).toUpper());
}

QString BackupOps::captureSuccessKey(int) {
    // One text for every count: the tables hold the form each count takes.
    return QStringLiteral(QT_TRID_N_NOOP("%Ln new captures imported"));
}

// --- Backup All Saves ---

bool BackupOps::canBackUpSaves(const std::optional<OperationToken>& admission) const {
    const AppModel& model = engine_.model();
    const DeviceSessionSnapshot& snapshot = model.sessionController().snapshot();
    const bool admitted = admission ? model.ownsOperation(*admission) : !model.hasOperationTask();
    return snapshot.profile == MTPDeviceProfile::dbi && !model.isDemoMode() && admitted &&
           connectedSession() && saveStorage(snapshot);
}

void BackupOps::backupAllSaves() {
    if (!canBackUpSaves()) {
        engine_.model().showNotice(localized(savesUnavailable), NoticeKind::failure);
        return;
    }
    const std::optional<QString> chosen =
        chooseDestinationFolder(localized("Backup All Saves"), localized("Back Up Here"));
    if (!chosen)
        return;
    startBackup(*chosen);
}

void BackupOps::startBackup(const QString& chosenFolder, std::optional<OperationToken> admission) {
    AppModel& model = engine_.model();
    const std::optional<Connected> connected = connectedSession();
    const std::optional<MTPStorage> storage = saveStorage(model.sessionController().snapshot());
    if (!canBackUpSaves(admission) || !connected || !storage) {
        model.showNotice(localized(savesUnavailable), NoticeKind::failure);
        return;
    }
    const QString folder = backupFolderPath(chosenFolder, now(), QUuid::createUuid());
    const std::optional<OperationToken> token = admission ? admission : model.beginOperation(Kind::read);
    if (!token)
        return;
    beginPersistentOperationNotice(localized("Scanning saves…"));
    std::stop_source stop;
    model.bindOperationTask(scanSaves({this, *connected, *storage, folder, *token}, stop.get_token()), *token,
                            stop);
}

bool BackupOps::retryLostBackup(const QUuid& item, OperationToken admission) {
    const auto found = engine_.transferRequests().constFind(item);
    if (found == engine_.transferRequests().cend())
        return false;
    const TransferRequestBinding& binding = found->binding();
    if (!binding.backupManifestPath || !binding.backupManifestID)
        return false;
    const QUuid lostManifest = *binding.backupManifestID;
    const QString lostFolder = QFileInfo(*binding.backupManifestPath).absolutePath();
    if (!canBackUpSaves(admission)) {
        engine_.model().showNotice(localized(savesUnavailable), NoticeKind::failure);
        return true;
    }
    // The new backup replaces the whole run: none of its items is offered again.
    QSet<QUuid> replaced;
    for (auto it = engine_.transferRequests().cbegin(); it != engine_.transferRequests().cend(); ++it)
        if (it->binding().backupManifestID == lostManifest)
            replaced.insert(it.key());
    for (const QUuid& id : std::as_const(replaced))
        engine_.removeTransferRequest(id);
    // Recorded without waiting for the disk; a failed write is told as every journal failure is.
    engine_.transferJournalStore().dismissRecoveryInBackground(
        QList<QUuid>(replaced.cbegin(), replaced.cend()));
    QList<TransferQueueItem> kept = engine_.transferQueue();
    kept.removeIf([&replaced](const TransferQueueItem& queued) { return replaced.contains(queued.id); });
    engine_.setTransferQueue(std::move(kept));
    startBackup(QFileInfo(lostFolder).path(), admission);
    return true;
}

QCoro::Task<void> BackupOps::writeManifest(QPointer<BackupOps> self, std::shared_ptr<SaveBackupFolder> folder,
                                           SaveBackupManifest manifest) {
    if (!self)
        co_return;
    QFuture<void> writing =
        self->fileIO_.run([folder, manifest = std::move(manifest),
                           beforeWrite = self->beforeManifestWrite_](std::stop_token token) {
            // Not written once the folder is known to be gone: its loss is what the user hears of.
            folder->check();
            if (beforeWrite)
                beforeWrite(manifest);
            SaveBackupManifestStore::save(manifest, *folder, token);
        });
    co_await writing;
}

QCoro::Task<void> BackupOps::scanSaves(ScanStart start, std::stop_token stop) {
    // Goes on only from the event loop, once bound: the run it hands its admission to must be bound
    // after it, however quickly the file worker and the device answer the steps before.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!start.self)
        co_return;
    TransferEngine* engine = &start.self->engine_;
    AppModel* model = &engine->model();
    QString manifestPath;
    const auto isCurrent = [&] {
        return start.self && model->sessionController().isCurrent(start.connected.lease);
    };
    // Held from the moment it is made; its loss ends the scan at once (a listing of the console
    // may take seconds), as the user's cancel would, and is told as what it is.
    std::shared_ptr<SaveBackupFolder> folder;
    auto scanStop = std::make_shared<std::stop_source>();
    std::stop_callback forwardStop(stop, [scanStop] { scanStop->request_stop(); });
    std::shared_ptr<fs::FolderLossWatch> folderWatch;
    std::exception_ptr failure;
    try {
        // The chosen folder as the file system resolves it, so later link checks see no link above
        // it.
        QFuture<QString> resolving = start.self->fileIO_.run(
            [folder = start.folder] { return fs::resolveExistingPart(QFileInfo(folder).path()); });
        const QString chosen = co_await resolving;
        if (!start.self)
            co_return;
        start.folder = chosen + QLatin1Char('/') + QFileInfo(start.folder).fileName();
        manifestPath = manifestPathIn(start.folder);
        // Recorded before the folder is made and anything of ours is written there, so that the
        // next start finds what a crash leaves (a run that got no save leaves nothing).
        auto claiming = start.self->executor_.claimBackupFolder(start.folder);
        co_await std::move(claiming);
        if (!start.self)
            co_return;
        // Watched from the moment it is made; the watch's start looks at the disk too.
        using Made = std::pair<std::shared_ptr<SaveBackupFolder>, std::shared_ptr<fs::FolderLossWatch>>;
        QFuture<Made> making = start.self->fileIO_.run([path = start.folder, scanStop] {
            std::shared_ptr<SaveBackupFolder> made = SaveBackupFolder::make(path);
            auto watch = std::make_shared<fs::FolderLossWatch>(made->watched(),
                                                               [scanStop] { scanStop->request_stop(); });
            return Made{std::move(made), std::move(watch)};
        });
        std::tie(folder, folderWatch) = co_await making;
        if (!start.self)
            co_return;
        auto identifying = start.self->executor_.claimBackupFolder(folder);
        co_await std::move(identifying);
        if (!start.self)
            co_return;
        SaveBackupManifest first = manifestHeader(*model, start.storage, QDateTime::currentDateTimeUtc());
        auto writingFirst = writeManifest(start.self, folder, std::move(first));
        co_await std::move(writingFirst);
        if (!start.self)
            co_return;
        auto walking = collectRemoteDownloads(start.connected.session,
                                              {start.storage.id, mtp::rootParent, start.folder, {}, {}},
                                              false, scanStop->get_token(), folder, &start.self->fileIO_);
        const QList<RemoteDownload> downloads = co_await std::move(walking);
        folderWatch.reset();
        if (!isCurrent()) {
            if (start.self) {
                model->clearNotice();
                model->finishOperation(start.token, std::nullopt);
            }
            co_return;
        }
        model->clearNotice();
        if (downloads.isEmpty()) {
            SaveBackupManifest empty = manifestHeader(*model, start.storage, QDateTime::currentDateTimeUtc());
            empty.status = SaveBackupManifest::Status::empty;
            auto writingEmpty = writeManifest(start.self, folder, std::move(empty));
            co_await std::move(writingEmpty);
            if (!start.self)
                co_return;
            model->finishOperation(start.token, std::nullopt);
            model->showNotice(localized("No saves found"), NoticeKind::information);
            co_return;
        }
        SaveBackupManifest planned = manifestHeader(*model, start.storage, QDateTime::currentDateTimeUtc());
        // Thousands of saves' entries are made on the file worker.
        QFuture<QList<SaveBackupManifest::Entry>> entering =
            start.self->fileIO_.run([downloads, folder = start.folder] {
                QList<SaveBackupManifest::Entry> entries;
                entries.reserve(downloads.size());
                for (const RemoteDownload& download : downloads)
                    entries.append(plannedEntry(download, folder));
                return entries;
            });
        planned.files = co_await entering;
        if (!start.self)
            co_return;
        DownloadPlan plan;
        plan.downloads = downloads;
        plan.purpose = Purpose::saveBackup;
        plan.successKey = QStringLiteral(QT_TRID_NOOP("Save backup created"));
        plan.reveal = start.folder;
        plan.backupManifestPath = manifestPath;
        plan.backupManifest = std::move(planned);
        plan.backupFolder = folder;
        start.self->startDownloads(std::move(plan), start.connected.session, start.connected.lease,
                                   start.token);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    folderWatch.reset();
    // Whatever the scan met once the folder went (a stop, a folder it could not make), the loss is
    // what happened.
    if (folder) {
        auto looking = runOnWorker([folder] { return folder->loss(); });
        if (const std::optional<SaveBackupFolderGone> gone = co_await std::move(looking))
            failure = std::make_exception_ptr(*gone);
    }
    if (isCancellation(failure)) {
        if (isCurrent()) {
            model->clearNotice();
            model->finishOperation(start.token, std::nullopt);
        }
        co_return;
    }
    if (start.self) {
        model->clearNotice();
        engine->finishOperation(failure, start.connected.lease, start.token);
    }
}

// --- Capture import ---

void BackupOps::importNewCaptures() {
    AppModel& model = engine_.model();
    const std::optional<Connected> connected = connectedSession();
    const std::optional<MTPStorage> storage = captureStorage(model.sessionController().snapshot());
    if (model.isDemoMode() || model.hasOperationTask() || !connected || !storage) {
        model.showNotice(localized(capturesUnavailable), NoticeKind::failure);
        return;
    }
    std::optional<QString> chosen =
        chooseDestinationFolder(localized("Import New Captures"), localized("Import Here"));
    if (!chosen)
        return;
    // As the file system resolves it, so later link checks see no link above it.
    chosen = fs::resolveExistingPart(*chosen);
    const std::optional<OperationToken> token = model.beginOperation(Kind::read);
    if (!token)
        return;
    beginPersistentOperationNotice(localized("Scanning captures…"));
    std::stop_source stop;
    model.bindOperationTask(scanCaptures({this, *connected, *storage, *chosen, *token}, stop.get_token()),
                            *token, stop);
}

QCoro::Task<void> BackupOps::scanCaptures(ScanStart start, std::stop_token stop) {
    if (!start.self)
        co_return;
    TransferEngine* engine = &start.self->engine_;
    AppModel* model = &engine->model();
    try {
        auto scanning = scanRemoteDownloads(start.connected.session,
                                            {start.storage.id, mtp::rootParent, start.folder, {}, {}}, stop);
        RemoteDownloadScan scan = co_await std::move(scanning);
        if (!start.self)
            co_return;
        model->clearNotice();
        model->finishOperation(start.token, std::nullopt);
        if (!model->sessionController().isCurrent(start.connected.lease))
            co_return;
        TransferRequestBinding binding = start.self->currentBinding();
        binding.remoteParentPath = QStringList{};
        start.self->setCaptureImportPreview(
            CaptureImportPreview{QUuid::createUuid(), start.folder, std::move(scan), std::move(binding)});
    } catch (const CancellationError&) {
        // Also after the session changed: nobody else would clear "Scanning captures…".
        if (start.self) {
            model->clearNotice();
            if (model->sessionController().isCurrent(start.connected.lease))
                model->finishOperation(start.token, std::nullopt);
        }
    } catch (...) {
        if (start.self) {
            model->clearNotice();
            engine->finishOperation(std::current_exception(), start.connected.lease, start.token);
        }
    }
}

void BackupOps::confirmCaptureImport() {
    AppModel& model = engine_.model();
    const std::optional<Connected> connected = connectedSession();
    if (model.isDemoMode() || model.hasOperationTask() || !connected || !captureImportPreview_)
        return;
    const CaptureImportPreview preview = *captureImportPreview_;
    setCaptureImportPreview(std::nullopt);
    const TransferRequestBinding current = currentBinding();
    if (!preview.binding || preview.binding->deviceIdentity != current.deviceIdentity ||
        preview.binding->connectionGeneration != current.connectionGeneration) {
        model.showNotice(localized("The device connection changed. Prepare the operation again."),
                         NoticeKind::failure);
        return;
    }
    const QList<RemoteDownload>& downloads = preview.scan.downloads;
    if (downloads.isEmpty()) {
        model.showNotice(localized("No new captures found"), NoticeKind::information);
        return;
    }
    // A folder that cannot be made fails its downloads in the queue.
    for (const RemoteDownload& download : downloads)
        QDir().mkpath(QFileInfo(download.destination).path());
    DownloadPlan plan;
    plan.downloads = downloads;
    plan.purpose = Purpose::captureImport;
    plan.successKey = captureSuccessKey(int(downloads.size()));
    plan.successCount = int(downloads.size());
    plan.reveal = preview.destination;
    startDownloads(std::move(plan), connected->session, connected->lease, std::nullopt);
}

// --- The download runner ---

namespace {

// What the file worker makes of a plan: the queue's requests and, for a save backup, the manifest
// on disk that lists them under the ids they will run under.
struct PreparedDownloads {
    QList<TransferQueueRequest> requests;
    QList<QUuid> chosenIDs;
    // The queue's items for the requests, made here too: a plan of thousands of saves costs the
    // window's thread only their hand-over.
    TransferEngine::NewQueueBatch batch;
    std::shared_ptr<SaveBackupFolder> backupFolder;
    // The plan cannot run: nothing was queued, and with `writeFailure` the manifest's write failed.
    bool refused = false;
    std::exception_ptr writeFailure;
};

// Blocking, on the file worker: the receipts' digest of the manifest, what lies at each
// destination now, and the planned manifest written through the backup's folder.
PreparedDownloads prepareDownloads(const QList<RemoteDownload>& downloads,
                                   const TransferRequestBinding& binding,
                                   const std::optional<QString>& manifestPath,
                                   const std::optional<SaveBackupManifest>& manifest,
                                   std::shared_ptr<SaveBackupFolder> folder,
                                   const std::function<void(const SaveBackupManifest&)>& beforeWrite,
                                   TransferQueueItem::Purpose purpose, const std::stop_token& token) {
    PreparedDownloads prepared;
    std::optional<QString> digest;
    if (manifest) {
        try {
            digest = SaveBackupManifestStore::receiptContextDigest(*manifest);
        } catch (...) {
            prepared.refused = true;
            return prepared;
        }
    }
    prepared.requests.reserve(downloads.size());
    for (qsizetype index = 0; index < downloads.size(); ++index) {
        checkCancellation(token);
        const RemoteDownload& download = downloads.at(index);
        TransferQueueRequest::Download request;
        request.object = download.object;
        request.destination = download.destination;
        request.replaceExisting = false;
        request.expectedDestination = LocalFileFingerprint::read(download.destination);
        request.binding = binding;
        request.binding.remoteParentPath = download.remoteParentPath;
        if (manifestPath)
            request.binding.backupManifestPath = *manifestPath;
        if (manifest) {
            request.binding.backupManifestID = manifest->id;
            request.binding.backupManifestDigest = digest;
            if (index < manifest->files.size())
                request.binding.backupManifestEntryID = manifest->files.at(index).id;
        }
        prepared.requests.append(TransferQueueRequest(std::move(request)));
    }
    // A backup's manifest lists its saves, with the queue ids they will run under, before the
    // journal names the run: a crash between the two then leaves a manifest the next start can
    // resume from, never a journal that names a manifest not yet on disk.
    if (manifestPath && manifest) {
        SaveBackupManifest queued = *manifest;
        if (queued.files.size() != prepared.requests.size()) {
            prepared.refused = true;
            return prepared;
        }
        prepared.chosenIDs.reserve(prepared.requests.size());
        for (SaveBackupManifest::Entry& entry : queued.files) {
            prepared.chosenIDs.append(QUuid::createUuid());
            entry.queueID = prepared.chosenIDs.last();
        }
        queued.status = SaveBackupManifest::Status::planned;
        try {
            // Written through the folder under its one name: the receipts find it by its path.
            const QFileInfo manifestFile(*manifestPath);
            if (manifestFile.fileName() != QString::fromUtf8(SaveBackupManifest::fileName))
                throw SaveBackupIntegrityError::manifestUnavailable();
            // A plan of a folder nobody held yet holds it as it finds it now.
            if (!folder)
                folder = SaveBackupFolder::hold(manifestFile.absolutePath());
            folder->check();
            if (beforeWrite)
                beforeWrite(queued);
            SaveBackupManifestStore::save(queued, *folder, token);
        } catch (...) {
            prepared.refused = true;
            prepared.writeFailure = std::current_exception();
            return prepared;
        }
    }
    prepared.backupFolder = std::move(folder);
    prepared.batch = TransferEngine::makeQueueBatch(prepared.requests, purpose, prepared.chosenIDs);
    return prepared;
}

} // namespace

void BackupOps::startDownloads(DownloadPlan plan, std::shared_ptr<MTPDeviceSession> session,
                               SessionLease lease, std::optional<OperationToken> admission) {
    AppModel& model = engine_.model();
    std::optional<OperationToken> token = admission;
    if (!token) {
        token = model.beginOperation(Kind::exportFiles);
        if (!token)
            return;
    } else if (!model.ownsOperation(*token)) {
        return;
    }
    const DeviceSessionController& controller = model.sessionController();
    if (!session || !controller.isCurrent(lease) || controller.mtpSession(lease) != session) {
        model.finishOperation(*token, std::nullopt);
        return;
    }
    std::stop_source stop;
    model.bindOperationTask(
        runPlan(this, std::move(plan), std::move(session), std::move(lease), *token, stop.get_token()),
        *token, stop);
}

QCoro::Task<void> BackupOps::runPlan(QPointer<BackupOps> self, DownloadPlan plan,
                                     std::shared_ptr<MTPDeviceSession> session, SessionLease lease,
                                     OperationToken token, std::stop_token stop) {
    // Goes on only from the event loop, once bound: the run it hands the admission to must be bound
    // after it, however quickly the file worker answers.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    const bool isBackup = plan.backupManifestPath && plan.backupManifest;
    // The disk work of the plan runs on the file worker: the window goes on answering meanwhile,
    // however many saves the plan holds. The plan's list and manifest go with it, to be let go
    // there too.
    QFuture<PreparedDownloads> preparing = self->fileIO_.run(
        [downloads = std::move(plan.downloads), binding = self->currentBinding(),
         manifestPath = plan.backupManifestPath, manifest = std::move(plan.backupManifest),
         folder = plan.backupFolder, beforeWrite = self->beforeManifestWrite_,
         purpose = plan.purpose](std::stop_token token) {
            return prepareDownloads(downloads, binding, manifestPath, manifest, folder, beforeWrite, purpose,
                                    token);
        },
        stop);
    std::exception_ptr failure;
    try {
        co_await preparing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    AppModel& model = self->engine_.model();
    const auto endOperation = [&] { model.finishOperation(token, std::nullopt); };
    const DeviceSessionController& controller = model.sessionController();
    // Stopped, or the connection went while the plan was made: nothing is queued for it.
    if (isCancellation(failure) || !model.ownsOperation(token) || !controller.isCurrent(lease) ||
        controller.mtpSession(lease) != session) {
        endOperation();
        co_return;
    }
    PreparedDownloads prepared;
    try {
        if (failure)
            std::rethrow_exception(failure);
        prepared = preparing.takeResult();
    } catch (...) {
        prepared.refused = true;
        prepared.writeFailure = std::current_exception();
    }
    if (prepared.refused) {
        endOperation();
        if (plan.purpose == Purpose::saveBackup)
            model.showNotice(localized(backupNotPrepared), NoticeKind::failure);
        // Nothing was queued to carry the write's own error: it is told here.
        if (prepared.writeFailure)
            model.setErrorMessage(failureReason(prepared.writeFailure));
        co_return;
    }
    TransferEngine& engine = self->engine_;
    QList<TransferQueueRequest> requests = std::move(prepared.requests);
    const QList<QUuid> ids = engine.prepareTransferQueue(requests, std::move(prepared.batch));
    if (ids.size() != requests.size()) {
        endOperation();
        if (plan.purpose == Purpose::saveBackup)
            model.showNotice(localized(backupNotPrepared), NoticeKind::failure);
        co_return;
    }

    const std::optional<quint64> generation = engine.beginTransfer(Kind::exportFiles, token);
    if (!generation || !model.operationToken()) {
        endOperation();
        co_return;
    }
    DownloadRunTask run;
    run.ids = ids;
    run.requests = std::move(requests);
    run.purpose = plan.purpose;
    run.generation = *generation;
    run.lease = lease;
    run.session = std::move(session);
    if (isBackup) {
        run.manifestPath = plan.backupManifestPath;
        run.backupFolder = prepared.backupFolder;
    }
    // A text with a count takes the form the count asks for.
    run.successText = [key = plan.successKey, count = plan.successCount] {
        return count && key.contains(QLatin1String("%Ln")) ? QString(localizedCount(key, *count))
                                                           : localized(key);
    };
    run.reveal = plan.reveal;
    run.completion = std::move(plan.completion);
    run.revealFolder = self->reveal_;
    std::stop_source runStop;
    const OperationToken bound = *model.operationToken();
    model.bindOperationTask(
        runBackupDownloads(&engine, &self->executor_, std::move(run), runStop.get_token()), bound, runStop);
}

} // namespace kestrune
