/*
 * Keeps the shared state that the interface reads, and emits a signal after changes so that
 * listeners read it again. Session snapshots arrive through the session controller's signals and
 * are turned into a connection state and a diagnostic stage, on which beginOperation and
 * canAttemptWrite then rely. An operation passes through a token: it is admitted, claimed, bound
 * to a task under a fresh worker ID, and released when a watcher sees that task end. Notices clear
 * themselves through a delayed coroutine guarded by a stop token and a generation number. Both
 * coroutines hold the model weakly, since either may resume after it is gone.
 */
#include "connection/app_model.h"

#include "base/localization.h"
#include "base/settings_store.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "transfers/transfer_journal_store.h"

#include <algorithm>

namespace kestrune {

namespace {

const QString sidebarVisibleKey = QStringLiteral("sidebarVisible");

// Used for writing; the start value is read through storedSidebarVisible, which checks the stored
// type first.
Setting<bool> sidebarVisibleSetting(const std::shared_ptr<SettingsStore>& defaults) {
    return Setting<bool>(defaults, sidebarVisibleKey, true);
}

// The stored value only when it really is a Boolean: a text such as "yes" must not hide the
// sidebar. The ini format keeps Booleans as the texts "true" and "false".
bool storedSidebarVisible(const std::shared_ptr<SettingsStore>& defaults) {
    // Without a store the sidebar is visible, the same answer as for a value that cannot be read
    // as a Boolean.
    if (!defaults)
        return true;
    const QVariant stored = defaults->value(sidebarVisibleKey);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    // The comparison is exact: "false" hides the sidebar, while "False", "0" or an empty text
    // falls through to visible, as does a stored number.
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text == QStringLiteral("true"))
            return true;
        if (text == QStringLiteral("false"))
            return false;
    }
    return true;
}

// The device may not be known yet in these phases; the state then carries an empty name.
ConnectionState connectingToSnapshotDevice(const DeviceSessionSnapshot& snapshot) {
    return ConnectionState::connecting(snapshot.device ? snapshot.device->displayName() : QString());
}

} // namespace

// Members initialise in the order the class declares them, so configuration_ is filled before
// isDemoMode_ reads it. It has to read the member, because services.configuration has been moved
// from by then.
AppModel::AppModel(Services services, Options options, QObject* parent)
    : QObject(parent)
    , configuration_(std::move(services.configuration))
    , defaults_(std::move(services.defaults))
    , transferJournalStore_(services.transferJournalStore)
    , sessionController_(services.sessionController)
    , operationAdmission_(services.operationAdmission)
    , isDemoMode_(configuration_.mode == AppConfiguration::Mode::demo)
    , pause_(options.pause ? std::move(options.pause) : timerPause()) {
    isSidebarVisible_ = storedSidebarVisible(defaults_);
}

// Asks a pending clearing to end its wait now; without this the coroutine could sit out the full
// duration after the model is gone.
AppModel::~AppModel() {
    if (noticeTask_)
        noticeTask_->requestStop();
}

// The browser is a plain pointer and cannot tell when its object dies. The lifetime object is
// tracked in its place, so browser_ may be read only while browserLifetime_ is not null.
void AppModel::setBrowser(BrowserPresentation* browser, QObject* lifetime) {
    browser_ = browser;
    browserLifetime_ = lifetime;
}

std::optional<BrowserLocation> AppModel::browserLocation() const {
    if (!browser_ || !browserLifetime_)
        return std::nullopt;
    return browser_->location();
}

// --- The connection mirror ---

