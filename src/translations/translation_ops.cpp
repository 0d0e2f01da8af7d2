/*
 * Plans managed translations against the connected console and runs install, disable and rollback
 * on it. Preparing lists the remote entries and yields a plan bound to a device identity and a
 * connection generation. The two apply methods claim the engine's transfer slot, show a running
 * notice and bind a coroutine to the model's operation token. That coroutine checks the connection
 * again, hands the work to the lifecycle executor, reports the result only if the connection is
 * still the same, and gives the slot back through finish.
 */
#include "translations/translation_ops.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/local_file_fingerprint.h"
#include "base/localization.h"
#include "connection/app_model.h"
#include "connection/device_identity.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/dbi_storage_role.h"
#include "mtp/mtp_protocol_error.h"
#include "session/mtp_device_session.h"
#include "transfer_engine/transfer_engine.h"
#include "translations/managed_translation_lifecycle_executor.h"
#include "translations/managed_translation_remote_store.h"
#include "translations/translation_install_storage.h"

namespace kestrune {

namespace {

using Error = ManagedTranslationManagementError;

// QT_TRID_NOOP only marks a text for extraction; the translation happens at the point of use
// through localized(), so the message follows the language in force then.
const char* const connectText = QT_TRID_NOOP("Connect Switch in DBI and keep the SD Card storage available.");
const char* const storageText = QT_TRID_NOOP("The recorded Switch storage is unavailable or ambiguous. "
                                             "Reconnect the same SD Card before recovering this "
                                             "translation.");
const char* const runningText = QT_TRID_NOOP("Reading operation status");
const char* const completedText = QT_TRID_NOOP("Managed translation operation completed.");
const char* const cancelledText = QT_TRID_NOOP("Transfer cancelled");

// A snapshot without a token counts as 0. Two such snapshots compare as equal, so callers check
// the session lease as well.
quint64 tokenValue(const DeviceSessionSnapshot& snapshot) {
    return snapshot.token ? snapshot.token->rawValue : 0;
}

// Rethrows inside a try block to recover the type. KestruneError has to be caught before
// std::exception so that its own description wins over what(). An exception of another type gives
// a null string.
QString descriptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const KestruneError& known) {
        return known.errorDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return {};
    }
}

// Must not throw, as it runs while an outcome is being reported; an exception that is not a
// std::exception is dropped without a log entry.
void logFailure(const std::exception_ptr& error, const QString& context) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        KestruneLog::error(failure, context);
    } catch (...) {
    }
}

} // namespace

TranslationOps::TranslationOps(Services services, QObject* parent)
    : QObject(parent)
    , engine_(services.engine)
    , model_(services.engine.model())
    , fileIO_(services.fileIO)
    , backupRoot_(std::move(services.backupRoot))
    , temporaryRoot_(std::move(services.temporaryRoot)) {}

QCoro::Task<ManagedTranslationPlan>
TranslationOps::prepareManagedTranslationPlan(TranslationPackagePreflightResult preflight,
                                              Registry registry) {
    DeviceSessionController& controller = model_.sessionController();
    if (!isDeviceIdentityConfirmed(model_.snapshot()))
        throw Error(Error::Case::unconfirmedDevice);
    // The lease names the connection as it is now. Without a lease the session stays null, so the
    // check on session below also covers the later uses of *lease.
    const std::optional<SessionLease> lease = controller.capturedLease();
    const std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    const std::optional<MTPStorage> storage = translationInstallStorage(model_);
    if (!session || !storage)
        throw MTPProtocolError::unsupported(connectText);
    const QString identity = deviceIdentity(model_.snapshot());
    // Identity and generation are captured before the wait, to be compared with the live snapshot
    // afterwards.
    const quint64 generation = tokenValue(model_.snapshot());

    // The package's spelling first: a path the record spells otherwise is the same object.
    QStringList paths;
    // The paths of an earlier record are added too, so the plan also learns about files that the
    // earlier install owned but the new package no longer contains.
    for (const TranslationPackageFile& file : preflight.files)
        paths.append(file.relativePath);
    if (registry)
        if (const auto existing = registry->record(preflight.packageID, identity))
            for (const ManagedTranslationOwnedFile& file : existing->files)
                paths.append(file.relativePath);
    // A listing stages nothing.
    auto store = std::make_shared<MTPManagedTranslationRemoteStore>(session, storage->id, QString());
    // The lambda holds the shared store and its own copy of the paths, so both outlive the
    // listing, whatever happens to this frame's variables.
    auto listing = runOnDevice([store, paths] { return store->remoteEntries(paths, {}); });
    const QList<ManagedTranslationRemoteEntry> entries = co_await std::move(listing);

    // While the listing ran, the console may have been reconnected or swapped and the registry
    // destroyed. If the token was 7 at the start and is 8 now, the entries describe an earlier
    // connection and the plan is refused. The registry is tested last and is dereferenced just
    // below.
    if (!controller.isCurrent(*lease) || tokenValue(model_.snapshot()) != generation ||
        deviceIdentity(model_.snapshot()) != identity || !registry)
        throw Error(Error::Case::stalePlan);
    co_return ManagedTranslationPlan::make(preflight, identity, generation, *storage, entries, *registry);
}

