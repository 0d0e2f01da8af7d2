#pragma once

#include "base/app_configuration.h"
#include "base/failure_reason.h"
#include "connection/browser_location.h"
#include "connection/connection_issue.h"
#include "connection/connection_state.h"
#include "connection/device_session_snapshot.h"
#include "connection/notice_kind.h"
#include "connection/operation_admission_controller.h"
#include "connection/owned_task.h"
#include "connection/switch_hub_section.h"
#include "mtp/mtp_storage.h"
#include "transfers/connection_diagnostic_stage.h"
#include "transfers/reliability_warning.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class DeviceSessionController;
class SettingsStore;
class TransferJournalStore;

// What the core reads of the file browser, which lives in a layer above and registers itself.
class BrowserPresentation {
public:
    enum class LoadPhase { idle, loading, failed };

    virtual ~BrowserPresentation() = default;
    virtual std::optional<BrowserLocation> location() const = 0;
    virtual LoadPhase loadPhase() const = 0;

protected:
    BrowserPresentation() = default;
    BrowserPresentation(const BrowserPresentation&) = default;
    BrowserPresentation& operator=(const BrowserPresentation&) = default;
};

// The state several subsystems share: the connection as the user sees it, the one operation
// slot, notices, the error message, the reliability warnings, and values derived from them. Each
// subsystem keeps its own state in a feature object built on this core; where the core must
// reach into a feature, it emits a signal and the feature reacts.
//
// Main thread, no locks. Every published field has a change signal, emitted on every write.
class AppModel : public QObject {
    Q_OBJECT

public:
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds duration, std::stop_token token)>;
    using OperationToken = OperationAdmissionController::Token;
    using OperationKind = OperationAdmissionController::Kind;

    static constexpr std::chrono::milliseconds noticeDuration{2800};
    // A notice that ends a search the user waited for (its scope named in full) is read, not
    // glanced at: it stays longer.
    static constexpr std::chrono::milliseconds readingNoticeDuration{9000};
    // Warnings without a recovery that stay; the oldest goes first.
    static constexpr qsizetype maximumPlainWarnings = 4;
    // Recovery warnings that stay; the oldest goes first. One that goes is not lost: its journal
    // record keeps the transfer, and the next restoration shows it again.
    static constexpr qsizetype maximumRecoveryWarnings = 20;

    // Built beforehand by the composition root; the model keeps them for its whole life.
    struct Services {
        AppConfiguration configuration;
        std::shared_ptr<SettingsStore> defaults;
        // Read for the recovery reasons the user dismissed, written when a recovery card goes.
        TransferJournalStore& transferJournalStore;
        DeviceSessionController& sessionController;
        OperationAdmissionController& operationAdmission;
    };
    struct Options {
        // How a notice waits before it clears; empty: a timer on the main thread's event loop.
        Pause pause;
    };

    // Starts no task and touches no file; reads "sidebarVisible" from the defaults.
    AppModel(Services services, Options options = {}, QObject* parent = nullptr);
    ~AppModel() override;

    // --- Injected ---
    const AppConfiguration& configuration() const { return configuration_; }
    bool isDemoMode() const { return isDemoMode_; }
    DeviceSessionController& sessionController() const { return sessionController_; }
    const std::shared_ptr<SettingsStore>& defaults() const { return defaults_; }

    // The browser the derived values read; not owned, cleared when it is destroyed first.
    void setBrowser(BrowserPresentation* browser, QObject* lifetime);

    // --- The connection mirror ---
    const ConnectionState& connectionState() const { return connectionState_; }
    ConnectionDiagnosticStage connectionStage() const { return connectionStage_; }
    const std::optional<ConnectionIssue>& connectionIssue() const { return connectionIssue_; }
    // The snapshot last applied: the controller's, or the demo mode's presentation snapshot.
    const DeviceSessionSnapshot& snapshot() const { return snapshot_; }
    // The only writer of the four above.
    void applyConnectionSnapshot(const DeviceSessionSnapshot& snapshot,
                                 const std::optional<ConnectionIssue>& issue);
    // Applies the controller's snapshot and issue whenever it publishes a change, and tears the
    // connection's features down whenever it invalidates a connection.
    void followSessionController();
    // The startup recovery's step onto the root listing; demo mode sets it too.
    void setConnectionStage(ConnectionDiagnosticStage stage);

    // --- Connection loss and recovery ---
    // The connection of the token is gone. Ignored when a newer connection is already current;
    // otherwise the operation task is cancelled and the features drop everything of that
    // connection (connectionFeaturesInvalidated).
    void invalidateConnectionFeatures(quint64 token, bool reconnect);
    // The computer is about to sleep: active transfers end interrupted with the sleep text, then
    // the device is disconnected so that waking makes a fresh connection. Nothing without a
    // connection.
    void handleSystemWillSleep();
    // The user quits: active transfers end interrupted with the quit text before the run-time's
    // stop closes the session, so that the next start tells what happened (not a lost
    // connection). Nothing without a connection.
    void handleApplicationWillQuit();
    // The browser's current listing finished its one empty-folder retry: a listing with objects
    // clears the zero-items warning, an empty one shows it. Reports of older navigations are
    // dropped by the browser side before they get here.
    void handleZeroItemsRecovery(bool isEmpty, qsizetype listedObjects);
    // A journalled transfer that is not retried from its request: the transfer feature forgets
    // the request and puts the warning's message on the item, then the card is shown. A warning
    // without a recovery is ignored.
    void presentRecoveryWarning(ReliabilityWarning warning);

    // --- Presentation ---
    // In the language of now where the notice was given in every language.
    std::optional<QString> noticeMessage() const;
    // What the notice held now reports; information while none is held.
    NoticeKind noticeKind() const { return noticeKind_; }
    // Shows the text and clears it after `duration` unless a newer notice replaced it. The kind has
    // no default: whoever tells the user something says whether it went well.
    void showNotice(const QString& message, NoticeKind kind,
                    std::chrono::milliseconds duration = noticeDuration);
    // The same for a text kept in every interface language: it reads in the one chosen meanwhile.
    void showNotice(const ReasonText& message, NoticeKind kind,
                    std::chrono::milliseconds duration = noticeDuration);
    // Ends the pending clearing; the notice stays.
    void cancelNoticeTask();
    // Progress of a long operation: shown until replaced or cleared, never cleared by itself. It
    // reports neither a success nor a failure.
    void setNoticeMessage(const std::optional<QString>& message);
    // Removes the notice now (the owner of a notice that stays until its work ends).
    void clearNotice();
    // The message the main window's alert shows until the user closes it: an error says what
    // failed; a warning says what the user should know where nothing failed that they can act on
    // now (settings the last quit could not keep).
    enum class MessageSeverity { error, warning };
    // In the language of now where the message was given in every language.
    std::optional<QString> errorMessage() const;
    MessageSeverity errorMessageSeverity() const { return errorMessageSeverity_; }
    void setErrorMessage(const std::optional<QString>& message,
                         MessageSeverity severity = MessageSeverity::error);
    // The same for a text kept in every interface language: the alert reads in the one chosen
    // meanwhile (a failure shown after the user picked another language).
    void setErrorMessage(const ReasonText& message, MessageSeverity severity = MessageSeverity::error);
    bool isSidebarVisible() const { return isSidebarVisible_; }
    // Also stored under "sidebarVisible".
    void setSidebarVisible(bool visible);
    bool isDeviceDoctorPresented() const { return isDeviceDoctorPresented_; }
    void setDeviceDoctorPresented(bool presented);
    // The hub page the sidebar chose, shown in place of the browser; none shows the browser (or
    // the game library). Every navigation of the browser sets it back to none.
    const std::optional<SwitchHubSection>& selectedSwitchHubSection() const { return selectedHubSection_; }
    void setSelectedSwitchHubSection(std::optional<SwitchHubSection> section);

    // --- Reliability warnings, oldest first ---
    const QList<ReliabilityWarning>& reliabilityWarnings() const { return reliabilityWarnings_; }
    // A plain warning replaces one of the same kind and title, and at most four stay; a recovery
    // warning replaces one of the same transfer and reason, is not shown when the journal says
    // the user dismissed that reason for that transfer, and at most twenty stay.
    void presentReliabilityWarning(ReliabilityWarning warning);
    // Appends without replacing or bounding: the start-up's restored-queue warning.
    void appendReliabilityWarning(ReliabilityWarning warning);
    // The texts of the shown warning with this one's id, written anew (another interface
    // language); nothing when it is not shown.
    void retextReliabilityWarning(const ReliabilityWarning& warning);
    // A recovery warning is acknowledged in the journal first; when that fails the card stays and
    // the journal-persistence warning joins it.
    void dismissReliabilityWarning(const QUuid& id);
    // "Transfer recovery degraded".
    void presentJournalPersistenceWarning();

    // --- One device operation at a time ---
    // A token while connected, outside demo mode, with a ready session and the admission's
    // consent; nothing otherwise, and nothing is shown.
    std::optional<OperationToken> beginOperation(OperationKind kind);
    // Records the token as the model's own while the admission still holds it.
    void claimOperation(const OperationToken& token);
    bool ownsOperation(const OperationToken& token) const;
    // Ties a started task to the owned token: its end gives the token back, also after the
    // connection is lost. The stop source is what cancelOperationTask() asks. A token the model
    // does not own records nothing; the task runs on and its end releases nothing.
    void bindOperationTask(QCoro::Task<void> task, const OperationToken& token, std::stop_source stop = {});
    // Gives the token back when it is the model's, the admission's current one and the worker
    // matches (no worker: only while no task is bound).
    void finishOperation(const OperationToken& token, const std::optional<QUuid>& workerID);
    const std::optional<OperationToken>& operationToken() const { return operationToken_; }
    const std::optional<QUuid>& operationWorkerID() const { return operationWorkerID_; }
    bool hasOperationTask() const { return operationTaskStop_.has_value(); }
    // Asks the bound task to stop; it keeps the token until it has really ended.
    void cancelOperationTask();

    // --- Derived, computed on every read (the storage roles and the device name: storage_roles.h) ---
    // The folder the browser shows, or the storage-root value without a location or at a root.
    quint32 currentParentID() const;
    // Whether a write action may start now.
    bool canAttemptWrite() const;
    // A feature's own reason against writes (an agent transfer resolving, say); read by
    // canAttemptWrite while the context lives.
    void addWriteBlocker(QObject* context, std::function<bool()> blocks);