void AppModel::applyConnectionSnapshot(const DeviceSessionSnapshot& snapshot,
                                       const std::optional<ConnectionIssue>& issue) {
    // Each field is written just before its own signal, so a listener to an early signal still
    // reads the old values of the later fields. On the step to ready, for example,
    // connectionStateChanged goes out while connectionStage_ still holds the previous stage, and
    // canAttemptWrite turns true at the earliest with connectionStageChanged.
    connectionIssue_ = issue;
    emit connectionIssueChanged();
    snapshot_ = snapshot;
    emit snapshotChanged();

    using Kind = ConnectionPhase::Kind;
    // Stays empty for the failed phase alone, which leaves connectionStage_ untouched and its
    // signal silent.
    std::optional<ConnectionDiagnosticStage> stage;
    switch (snapshot.phase.kind()) {
    case Kind::disconnected:
    case Kind::discovering:
        connectionState_ = ConnectionState::scanning();
        stage = ConnectionDiagnosticStage::discovery;
        break;
    case Kind::connecting:
        connectionState_ = ConnectionState::connecting(snapshot.phase.deviceName());
        stage = ConnectionDiagnosticStage::interfaceOwnership;
        break;
    case Kind::initializing:
        connectionState_ = connectingToSnapshotDevice(snapshot);
        stage = ConnectionDiagnosticStage::mtpBootstrap;
        break;
    case Kind::recovering:
        connectionState_ = connectingToSnapshotDevice(snapshot);
        stage = ConnectionDiagnosticStage::rootListing;
        break;
    case Kind::ready:
        connectionState_ = ConnectionState::connected();
        stage = ConnectionDiagnosticStage::ready;
        break;
    case Kind::failed:
        // The stage the attempt had reached stays on show: it tells where it failed.
        connectionState_ = ConnectionState::failed();
        break;
    }
    emit connectionStateChanged();
    if (stage) {
        connectionStage_ = *stage;
        emit connectionStageChanged();
    }
}

// Both change signals lead to the same step, which reads the controller's current snapshot and
// issue instead of taking them from the signal. Nothing is applied at the call itself: the mirror
// keeps its values until the first signal. Call it once, as a second call would connect everything
// twice.
void AppModel::followSessionController() {
    const auto apply = [this] {
        applyConnectionSnapshot(sessionController_.snapshot(), sessionController_.issue());
    };
    connect(&sessionController_, &DeviceSessionController::snapshotDidChange, this, apply);
    connect(&sessionController_, &DeviceSessionController::projectionDidChange, this, apply);
    connect(&sessionController_, &DeviceSessionController::invalidated, this,
            [this](ConnectionToken token, bool reconnect) {
                invalidateConnectionFeatures(token.rawValue, reconnect);
            });
}

void AppModel::setConnectionStage(ConnectionDiagnosticStage stage) {
    connectionStage_ = stage;
    emit connectionStageChanged();
}

// --- Presentation ---

std::optional<QString> AppModel::noticeMessage() const {
    if (!noticeMessage_)
        return std::nullopt;
    return textInCurrentLanguage(*noticeMessage_, noticeInLanguages_);
}

void AppModel::showNotice(const QString& message, NoticeKind kind, std::chrono::milliseconds duration) {
    showNotice(ReasonText{message, {}}, kind, duration);
}

void AppModel::showNotice(const ReasonText& message, NoticeKind kind, std::chrono::milliseconds duration) {
    noticeMessage_ = message.text;
    noticeInLanguages_ = message.languages;
    noticeKind_ = kind;
    emit noticeMessageChanged();
    cancelNoticeTask();
    // Gives this notice a number of its own. If notice 1 is replaced by notice 2 while its wait is
    // just ending, its clearing finds 2 where it expects 1 and leaves the new text alone.
    const quint64 generation = ++noticeGeneration_;
    auto flow = std::make_shared<OwnedTask>();
    // Set before the run starts: should the wait end at once, the clearing resets this field
    // itself, and a later assignment would put a finished task back. The local pointer keeps the
    // task object alive through that reset.
    noticeTask_ = flow;
    flow->run(clearNoticeLater(this, pause_, duration, generation, flow->token()));
}

void AppModel::setNoticeMessage(const std::optional<QString>& message) {
    // The generation does not change here, so it is the stop request that keeps an earlier
    // notice's clearing from removing this text.
    cancelNoticeTask();
    noticeMessage_ = message;
    // Translations of the previous notice must go, because noticeMessage() hands them over
    // together with the new text.
    noticeInLanguages_.clear();
    noticeKind_ = NoticeKind::information;
    emit noticeMessageChanged();
}

void AppModel::cancelNoticeTask() {
    if (noticeTask_) {
        noticeTask_->requestStop();
        noticeTask_.reset();
    }
}

