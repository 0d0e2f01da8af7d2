#pragma once

#include "agent/agent_access_store.h"
#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "agent/agent_operation_store.h"
#include "agent/agent_request_validator.h"
#include "browser/favorite_location.h"
#include "mtp/mtp_storage.h"
#include "session/upload_types.h"
#include "transfer_commands/upload_commands.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class MTPDeviceSession;
class TransferEngine;
class TransferJournalStore;
struct MTPObject;

// One page of a folder listing as "files.list" answers it. Entries named "", "." or "..", or
// holding "/" or NUL, are left out of the page and the count but still weigh in "bytes" and
// "folders".
struct AgentFolderPage {
    QList<AgentFile> files;
    AgentDetails details;
};
// What the pages of one folder listing are cut from, worked out once per listing.
struct AgentFolderListing {
    // The entries a page may show, in the listing's order.
    QList<MTPObject> entries;
    quint64 bytes = 0;
    quint64 folders = 0;
    quint64 omittedInvalidNames = 0;
    // The folder's handles in ascending order, and the session's contents generation read before
    // the listing: a later page checks both before it is cut from this listing.
    QList<quint32> sortedHandles;
    quint64 contentsGeneration = 0;
};
AgentFolderListing agentFolderListing(const QList<MTPObject>& objects);
AgentFolderPage agentFolderPage(const AgentFolderListing& listing, quint32 storageID,
                                const QStringList& pathNames, quint32 limit, quint32 offset);
AgentFolderPage agentFolderPage(const QList<MTPObject>& objects, quint32 storageID,
                                const QStringList& pathNames, quint32 limit, quint32 offset);

