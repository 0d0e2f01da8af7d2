/*
 * Prepares and shows one file of the connected device at a time by copying it into a temporary
 * folder. previewItem_ is the file shown and requestedPreviewObjectID_ the one wanted next; they
 * differ while a newer file is being fetched. startPreviewDownload() serves a kept copy or
 * launches download(), which at its end gives the device back and then shows the copy or follows a
 * newer request. closePreview() raises previewGeneration_, by which late results are recognised
 * and dropped. Kept copies are reused when stepping back, and are deleted on eviction, on closing
 * and on destruction.
 */
#include "preview/preview_controller.h"

#include "base/app_configuration.h"
#include "base/errors.h"
#include "base/feature_temporary_directory.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/user_folders.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "session/local_names.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <qcoro/qcorofuture.h>

namespace kestrune {

namespace {

// The nearest folder of the path that exists: the root itself may not have been made yet.
QString existingFolder(QString path) {
    // Climbs one level at a time: for /a/b/c with only /a present it tries /a/b, then returns /a.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).path();
        // The top of the file system is its own parent; without this check a missing root would
        // loop for ever.
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

std::optional<quint64> fileSystemFreeSpace(const QString& folder) {
    const QStorageInfo storage(existingFolder(folder));
    // No value means "unknown", and refusal() then leaves free space out of its decision.
    if (!storage.isValid())
        return std::nullopt;
    // bytesAvailable() is signed and can be -1; cast to unsigned without the clamp, that would
    // look like an enormous amount of free space.
    return quint64(std::max<qint64>(storage.bytesAvailable(), 0));
}

QString secondsSince(const QDateTime& start) {
    return QString::asprintf("%.3fs", double(start.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0);
}

} // namespace

// Deletes the folder around the file, not only the file, so it must be given nothing but the path
// of a prepared copy. download() checks for an empty path before calling it, because the path
// stays empty until the folder has been made.
void removePreviewCopy(const QString& path) {
    // Every copy lies alone in a per-use folder of its own.
    removeTemporaryTree(QFileInfo(path).path());
}

PreviewController::PreviewController(Services services, Options options, QObject* parent)
    : QObject(parent)
    , model_(services.model)
    , browser_(std::move(services.browser))
    , thumbnails_(std::move(services.thumbnails))
    , options_(std::move(options)) {
    // Queued: an operation's end is announced from inside its bookkeeping.
    connect(&model_, &AppModel::operationChanged, this, &PreviewController::startWaitingRequest,
            Qt::QueuedConnection);
}

PreviewController::~PreviewController() {
    // The running download is not waited for. It holds a QPointer, finds the controller gone and
    // deletes its own copy.
    if (previewTaskStop_)
        previewTaskStop_->request_stop();
    const QList<QString> cached = previewCachedURLs_.values();
    for (const QString& path : cached)
        removePreviewCopy(path);
    // The shown copy is normally one of the cached ones too; the check keeps its folder from being
    // removed twice.
    if (previewTemporaryURL_ && !cached.contains(*previewTemporaryURL_))
        removePreviewCopy(*previewTemporaryURL_);
}

QString PreviewController::temporaryRoot() const {
    return options_.temporaryRoot.isEmpty() ? privateTemporaryFolder(AppConfiguration::processEnvironment())
                                            : options_.temporaryRoot;
}

// --- Starting ---

void PreviewController::quickLookSelection() {
    // Only selected ids that are also listed count: with 5 and 9 selected and only 5 listed, file
    // 5 opens. Several files, none or a folder do nothing.
    const QSet<quint32> selection = browser_.selection();
    QList<MTPObject> selected;
    for (const MTPObject& object : browser_.listedObjects())
        if (selection.contains(object.id))
            selected.append(object);
    if (selected.size() != 1 || selected.first().isFolder())
        return;
    if (model_.isDemoMode() || model_.hasOperationTask())
        return;
    const DeviceSessionController& controller = model_.sessionController();
    // The lease stands for this connection. It travels with the session into the download, so that
    // a result arriving after a change of connection can be told apart with isCurrent().
    const std::optional<SessionLease> lease = controller.capturedLease();
    if (!lease)
        return;
    std::shared_ptr<MTPDeviceSession> session = controller.mtpSession(*lease);
    if (!session)
        return;
    const MTPObject object = selected.first();
    // The list and the request must be in place before the download starts: followRequest() looks
    // files up in the list, and finishPreparedPreview() shows a copy only if its id is the
    // requested one.
    previewNavigationObjects_ = previewCandidates(object);
    requestedPreviewObjectID_ = object.id;
    browser_.select({object.id});
    startPreviewDownload(object, std::move(session), *lease);
    emit changed();
}

QList<MTPObject> PreviewController::previewCandidates(const MTPObject& object) const {
    // A picture or film steps through the pictures and films the browser shows, any other file
    // through every file it shows; a file it does not show stands alone. The list depends only on
    // the file and the browser, so every way of opening the same file gives the same list.
    const QList<MTPObject> visible =
        BrowserPresentationRules::visibleObjects(browser_.listedObjects(), browser_.options());
    const auto isMedia = [](const MTPObject& each) {
        return isPreviewableImage(each) || isPreviewableVideo(each);
    };
    const bool media = isMedia(object);
    QList<MTPObject> candidates;
    bool holdsObject = false;
    for (const MTPObject& each : visible) {
        // With a picture, a text file and a film visible, opening the picture gives the picture
        // and the film, while opening the text file gives all three.
        if (each.isFolder() || (media && !isMedia(each)))
            continue;
        candidates.append(each);
        holdsObject = holdsObject || each.id == object.id;
    }
    if (holdsObject)
        return candidates;
    // A list of one still gives the file a position, 0 of 1, so it can be found while both
    // directions stay disabled.
    return {object};
}

// --- Navigation ---

std::optional<quint32> PreviewController::currentHandle() const {
    // The requested file comes before the shown one so that quick steps add up: with the third
    // file shown, two steps forward ask for the fourth and then the fifth, even if the fourth
    // never arrived.
    if (requestedPreviewObjectID_)
        return requestedPreviewObjectID_;
    if (previewItem_)
        return previewItem_->object.id;
    return std::nullopt;
}

std::optional<MTPObject> PreviewController::navigationEntry(quint32 handle) const {
    for (const MTPObject& each : previewNavigationObjects_)
        if (each.id == handle)
            return each;
    return std::nullopt;
}

std::optional<MTPObject> PreviewController::previewObject(quint32 handle, int offset) const {
    const std::optional<PreviewPosition> position = previewPosition(handle);
    if (!position)
        return std::nullopt;
    // Widened to 64 bits so that adding the offset cannot overflow. There is no wrapping round:
    // index 2 with offset -3 gives -1, hence no file.
    const qint64 index = qint64(position->index) + offset;
    if (index < 0 || index >= position->count)
        return std::nullopt;
    return previewNavigationObjects_.at(index);
}

void PreviewController::navigatePreview(int step) {
    if (step == 0)
        return;
    const std::optional<quint32> handle = currentHandle();
    if (!handle)
        return;
    if (const std::optional<MTPObject> target = previewObject(*handle, step))
        selectPreview(target->id);
}

void PreviewController::selectPreview(quint32 handle) {
    // Stepping works only once a file is shown; during the first preparation a selection is
    // ignored.
    if (!previewItem_)
        return;
    const std::optional<MTPObject> entry = navigationEntry(handle);
    if (!entry)
        return;
    browser_.select({handle});
    // Idle means that neither a preview nor another device operation is running, so a download may
    // start right here. Otherwise the request is only stored, and followRequest() or
    // startWaitingRequest() picks it up.
    const bool idle = !isPreparingPreview_ && !model_.hasOperationTask();
    // The wanted file is already on show and nothing is running, so dropping the request is
    // enough.
    if (idle && previewItem_->object.id == handle) {
        requestedPreviewObjectID_.reset();
        emit changed();
        return;
    }
    requestedPreviewObjectID_ = handle;
    // A download of another file is not wanted any more: stopped, it gives the device back at once
    // and picks the request up as it ends. Otherwise only the request is kept, for whatever runs.
    if (previewTaskStop_ && previewTaskObjectID_ != handle && !previewTaskAbandoned_) {
        // Tells download() that this stop came from a change of mind, so it follows the new
        // request instead of clearing it. The flag is not taken back if the user returns to the
        // same file: once the cancelled task has ended, followRequest() starts that file afresh.
        previewTaskAbandoned_ = true;
        previewTaskStop_->request_stop();
    }
    if (idle) {
        const DeviceSessionController& controller = model_.sessionController();
        if (const std::optional<SessionLease> lease = controller.capturedLease()) {
            if (std::shared_ptr<MTPDeviceSession> session = controller.mtpSession(*lease))
                startPreviewDownload(*entry, std::move(session), *lease);
        }
    }
    emit changed();
}

void PreviewController::startWaitingRequest() {
    // A file asked for while another device operation ran is fetched once the device is free, so
    // the sheet that names it does not wait for a second click.
    if (!previewItem_ || !requestedPreviewObjectID_ || isPreparingPreview_ || model_.hasOperationTask())
        return;
    // The user went back to the shown file while the device was busy, so there is nothing to
    // fetch.
    if (*requestedPreviewObjectID_ == previewItem_->object.id) {
        requestedPreviewObjectID_.reset();
        emit changed();
        return;
    }
    const std::optional<MTPObject> entry = navigationEntry(*requestedPreviewObjectID_);
    const DeviceSessionController& controller = model_.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    // The request stays set here, so a later operationChanged tries again.
    if (!entry || !session)
        return;
    startPreviewDownload(*entry, std::move(session), *lease);
}

std::optional<PreviewPosition> PreviewController::previewPosition(quint32 handle) const {
    for (int index = 0; index < previewNavigationObjects_.size(); ++index)
        if (previewNavigationObjects_.at(index).id == handle)
            return PreviewPosition{index, int(previewNavigationObjects_.size())};
    return std::nullopt;
}

bool PreviewController::canNavigatePreviewBackward() const {
    // Judged from the requested file if there is one, so the state of the controls keeps up with
    // quick steps and does not wait for the copy.
    const std::optional<quint32> handle = currentHandle();
    const std::optional<PreviewPosition> position = handle ? previewPosition(*handle) : std::nullopt;
    return position && position->index > 0;
}

bool PreviewController::canNavigatePreviewForward() const {
    const std::optional<quint32> handle = currentHandle();
    const std::optional<PreviewPosition> position = handle ? previewPosition(*handle) : std::nullopt;
    // With 5 files the last index is 4, and 4 + 1 < 5 is false.
    return position && position->index + 1 < position->count;
}

// --- Preparing ---

std::optional<QString> PreviewController::refusal(const MTPObject& object) const {
    // A preview copy must never fill the temporary root: every other device operation needs room
    // there too, and on many systems it is memory.
    bool tooLarge = object.size > largestPreview;
    // The fixed limit is tested first; free space is only looked up for a file that passes it.
    if (!tooLarge) {
        const QString root =
            options_.temporaryRoot.isEmpty()
                ? userCacheFolder(AppConfiguration::processEnvironment()) + QStringLiteral("/tmp")
                : options_.temporaryRoot;
        const std::optional<quint64> free =
            options_.freeSpace ? options_.freeSpace(root) : fileSystemFreeSpace(root);
        // The first comparison guards the subtraction, which is unsigned and would wrap to a huge
        // number if less than the reserve were free. With 900 free and 300 reserved, a file of 600
        // passes and one of 601 is refused.
        tooLarge = free && (*free < reservedFreeSpace || object.size > *free - reservedFreeSpace);
    }
    if (tooLarge)
        return localized("This file is too large to preview. Download it instead.");
    return std::nullopt;
}

// Sets path and item together, leaving changed() to the caller. The copy shown before is not
// deleted, since the cache still holds it. The fresh id makes each showing a distinct item, even
// of the same file.
void PreviewController::show(const MTPObject& object, const QString& path) {
    previewTemporaryURL_ = path;
    previewItem_ = PreviewItem{QUuid::createUuid(), object, path, PreviewItem::readPixelSize(object, path)};
}

// Fetches the object or shows its kept copy. The caller must have stored its id as the request
// and, if a download has just ended, have released that one's token, or beginOperation() may
// refuse the next. A kept copy, a refusal for size and a refused token each clear the request and
// end here without a task.
void PreviewController::startPreviewDownload(const MTPObject& object,
                                             std::shared_ptr<MTPDeviceSession> session, SessionLease lease) {
    if (thumbnails_.cancelLoads)
        thumbnails_.cancelLoads();
    const auto cached = previewCachedURLs_.constFind(object.id);
    // The temporary folder can be emptied from outside, so an entry whose file is gone is fetched
    // again; cachePreview() then replaces the old path.
    if (cached != previewCachedURLs_.constEnd() && QFileInfo::exists(*cached)) {
        show(object, *cached);
        requestedPreviewObjectID_.reset();
        isPreparingPreview_ = false;
        touchPreviewCache(object.id);
        emit changed();
        return;
    }
    if (const std::optional<QString> reason = refusal(object)) {
        requestedPreviewObjectID_.reset();
        isPreparingPreview_ = false;
        model_.setErrorMessage(reason);
        emit changed();
        return;
    }
    const std::optional<AppModel::OperationToken> token =
        model_.beginOperation(AppModel::OperationKind::read);
    if (!token) {
        requestedPreviewObjectID_.reset();
        emit changed();
        return;
    }
    isPreparingPreview_ = true;
    // Carries what the task needs to judge its result later: the lease and generation as they are
    // now, and a task id to tell it from a newer download. The destination starts empty and is
    // filled in once the folder exists, which tells the cleanup whether there is anything to
    // delete.
    Download download{object,
                      std::move(session),
                      lease,
                      QUuid::createUuid(),
                      *token,
                      previewGeneration_,
                      QDateTime::currentDateTimeUtc(),
                      std::make_shared<QString>()};
    KestruneLog::info(QStringLiteral("preview.start file=") + object.name + QStringLiteral(" bytes=") +
                      QString::number(object.size) + QStringLiteral(" object=") + QString::number(object.id));
    // Named before the task runs: it starts at once and may end before it is bound.
    std::stop_source stop;
    previewTaskID_ = download.taskID;
    // Copies of a stop_source share one state, so a stop asked for here, or through the copy given
    // to the model, reaches the token of the same task.
    previewTaskStop_ = stop;
    previewTaskObjectID_ = object.id;
    previewTaskAbandoned_ = false;
    model_.bindOperationTask(
        PreviewController::download(QPointer<PreviewController>(this), download, stop.get_token()), *token,
        stop);
    emit changed();
}

// Runs one copy from folder to result. The controller may be destroyed while this is suspended, so
// it is reached through a QPointer that must be tested again after the wait, and everything needed
// without it is in the Download.
QCoro::Task<void> PreviewController::download(QPointer<PreviewController> self, Download download,
                                              std::stop_token stop) {
    if (!self)
        co_return;
    // The exception is stored and dealt with after the block, so that success and failure both
    // pass the test of self first.
    std::exception_ptr failure;
    try {
        const QString folder =
            featureTemporaryDirectory(self->temporaryRoot(), QString::fromUtf8(TemporaryFeature::quickLook));
        *download.destination = QDir(folder).filePath(
            localnames::safeDownloadName(download.object.name, QString::number(download.object.id)));
        DownloadRequest request{download.object, *download.destination, false, std::nullopt};
        // The user may abandon the copy at any moment: the connection and the browser's place
        // must outlive that, and the device must be free again at once, not after the rest of
        // the file.
        request.keepSessionOnStop = true;
        // The app's own temporary folder: nobody else takes it away.
        request.watchesFolder = false;
        // The lambda holds its own copies of the session, request and token and does not touch
        // self, so the transfer can outlive the controller. A download function given in the
        // options takes the place of the real transfer.
        auto transfer =
            runOnDevice([session = download.session, request, stop, run = self->options_.download] {
                if (run)
                    run(*session, request, stop);
                else
                    session->downloadTree(
                        request, [](const MTPTransferProgress&) {}, stop);
            });
        co_await std::move(transfer);
        // A transfer can return normally although a stop was asked for; this check sends it down
        // the failure path, so its copy is deleted and not shown.
        checkCancellation(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        // Nobody else knows this path any more, because a copy enters the cache only after it is
        // complete.
        if (!download.destination->isEmpty())
            removePreviewCopy(*download.destination);
        co_return;
    }
    DeviceSessionController& controller = self->model_.sessionController();
    if (!failure) {
        // The copy is complete, but the connection has changed or the preview was closed
        // meanwhile. It is deleted and the task released without touching what is shown now.
        if (!controller.isCurrent(download.lease) || self->previewGeneration_ != download.generation) {
            removePreviewCopy(*download.destination);
            self->releasePreviewTask(download.taskID, download.lease, download.token);
            co_return;
        }
        if (self->finishPreparedPreview(download, *download.destination))
            KestruneLog::info(QStringLiteral("preview.ready file=") + download.object.name +
                              QStringLiteral(" duration=") + secondsSince(download.start));
        co_return;
    }
    if (!download.destination->isEmpty())
        removePreviewCopy(*download.destination);
    // Read before the release below, which clears the flag.
    const bool abandoned = self->previewTaskID_ == download.taskID && self->previewTaskAbandoned_;
    // The release stands first in the condition because it must run in each case; after a false
    // operand the && would skip it.
    const bool current = self->releasePreviewTask(download.taskID, download.lease, download.token) &&
                         controller.isCurrent(download.lease) &&
                         self->previewGeneration_ == download.generation;
    // failed() already asks for the health check of the session, so this keeps the one at the end
    // from being a second.
    bool reported = false;
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        // Only a stop caused by choosing another file goes on to the next download, and only over
        // a session that is still open.
        if (current && abandoned && download.session->isOpen()) {
            self->followRequest(download);
        } else if (current) {
            // Any other cancellation ends the preparation quietly: the request is dropped and no
            // error message is set.
            self->requestedPreviewObjectID_.reset();
            self->isPreparingPreview_ = false;
            emit self->changed();
        }
    } catch (const std::exception& error) {
        if (current) {
            self->failed(download, error);
            reported = true;
        }
    } catch (...) {
    }
    // A device that could not stop in step (one that ignores the cancel and had to be reset)
    // leaves its session closed: it is replaced without a word, as after any failure.
    if (!reported && controller.isCurrent(download.lease))
        controller.disconnectIfUnhealthy(download.lease);
}

// Reports a failed copy and gives up the request. A file shown before stays on show, since
// previewItem_ is not touched.
void PreviewController::failed(const Download& download, const std::exception& error) {
    KestruneLog::error(error, QStringLiteral("preview.failed file=") + download.object.name +
                                  QStringLiteral(" bytes=") + QString::number(download.object.size) +
                                  QStringLiteral(" duration=") + secondsSince(download.start));
    requestedPreviewObjectID_.reset();
    isPreparingPreview_ = false;
    KestruneLog::error(error, QStringLiteral("preview.failed"));
    model_.setErrorMessage(describeError(error));
    emit changed();
    // Runs on by itself; the controller checks the lease again after asking the session.
    model_.sessionController().disconnectIfUnhealthy(download.lease);
}

// Takes over the finished copy: it is either shown and cached or deleted here. Returns true only
// if it was shown.
bool PreviewController::finishPreparedPreview(const Download& download, const QString& path) {
    if (!releasePreviewTask(download.taskID, download.lease, download.token) ||
        previewGeneration_ != download.generation) {
        removePreviewCopy(path);
        return false;
    }
    const quint32 handle = download.object.id;
    if (requestedPreviewObjectID_ == handle) {
        // Shown before it is cached, because cachePreview() spares the file in previewItem_ when
        // it evicts.
        show(download.object, path);
        cachePreview(path, handle);
        requestedPreviewObjectID_.reset();
        isPreparingPreview_ = false;
        emit changed();
        return true;
    }
    // The user asked for something else meanwhile.
    removePreviewCopy(path);
    followRequest(download);
    return false;
}

void PreviewController::followRequest(const Download& download) {
    // With file 7 shown and 8 loading, going back to 7 makes 7 the request. It needs no download,
    // so only the request is cleared.
    const bool wantsShown = previewItem_ && requestedPreviewObjectID_ == previewItem_->object.id;
    if (requestedPreviewObjectID_ && !wantsShown) {
        if (const std::optional<MTPObject> entry = navigationEntry(*requestedPreviewObjectID_)) {
            // Goes on with the session and lease of the download that just ended, without
            // capturing new ones.
            startPreviewDownload(*entry, download.session, download.lease);
            return;
        }
    }
    requestedPreviewObjectID_.reset();
    isPreparingPreview_ = false;
    emit changed();
}

bool PreviewController::releasePreviewTask(const QUuid& taskID, const SessionLease& lease,
                                           const AppModel::OperationToken& token) {
    // The fields belong to the task whose id they hold. Without this check a task that ends late
    // would wipe the stop source of a newer one. It also makes a second release of the same task
    // return false.
    if (previewTaskID_ != taskID)
        return false;
    previewTaskID_.reset();
    previewTaskStop_.reset();
    previewTaskObjectID_.reset();
    previewTaskAbandoned_ = false;
    // The token goes back now, although the task still runs, so that the next file's download
    // started right after this is admitted; the end of the task then finds it gone.
    if (model_.sessionController().isCurrent(lease))
        model_.finishOperation(token, model_.operationWorkerID());
    return true;
}

// --- The cache of prepared copies ---

void PreviewController::touchPreviewCache(quint32 handle) {
    // Removing before appending keeps each handle in the list once, with the longest unused at the
    // front.
    previewCacheOrder_.removeAll(handle);
    previewCacheOrder_.append(handle);
}

void PreviewController::cachePreview(const QString& path, quint32 handle) {
    const auto previous = previewCachedURLs_.constFind(handle);
    // Happens when a vanished copy was fetched again. An equal path must be left alone, as it is
    // the copy now on show.
    if (previous != previewCachedURLs_.constEnd() && *previous != path)
        removePreviewCopy(*previous);
    previewCachedURLs_.insert(handle, path);
    touchPreviewCache(handle);
    const std::optional<quint32> shown = previewItem_ ? std::optional(previewItem_->object.id) : std::nullopt;
    while (previewCachedURLs_.size() > cachedCopies && !previewCacheOrder_.isEmpty()) {
        // Evicts the longest unused copy that is not on show. If the limit were 3, with the order
        // 4, 5, 6, 7 and file 4 shown, file 5 would go.
        const auto victim = std::find_if(previewCacheOrder_.begin(), previewCacheOrder_.end(),
                                         [&](quint32 each) { return each != shown; });
        if (victim == previewCacheOrder_.end())
            break;
        const quint32 evicted = *victim;
        previewCacheOrder_.erase(victim);
        removePreviewCopy(previewCachedURLs_.take(evicted));
    }
}

// --- Ending ---

void PreviewController::closePreview() {
    // Running downloads and thumbnail decodings compare this with the number they started with and
    // drop their results. The device is not given back here but by the download as it ends.
    ++previewGeneration_;
    // With no request left, neither followRequest() nor startWaitingRequest() can start a new
    // download after closing.
    requestedPreviewObjectID_.reset();
    previewNavigationObjects_.clear();
    isPreparingPreview_ = false;
    // A download that would only be thrown away must not keep the device and the disk busy.
    if (previewTaskStop_)
        previewTaskStop_->request_stop();
    const QList<QString> cached = previewCachedURLs_.values();
    for (const QString& path : cached)
        removePreviewCopy(path);
    if (previewTemporaryURL_ && !cached.contains(*previewTemporaryURL_))
        removePreviewCopy(*previewTemporaryURL_);
    previewCachedURLs_.clear();
    previewCacheOrder_.clear();
    previewTemporaryURL_.reset();
    previewItem_.reset();
    // Emitted once everything is reset, so that listeners do not see an item whose copy is already
    // deleted.
    emit changed();
}

void PreviewController::cancelPreparingPreview() {
    // Applies to the first file only. Once one is on show, this leaves both it and the preparation
    // of the next alone.
    if (isPreparingPreview_ && !previewItem_)
        closePreview();
}

void PreviewController::handleConnectionLost() {
    if (previewTaskStop_)
        previewTaskStop_->request_stop();
    // Clears what needs the device. A file already on show stays, since its copy is local, but
    // with the list empty there is nowhere to step to.
    isPreparingPreview_ = false;
    requestedPreviewObjectID_.reset();
    previewNavigationObjects_.clear();
    if (!previewItem_)
        closePreview();
    emit changed();
}

// --- Thumbnails ---

std::optional<QString> PreviewController::preparedCopy(quint32 handle) const {
    const auto cached = previewCachedURLs_.constFind(handle);
    if (cached != previewCachedURLs_.constEnd())
        return *cached;
    if (previewItem_ && previewItem_->object.id == handle && previewTemporaryURL_)
        return previewTemporaryURL_;
    return std::nullopt;
}

// Finds a thumbnail without asking the device: first a stored image, then one decoded from a
// prepared copy, otherwise none. The object is taken by value because the coroutine can outlive
// the caller's argument.
QCoro::Task<std::optional<LoadedAppImage>> PreviewController::cachedPreviewImage(MTPObject object) {
    const quint32 handle = object.id;
    if (thumbnails_.cached) {
        if (std::optional<LoadedAppImage> image = thumbnails_.cached(handle))
            co_return image;
    }
    const std::optional<QString> path = preparedCopy(handle);
    if (!path)
        co_return std::nullopt;
    // Noted before the wait and compared after it. The copy may be evicted, replaced or deleted by
    // closing while the decoding runs, and its image must not be stored then.
    const quint64 generation = previewGeneration_;
    QPointer<PreviewController> self(this);
    // Not cancelled with the caller: it runs to its end and its result is dropped.
    QFuture<std::optional<LoadedAppImage>> decoding = QtConcurrent::run(
        [file = *path] { return LoadedAppImage::thumbnailOfFile(file, thumbnailPixelSize); });
    std::optional<LoadedAppImage> image = co_await decoding;
    // Only for the copy that is still the prepared one of this opening.
    if (!self || !image || self->previewGeneration_ != generation || self->preparedCopy(handle) != path)
        co_return std::nullopt;
    if (self->thumbnails_.store)
        self->thumbnails_.store(handle, *image);
    co_return image;
}

} // namespace kestrune
