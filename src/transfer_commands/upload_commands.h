#pragma once

#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "mtp/mtp_device_profile.h"
#include "mtp/mtp_storage.h"
#include "session/mtp_device_session.h"
#include "transfer_commands/upload_agent_seam.h"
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
        QStringList localPaths;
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
    using AgentSeam = UploadAgentSeam;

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
