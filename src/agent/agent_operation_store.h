#pragma once

#include "agent/agent_bridge_request.h"
#include "agent/agent_ipc_response.h"
#include "base/app_configuration.h"
#include "base/private_json_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <array>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrune {

enum class AgentOperationState {
    pending,
    planned,
    queued,
    running,
    completed,
    failed,
    cancelled,
    interrupted,
    unknown
};

template <> struct RawTexts<AgentOperationState> {
    using S = AgentOperationState;
    static constexpr std::array cases{
        RawText<S>{S::pending, "pending"},     RawText<S>{S::planned, "planned"},
        RawText<S>{S::queued, "queued"},       RawText<S>{S::running, "running"},
        RawText<S>{S::completed, "completed"}, RawText<S>{S::failed, "failed"},
        RawText<S>{S::cancelled, "cancelled"}, RawText<S>{S::interrupted, "interrupted"},
        RawText<S>{S::unknown, "unknown"},
    };
};

// Final states never return to an open one.
bool isFinal(AgentOperationState state);

// One journaled agent request: keyed by its request id, it follows the operation and keeps the
// last reply sent for it. Dates are whole seconds, as the file holds them.
struct AgentOperationRecord {
    QString requestID;
    QString operationID;
    QString method;
    QString payloadHash;
    AgentOperationState state = AgentOperationState::pending;
    std::optional<AgentIPCResponse> response;
    std::optional<QString> planID;
    QDateTime createdAt;
    QDateTime updatedAt;

    // The reply this record gives to the request with the given id: a second commit of a bound
    // plan, or a restart's interrupted operation. Pure.
    AgentIPCResponse replay(const QString& requestID) const;

    Json toJson() const;
    static AgentOperationRecord fromJson(const Json& value, const QString& codingPath);
    friend bool operator==(const AgentOperationRecord&, const AgentOperationRecord&) = default;
};

// What a reservation found.
struct AgentOperationReservation {
    enum class Outcome {
        newRequest, // the record was created and written
        existing,   // the same method and payload were reserved before; the record is unchanged
        conflict,   // the id was reserved with another method or payload
        unavailable // the journal cannot take the record now
    };
    Outcome outcome = Outcome::unavailable;
    std::optional<AgentOperationRecord> record;

    friend bool operator==(const AgentOperationReservation&, const AgentOperationReservation&) = default;
};

// The SHA-256 of a request's canonical encoding, in lower-case hexadecimal.
QString agentPayloadHash(const QByteArray& payload);

// The durable journal of agent operations: {"schema":1,"records":{...}} in one private file, with
// an advisory lock file beside it (the journal's path plus ".lock"). Only the process that holds
// the lock writes: a second application that could not take it keeps answering reads from its
// copy but never rewrites the file. An unreadable file makes the journal unavailable until the
// next start and is never overwritten; the first load failure is logged as
// "agent-operations.load.failed". A failed write leaves memory authoritative (except for a
// reservation or a plan binding, which are undone because their callers give up) and the next
// write retries the whole file. Final records older than 30 days, and beyond the newest 1,000
// final records, are pruned when the journal is written; open records and the records bound to a
// held plan always stay.
//
// Thread-safe: one mutex is held for each whole operation, the file write included.
class AgentOperationStore {
public:
    static constexpr int retentionDays = 30;
    // A larger file is refused unread (fs::readOwnFile), as the private stores refuse theirs; the
    // real journal keeps about a thousand records, a few megabytes.
    static constexpr qint64 maximumFileSize = PrivateJsonStore::maximumFileSize;
    static constexpr qsizetype maximumFinalRecords = 1000;

    struct Environment {
        std::function<QDateTime()> clock; // default: now
        // Writes the whole file atomically (0600) or throws; default: fs::writeFileAtomically.
        std::function<void(const QString& path, const QByteArray& bytes)> writeFile;
    };

    // Sweeps the temporaries killed writers left beside the file (removeAbandonedStoreTemporaries),
    // then loads, without owning the journal; never fails.
    explicit AgentOperationStore(QString filePath, Environment environment = {});
    ~AgentOperationStore();
    AgentOperationStore(const AgentOperationStore&) = delete;
    AgentOperationStore& operator=(const AgentOperationStore&) = delete;

    // "agent-operations.json" in the launch's storage root; without one, "operations.json" in a
    // "Kestrune-agent-tests-<pid>" folder of the private temporary folder under tests or
    // KESTRUNE_DEMO=1, else "agent-operations-v1.json" in the user's data folder.
    static QString filePath(const AppConfiguration& configuration,
                            const AppConfiguration::Environment& environment, bool isTesting);
    static QString lockFilePath(const QString& journalPath) { return journalPath + QStringLiteral(".lock"); }

    const QString& filePath() const { return filePath_; }

    // Takes the exclusive lock without waiting and reloads the file. Throws AgentIPCError (BUSY)
    // when the store is closed or another process holds the lock, FileSystemError when the folder
    // or the lock file cannot be made.
    void acquireOwnership();
    bool ownsJournal() const;
    // From now on every write refuses and ownership cannot be taken again.
    void markClosed();
    void releaseOwnership();
    // At start: every open record becomes interrupted, with its replay as the stored reply.
    void reconcileInterrupted();
    // Writes the journal again after an earlier failed write; true when the file is current.
    bool flushPendingWrite();

    bool isAvailable() const;
    std::optional<AgentOperationRecord> record(const QString& requestID) const;
    std::optional<AgentOperationRecord> recordForPlanID(const QString& planID) const;
    // Commit and one-step transfer records, most recently updated first.
    QList<AgentOperationRecord> recentTransfers(qsizetype limit) const;
    QMap<QString, AgentOperationRecord> records() const;

    AgentOperationReservation reserve(const QString& requestID, AgentBridgeMethod method,
                                      const QByteArray& payload);
    // False when the journal is unavailable, closed or not owned, the id is unknown, or the change
    // is not yet in the file (it stays in memory and the next write carries it). A final record
    // asked to reopen is left alone and answers true.
    bool update(const QString& requestID, AgentOperationState state,
                const std::optional<AgentIPCResponse>& response = std::nullopt);
    bool bindPlan(const QString& planID, const QString& commitRequestID);
    // The plans the application still holds: pruning keeps the records bound to them, so that a
    // second commit of such a plan is answered from the first one's record and never runs again.
    void setHeldPlans(QSet<QString> planIDs);

private:
    bool writableLocked() const;
    QDateTime now() const;
    void loadLocked();
    bool persistLocked();
    void pruneLocked();
    const AgentOperationRecord* commitForPlanLocked(const QString& planID) const;

    QString filePath_;
    Environment environment_;
    mutable std::mutex mutex_;
    QMap<QString, AgentOperationRecord> records_;
    QSet<QString> heldPlans_;
    int ownershipDescriptor_ = -1;
    bool ownershipClosed_ = false;
    // The load failure that makes the journal unavailable until the next start.
    std::exception_ptr loadError_;
    bool loadFailureLogged_ = false;
    // Memory holds changes the file does not have yet.
    bool writePending_ = false;
};

} // namespace kestrune