void TranslationOps::applyManagedTranslationOperation(ManagedTranslationPlan plan,
                                                      ManagedTranslationOperation operation,
                                                      Registry registry) {
    // Returns without a message when it cannot start; the record variant reports its refusal
    // instead.
    if (model_.isDemoMode() || model_.hasOperationTask() || engine_.isTransferring())
        return;
    // Claims the slot. The generation returned identifies this operation until finish, which
    // ignores a generation that is no longer the engine's.
    const std::optional<quint64> generation = engine_.beginTransfer(AppModel::OperationKind::mutate);
    if (!generation)
        return;
    const std::optional<AppModel::OperationToken> token = model_.operationToken();
    if (!token)
        return;
    // The flag and the notice are set before the coroutine is created. A QCoro task starts at once
    // and runs to its first suspension, so it may already replace the notice by the time
    // bindOperationTask receives it.
    engine_.setManagedTranslationRunning(true);
    model_.showNotice(localized(runningText), NoticeKind::information);
    model_.cancelNoticeTask(); // stays until the operation ends
    // The coroutine gets a token of the same stop source that the model is given, which is how a
    // stop requested there reaches the executor.
    std::stop_source stop;
    model_.bindOperationTask(
        runPlanOperation(std::move(plan), operation, registry, *generation, stop.get_token()), *token, stop);
}

void TranslationOps::applyManagedTranslationRecordOperation(ManagedTranslationOperation operation,
                                                            ManagedTranslationRecord record,
                                                            Registry registry) {
    const DeviceSessionSnapshot& snapshot = model_.snapshot();
    DeviceSessionController& controller = model_.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    // The lease is tested before it is dereferenced in the last condition, so that order has to
    // stay. One message covers the whole group.
    if (model_.isDemoMode() || model_.hasOperationTask() || engine_.isTransferring() ||
        !isDeviceIdentityConfirmed(snapshot) || record.deviceIdentity != deviceIdentity(snapshot) || !lease ||
        !controller.mtpSession(*lease)) {
        model_.setErrorMessage(localized(connectText));
        return;
    }
    // A record remembers its storage by id and name, and both must match on a storage that DBI
    // rules classify as the SD card. Access capability 0 is read-write in MTP, which is needed
    // since the operation changes files there.
    QList<MTPStorage> matching;
    for (const MTPStorage& storage : snapshot.storages)
        if (DBIStorageClassifier::role(storage, MTPDeviceProfile::dbi) == DBIStorageRole::sdCard &&
            storage.accessCapability == 0 && storage.id == record.storageID &&
            storage.displayName().compare(record.storageName, Qt::CaseInsensitive) == 0)
            matching.append(storage);
    // Exactly one match is required. With none the card is absent, and with two the target is
    // ambiguous, so in both cases nothing is started and the slot stays free.
    if (matching.size() != 1) {
        model_.setErrorMessage(localized(storageText));
        return;
    }
    const std::optional<quint64> generation = engine_.beginTransfer(AppModel::OperationKind::mutate);
    if (!generation)
        return;
    const std::optional<AppModel::OperationToken> token = model_.operationToken();
    if (!token)
        return;
    engine_.setManagedTranslationRunning(true);
    model_.showNotice(localized(runningText), NoticeKind::information);
    model_.cancelNoticeTask();
    std::stop_source stop;
    // The id comes from the storage matched in the snapshot, which equals the recorded one by the
    // test above.
    model_.bindOperationTask(runRecordOperation(operation, std::move(record), registry, *generation,
                                                matching.first().id, stop.get_token()),
                             *token, stop);
}

