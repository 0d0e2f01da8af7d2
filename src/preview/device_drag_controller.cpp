/*
 * Copies files from the device into temporary folders so that a drag can hand local files to its
 * drop target. begin() checks the conditions, reserves the model's operation and starts the
 * coroutine copy(); its success leads to the ready phase, dragStarted() to dragging, and every
 * ending passes through endDrag() back to idle. The run ID ties a coroutine to its drag: once it
 * is cleared, a late result is ignored. Finished copies are held by leases, in current_ during the
 * drag and in kept_ after it, and are deleted when the lease goes. Progress travels through
 * counters shared by the coroutine and the items.
 */
#include "preview/device_drag_controller.h"

#include "base/app_configuration.h"
#include "base/errors.h"
#include "base/feature_temporary_directory.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/temporary_file_lease.h"
#include "base/user_folders.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/mtp_protocol_error.h"
#include "mtp/mtp_sentinels.h"
#include "session/local_names.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QMap>
#include <algorithm>

namespace kestrune {

// The first condition that applies decides the text, so a missing session is reported before a
// busy one. No value means the drag may begin.
std::optional<QString> deviceDragRefusal(const DeviceDragConditions& conditions) {
    if (conditions.isDemoMode)
        return localized("Files of the demo device can't be dragged out.");
    if (!conditions.hasSession)
        return MTPProtocolError::disconnected().errorDescription();
    // Busy is not gone: telling the user to reconnect a device that works would be wrong.
    if (conditions.isBusy)
        return localized("Kestrune is busy; try again when the current operation ends.");
    return std::nullopt;
}

DeviceDragController::DeviceDragController(Services services, Options options, QObject* parent)
    : QObject(parent)
    , model_(services.model)
    , browserIsLoading_(std::move(services.browserIsLoading))
    , transferGeneration_(std::move(services.transferGeneration))
    , options_(std::move(options)) {
    // An interval of 0 would fire on every pass of the event loop, so it is raised to 1. The timer
    // is only set up here; begin() starts it.
    progressTimer_.setInterval(std::max(1, options_.progressIntervalMilliseconds));
    connect(&progressTimer_, &QTimer::timeout, this, &DeviceDragController::refreshProgress);
}

DeviceDragController::DeviceDragController(Services services, QObject* parent)
    : DeviceDragController(std::move(services), Options(), parent) {}

// Only asks the copying to stop and does not wait for it. The coroutine owns its run and holds the
// controller through a QPointer, so it can end later and find the controller gone.
DeviceDragController::~DeviceDragController() {
    if (runStop_)
        runStop_->request_stop();
}

QString DeviceDragController::temporaryRoot() const {
    return options_.temporaryRoot.isEmpty() ? privateTemporaryFolder(AppConfiguration::processEnvironment())
                                            : options_.temporaryRoot;
}

// --- Commands ---

bool DeviceDragController::begin(QList<MTPObject> objects) {
    // Copies nobody started dragging belong to a press that is over: a new press began this drag.
    if (phase_ == DeviceDragPhase::ready)
        endDrag(false);
    // A second drag during a download or a running drag is turned down without a notice.
    if (phase_ != DeviceDragPhase::idle || objects.isEmpty())
        return false;
    const DeviceSessionController& controller = model_.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    const DeviceDragConditions conditions{model_.isDemoMode(), session != nullptr,
                                          (browserIsLoading_ && browserIsLoading_()) ||
                                              model_.hasOperationTask()};
    std::optional<QString> refusal = deviceDragRefusal(conditions);
    std::optional<AppModel::OperationToken> token;
    if (!refusal) {
        // The model can still decline although the check above passed. The conditions {false,
        // true, true} then select the busy text, so both cases tell the user the same.
        token = model_.beginOperation(AppModel::OperationKind::exportFiles);
        if (!token)
            refusal = deviceDragRefusal({false, true, true});
    }
    if (refusal) {
        model_.showNotice(*refusal, NoticeKind::failure);
        return false;
    }

    // Without a refusal there is a session, and a session is only looked up with a lease, so
    // *lease holds a value here.
    Run run{QUuid::createUuid(),
            std::move(session),
            *lease,
            transferGeneration_ ? transferGeneration_() : 0,
            objects,
            {},
            {}};
    items_.clear();
    shownProgress_.clear();
    // The run and the item share the same two counters: the copying writes them and progress()
    // reads them, without the copying ever reaching into items_.
    for (const MTPObject& object : objects) {
        Item item{object};
        run.completed.push_back(item.completed);
        run.totals.push_back(item.total);
        items_.append(item);
    }
    phase_ = DeviceDragPhase::downloading;
    runID_ = run.id;
    std::stop_source stop;
    // Copies of a stop source share one state, so cancel() here and the model, which gets its own
    // copy below, stop the same task.
    runStop_ = stop;
    progressTimer_.start();
    emit changed();
    // The coroutine runs up to its first suspension inside this call, so phase, run ID and items
    // have to be set before it.
    model_.bindOperationTask(copy(QPointer<DeviceDragController>(this), std::move(run), stop.get_token()),
                             *token, stop);
    return true;
}

// Does nothing when idle, and nothing while dragging, since the drop target may be reading the
// copies by then.
void DeviceDragController::cancel() {
    if (phase_ == DeviceDragPhase::downloading) {
        // The task removes what it copied when it sees the stop; nothing of it is kept.
        if (runStop_)
            runStop_->request_stop();
        // Cleared before the task has ended: whatever it still reports no longer matches and
        // cannot disturb a later drag.
        runID_.reset();
        runStop_.reset();
        endDrag(false);
    } else if (phase_ == DeviceDragPhase::ready) {
        endDrag(false);
    }
}

void DeviceDragController::dragStarted() {
    if (phase_ != DeviceDragPhase::ready)
        return;
    phase_ = DeviceDragPhase::dragging;
    emit changed();
}

// Also accepts a drag that became ready but was never reported as started. The copies are kept
// because a drop target may read them after the drag is over.
void DeviceDragController::dragEnded() {
    if (phase_ == DeviceDragPhase::ready || phase_ == DeviceDragPhase::dragging)
        endDrag(true);
}

// Drag A ends and its copies move to kept_; when drag B ends or is cancelled, those of A are
// deleted and those of B are kept or dropped. The run ID is not touched here, so whoever ends a
// download must clear it first.
void DeviceDragController::endDrag(bool keepCopies) {
    progressTimer_.stop();
    // The drag before this one is over for good now: its drop target had a whole drag's time.
    kept_.clear();
    if (keepCopies)
        kept_ = std::move(current_);
    // Deletes the copies that are not kept; after a move it makes sure the list is empty.
    current_.clear();
    items_.clear();
    shownProgress_.clear();
    phase_ = DeviceDragPhase::idle;
    emit changed();
}

// --- State ---

std::optional<double> DeviceDragController::progress(quint32 handle) const {
    if (phase_ != DeviceDragPhase::downloading)
        return std::nullopt;
    for (const Item& item : items_) {
        if (item.object.id != handle)
            continue;
        // Asked before the total, so an empty file, whose total stays 0, still reads as complete.
        if (item.done)
            return 1.0;
        const quint64 total = item.total->load();
        // The total is 0 until the first report arrives, and dividing by it must be avoided.
        if (total == 0)
            return 0.0;
        // 30 of 120 bytes give 0.25. The cap holds the value at 1 if more bytes arrive than were
        // announced.
        return std::min(1.0, double(item.completed->load()) / double(total));
    }
    return std::nullopt;
}

QList<QUrl> DeviceDragController::copies() const {
    QList<QUrl> urls;
    // While downloading, current_ is still empty; the copies arrive all together when the run
    // finishes.
    if (phase_ != DeviceDragPhase::ready && phase_ != DeviceDragPhase::dragging)
        return urls;
    for (const auto& lease : current_)
        urls.append(QUrl::fromLocalFile(lease->path()));
    return urls;
}

QStringList DeviceDragController::keptCopies() const {
    QStringList paths;
    for (const auto& lease : kept_)
        paths.append(lease->path());
    return paths;
}

// Called by the timer, it compares each value with the one last announced and emits at most once
// per tick, so a stalled transfer causes no repaints.
void DeviceDragController::refreshProgress() {
    bool moved = false;
    for (const Item& item : items_) {
        const double now = progress(item.object.id).value_or(0);
        const auto shown = shownProgress_.constFind(item.object.id);
        if (shown == shownProgress_.constEnd() || *shown != now) {
            shownProgress_.insert(item.object.id, now);
            moved = true;
        }
    }
    if (moved)
        emit changed();
}

// --- Copying ---

bool DeviceDragController::isCurrent(const Run& run) const {
    // Both are needed: the ID fails after a cancel or a new drag, the lease after a change of
    // connection.
    return runID_ == run.id && model_.sessionController().isCurrent(run.lease);
}

// Run and token are taken by value because the coroutine outlives the call in begin(). The objects
// are copied one after another, and after each wait the controller is tested again before use, as
// it may have been deleted meanwhile.
QCoro::Task<void> DeviceDragController::copy(QPointer<DeviceDragController> self, Run run,
                                             std::stop_token stop) {
    // Released (and so deleted) on every way out unless handed over at the end.
    std::vector<std::shared_ptr<ManagedTemporaryFileLease>> leases;
    QString folder;
    const MTPObject* failing = nullptr;
    std::exception_ptr failure;
    // Listings by storage and parent folder: three files dragged from one folder cost a single
    // listing.
    QMap<std::pair<quint32, quint32>, QList<MTPObject>> listings;
    try {
        for (std::size_t index = 0; index < std::size_t(run.objects.size()); ++index) {
            const MTPObject& object = run.objects.at(qsizetype(index));
            failing = &object;
            // A root object names its parent 0; listing 0 would list the whole storage.
            const quint32 parent = object.parentID == 0 ? mtp::rootParent : object.parentID;
            const std::pair<quint32, quint32> key{object.storageID, parent};
            if (!listings.contains(key)) {
                auto listing = runOnDevice([session = run.session, key, stop] {
                    return session->list(key.first, key.second, stop);
                });
                QList<MTPObject> objects = co_await std::move(listing);
                listings.insert(key, std::move(objects));
            }
            checkCancellation(stop);
            const QList<MTPObject> listed = listings.value(key);
            // The ID alone is not enough, since it could now stand for a changed file; name, size
            // and format must agree as well.
            const auto found = std::find_if(listed.begin(), listed.end(), [&](const MTPObject& each) {
                return each.id == object.id && each.name == object.name && each.size == object.size &&
                       each.format == object.format;
            });
            // The device was replaced, or a transfer changed the tree.
            if (!self || !self->isCurrent(run) ||
                (self->transferGeneration_ && self->transferGeneration_() != run.transferGeneration))
                throw MTPProtocolError::disconnected();
            // The connection stands: only the file changed or went on the console, which is what
            // the user is told (a reconnect would change nothing).
            if (found == listed.end())
                throw MTPProtocolError::unsupported(
                    QT_TRID_NOOP("“%1” was changed or removed on the console. Refresh the folder and drag it "
                                 "again."),
                    {object.name});

            // Holds the folder of the object under way until a lease takes it over, so the
            // clean-up after the loop knows what is left to remove.
            folder = featureTemporaryDirectory(self->temporaryRoot(),
                                               QString::fromUtf8(TemporaryFeature::finderDrag));
            const QString destination =
                QDir(folder).filePath(localnames::safeDownloadName(found->name, QString::number(found->id)));
            DownloadRequest request{*found, destination, false, std::nullopt};
            // Escape or a release before the copies are complete abandons them: the device is
            // told to stop the file under way, and the connection goes on.
            request.keepSessionOnStop = true;
            // The app's own temporary folder: nobody else takes it away.
            request.watchesFolder = false;
            const auto completed = run.completed.at(index);
            const auto total = run.totals.at(index);
            // Everything the work needs is captured by value, the download function included,
            // because the controller may be deleted while this runs.
            auto transfer = runOnDevice(
                [session = run.session, request, stop, completed, total, download = self->options_.download] {
                    const auto progress = [completed, total](const MTPTransferProgress& report) {
                        // The total goes first, so that progress() does not measure new bytes
                        // against a total of 0.
                        total->store(report.total);
                        completed->store(report.completed);
                    };
                    if (download)
                        download(*session, request, progress, stop);
                    else
                        session->downloadTree(request, progress, stop);
                });
            co_await std::move(transfer);
            checkCancellation(stop);
            if (!self || !self->model_.sessionController().isCurrent(run.lease))
                throw MTPProtocolError::disconnected();
            leases.push_back(ManagedTemporaryFileLease::owning(destination, folder));
            // The lease owns the folder now; left set, the name would make the clean-up below
            // delete a finished copy.
            folder.clear();
            // The items may belong to another drag by now, or be gone, so both the run and the
            // index are checked.
            if (self->runID_ == run.id && index < std::size_t(self->items_.size()))
                self->items_[qsizetype(index)].done = true;
        }
    } catch (...) {
        // Stored rather than handled here, so that the unfinished folder is removed before the
        // outcome is told, and also when the controller no longer exists.
        failure = std::current_exception();
    }
    if (!folder.isEmpty())
        removeTemporaryTree(folder);
    if (!self)
        co_return;
    if (!failure) {
        self->finishRun(run.id, std::move(leases));
        co_return;
    }
    // All or nothing: if the third of five files fails, the two finished copies are deleted too.
    leases.clear();
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        // Cancelled by the user or by the loss of the connection: nothing to tell.
        if (self->runID_ == run.id) {
            // After cancel() the ID no longer matches and this is skipped; it serves a stop that
            // came through the model's copy of the stop source.
            self->runID_.reset();
            self->runStop_.reset();
            self->endDrag(false);
        }
    } catch (const std::exception& error) {
        if (failing)
            KestruneLog::error(error, QStringLiteral("finder-drag.failed file=") + failing->name +
                                          QStringLiteral(" bytes=") + QString::number(failing->size));
        self->failRun(run.id, error);
    }
}