// The pending clearing is cancelled even when no notice is held; the signal is emitted only when
// there was one to remove.
void AppModel::clearNotice() {
    cancelNoticeTask();
    if (!noticeMessage_)
        return;
    noticeMessage_.reset();
    noticeInLanguages_.clear();
    noticeKind_ = NoticeKind::information;
    emit noticeMessageChanged();
}

// Static, with everything taken by value: the arguments live in the coroutine's frame, so the wait
// and its token stay valid even if the model is destroyed meanwhile.
QCoro::Task<void> AppModel::clearNoticeLater(QPointer<AppModel> self, Pause pause,
                                             std::chrono::milliseconds duration, quint64 generation,
                                             std::stop_token token) {
    try {
        auto waiting = pause(duration, token);
        co_await std::move(waiting);
    } catch (...) {
        // A wait that ends by an exception clears nothing, and the exception goes no further.
        co_return;
    }
    // A newer notice owns the field and its own clearing.
    if (!self || token.stop_requested() || self->noticeGeneration_ != generation)
        co_return;
    self->noticeTask_.reset();
    self->noticeMessage_.reset();
    self->noticeInLanguages_.clear();
    self->noticeKind_ = NoticeKind::information;
    emit self->noticeMessageChanged();
}

std::optional<QString> AppModel::errorMessage() const {
    if (!errorMessage_)
        return std::nullopt;
    return textInCurrentLanguage(*errorMessage_, errorMessageInLanguages_);
}

void AppModel::setErrorMessage(const std::optional<QString>& message, MessageSeverity severity) {
    errorMessage_ = message;
    // A plain text has no translations; those of the message before would otherwise be paired with
    // it.
    errorMessageInLanguages_.clear();
    errorMessageSeverity_ = severity;
    emit errorMessageChanged();
}

void AppModel::setErrorMessage(const ReasonText& message, MessageSeverity severity) {
    errorMessage_ = message.text;
    errorMessageInLanguages_ = message.languages;
    errorMessageSeverity_ = severity;
    emit errorMessageChanged();
}

void AppModel::setSidebarVisible(bool visible) {
    isSidebarVisible_ = visible;
    if (defaults_)
        sidebarVisibleSetting(defaults_).set(visible);
    emit sidebarVisibleChanged();
}

void AppModel::setDeviceDoctorPresented(bool presented) {
    isDeviceDoctorPresented_ = presented;
    emit deviceDoctorPresentedChanged();
}

void AppModel::setSelectedSwitchHubSection(std::optional<SwitchHubSection> section) {
    // Setting the same section again emits nothing, so a navigation that resets it to none while
    // it is none causes no update.
    if (selectedHubSection_ == section)
        return;
    selectedHubSection_ = section;
    emit selectedSwitchHubSectionChanged();
}

// --- Reliability warnings ---

void AppModel::presentReliabilityWarning(ReliabilityWarning warning) {
    if (!warning.recovery) {
        // Recovery cards are left out of the match, so a plain warning cannot replace one even
        // when kind and title agree.
        reliabilityWarnings_.removeIf([&](const ReliabilityWarning& shown) {
            return !shown.recovery && shown.kind == warning.kind && shown.titleKey() == warning.titleKey();
        });
    } else {
        // A transfer without a journal record, or with no dismissed reasons in it, counts as not
        // dismissed and its card is shown.
        const TransferJournalRecord* record = transferJournalStore_.findRecord(warning.recovery->transferID);
        if (record && record->dismissedRecoveryReasons &&
            record->dismissedRecoveryReasons->contains(
                ReliabilityWarning::rawValue(warning.recovery->reason)))
            return;
        reliabilityWarnings_.removeIf(
            [&](const ReliabilityWarning& shown) { return shown.recovery == warning.recovery; });
    }
    // The replaced card was removed first, so the new one goes to the end of the list and counts
    // as the newest for the bounds below.
    reliabilityWarnings_.append(std::move(warning));

    // A restoration after a long offline spell can raise one card per journalled transfer: a
    // wall of hundreds of cards would bury everything else.
    const auto dropOldestBeyond = [this](qsizetype bound, bool withRecovery) {
        const auto matches = [withRecovery](const ReliabilityWarning& shown) {
            return shown.recovery.has_value() == withRecovery;
        };
        // The two sorts are counted apart. With four plain warnings shown, a fifth makes the count
        // 5 > 4 and the first plain one in the list is erased, while recovery cards before it
        // stay. The search must find a match, since the count is above a bound that is not
        // negative.
        while (std::count_if(reliabilityWarnings_.cbegin(), reliabilityWarnings_.cend(), matches) > bound)
            reliabilityWarnings_.erase(
                std::find_if(reliabilityWarnings_.begin(), reliabilityWarnings_.end(), matches));
    };
    dropOldestBeyond(maximumPlainWarnings, false);
    dropOldestBeyond(maximumRecoveryWarnings, true);
    emit reliabilityWarningsChanged();
}

