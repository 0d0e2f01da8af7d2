/*
 * Turns the objects picked in the browser into download requests and starts one engine run for
 * them, either to a place the user chooses or into a held temporary folder whose copies are
 * offered afterwards. Both ways check the state, take the connection, build requests with local
 * names that do not clash, and meet in startDownloadRun, which takes the admission token, fills
 * the queue and binds the task to the model. The connection is captured before anything is asked
 * and compared again under the token, since a dialog lets other events run. The remaining code
 * supplies temporary paths, recovery folder names and the clean-up of staged folders left behind.
 */
#include "transfer_commands/transfer_commands.h"

#include "base/app_configuration.h"
#include "base/errors.h"
#include "base/feature_temporary_directory.h"
#include "base/file_system.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "base/user_folders.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_protocol_error.h"
#include "session/local_names.h"
#include "transfer_commands/command_support.h"
#include "transfer_commands/download_drivers.h"
#include "transfer_commands/staged_folder.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_engine/item_execution.h"
#include "transfer_engine/transfer_engine.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

namespace kestrune {

namespace {

using namespace commands;
using State = TransferQueueItem::State;
using Verification = TransferQueueItem::Verification;
using Purpose = TransferQueueItem::Purpose;

// Pads to eight hexadecimal digits, so the handle 0x1A2B gives "00001A2B".
QString handleText(quint32 handle) {
    return QStringLiteral("%1").arg(handle, 8, 16, QLatin1Char('0')).toUpper();
}

QString localName(const MTPObject& object) {
    return localnames::safeDownloadName(object.name, handleText(object.id));
}

} // namespace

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
    , usesDefaultTemporaryRoot_(options.temporaryRoot.isEmpty())
    , makeUUID_(std::move(options.makeUUID))
    , clock_(std::move(options.clock)) {}

TransferCommands::~TransferCommands() = default;

std::optional<TransferCommands::Connected> TransferCommands::connectedSession() const {
    return commands::connectedSession(engine_.model().sessionController());
}

TransferRequestBinding TransferCommands::currentBinding() const {
    // The binding has two sources: the session snapshot describes the connection, then the browser
    // adds the names on the path to its folder. Without a location the path is an empty list, not
    // an error.
    TransferRequestBinding binding =
        commands::connectionBinding(engine_.model().sessionController().snapshot());
    const std::optional<BrowserLocation> location = browser_.location();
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

QString TransferCommands::defaultTemporaryRoot() {
    // Copies of device files can be gigabytes: on disk, never in the runtime folder (memory).
    return userCacheFolder(AppConfiguration::processEnvironment()) + QStringLiteral("/tmp");
}

QString TransferCommands::privateTemporaryRoot() const {
    // The default root is left to privateTemporaryFolder. A root given in the options is ensured
    // on each call, right before its use, and not once in the constructor.
    if (usesDefaultTemporaryRoot_)
        return privateTemporaryFolder(AppConfiguration::processEnvironment());
    fs::ensurePrivateDirectory(temporaryRoot_);
    return temporaryRoot_;
}

QString TransferCommands::recoveryFolder(const QString& destination, const QUuid& id) {
    // cleanPath drops a trailing slash; with it left on, "/d/Saves/" would have an empty file name
    // and the recovery folder would land inside the folder instead of beside it.
    const QFileInfo info(QDir::cleanPath(destination));
    // A retry of a recovery folder replaces its suffix: the name must not grow with every retry.
    static const QRegularExpression recoverySuffix(
        QStringLiteral("(-Recovered-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})+$"),
        QRegularExpression::CaseInsensitiveOption);
    // "Saves-Recovered-<first UUID>" becomes "Saves" here and then gets the new UUID. Several
    // suffixes in a row go in one match, while the same text in the middle of a name stays, since
    // the pattern is anchored at the end.
    QString base = info.fileName();
    base.remove(recoverySuffix);
    // The tail has 47 characters, 11 for "-Recovered-" and 36 for the UUID. It is passed apart
    // from the base so that a long name loses characters from the base and the UUID stays whole.
    const QString tail = QStringLiteral("-Recovered-") + id.toString(QUuid::WithoutBraces).toUpper();
    return info.dir().filePath(localnames::nameWithTail(base, tail));
}

// --- Downloads and staged export ---

void TransferCommands::downloadSelection() {
    // Asking for a running operation here only spares the user a pointless dialog. What decides is
    // the token taken in startDownloadRun, because another operation may start while the dialog is
    // open.
    AppModel& model = engine_.model();
    const QList<MTPObject> selection = browser_.selectedObjects();
    if (selection.isEmpty() || model.isDemoMode() || model.hasOperationTask())
        return;
    // Captured before the dialog, so the lease is that of the connection the selection came from;
    // startDownloadRun gives up when it is no longer current.
    const std::optional<Connected> connected = connectedSession();
    if (!connected)
        return;

    QList<TransferQueueRequest::Download> entries;
    // A single folder takes the other branch too: the user picks where it goes, and its own name
    // is kept below that place.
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
        // One set spans the loop. Two selected objects with the same local name must not share a
        // path, and neither copy is on disk yet to show the clash.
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
    startDownloadRun(std::move(requests), *connected, nullptr);
}

void TransferCommands::stageSelection() {
    AppModel& model = engine_.model();
    if (model.isDemoMode() || model.hasOperationTask())
        return;
    const std::optional<Connected> connected = connectedSession();
    if (!connected)
        return;
    // With nothing selected the whole listing is exported; an empty folder therefore ends at the
    // next check, before any directory is made.
    QList<MTPObject> objects = browser_.selectedObjects();
    if (objects.isEmpty())
        objects = browser_.listedObjects();
    if (objects.isEmpty())
        return;

    // The folder is made before the admission token is taken, so a failure here has no operation
    // to finish: the error is shown and the method returns.
    std::shared_ptr<StagedFolder> staged;
    try {
        staged = StagedFolder::hold(featureTemporaryDirectory(
            privateTemporaryRoot(), QString::fromUtf8(stagedExportFeature), newUUID()));
    } catch (const std::exception& error) {
        model.setErrorMessage(ReasonText::of([&error] { return describeError(error); }));
        return;
    }
    const TransferRequestBinding binding = currentBinding();
    QSet<QString> reserved;
    QList<TransferQueueRequest> requests;
    for (const MTPObject& object : objects) {
        const QString destination =
            localnames::uniqueLocalDestination(QDir(staged->path()).filePath(localName(object)), reserved);
        requests.append(TransferQueueRequest::Download{object, destination, false,
                                                       LocalFileFingerprint::read(destination), binding});
    }
    // An export that never starts drops its folder here, with the last reference.
    startDownloadRun(std::move(requests), *connected, std::move(staged));
}

void TransferCommands::startDownloadRun(QList<TransferQueueRequest> requests, Connected connected,
                                        std::shared_ptr<StagedFolder> staged) {
    AppModel& model = engine_.model();
    // From here on each early return must finish the operation with this token, or the admission
    // would stay taken with no task to release it.
    const std::optional<AppModel::OperationToken> token =
        model.beginOperation(AppModel::OperationKind::exportFiles);
    if (!token)
        return;
    if (!model.sessionController().isCurrent(connected.lease)) {
        model.finishOperation(*token, std::nullopt);
        return;
    }
    const QList<QUuid> ids = engine_.prepareTransferQueue(requests, Purpose::fileTransfer);
    // All or nothing: three requests that yield two ids start no download. The run carries ids and
    // requests as two lists, which have to match in length.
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
    DownloadRun run{ids, std::move(requests), *generation, connected.lease, connected.session};
    std::stop_source stop;
    // The token is read from the model again after beginTransfer, and the task is bound to that
    // one.
    const AppModel::OperationToken bound = *model.operationToken();
    // Without a staged folder the copies already go where the user wants them, so there is nothing
    // to offer at the end.
    if (!staged) {
        model.bindOperationTask(runDownloads(&engine_, std::move(run), stop.get_token()), bound, stop);
        return;
    }
    // Shown in the file manager, then announced; nobody offers them once the commands are gone.
    // Copies handed over stay with the commands; otherwise the folder goes when the export ends
    // and drops this offer.
    OfferStagedCopies offer = [self = QPointer<TransferCommands>(this), staged](QStringList paths) {
        // False means nothing was handed over. The closure holds its own reference to the folder,
        // so the copies exist for as long as the offer does.
        if (!self || !self->fileDialogs_.reveal(paths))
            return false;
        // Kept before the signal goes out, so whoever receives the paths finds the folder already
        // held by the commands.
        self->handedOver_.push_back(staged);
        emit self->staged(paths);
        return true;
    };
    model.bindOperationTask(
        runStagedExport(&engine_, &executor_, std::move(offer), std::move(run), stop.get_token()), bound,
        stop);
}

void TransferCommands::removeStaleStagedFolders(const QString& temporaryRoot, const QDateTime& now) {
    const QString feature = QString::fromUtf8(stagedExportFeature);
    StagedFolder::removeUnheld(QDir(temporaryRoot).filePath(feature), now, staleStagingAge);
    // A caller with a root of its own gets just that root cleaned; the runtime folder belongs to
    // the default set-up.
    if (temporaryRoot != defaultTemporaryRoot())
        return;
    // Earlier versions staged in the runtime folder, which is memory: nothing there is held. Only
    // in folders of our own, never through a link (the fallback lies in the shared /tmp).
    const QString runtime = userTemporaryFolder(AppConfiguration::processEnvironment());
    // isDir() follows a link to its target and would accept a linked folder, hence the separate
    // isSymLink() test.
    const auto ours = [](const QFileInfo& folder) {
        return folder.isDir() && !folder.isSymLink() && folder.ownerId() == effectiveUserID();
    };
    const QString former = QDir(runtime).filePath(feature);
    // Both levels are tested, because a feature folder of our own could still be reached through a
    // runtime folder that is not.
    if (ours(QFileInfo(runtime)) && ours(QFileInfo(former)))
        StagedFolder::removeUnheld(former, now, staleStagingAge);
}

} // namespace kestrune
