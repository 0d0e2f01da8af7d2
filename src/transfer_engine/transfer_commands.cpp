/*
 * Copies objects from the device to the local disk, either where the user chooses or into a
 * private staging folder whose contents are then revealed and announced. Both commands turn the
 * objects into download requests with one common binding and pass them to startDownloadRun(),
 * which claims the model's operation, prepares the queue and binds the runDownloads() coroutine.
 * That coroutine handles one item after another, records each outcome and closes through endRun().
 * The engine or the run may be replaced at any suspension, so generation and lease are checked
 * again before shared state is touched.
 */
#include "transfer_engine/transfer_commands.h"

#include "base/errors.h"
#include "base/file_system.h"
#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_names.h"
#include "transfer_engine/command_support.h"
#include "transfer_engine/file_dialogs.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/transfer_browser.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/user_dialogs.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <unistd.h>

namespace kestrune {

namespace {

using namespace commands;
using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

// Handle 40 becomes 00000028.
QString handleText(quint32 handle) {
    return QStringLiteral("%1").arg(handle, 8, 16, QLatin1Char('0')).toUpper();
}

// The name comes from the device, so it goes through safeDownloadName() before it becomes part of
// a local path.
QString localName(const MTPObject& object) {
    return localnames::safeDownloadName(object.name, handleText(object.id));
}

// What a download run's task holds.
struct DownloadRun {
    // Parallel to requests: the same index means the same item in both lists.
    QList<QUuid> ids;
    QList<TransferQueueRequest> requests;
    quint64 generation = 0;
    SessionLease lease;
    std::shared_ptr<MTPDeviceSession> session;
    AppModel::OperationToken token;
    // Chooses more than the closing message: a staged run uses the item executor, does not treat a
    // stale handle specially, and offers its copies at the end.
    bool stagedExport = false;
};

// Ask this after each co_await in a run, before using the engine: the pointer empties when the
// engine is destroyed, and the generation changes when another run takes over.
bool superseded(const QPointer<TransferEngine>& engine, const DownloadRun& run) {
    return !engine || engine->transferGeneration() != run.generation;
}

// The end of a run whose session is still current; a replaced session ends nothing (the bound
// task gives the token back when it ends).
QCoro::Task<void> endRun(QPointer<TransferEngine> engine, DownloadRun run, std::exception_ptr error,
                         bool cancelled, bool checkSession) {
    if (!engine || !engine->model().sessionController().isCurrent(run.lease))
        co_return;
    // Done before the run is finished, so the items never reached already have their cancelled
    // outcome.
    if (cancelled)
        engine->cancelPendingQueueItems();
    engine->finishTransfer(run.generation, error, std::nullopt);
    // A staged export gets its message from offerStagedCopies() instead.
    if (!run.stagedExport) {
        // Cancellation outranks an error, and an error shows no notice here because
        // finishTransfer() has been given it.
        if (cancelled)
            engine->model().showNotice(localized("Download cancelled"));
        else if (!error)
            engine->showQueueCompletionNotice(run.requests.size() == 1
                                                  ? localized("Item saved to this computer")
                                                  : localized("Items saved to this computer"));
    }
    // Wanted only when the run broke off early; a run that went through its whole list leaves the
    // session alone.
    if (checkSession)
        co_await disconnectIfClosed(engine, run.lease, run.session);
}

} // namespace

// The engine, executor, browser and dialogs are held by reference and must outlive this object. An
// empty temporary root, UUID maker or clock in the options falls back to the real one.
TransferCommands::TransferCommands(TransferEngine& engine, ItemExecutor& executor, TransferBrowser& browser,
                                   UserDialogs& dialogs, FileDialogs& fileDialogs, Options options,
                                   QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , executor_(executor)
    , browser_(browser)
    , dialogs_(dialogs)
    , fileDialogs_(fileDialogs)
    , temporaryRoot_(options.temporaryRoot.isEmpty() ? defaultTemporaryRoot() : options.temporaryRoot)
    , makeUUID_(std::move(options.makeUUID))
    , clock_(std::move(options.clock)) {}

TransferCommands::~TransferCommands() = default;

// The session is looked up by the lease just captured, so the two belong to the same connection;
// if either is absent the caller gets nothing.
std::optional<TransferCommands::Connected> TransferCommands::connectedSession() const {
    const DeviceSessionController& controller = engine_.model().sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    if (!lease)
        return std::nullopt;
    auto session = controller.mtpSession(*lease);
    if (!session)
        return std::nullopt;
    return Connected{*lease, std::move(session)};
}

TransferRequestBinding TransferCommands::currentBinding() const {
    const DeviceSessionController& controller = engine_.model().sessionController();
    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(controller.snapshot());
    // Without a session token the generation is 0.
    binding.connectionGeneration = controller.snapshot().token ? controller.snapshot().token->rawValue : 0;
    const std::optional<BrowserLocation> location = browser_.location();
    // With no browser location the path is set to an empty list rather than left unset.
    binding.remoteParentPath = location ? location->pathNames() : QStringList();
    return binding;
}

std::optional<MTPStorage> TransferCommands::currentStorage() const {
    return commands::browsedStorage(browser_, engine_.model().sessionController().snapshot());
}

QUuid TransferCommands::newUUID() const {
    return makeUUID_ ? makeUUID_() : QUuid::createUuid();
}

QDateTime TransferCommands::now() const {
    return clock_ ? clock_() : QDateTime::currentDateTime();
}

// With XDG_RUNTIME_DIR at /run/user/1000 this gives /run/user/1000/Kestrune. If it is unset or
// relative, user 1000 gets /tmp/Kestrune-1000 where /tmp is the temporary folder; the user number
// keeps accounts sharing that folder apart.
QString TransferCommands::defaultTemporaryRoot() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir(runtime).filePath(QStringLiteral("Kestrune"));
    return QDir::tempPath() + QStringLiteral("/Kestrune-") + QString::number(::getuid());
}

QString TransferCommands::recoveryFolder(const QString& destination, const QUuid& id) {
    // Cleaning drops a trailing slash, without which fileName() would be empty: /home/u/Saves/
    // leads to a sibling named Saves-Recovered- plus the id.
    const QFileInfo info(QDir::cleanPath(destination));
    return info.dir().filePath(info.fileName() + QStringLiteral("-Recovered-") +
                               id.toString(QUuid::WithoutBraces).toUpper());
}

// --- Downloads and staged export ---

void TransferCommands::downloadSelection() {
    AppModel& model = engine_.model();
    const QList<MTPObject> selection = browser_.selectedObjects();
    if (selection.isEmpty() || model.isDemoMode() || model.hasOperationTask())
        return;
    // Captured before a dialog opens. The user may take long to answer, so startDownloadRun()
    // checks the lease again and starts nothing if the device was reconnected meanwhile.
    const std::optional<Connected> connected = connectedSession();
    if (!connected)
        return;

    QList<TransferQueueRequest::Download> entries;
    // Only a single file gets the save dialog; one folder, or several objects, ask for a
    // destination folder.
    if (selection.size() == 1 && !selection.first().isFolder()) {
        const MTPObject& object = selection.first();
        const std::optional<QString> chosen =
            fileDialogs_.ask(FileDialogs::SaveFile{localized("Save File"), localName(object)});
        if (!chosen || chosen->isEmpty())
            return;
        // The save dialog asked before an existing file was accepted.
        entries.append({object, *chosen, true, LocalFileFingerprint::read(*chosen), {}});
    } else {
        const std::optional<QString> folder = fileDialogs_.ask(
            FileDialogs::ChooseFolder{localized("Choose a destination folder"), localized("Save Here")});
        if (!folder || folder->isEmpty())
            return;
        // Shared by the whole batch: no destination exists on disk until the run starts, so two
        // objects with the same name must be kept apart by this set.
        QSet<QString> reserved;
        for (const MTPObject& object : selection) {
            const QString destination =
                localnames::uniqueLocalDestination(QDir(*folder).filePath(localName(object)), reserved);
            entries.append({object, destination, false, LocalFileFingerprint::read(destination), {}});
        }
    }
    const TransferRequestBinding binding = currentBinding();
    QList<TransferQueueRequest> requests;
    for (TransferQueueRequest::Download& entry : entries) {
        entry.binding = binding;
        requests.append(entry);
    }
    startDownloadRun(std::move(requests), *connected, false);
}

void TransferCommands::stageSelection() {
    AppModel& model = engine_.model();
    if (model.isDemoMode() || model.hasOperationTask())
        return;
    const std::optional<Connected> connected = connectedSession();
    if (!connected)
        return;
    QList<MTPObject> objects = browser_.selectedObjects();
    // No selection means everything listed.
    if (objects.isEmpty())
        objects = browser_.listedObjects();
    if (objects.isEmpty())
        return;

    QString folder;
    // The folders are made from the outside in, and before any operation is claimed, so a failure
    // needs only the message and a return.
    try {
        const QString feature = QDir(temporaryRoot_).filePath(QString::fromUtf8(stagedExportFeature));
        fs::ensurePrivateDirectory(temporaryRoot_);
        fs::ensurePrivateDirectory(feature);
        // Each export gets a folder of its own, so its names cannot collide with copies staged
        // earlier.
        folder = QDir(feature).filePath(newUUID().toString(QUuid::WithoutBraces).toUpper());
        fs::ensurePrivateDirectory(folder);
    } catch (const std::exception& error) {
        model.setErrorMessage(describeError(error));
        return;
    }
    const TransferRequestBinding binding = currentBinding();
    QSet<QString> reserved;
    QList<TransferQueueRequest> requests;
    for (const MTPObject& object : objects) {
        const QString destination =
            localnames::uniqueLocalDestination(QDir(folder).filePath(localName(object)), reserved);
        requests.append(TransferQueueRequest::Download{object, destination, false,
                                                       LocalFileFingerprint::read(destination), binding});
    }
    startDownloadRun(std::move(requests), *connected, true);
}

namespace {

// Shows the staged copies that arrived in the file manager and offers them to other programs.
void offerStagedCopies(TransferEngine& engine, QPointer<TransferCommands> commands, FileDialogs& fileDialogs,
                       const DownloadRun& run) {
    QStringList completed;
    const qsizetype pairs = std::min(run.ids.size(), run.requests.size());
    for (qsizetype index = 0; index < pairs; ++index) {
        // The item may have left the queue, hence the null check. Counting only completed items
        // lets a cancelled or partly failed run still offer what arrived.
        const TransferQueueItem* item = engine.queueItem(run.ids.at(index));
        if (item && item->state == State::completed)
            completed.append(run.requests.at(index).download()->destination);
    }
    if (completed.isEmpty()) {
        engine.model().setErrorMessage(localized("No items could be shared."));
        return;
    }
    // The signal is sent only after the file manager has shown the copies; a destroyed command
    // object ends in the same message as a failed reveal.
    if (!commands || !fileDialogs.reveal(completed)) {
        engine.model().setErrorMessage(localized("Could not show the shared items."));
        return;
    }
    emit commands->staged(completed);
    engine.showQueueCompletionNotice(localized("Items are ready to share"));
}

// The engine and commands are weak pointers and may vanish during a wait, but the executor and
// file dialogs are raw and must outlast the run. An ordinary failure moves on to the next item;
// cancellation, a closed session or a stale handle in a plain download ends the loop.
QCoro::Task<void> runDownloads(QPointer<TransferEngine> engine, QPointer<TransferCommands> commands,
                               ItemExecutor* executor, FileDialogs* fileDialogs, DownloadRun run,
                               std::stop_token stop) {
    // Stays empty when single items fail, as their text is kept on the item; it is set only when a
    // plain download is broken off.
    std::exception_ptr runError;
    bool cancelled = false;
    bool checkSession = false;
    const qsizetype count = std::min(run.ids.size(), run.requests.size());
    for (qsizetype index = 0; index < count; ++index) {
        if (superseded(engine, run))
            co_return;
        const QUuid id = run.ids.at(index);
        const TransferQueueRequest::Download download = *run.requests.at(index).download();
        // In a plain download the item about to start is still pending, so endRun() cancels it
        // together with the rest.
        if (stop.stop_requested()) {
            // The staged export gives the item about to start its own cancellation outcome.
            if (run.stagedExport)
                engine->terminalizeCancelledCurrentItem(id);
            cancelled = true;
            checkSession = !run.stagedExport;
            break;
        }
        engine->markQueueItem(id, State::transferring);
        std::exception_ptr failure;
        Verification verification = Verification::localBytesVerified;
        try {
            if (run.stagedExport) {
                auto performing = executor->perform(run.requests.at(index), Purpose::fileTransfer, run.lease,
                                                    run.session, id, std::nullopt, stop);
                verification = co_await std::move(performing);
            } else {
                auto downloading = downloadAndVerify(*engine, download, run.lease, run.session, id, stop);
                verification = co_await std::move(downloading);
            }
        } catch (...) {
            // Only stored here, because a coroutine may not co_await inside a catch handler and
            // the handling below has to.
            failure = std::current_exception();
        }
        if (superseded(engine, run))
            co_return;
        // Looked at before the stop request: an item that finished despite a stop is still
        // completed. The stop is then noticed at the next item, or not at all after the last.
        if (!failure) {
            engine->markQueueItem(id, State::completed, std::nullopt, false, verification);
            continue;
        }
        // A stop can surface as some other error, so any failure after a stop request counts as
        // cancellation.
        if (isCancellation(failure) || stop.stop_requested()) {
            engine->terminalizeCancelledCurrentItem(id);
            cancelled = true;
            checkSession = !run.stagedExport;
            break;
        }
        const QString text = describe(failure);
        if (!run.stagedExport)
            logError(failure, QStringLiteral("download.file file=%1 object=%2")
                                  .arg(download.object.name)
                                  .arg(download.object.id));
        // The staged export treats a stale handle as an ordinary failure while the session lives.
        const bool stale = !run.stagedExport && isStale(failure);
        // This question suspends too, so the run must be checked once more before the item is
        // marked.
        const bool open = co_await sessionIsOpen(run.session);
        if (superseded(engine, run))
            co_return;
        // If the second of three items fails here, it is marked failed and the third is still
        // tried.
        if (open && !stale) {
            engine->markQueueItem(id, State::failed, text, false, Verification::notVerified);
            continue;
        }
        // The session is gone or the handle is stale, so the result is recorded as unknown rather
        // than as a plain failure.
        engine->markQueueItem(id, State::interrupted, text, false, Verification::unknownOutcome);
        if (stale) {
            auto recovering = engine->recoverAfterStaleTransferHandle(id, run.lease);
            co_await std::move(recovering);
        }
        // A staged export closes without a run error, and the copies that did arrive can still be
        // offered.
        if (!run.stagedExport)
            runError = failure;
        checkSession = true;
        break;
    }
    if (!engine)
        co_return;
    // The staged copies that arrived are offered before a dead session is dropped.
    co_await endRun(engine, run, runError, cancelled, checkSession && !run.stagedExport);
    if (!run.stagedExport || !engine)
        co_return;
    // Asked again because endRun() may have returned without finishing anything if the session was
    // replaced.
    if (engine->model().sessionController().isCurrent(run.lease))
        offerStagedCopies(*engine, commands, *fileDialogs, run);
    if (checkSession)
        co_await disconnectIfClosed(engine, run.lease, run.session);
}

} // namespace

// The operation token is claimed first, and each refusal after that must give it back, or the
// model would stay busy with no run behind it.
void TransferCommands::startDownloadRun(QList<TransferQueueRequest> requests, Connected connected,
                                        bool stagedExport) {
    AppModel& model = engine_.model();
    const std::optional<AppModel::OperationToken> token =
        model.beginOperation(AppModel::OperationKind::exportFiles);
    if (!token)
        return;
    if (!model.sessionController().isCurrent(connected.lease)) {
        model.finishOperation(*token, std::nullopt);
        return;
    }
    const QList<QUuid> ids = engine_.prepareTransferQueue(requests, Purpose::fileTransfer);
    // The run pairs ids with requests by index, so a shorter list would attach outcomes to the
    // wrong items; the whole run is refused instead.
    if (ids.size() < requests.size()) {
        model.finishOperation(*token, std::nullopt);
        return;
    }
    const std::optional<quint64> generation =
        engine_.beginTransfer(AppModel::OperationKind::exportFiles, *token);
    if (!generation || !model.operationToken()) {
        model.finishOperation(*token, std::nullopt);
        return;
    }
    DownloadRun run{ids,
                    std::move(requests),
                    *generation,
                    connected.lease,
                    connected.session,
                    *model.operationToken(),
                    stagedExport};
    std::stop_source stop;
    // The coroutine starts at once and runs to its first suspension before the binding is made.
    // The stop source passed along shares its state with the token, which is how a cancel reaches
    // the loop.
    model.bindOperationTask(
        runDownloads(&engine_, this, &executor_, &fileDialogs_, std::move(run), stop.get_token()),
        *model.operationToken(), stop);
}

void TransferCommands::removeStaleStagedFolders(const QString& temporaryRoot, const QDateTime& now) {
    const QDir feature(QDir(temporaryRoot).filePath(QString::fromUtf8(stagedExportFeature)));
    // Symbolic links are left out, so a link in this folder is never taken for a staging folder
    // and removed.
    const QFileInfoList folders =
        feature.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders) {
        // With an age of one hour, a folder last changed at 10:00 is kept up to and including
        // 11:00. Its time moves when its direct entries change, not when a file deeper down is
        // written.
        if (folder.lastModified().addSecs(std::chrono::seconds(staleStagingAge).count()) >= now)
            continue;
        // The result is not looked at, so one folder that cannot be removed does not keep the
        // others.
        QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace kestrune