// Nothing is trimmed here, but the added card counts towards the bounds the next time
// presentReliabilityWarning runs.
void AppModel::appendReliabilityWarning(ReliabilityWarning warning) {
    reliabilityWarnings_.append(std::move(warning));
    emit reliabilityWarningsChanged();
}

// The card keeps its id, kind, recovery and place in the list. Unchanged texts emit nothing.
void AppModel::retextReliabilityWarning(const ReliabilityWarning& warning) {
    for (ReliabilityWarning& shown : reliabilityWarnings_) {
        if (shown.id != warning.id)
            continue;
        if (shown.title == warning.title && shown.message == warning.message &&
            shown.solution == warning.solution)
            return;
        shown.title = warning.title;
        shown.message = warning.message;
        shown.solution = warning.solution;
        emit reliabilityWarningsChanged();
        return;
    }
}

void AppModel::dismissReliabilityWarning(const QUuid& id) {
    const auto found = std::find_if(reliabilityWarnings_.cbegin(), reliabilityWarnings_.cend(),
                                    [&](const ReliabilityWarning& shown) { return shown.id == id; });
    if (found == reliabilityWarnings_.cend())
        return;
    // A plain warning skips the journal, as the first condition already fails. For a recovery
    // warning the journal is written before the card goes.
    if (found->recovery && !transferJournalStore_.acknowledgeRecoveryWarning(*found->recovery)) {
        // Dismissed but not remembered, the card would come back after the next connection.
        presentJournalPersistenceWarning();
        // Must return here: presenting the other warning changed the list, so the iterator found
        // may no longer be valid.
        return;
    }
    reliabilityWarnings_.removeIf([&](const ReliabilityWarning& shown) { return shown.id == id; });
    emit reliabilityWarningsChanged();
}

void AppModel::presentJournalPersistenceWarning() {
    presentReliabilityWarning(ReliabilityWarning::inEveryLanguage([] {
        return ReliabilityWarning::make(
            ReliabilityWarning::Kind::cancelRecovery, localized("Transfer recovery degraded"),
            localized("Kestrune could not update the transfer journal. The current transfer may continue, "
                      "but recovery after a disconnect or restart is not guaranteed."),
            localized("Keep the device connected, then check free space and permissions for Kestrune data "
                      "before starting another transfer."));
    }));
}

// --- Operation ownership ---

std::optional<AppModel::OperationToken> AppModel::beginOperation(OperationKind kind) {
    if (connectionState_.kind() != ConnectionState::Kind::connected || isDemoMode_ ||
        !sessionController_.capturedLease())
        return std::nullopt;
    const auto admitted = operationAdmission_.acquire(kind);
    // The admission answers with either a token or something else; anything but a token means the
    // slot was refused.
    const auto* token = std::get_if<OperationToken>(&admitted);
    if (!token)
        return std::nullopt;
    claimOperation(*token);
    return *token;
}

void AppModel::claimOperation(const OperationToken& token) {
    if (operationAdmission_.current() != token)
        return;
    operationToken_ = token;
    // A fresh claim has no worker, so the watcher of a task bound before it no longer matches in
    // finishOperation.
    operationWorkerID_.reset();
    emit operationChanged();
}