signals:
    void connectionStateChanged();
    void connectionStageChanged();
    void connectionIssueChanged();
    void snapshotChanged();
    void noticeMessageChanged();
    void errorMessageChanged();
    void sidebarVisibleChanged();
    void deviceDoctorPresentedChanged();
    void selectedSwitchHubSectionChanged();
    void reliabilityWarningsChanged();
    // The operation token, worker or bound task changed (canAttemptWrite may have).
    void operationChanged();
    // The features drop the work and state of the lost connection (transfers interrupted, search,
    // previews, thumbnails, library). Emitted once per accepted invalidation.
    void connectionFeaturesInvalidated(quint64 token, bool reconnect);
    // Every active transfer ends interrupted with this reason, now.
    void activeTransfersInterruptionRequested(const kestrune::ReasonText& reason);
    // Before a recovery card is shown: the transfer's request is no longer retried and its item
    // carries the message as its error.
    void transferRecoveryAbandoned(const QUuid& transferID, const kestrune::ReasonText& message);

private:
    struct WriteBlocker {
        QPointer<QObject> context;
        std::function<bool()> blocks;
    };

    static QCoro::Task<void> clearNoticeLater(QPointer<AppModel> self, Pause pause,
                                              std::chrono::milliseconds duration, quint64 generation,
                                              std::stop_token token);
    static QCoro::Task<void> watchOperation(QPointer<AppModel> self, QCoro::Task<void> task,
                                            OperationToken token, QUuid workerID);
    void showZeroItemsWarning();
    std::optional<BrowserLocation> browserLocation() const;

    const AppConfiguration configuration_;
    const std::shared_ptr<SettingsStore> defaults_;
    TransferJournalStore& transferJournalStore_;
    DeviceSessionController& sessionController_;
    OperationAdmissionController& operationAdmission_;
    const bool isDemoMode_;
    const Pause pause_;

    BrowserPresentation* browser_ = nullptr;
    QPointer<QObject> browserLifetime_;
    QList<WriteBlocker> writeBlockers_;

    ConnectionState connectionState_;
    ConnectionDiagnosticStage connectionStage_;
    std::optional<ConnectionIssue> connectionIssue_;
    DeviceSessionSnapshot snapshot_;

    std::optional<QString> noticeMessage_;
    TextInLanguages noticeInLanguages_;
    NoticeKind noticeKind_ = NoticeKind::information;
    quint64 noticeGeneration_ = 0;
    // The pending clearing of the notice.
    std::shared_ptr<OwnedTask> noticeTask_;
    std::optional<QString> errorMessage_;
    TextInLanguages errorMessageInLanguages_;
    MessageSeverity errorMessageSeverity_ = MessageSeverity::error;
    bool isSidebarVisible_ = true;
    bool isDeviceDoctorPresented_ = false;
    std::optional<SwitchHubSection> selectedHubSection_;
    QList<ReliabilityWarning> reliabilityWarnings_;

    std::optional<OperationToken> operationToken_;
    std::optional<QUuid> operationWorkerID_;
    std::optional<std::stop_source> operationTaskStop_;
};

} // namespace kestrune