// Runs an approved plan and catches its exceptions, so that failures end in a message and in
// finish rather than in a lost slot. The plan and the other arguments are taken by value because
// the frame outlives the call that started it.
QCoro::Task<void> TranslationOps::runPlanOperation(ManagedTranslationPlan plan,
                                                   ManagedTranslationOperation operation, Registry registry,
                                                   quint64 generation, std::stop_token token) {
    // This object may be destroyed while the coroutine is suspended, so self is tested before a
    // member is touched again.
    QPointer<TranslationOps> self(this);
    DeviceSessionController& controller = model_.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    const std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    // No session means no lease to compare a result against, so the operation ends without a
    // message. Past this point the lease is known to be set.
    if (!session) {
        finish(generation, false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        const DeviceSessionSnapshot& snapshot = model_.snapshot();
        // Time passes between approving a plan and running it. Identity, token and lease must all
        // still be those of the plan, or its listed actions may no longer fit what the console
        // holds.
        if (!isDeviceIdentityConfirmed(snapshot) || deviceIdentity(snapshot) != plan.deviceIdentity ||
            tokenValue(snapshot) != plan.connectionGeneration || !controller.isCurrent(*lease))
            throw Error(Error::Case::stalePlan);
        if (plan.hasConflicts())
            throw Error(Error::Case::conflicts);
        // Creating the temporary folder and the backup root can fail. Both happen inside the try,
        // so such a failure is reported like one of the operation itself.
        const QString temporaryRoot = temporaryRoot_();
        ManagedTranslationBackup::createRoot(backupRoot_);
        ManagedTranslationLifecycleExecutor executor(backupRoot_, temporaryRoot, fileIO_);
        auto remote =
            std::make_shared<MTPManagedTranslationRemoteStore>(session, plan.storageID, temporaryRoot);
        // Disable and rollback work from the package id and the device identity and do not read
        // the package folder, so the fingerprint check applies to install alone.
        if (operation == ManagedTranslationOperation::disable ||
            operation == ManagedTranslationOperation::rollback) {
            auto running = executor.disableOrRollback(operation, plan.preflight.packageID,
                                                      plan.deviceIdentity, remote, registry, token);
            co_await std::move(running);
        } else {
            // The local package is compared with the fingerprint taken at preflight, so files
            // edited after the preview are not installed under an approval given for other
            // contents.
            if (!plan.preflight.sourceFingerprint.matchesCurrentItem(plan.preflight.sourceURL))
                throw Error(Error::Case::sourceChanged);
            auto running = executor.install(plan.preflight, plan.deviceIdentity, plan.storageID,
                                            plan.storageName, remote, registry, plan, token);
            co_await std::move(running);
        }
    } catch (...) {
        // Kept for later, because the outcome may be reported only after self and the connection
        // have been checked.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A result that arrives after the connection changed is not reported.
    const bool current =
        controller.isCurrent(*lease) && tokenValue(model_.snapshot()) == plan.connectionGeneration;
    bool keepNotice = false;
    if (current) {
        // Rethrows once more only to tell a cancellation from a failure; the user's own cancel
        // gets a neutral notice and no error.
        bool cancelled = false;
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        if (!failure || cancelled) {
            model_.showNotice(localized(!failure ? completedText : cancelledText),
                              !failure ? NoticeKind::success : NoticeKind::information);
            keepNotice = true;
        } else {
            model_.clearNotice();
            model_.setErrorMessage(descriptionOf(failure));
            logFailure(failure, QStringLiteral("translation.managed.failed"));
        }
    }
    // Also reached when the connection changed. Then keepNotice is false, so the running notice is
    // removed and no result takes its place.
    finish(generation, keepNotice);
}

QCoro::Task<void> TranslationOps::runRecordOperation(ManagedTranslationOperation operation,
                                                     ManagedTranslationRecord record, Registry registry,
                                                     quint64 generation, quint32 storageID,
                                                     std::stop_token token) {
    QPointer<TranslationOps> self(this);
    DeviceSessionController& controller = model_.sessionController();
    const std::optional<SessionLease> lease = controller.capturedLease();
    const std::shared_ptr<MTPDeviceSession> session = lease ? controller.mtpSession(*lease) : nullptr;
    // A record has no connection generation of its own, so the one at the start of the run is what
    // the result is checked against.
    const quint64 connection = tokenValue(model_.snapshot());
    const QString identity = deviceIdentity(model_.snapshot());
    std::exception_ptr failure;
    try {
        // A missing session is thrown inside the try here, so the lease can still be empty further
        // down and is tested there before use.
        if (!session || identity != record.deviceIdentity)
            throw Error(Error::Case::stalePlan);
        const QString temporaryRoot = temporaryRoot_();
        ManagedTranslationBackup::createRoot(backupRoot_);
        ManagedTranslationLifecycleExecutor executor(backupRoot_, temporaryRoot, fileIO_);
        auto remote = std::make_shared<MTPManagedTranslationRemoteStore>(session, storageID, temporaryRoot);
        auto running =
            executor.disableOrRollback(operation, record.packageID, identity, remote, registry, token);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A result is shown only on the connection that produced it; after a reconnect the slot is
    // freed without a message.
    const bool current = lease && controller.isCurrent(*lease) && tokenValue(model_.snapshot()) == connection;
    bool keepNotice = false;
    if (current) {
        if (!failure) {
            model_.showNotice(localized(completedText), NoticeKind::success);
            keepNotice = true;
        } else {
            model_.clearNotice();
            model_.setErrorMessage(descriptionOf(failure));
            logFailure(failure, QStringLiteral("translation.managed.record.failed"));
        }
    }
    finish(generation, keepNotice);
}

// Gives the slot back once. If the engine has moved on to another generation, that operation owns
// both the slot and the notice, so neither is touched.
void TranslationOps::finish(quint64 generation, bool keepNotice) {
    if (engine_.transferGeneration() != generation)
        return;
    if (!keepNotice)
        model_.clearNotice();
    engine_.finishTransfer(generation, nullptr, std::nullopt);
}

} // namespace kestrune
