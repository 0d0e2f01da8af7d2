#pragma once

#include "backups/capture_import_preview.h"
#include "backups/core/save_backup_manifest.h"
#include "backups/remote_download_scan.h"
#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "transfer_commands/command_support.h"
#include "transfers/transfer_queue_item.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class FileDialogs;
class ItemExecutor;
class LocalFileIO;
class MTPDeviceSession;
class SaveBackupFolder;
class TransferEngine;

// Save backups and capture import: turns a folder tree of a device storage into downloads and runs
// them through the engine's journalled queue as one admitted operation. "Backup All Saves" copies
// the DBI save storage into a new dated folder whose manifest lists every file before anything is
// copied; "Import New Captures" scans the album against a chosen folder and waits, as a preview,
// for the user to confirm.
//
// Main thread, no locks.
class BackupOps : public QObject {
    Q_OBJECT

public:
    using OperationToken = AppModel::OperationToken;
    using Purpose = TransferQueueItem::Purpose;

    static constexpr auto backupFolderPrefix = "Kestrune Saves ";

    struct Services {
        TransferEngine& engine;
        ItemExecutor& executor;
        LocalFileIO& fileIO;
        FileDialogs& fileDialogs;
    };
    struct Options {
        // Empty: the current local time.
        std::function<QDateTime()> clock;
        // Shows a folder in the file manager; empty: nothing is shown.
        std::function<bool(const QString& folder)> reveal;
        // Runs on the file worker right before each manifest of a save backup is written, after its
        // folder was last checked (tests act there); empty: nothing runs.
        std::function<void(const SaveBackupManifest& manifest)> beforeManifestWrite;
    };

    // What a run downloads, and what it says and shows at its end.
    struct DownloadPlan {
        QList<RemoteDownload> downloads;
        Purpose purpose = Purpose::fileTransfer;
        // Looked up at the end; with a count it is a template filled with it.
        QString successKey;
        std::optional<int> successCount;
        // Shown in the file manager after a run in which none of its items failed.
        std::optional<QString> reveal;
        // A save backup's manifest file and its planned manifest, one entry per download in order.
        std::optional<QString> backupManifestPath;
        std::optional<SaveBackupManifest> backupManifest;
        // A save backup's folder as the scan made it, held and watched by the run (none: the run
        // holds the manifest's folder as it finds it at its first save).
        std::shared_ptr<SaveBackupFolder> backupFolder;
        // Runs after the last item when none of the run's items failed; a throw fails the run.
        std::function<void()> completion;
    };

    BackupOps(Services services, Options options = {}, QObject* parent = nullptr);
    ~BackupOps() override;

    // Checks for a DBI save storage, asks for a folder ("Back Up Here"), and scans and plans in a
    // task bound to a read token; the download runner takes over from there.
    void backupAllSaves();
    // The retry of a save backup whose folder another program moved, removed or replaced (the
    // retry found it so, and hands over its admission with an item of that backup): the items of
    // that run leave the queue, and a whole new backup is made in the folder the user chose for it,
    // as Backup All Saves makes one, under that admission. False when the item belongs to no
    // backup.
    bool retryLostBackup(const QUuid& item, OperationToken admission);
    // Checks for a capture storage, asks for a folder ("Import Here") and scans it into a preview.
    void importNewCaptures();
    // Hands the pending preview to the download runner while the connection is still the one it
    // was made on.
    void confirmCaptureImport();

    const std::optional<CaptureImportPreview>& captureImportPreview() const { return captureImportPreview_; }
    // The sheet's Cancel, a dismissal, the connection loss and the demo's preview.
    void setCaptureImportPreview(std::optional<CaptureImportPreview> preview);

    // Runs the downloads on the session they were listed on: admitted (with the caller's token, or
    // an export token of its own), bound to the device and, for a save backup, to the manifest
    // entries, queued, one at a time, with the failure table and the endings of a run. What the plan
    // needs from the disk is done on the file worker: the downloads are queued a moment later.
    void startDownloads(DownloadPlan plan, std::shared_ptr<MTPDeviceSession> session, SessionLease lease,
                        std::optional<OperationToken> admission);

    // The folder chooser of both commands, resolved once to its real path (a linked home folder
    // would fail every later link check otherwise); nothing when dismissed.
    std::optional<QString> chooseDestinationFolder(const QString& title, const QString& prompt);
    // A notice that stays until its owner clears it or another notice replaces it.
    void beginPersistentOperationNotice(const QString& text);

    // "Kestrune Saves yyyy-MM-dd HH-mm-ss UUID" in the folder: local time, C locale.
    static QString backupFolderPath(const QString& chosenFolder, const QDateTime& localTime, const QUuid& id);
    // The success text of a capture import of that many files.
    static QString captureSuccessKey(int downloads);

    TransferEngine& engine() const { return engine_; }
    LocalFileIO& fileIO() const { return fileIO_; }

signals:
    void captureImportPreviewChanged();

private:
    using Connected = commands::ConnectedSession;
    struct ScanStart {
        QPointer<BackupOps> self;
        Connected connected;
        MTPStorage storage;
        QString folder;
        OperationToken token;
    };

    std::optional<Connected> connectedSession() const;
    // Whether a save backup can start now: a DBI session with its save storage, no demo, no other
    // operation (or the admission given still owned).
    bool canBackUpSaves(const std::optional<OperationToken>& admission = std::nullopt) const;
    // Backs up every save into a new dated folder in the chosen one (the notice when it cannot),
    // under the admission given or a new one.
    void startBackup(const QString& chosenFolder, std::optional<OperationToken> admission = std::nullopt);
    TransferRequestBinding currentBinding() const;
    QDateTime now() const;

    static QCoro::Task<void> scanSaves(ScanStart start, std::stop_token stop);
    // Makes the plan's requests and a backup's planned manifest on the file worker, then queues and
    // runs them under the token, unless the connection changed meanwhile.
    static QCoro::Task<void> runPlan(QPointer<BackupOps> self, DownloadPlan plan,
                                     std::shared_ptr<MTPDeviceSession> session, SessionLease lease,
                                     OperationToken token, std::stop_token stop);
    // Writes a manifest of the scan through its held folder, on the file worker.
    static QCoro::Task<void> writeManifest(QPointer<BackupOps> self, std::shared_ptr<SaveBackupFolder> folder,
                                           SaveBackupManifest manifest);
    static QCoro::Task<void> scanCaptures(ScanStart start, std::stop_token stop);

    TransferEngine& engine_;
    ItemExecutor& executor_;
    LocalFileIO& fileIO_;
    FileDialogs& fileDialogs_;
    const std::function<QDateTime()> clock_;
    const std::function<bool(const QString&)> reveal_;
    const std::function<void(const SaveBackupManifest&)> beforeManifestWrite_;
    std::optional<CaptureImportPreview> captureImportPreview_;
};

} // namespace kestrune
