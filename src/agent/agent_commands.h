#pragma once

#include "agent/agent_access_store.h"
#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "agent/agent_operation_store.h"
#include "browser/favorite_location.h"
#include "mtp/mtp_storage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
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
AgentFolderPage agentFolderPage(const QList<MTPObject>& objects, quint32 storageID,
                                const QStringList& pathNames, quint32 limit, quint32 offset);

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
    };
    struct Options {
        // The search deadline's clock; empty: the steady clock.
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

    // --- Agent state of the application ---
    // The agent command that owns the transfer engine.
    std::optional<QString> agentCommandOperationID;
    // The one-step transfer being confirmed or run.
    std::optional<QString> activeAgentTransferID;
    // The commit whose approval waits for the user.
    std::optional<QString> agentApprovalRequestID;
    // A destination re-resolution holds the admission token.
    bool agentTransferResolutionActive = false;
    std::optional<std::stop_source> agentTransferResolutionTask;

    // What ending the one-step transfer and declining a waiting approval do; set by the features
    // that own them. Empty: the identifier is cleared.
    std::function<void()> cancelAgentTransfer;
    std::function<void()> cancelAgentPlanApproval;

    // The journal record of an operation moves to a new state.
    void updateAgentOperation(const QString& operationID, AgentOperationState state,
                              const std::optional<QString>& message);

signals:
    // "browser.open" asks the main window to show the file browser.
    void browserRevealRequested();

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
    QCoro::Task<AgentIPCResponse> filesSearch(AgentBridgeRequest request, Location location, quint32 handle,
                                              std::shared_ptr<MTPDeviceSession> session, quint64 generation,
                                              quint32 limit, quint32 offset);
    AgentIPCResponse browserOpen(const AgentBridgeRequest& request, const Location& location);
    void checkAgentBrowserSession(const AgentBridgeRequest& request, const MTPDeviceSession* session,
                                  quint64 generation, const QString& destination) const;
    std::shared_ptr<MTPDeviceSession> currentSession() const;
    quint64 connectionGeneration() const;
    QString connectedDeviceIdentity() const;

    Services services_;
    Options options_;
};

} // namespace kestrune