void DeviceDragController::finishRun(const QUuid& id,
                                     std::vector<std::shared_ptr<ManagedTemporaryFileLease>> leases) {
    if (runID_ != id || phase_ != DeviceDragPhase::downloading)
        return; // the drag was cancelled meanwhile: the leases go with this call
    runID_.reset();
    runStop_.reset();
    progressTimer_.stop();
    // Set before changed() is emitted, so a listener that sees the ready phase also finds the
    // copies.
    current_ = std::move(leases);
    phase_ = DeviceDragPhase::ready;
    emit changed();
}

void DeviceDragController::failRun(const QUuid& id, const std::exception& error) {
    // A run that was replaced or cancelled fails without a word to the user.
    if (runID_ != id)
        return;
    runID_.reset();
    runStop_.reset();
    endDrag(false);
    // Nobody else hears of it: the drop never happens.
    model_.showNotice(describeError(error), NoticeKind::failure);
}

// The functions keep a plain pointer to the controller, which must therefore outlive them.
DeviceDragServices deviceDragServices(DeviceDragController& controller) {
    DeviceDragController* drag = &controller;
    DeviceDragServices services;
    services.begin = [drag](const QList<MTPObject>& objects) { return drag->begin(objects); };
    services.cancel = [drag] { drag->cancel(); };
    services.started = [drag] { drag->dragStarted(); };
    services.ended = [drag] { drag->dragEnded(); };
    services.isCopying = [drag] { return drag->phase() == DeviceDragPhase::downloading; };
    services.copies = [drag] { return drag->copies(); };
    services.progress = [drag](quint32 handle) { return drag->progress(handle); };
    services.observe = [drag](QObject* context, std::function<void()> changed) {
        // Qt drops the connection when either the context or the controller is destroyed, so an
        // observer need not sign off.
        QObject::connect(drag, &DeviceDragController::changed, context, std::move(changed));
    };
    return services;
}

} // namespace kestrune
