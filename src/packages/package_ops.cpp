#include "packages/package_ops.h"

#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/transfer_estimate_text.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "dialogs/file_dialogs.h"
#include "mtp/mtp_protocol_error.h"
#include "packages/metadata_deletion_run.h"
#include "session/mtp_device_session.h"
#include "transfer_commands/transfer_browser.h"
#include "transfer_commands/upload_commands.h"
#include "transfer_engine/transfer_engine.h"
#include "transfer_engine/transfer_failure.h"

#include <QSet>
#include <QTimer>
#include <algorithm>
#include <qcoro/qcorotimer.h>

namespace kestrune {

namespace {

quint64 connectionGeneration(const DeviceSessionSnapshot& snapshot) {
    return snapshot.token ? snapshot.token->rawValue : 0;
}

QLocale interfaceLocale() {
    return AppLanguage::current().resolved().locale();
}

// Filters are case-sensitive here: each letter matches either case ("Game.NSP" is shown).
QString anyCasePattern(const QString& extension) {
    QString pattern = QStringLiteral("*.");
    for (const QChar letter : extension)
        pattern += QLatin1Char('[') + letter.toLower() + letter.toUpper() + QLatin1Char(']');
    return pattern;
}

bool sourcesChanged(const PackageInstallRequest& request) {
    return std::any_of(request.packages.cbegin(), request.packages.cend(), [](const LocalPackage& package) {
        return !package.sourceFingerprint || !package.sourceFingerprint->matchesCurrentItem(package.path);
    });
}

} // namespace

// What the clean-up holds from its start to its end.
struct PackageOps::CleanupRun {
    SessionLease lease;
    AppModel::OperationToken token;
    BrowserLocation location;
    QString scope;
    std::shared_ptr<MetadataDeletionRun> device;
};

PackageOps::PackageOps(TransferEngine& engine, UploadCommands& uploads, TransferBrowser& browser,
                       FileDialogs& fileDialogs, Options options, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , uploads_(uploads)
    , browser_(browser)
    , fileDialogs_(fileDialogs)
    , options_(std::move(options)) {}

PackageOps::~PackageOps() {
    if (choosing_)
        choosing_->requestStop();
}

AppModel& PackageOps::model() const {
    return engine_.model();
}

QString PackageOps::changedSourceNotice() {
    return localized("The source or device changed. Prepare the operation again.");
}

// --- Packages to DBI ---

void PackageOps::setPendingInstall(std::optional<PackageInstallRequest> request) {
    pendingInstall_ = std::move(request);
    emit pendingInstallChanged();
}

void PackageOps::choosePackagesToInstall() {
    AppModel& model = this->model();
    // The demo console takes no device command; its menu entries are off, and so is this.
    if (model.isDemoMode())
        return;
    const DeviceSessionController& controller = model.sessionController();
    const QList<MTPStorage>& storages = controller.snapshot().storages;
    if (controller.snapshot().profile != MTPDeviceProfile::dbi ||
        std::none_of(storages.cbegin(), storages.cend(), &PackageInstallRequest::isSuitableDestination)) {
        model.showNotice(localized("DBI install storage is not available"), NoticeKind::failure);
        return;
    }
    QStringList patterns;
    for (const char* extension : {"nsp", "nsz", "xci", "xcz"})
        patterns.append(anyCasePattern(QString::fromLatin1(extension)));
    RememberedChooserFolder folder(Setting<QString>(PackageKeys::sourceFolder, model.defaults()));
    const std::optional<QStringList> chosen = fileDialogs_.ask(
        FileDialogs::ChooseFiles{localized("Choose Nintendo Switch packages"), localized("Continue"),
                                 localized("Nintendo Switch packages"), patterns, folder.startFolder()});
    if (!chosen)
        return;
    folder.remember(*chosen);
    // The chooser ran a nested event loop: the device is read again.
    const DeviceSessionSnapshot snapshot = controller.snapshot();
    PackageInstallRequest request;
    try {
        request = PackageInstallRequest::make(*chosen, snapshot.storages);
    } catch (const std::exception& error) {
        model.setErrorMessage(describeError(error));
        return;
    }
    TransferRequestBinding binding;
    binding.deviceIdentity = deviceIdentity(snapshot);
    binding.connectionGeneration = connectionGeneration(snapshot);
    binding.remoteParentPath = QStringList();
    request.binding = std::move(binding);
    if (choosing_)
        choosing_->requestStop();
    auto flow = std::make_shared<OwnedTask>();
    choosing_ = flow;
    flow->run(publishWithPresentNames(this, std::move(request), flow->token()));
}

QCoro::Task<void> PackageOps::publishWithPresentNames(QPointer<PackageOps> self,
                                                      PackageInstallRequest request, std::stop_token stop) {
    // The sheet says which packages the destination already holds: DBI would refuse them.
    DeviceSessionController& controller = self->model().sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    const std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    for (const MTPStorage& destination : std::as_const(request.destinations)) {
        if (!session)
            break;
        try {
            auto listing = runOnDevice([session, storageID = destination.id, stop] {
                return session->list(storageID, mtp::rootParent, stop);
            });
            const QList<MTPObject> objects = co_await std::move(listing);
            QSet<QString> names;
            for (const MTPObject& object : objects)
                names.insert(object.name.toCaseFolded());
            request.presentNames.insert(destination.id, names);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            // Sending still refuses what is there; the sheet just cannot say so beforehand.
            KestruneLog::error(error, QStringLiteral("packages.present-check"));
        }
        if (!self || stop.stop_requested())
            co_return;
    }
    if (!self || stop.stop_requested())
        co_return;
    // A connection that changed meanwhile makes the request stale; sending says so.
    self->setPendingInstall(std::move(request));
}

void PackageOps::installPackages(PackageInstallRequest request, MTPStorage destination) {
    setPendingInstall(std::nullopt);
    AppModel& model = this->model();
    const DeviceSessionSnapshot snapshot = model.sessionController().snapshot();
    const bool unchanged = request.binding && request.binding->deviceIdentity == deviceIdentity(snapshot) &&
                           request.binding->connectionGeneration == connectionGeneration(snapshot) &&
                           request.destinations.contains(destination) &&
                           snapshot.storages.contains(destination) && !sourcesChanged(request);
    if (!unchanged) {
        model.showNotice(changedSourceNotice(), NoticeKind::failure);
        return;
    }
    if (options_.beforeHandingOver)
        options_.beforeHandingOver();

    UploadCommands::Arguments arguments;
    QList<LocalFileFingerprint> fingerprints;
    for (const LocalPackage& package : request.packages) {
        arguments.localPaths.append(package.path);
        fingerprints.append(*package.sourceFingerprint);
    }
    arguments.destinationStorage = destination;
    arguments.parentID = mtp::rootParent;
    arguments.purpose = TransferQueueItem::Purpose::dbiInstall;
    arguments.successKey =
        QString::fromUtf8(QT_TRID_NOOP("Packages sent to DBI. Confirm installation on the console."));
    arguments.remoteParentPath = QStringList();
    arguments.preparedSourceFingerprints = std::move(fingerprints);
    // The uploads check the fingerprints once more and start nothing, silently, when a file changed
    // since the check above: the user hears why here.
    if (!uploads_.upload(std::move(arguments)) && sourcesChanged(request))
        model.showNotice(changedSourceNotice(), NoticeKind::failure);
}

// --- macOS metadata clean-up ---

bool PackageOps::canAttemptCleanMacMetadata() const {
    const AppModel& model = this->model();
    if (!model.canAttemptWrite())
        return false;
    const std::optional<BrowserLocation> location = browser_.location();
    if (!location)
        return false;
    const DeviceSessionSnapshot& snapshot = model.sessionController().snapshot();
    const auto storage =
        std::find_if(snapshot.storages.cbegin(), snapshot.storages.cend(),
                     [&](const MTPStorage& listed) { return listed.id == location->storageID; });
    if (storage == snapshot.storages.cend() || !MacMetadataCleanup::allowsCleanup(*storage, snapshot.profile))
        return false;
    return snapshot.deviceInfo && snapshot.deviceInfo->supports(MTPOperation::deleteObject);
}

QString PackageOps::cleanupScope(const MTPStorage& storage, const BrowserLocation& location) {
    return storage.displayName() + QLatin1Char('/') + location.pathNames().join(QLatin1Char('/'));
}

PackageOps::CleanupAlert PackageOps::cleanupAlert(const MacMetadataCleanup::Report& report,
                                                  const QString& scope) {
    const QLocale locale = interfaceLocale();
    const qsizetype count = report.candidates.size();
    CleanupAlert alert;
    alert.message = localizedCount("Remove %Ln macOS metadata files?", count);
    alert.informativeText =
        localizedFormat("Folder: %1\nTotal size: %2\nOnly the listed ._* and .DS_Store files "
                        "will be removed, including those in subfolders. They contain macOS "
                        "metadata. Deletion cannot be undone.")
            .arg(scope)
            .arg(TransferEstimateText::byteCount(report.totalBytes, locale));
    if (const qsizetype missing = report.missingOriginalCount(); missing > 0)
        alert.informativeText += QStringLiteral("\n\n") +
                                 // Said with the count last, so that one file reads as well as many.
                                 localizedFormat("Companion files without a matching original: %1. Copying "
                                                 "may have been incomplete; cleanup will not restore missing "
                                                 "originals.")
                                     .arg(missing);
    QStringList lines;
    for (const MacMetadataCleanup::Candidate& candidate : report.candidates) {
        QString line = candidate.path + QStringLiteral("  (") +
                       TransferEstimateText::byteCount(candidate.object.size, locale) + QLatin1Char(')');
        if (candidate.originalMissing)
            line += QStringLiteral(" \u2014 ") + localized("Original missing");
        lines.append(line);
    }
    alert.fileList = lines.join(QLatin1Char('\n'));
    alert.buttons = {localized("Cancel"), localizedCount("Remove %Ln files", count)};
    return alert;
}

bool PackageOps::confirmMacMetadataCleanup(const MacMetadataCleanup::Report& report, const QString& scope) {
    if (!options_.presentCleanupAlert)
        return false;
    return options_.presentCleanupAlert(cleanupAlert(report, scope)) == std::optional<qsizetype>(1);
}

bool PackageOps::isCurrent(const CleanupRun& run) const {
    return model().sessionController().isCurrent(run.lease) && model().ownsOperation(run.token);
}

void PackageOps::reloadBrowser() {
    if (options_.reloadBrowser && browser_.location())
        options_.reloadBrowser();
}

void PackageOps::findMacMetadata() {
    if (!canAttemptCleanMacMetadata())
        return;
    AppModel& model = this->model();
    DeviceSessionController& controller = model.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    if (!session)
        return;
    const std::optional<BrowserLocation> location = browser_.location();
    if (!location)
        return;
    const QList<MTPStorage>& storages = controller.snapshot().storages;
    const auto storage = std::find_if(storages.cbegin(), storages.cend(), [&](const MTPStorage& listed) {
        return listed.id == location->storageID;
    });
    if (storage == storages.cend())
        return;
    const std::optional<AppModel::OperationToken> token =
        model.beginOperation(AppModel::OperationKind::mutate);
    if (!token)
        return;

    auto run = std::make_shared<CleanupRun>();
    run->lease = *lease;
    run->token = *token;
    run->location = *location;
    run->scope = cleanupScope(*storage, *location);
    run->device = std::make_shared<MetadataDeletionRun>(std::move(session));
    model.setNoticeMessage(localizedFormat("Searching for macOS metadata in %1…").arg(run->scope));
    model.setErrorMessage(std::nullopt);
    std::stop_source stop;
    model.bindOperationTask(runCleanup(this, run, stop.get_token()), *token, stop);
}

QCoro::Task<void> PackageOps::runCleanup(QPointer<PackageOps> self, std::shared_ptr<CleanupRun> run,
                                         std::stop_token stop) {
    // From the next turn of the event loop: by then the task is bound to the operation, so the
    // operation control can cancel it even when the scan returns before it is awaited.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (!self)
        co_return;
    MacMetadataCleanup::Report report;
    std::exception_ptr failure;
    try {
        auto scanning = runOnDevice([device = run->device, location = run->location, stop] {
            return MacMetadataCleanup::scan(
                location,
                [&](quint32 storageID, quint32 parentID) { return device->list(storageID, parentID, stop); },
                stop);
        });
        report = co_await std::move(scanning);
        checkCancellation(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await endBeforeDeletion(self, run, failure);
        co_return;
    }
    if (!self || !self->isCurrent(*run))
        co_return;
    if (report.candidates.isEmpty()) {
        self->model().showNotice(localizedFormat("No macOS metadata files found in %1.").arg(run->scope),
                                 NoticeKind::information, AppModel::readingNoticeDuration);
        co_return;
    }
    // The alert runs a nested event loop; the admission stays held meanwhile.
    const bool approved = self->confirmMacMetadataCleanup(report, run->scope);
    if (!self)
        co_return;
    if (!approved) {
        self->model().setNoticeMessage(std::nullopt);
        co_return;
    }

    const qsizetype total = report.candidates.size();
    qsizetype deleted = 0;
    for (const MacMetadataCleanup::Candidate& candidate : report.candidates) {
        if (stop.stop_requested()) {
            failure = std::make_exception_ptr(CancellationError{});
            break;
        }
        if (!self || !self->isCurrent(*run))
            co_return;
        self->model().setNoticeMessage(
            localizedFormat("Removing macOS metadata: %1 of %2…").arg(deleted).arg(total));
        try {
            auto deleting = runOnDevice([device = run->device, object = candidate.object, stop] {
                device->deleteApproved(object, stop);
            });
            co_await std::move(deleting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            break;
        ++deleted;
    }
    if (failure) {
        co_await endDuringDeletion(self, run, failure, deleted, total);
        co_return;
    }
    if (!self || !self->model().sessionController().isCurrent(run->lease))
        co_return;
    self->reloadBrowser();
    self->model().showNotice(localizedCount("Removed %Ln macOS metadata files.", total), NoticeKind::success);
}

QCoro::Task<void> PackageOps::endBeforeDeletion(QPointer<PackageOps> self, std::shared_ptr<CleanupRun> run,
                                                std::exception_ptr failure) {
    if (!self || !self->isCurrent(*run))
        co_return;
    AppModel& model = self->model();
    model.setNoticeMessage(std::nullopt);
    if (!isCancellation(failure))
        model.setErrorMessage(describeFailure(failure));
    auto checking = model.sessionController().disconnectIfUnhealthy(run->lease);
    co_await std::move(checking);
}

QCoro::Task<void> PackageOps::endDuringDeletion(QPointer<PackageOps> self, std::shared_ptr<CleanupRun> run,
                                                std::exception_ptr failure, qsizetype deleted,
                                                qsizetype total) {
    if (!self || !self->isCurrent(*run))
        co_return;
    AppModel& model = self->model();
    self->reloadBrowser();
    const QString partial =
        localizedFormat("Deleted %1 of %2; remaining items were not changed.").arg(deleted).arg(total);
    model.showNotice(partial, isCancellation(failure) ? NoticeKind::information : NoticeKind::failure);
    if (!isCancellation(failure))
        model.setErrorMessage(partial + QLatin1Char(' ') + describeFailure(failure));
    auto checking = model.sessionController().disconnectIfUnhealthy(run->lease);
    co_await std::move(checking);
}

} // namespace kestrune