// Both sides must agree: the admission may have moved on to another token while the model still
// remembers this one.
bool AppModel::ownsOperation(const OperationToken& token) const {
    return operationToken_ == token && operationAdmission_.current() == token;
}

void AppModel::bindOperationTask(QCoro::Task<void> task, const OperationToken& token, std::stop_source stop) {
    if (!ownsOperation(token))
        return;
    // Tells tasks bound to the same token apart. If task A is bound and then task B, the field
    // holds B's ID: A's end does not match and releases nothing, and B's end gives the token back.
    const QUuid workerID = QUuid::createUuid();
    // A task bound earlier is forgotten, not cancelled: its watcher no longer matches.
    operationTaskStop_ = std::move(stop);
    operationWorkerID_ = workerID;
    emit operationChanged();
    // The watcher runs on by itself; it holds the model weakly.
    watchOperation(this, std::move(task), token, workerID);
}

// The coroutine owns the task for as long as it waits. If the model is destroyed first, the end of
// the task releases nothing here.
QCoro::Task<void> AppModel::watchOperation(QPointer<AppModel> self, QCoro::Task<void> task,
                                           OperationToken token, QUuid workerID) {
    try {
        co_await task;
    } catch (...) {
        // A bound task reports its own failures; its end is all that matters here.
    }
    if (self)
        self->finishOperation(token, workerID);
}

void AppModel::finishOperation(const OperationToken& token, const std::optional<QUuid>& workerID) {
    // The worker is compared as an optional, so a call without one matches only while no task is
    // bound, and a late watcher cannot release a token bound to a newer task.
    if (operationToken_ != token || operationAdmission_.current() != token || operationWorkerID_ != workerID)
        return;
    operationTaskStop_.reset();
    operationToken_.reset();
    operationWorkerID_.reset();
    operationAdmission_.release(token);
    // Emitted last, so a listener finds the model's fields cleared and the token already given
    // back.
    emit operationChanged();
}

// Only a request: the stop source stays set, and so canAttemptWrite stays false, until
// finishOperation runs at the task's real end.
void AppModel::cancelOperationTask() {
    if (operationTaskStop_)
        operationTaskStop_->request_stop();
}

// --- Derived values ---

quint32 AppModel::currentParentID() const {
    const std::optional<BrowserLocation> location = browserLocation();
    return location ? location->parentID() : BrowserLocation::storageRootParent;
}

bool AppModel::canAttemptWrite() const {
    using LoadPhase = BrowserPresentation::LoadPhase;
    const bool hasBrowser = browser_ && browserLifetime_;
    const LoadPhase phase = hasBrowser ? browser_->loadPhase() : LoadPhase::idle;
    if (connectionState_.kind() != ConnectionState::Kind::connected || isDemoMode_ ||
        phase == LoadPhase::loading || connectionStage_ != ConnectionDiagnosticStage::ready)
        return false;
    const std::optional<BrowserLocation> location = browserLocation();
    // Loading was ruled out above, so this also refuses writes after a failed listing.
    if (!location || phase != LoadPhase::idle)
        return false;
    const auto storage =
        std::find_if(snapshot_.storages.cbegin(), snapshot_.storages.cend(),
                     [&](const MTPStorage& candidate) { return candidate.id == location->storageID; });
    // In MTP an access capability of 0 means read and write; other values restrict writing. A
    // location whose storage is no longer in the snapshot is refused too.
    if (storage == snapshot_.storages.cend() || storage->accessCapability != 0)
        return false;
    // It is the bound task that counts here: a token claimed without a task does not block.
    if (operationTaskStop_)
        return false;
    // The context is tested before the function is called, because the function may use objects
    // that died with it.
    return std::none_of(writeBlockers_.cbegin(), writeBlockers_.cend(),
                        [](const WriteBlocker& blocker) { return blocker.context && blocker.blocks(); });
}

void AppModel::addWriteBlocker(QObject* context, std::function<bool()> blocks) {
    // Entries whose context has died are dropped on each addition, which keeps the list from
    // growing as features come and go.
    writeBlockers_.removeIf([](const WriteBlocker& blocker) { return !blocker.context; });
    writeBlockers_.append({context, std::move(blocks)});
}

} // namespace kestrune
