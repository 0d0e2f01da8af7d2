#pragma once

#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "session/mtp_device_session.h"
#include "transfers/transfer_queue_item.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class FileDialogs;
class ItemExecutor;
class TransferBrowser;
class TransferEngine;

// The approval an agent's plan was committed with: the user confirmed it, or the agent's access
// allows it to run unattended.
struct UploadApproval {
    enum class Kind { userConfirmed, unattended };

    Kind kind = Kind::userConfirmed;
    QString planID;

    friend bool operator==(const UploadApproval&, const UploadApproval&) = default;
};

// The final state an upload gives the agent operation it runs for.
enum class UploadAgentState { completed, cancelled, failed, interrupted };

// What the agent's check of an approved plan is shown, after the driver checked the source count
// and that the plan's replacement snapshot was handed in.
struct ApprovedUploadFacts {
    UploadApproval approval;
    std::shared_ptr<MTPDeviceSession> session;
    // Of the current connection; 0 without one.
    quint64 connectionGeneration = 0;
    UploadReplacementSnapshot replacementSnapshot;
};

// The one road from this computer to the device: files and folders the user chose or dropped,
// packages sent to DBI, and the agent's committed plans. `upload` checks, plans and queues on the
// main thread and starts one task bound to the admission token; the task prepares the source trees
// and replacement snapshots, asks once before replacing files, sends the items in order and ends
// the run.
//
// Main thread, no locks.
class UploadCommands : public QObject {
    Q_OBJECT

public:
    using Purpose = TransferQueueItem::Purpose;
    using OperationToken = AppModel::OperationToken;

    // Everything `upload` may be given; every optional one may be absent.
    struct Arguments {
        // Local paths of files or folders, in the caller's order.
        QStringList urls;
        // Absent: the storage the browser shows.
        std::optional<MTPStorage> destinationStorage;
        // Absent: the folder the browser shows.
        std::optional<quint32> parentID;
        Purpose purpose = Purpose::fileTransfer;
        // The completion notice's text instead of the usual one.
        std::optional<QString> successKey;
        // The destination's folder names from the storage root, recorded in every binding.
        std::optional<QStringList> remoteParentPath;
        // Each prepared list, when present, holds one element per URL.
        std::optional<QList<std::optional<UploadReplacementSnapshot>>> preparedReplacementSnapshots;
        std::optional<QList<std::optional<UploadSourceTree>>> preparedSourceTrees;
        std::optional<QList<LocalFileFingerprint>> preparedSourceFingerprints;
        // A token the caller already holds; absent: the upload takes its own.
        std::optional<OperationToken> admission;
        // Present only for an agent's committed plan.
        std::optional<UploadApproval> agentApproval;
        // With an approval: asked again before anything is written; throws when the agent's access
        // no longer allows the write.
        std::function<void()> agentAccessCheck;
    };

    // What the agent feature supplies; without it no agent upload passes, and an upload made
    // outside agent commands touches nothing of the agent's.
    struct AgentSeam {
        // The agent command running now, if any.
        std::function<std::optional<QString>()> commandOperationID;
        std::function<void()> clearCommandOperationID;
        std::function<void(const QString& operationID, UploadAgentState state,
                           std::optional<QString> message)>
            updateOperation;
        // The plan is known, journalled for the running command, and still matches these facts.
        std::function<bool(const ApprovedUploadFacts& facts)> checkApprovedPlan;
        // Throws the scope error when the agent may not write this source to this device path.
        std::function<void(const QString& source, const QString& destination)> checkItemScope;
    };

    struct Options {
        AgentSeam agent;
    };

    UploadCommands(TransferEngine& engine, ItemExecutor& executor, TransferBrowser& browser,
                   FileDialogs& fileDialogs, Options options = {}, QObject* parent = nullptr);
    ~UploadCommands() override;

    // True once the upload task was started and bound to the operation; false on every refusal,
    // which shows nothing except the metadata-only notice and what the questions show.
    bool upload(Arguments arguments);

    // DBI's installer storage takes package installs whatever was asked for.
    static Purpose resolvedUploadPurpose(Purpose requested, MTPDeviceProfile profile,
                                         const MTPStorage& storage);
    // ".DS_Store" and "._…" companions, by the last path component only.
    static bool isMetadataSource(const QString& path);

    // Asks for files and folders, several at once, and uploads them into the folder the browser
    // shows when the dialog closes.
    void chooseFilesToUpload();
    // The drop of these URLs onto the browser: true when taken. Only local files count. The
    // destination is the one shown now; the upload starts on the next turn of the event loop and
    // only while nothing changed (connection, navigation, folder).
    bool acceptDrop(const QList<QUrl>& urls);

private:
    struct DropDestination;

    std::optional<MTPStorage> browserStorage() const;
    std::optional<QString> agentCommandOperationID() const;
    static QCoro::Task<void> handleDrop(QPointer<UploadCommands> self, QStringList paths,
                                        std::shared_ptr<DropDestination> destination);

    TransferEngine& engine_;
    ItemExecutor& executor_;
    TransferBrowser& browser_;
    FileDialogs& fileDialogs_;
    const AgentSeam agent_;
};

} // namespace kestrune