// A value handed from one main-thread step to a flow that waits for it. It is given once: later
// values are ignored. The waiting flow is resumed on a later turn of the main thread's event loop,
// never inside the call that gives the value.
template <typename T> class AgentContinuation {
public:
    // True when this call gave the value.
    bool resume(T value);
    bool isResumed() const { return state_->value.has_value(); }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> flow) { state->waiter = flow; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

void resumeOnMainThreadLater(std::coroutine_handle<> flow);

// Some component of the local path is a symbolic link, or the path no longer resolves.
bool agentSourcePassesThroughLink(const QString& path);

template <typename T> bool AgentContinuation<T>::resume(T value) {
    if (state_->value)
        return false;
    state_->value = std::move(value);
    if (const std::coroutine_handle<> flow = std::exchange(state_->waiter, {}))
        resumeOnMainThreadLater(flow);
    return true;
}

// An agent transfer as planning found it; never changed afterwards. The commit proves that none
// of it changed before it hands the upload over.
struct AgentPreparedPlan {
    AgentTransferRequest request;
    std::shared_ptr<MTPDeviceSession> session;
    MTPStorage storage;
    quint32 parentID = 0;
    UploadReplacementSnapshot replacementSnapshot;
    std::optional<UploadSourceTree> sourceTree;
    QString deviceIdentity;
    quint64 connectionGeneration = 0;
    // The local item that is uploaded: the atmosphere folder of a LayeredFS package (where
    // LayeredFS looks for it on the card), otherwise the source itself.
    QString uploadSource;
    // Files, folders and bytes of what is uploaded.
    qint64 fileCount = 1;
    qint64 folderCount = 0;
    quint64 byteCount = 0;
};

// The application's side of the agent methods: checks every forwarded request against the access
// rules and the device and connection claims, answers the status, cancel and read methods and
// turns every failure into a reply. It owns the agent state of the application model.
//
// Main thread. Device listings run on the device workers; after every await the request is
// checked again against the session, the connection and the access rules before anything of it
// is answered.
class AgentCommands : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Services {
        AppModel& model;
        TransferEngine& engine;
        TransferJournalStore& transferJournal;
        AgentAccessStore& accessStore;
        // The journal of the agent service; null: the application runs without one.
        std::shared_ptr<AgentOperationStore> operationStore;
        // The browser that "browser.open" shows; null in tests that never open it.
        BrowserViewModel* browser = nullptr;
        // The user's saved places, read at every request.
        std::function<QList<FavoriteLocation>()> favorites;
        // The upload driver that committed plans and one-step transfers are handed to; empty:
        // nothing is ever queued.
        std::function<bool(UploadCommands::Arguments)> upload;
    };
    struct Options {
        // The clock of the search deadline and of kept listings; empty: the steady clock.
        Clock now;
        // Brings the application's window to the front; empty: nothing.
        std::function<void()> bringToFront;
    };

    // A folder of the connected device that a request names.
    struct Location {
        MTPStorage storage;
        QStringList path;
        QString destination;
    };

    static constexpr quint32 defaultPageLimit = 100;
    static constexpr quint32 maximumPageLimit = 200;
    static constexpr quint32 maximumPageOffset = 100'000;
    static constexpr std::chrono::seconds searchDuration{8};
    static constexpr qsizetype searchFolderLimit = 100;
    static constexpr qsizetype searchDepthLimit = 31;
    static constexpr qsizetype searchQueueLimit = 999;
    static constexpr qsizetype searchQueryLimit = 256;
    // How long later pages of a folder may come from its first page's listing: long enough for an
    // agent paging straight through, short enough that a file the console changes in place
    // (same handle) shows its new size soon.
    static constexpr std::chrono::seconds keptPageDuration{5};

    AgentCommands(Services services, Options options = {}, QObject* parent = nullptr);

    // The entry of every forwarded request; never throws, always one reply.
    QCoro::Task<AgentIPCResponse> handleAgentCommand(AgentBridgeRequest request);
    // The read and navigation methods, after the dispatcher's checks; throws AgentIPCError,
    // CancellationError and the errors of the device.
    QCoro::Task<AgentIPCResponse> handleAgentBrowserCommand(AgentBridgeRequest request);

    // One journal record as agents see it, with the live queue items bound to it.
    AgentOperationSummary agentOperationSummary(const AgentOperationRecord& record) const;

    // The request's folder, refused outside the destination roots. No device I/O.
    Location agentBrowserLocation(const AgentBridgeRequest& request) const;
    // Folder names from the storage root to a folder handle (the root: 0xFFFFFFFF); each level is
    // listed and must hold exactly one folder of that name, ignoring case.
    QCoro::Task<quint32> resolveAgentParent(QStringList names, quint32 storageID,
                                            std::shared_ptr<MTPDeviceSession> session);
    // Absolute, no NUL, no "//", no "." or ".." name; a single trailing "/" is accepted.
    static bool isCanonicalRemotePath(const QString& path);

    // --- Transfers: plan, commit, approval and the one-step transfer ---
    // "transfer.plan": checks, resolves and records the transfer; answers "planned".
    QCoro::Task<AgentIPCResponse> planAgentTransfer(AgentBridgeRequest request);
    // "transfer.commit": proves the plan unchanged, claims it in the journal, obtains approval and
    // hands the upload over; answers "queued".
    QCoro::Task<AgentIPCResponse> commitAgentTransfer(AgentBridgeRequest request);
    // The engine's report of an agent operation's later state.
    void updateAgentOperation(const QString& operationID, AgentOperationState state,
                              const std::optional<QString>& message);
    // Hands a destination re-resolution's admission token back while everything it was started
    // with is still current; nothing otherwise.
    std::optional<AppModel::OperationToken> finishAgentResolution(const QString& ownerID,
                                                                  const MTPDeviceSession* session,
                                                                  quint64 generation, bool releaseToken);

    // How a plan approval ended. Only the user declines; the agent's own "operation.cancel" and
    // the application's shut-down end it without anyone refusing the plan.
    enum class PlanApproval { approved, declined, cancelledByAgent, closing };
    // Shows the plan to the user and waits for the answer; declined at once while another
    // confirmation is open or a device operation runs.
    QCoro::Task<PlanApproval> requestAgentPlanApproval(QString planID, AgentTransferRequest request,
                                                       QString requestID,
                                                       std::optional<AgentDetails> details);
    void confirmAgentPlanApproval();
    // The sheet's Cancel, and a lost connection.
    void cancelAgentPlanApproval();

    // The one-step "transfer.enqueue": waits for the user's decision and the hand-over; every
    // request is answered exactly once.
    QCoro::Task<AgentIPCResponse> acceptAgentTransfer(AgentTransferRequest request);
    void confirmAgentTransfer();
    void cancelAgentTransfer();

    // Shut-down: a waiting approval and a waiting one-step request are answered as closed.
    void stopRuntime();
    // The connection is gone: plans, approval and the one-step request end with it.
    void invalidateConnection();

    // The upload driver's view of the agent: the running command, the approved plan and where
    // outcomes go. Reaches the commands through the getter, which may give none.
    static UploadAgentSeam uploadSeam(std::function<AgentCommands*()> commands);
    bool checkApprovedPlan(const ApprovedUploadFacts& facts) const;

    // --- Agent state of the application ---
    // The request the confirmation sheet shows; the sheet is up while it is set.
    const std::optional<AgentTransferRequest>& pendingAgentTransfer() const { return pendingAgentTransfer_; }
    // Set while the sheet asks for a plan approval; its details are the sheet's extra rows.
    const std::optional<QString>& agentApprovalPlanID() const { return agentApprovalPlanID_; }
    const AgentDetails& agentApprovalDetails() const { return agentApprovalDetails_; }
    // The sheet's buttons: the plan approval while one is asked, else the one-step transfer.
    void confirmPendingTransfer();
    void cancelPendingTransfer();

    // The agent command that owns the transfer engine.
    std::optional<QString> agentCommandOperationID;
    // The one-step transfer being confirmed or run.
    std::optional<AgentTransferRequest> activeAgentTransfer;
    std::optional<QString> activeAgentTransferID;
    // The commit whose approval waits for the user.
    std::optional<QString> agentApprovalRequestID;
    // A destination re-resolution holds the admission token.
    bool agentTransferResolutionActive = false;
    std::optional<QString> agentTransferResolutionOwnerID;
    std::optional<std::stop_source> agentTransferResolutionTask;
    std::optional<std::stop_source> agentParentResolutionTask;
    // Plans by plan identifier (the "transfer.plan" request's id); memory only.
    QMap<QString, AgentPreparedPlan> agentPreparedPlans;

signals:
    // "browser.open" asks the main window to show the file browser.
    void browserRevealRequested();
    // The sheet's request, plan identifier or details changed.
    void pendingAgentTransferChanged();

private:
    QCoro::Task<AgentIPCResponse> dispatch(AgentBridgeRequest request);
    AgentIPCResponse deviceStatus(const AgentBridgeRequest& request) const;
    AgentIPCResponse cancelOperation(const AgentBridgeRequest& request);
    AgentIPCResponse operationsList(const AgentBridgeRequest& request, quint32 limit) const;
    AgentIPCResponse operationGet(const AgentBridgeRequest& request) const;
    AgentIPCResponse favoritesList(const AgentBridgeRequest& request, quint32 limit, quint32 offset) const;
    QCoro::Task<AgentIPCResponse> deviceFolder(AgentBridgeRequest request, quint32 limit, quint32 offset);
    QCoro::Task<AgentIPCResponse> filesList(AgentBridgeRequest request, Location location, quint32 handle,
                                            std::shared_ptr<MTPDeviceSession> session, quint64 generation,
                                            quint32 limit, quint32 offset);
    // A later page from the folder's kept listing; nothing when it may no longer hold.
    QCoro::Task<std::optional<AgentIPCResponse>> keptFolderPage(AgentBridgeRequest request, Location location,
                                                                std::shared_ptr<MTPDeviceSession> session,
                                                                quint64 generation, quint32 limit,
                                                                quint32 offset);
    QCoro::Task<AgentIPCResponse> filesSearch(AgentBridgeRequest request, Location location, quint32 handle,
                                              std::shared_ptr<MTPDeviceSession> session, quint64 generation,
                                              quint32 limit, quint32 offset);
    AgentIPCResponse browserOpen(const AgentBridgeRequest& request, const Location& location);
    void checkAgentBrowserSession(const AgentBridgeRequest& request, const MTPDeviceSession* session,
                                  quint64 generation, const QString& destination) const;
    std::shared_ptr<MTPDeviceSession> currentSession() const;
    quint64 connectionGeneration() const;
    QString connectedDeviceIdentity() const;
    bool sameConnection(const MTPDeviceSession* session, quint64 generation) const;
    bool commitAccessHolds(const QString& source, const QString& destination) const;
    void setPending(std::optional<AgentTransferRequest> request, std::optional<QString> planID,
                    AgentDetails details);
    void resolvePlanApproval(PlanApproval answer);
    void releaseCommandClaim(const QString& requestID);
    void endReResolution(const QString& requestID);
    void completeAgentTransfer(const AgentIPCResponse& reply);
    void failAgentTransfer(const QString& requestID, const AgentIPCError& error);
    static QCoro::Task<void> confirmationFlow(QPointer<AgentCommands> self, AgentTransferRequest request);
    void confirmChecked(const AgentTransferRequest& request);
    static QCoro::Task<void> resolveAgentTransfer(QPointer<AgentCommands> self, AgentTransferRequest request,
                                                  QStringList components,
                                                  std::shared_ptr<MTPDeviceSession> session,
                                                  MTPStorage storage, quint64 generation,
                                                  std::stop_token stop);
    void publishHeldPlans();
    QCoro::Task<AgentIPCResponse> commitPlan(AgentBridgeRequest request, QString planID);
    QCoro::Task<bool> sourceIsUnchanged(AgentTransferRequest request);

    std::optional<AgentTransferRequest> pendingAgentTransfer_;
    std::optional<QString> agentApprovalPlanID_;
    AgentDetails agentApprovalDetails_;
    std::optional<AgentContinuation<PlanApproval>> agentApprovalContinuation_;
    std::optional<AgentContinuation<AgentIPCResponse>> agentResponseContinuation_;
    // A commit that bound its plan and will ask for approval: one-step requests wait their turn.
    std::optional<QString> approvalReservedBy_;
    // Stopped at shut-down: the local work of a waiting plan or commit ends with it.
    std::stop_source runtimeStop_;

    // The folders "files.list" listed last, newest first. A first page (offset 0) always lists the
    // device afresh; a later page of the same folder and path may be cut from that listing for
    // keptPageDuration, as long as the session changed nothing and the folder still holds the same
    // handles: one GetObjectHandles instead of resolving the path and listing again.
    struct KeptFolder {
        const MTPDeviceSession* session = nullptr;
        quint64 generation = 0;
        quint32 storageID = 0;
        QStringList path;
        quint32 handle = 0;
        // When its listing began; later pages do not extend it.
        std::chrono::steady_clock::time_point listedAt;
        std::shared_ptr<const AgentFolderListing> listing;
    };
    static constexpr qsizetype keptFolderCount = 4;
    QList<KeptFolder> keptFolders_;

    Services services_;
    Options options_;
};

} // namespace kestrune
