#pragma once

#include "base/feature_temporary_directory.h"
#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "session/mtp_device_session.h"
#include "transfer_commands/command_support.h"
#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_request.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrune {

class FileDialogs;
class ItemExecutor;
class LocalFileIO;
class SaveBackupFolder;
class StagedFolder;
class TransferBrowser;
class TransferEngine;
class UserDialogs;

// The user's commands that feed the transfer engine or change the device's tree: Download, "Share
// Selected...", New Folder, Rename, Delete and the retry of failed transfers. Each is a short check on the
// main thread that either does nothing, silently, or asks, takes the one admission token and starts one
// task bound to it.
//
// Main thread, no locks.
class TransferCommands : public QObject {
    Q_OBJECT

public:
    // Staged copies live in this feature folder of the application's temporary folder.
    static constexpr const char* stagedExportFeature = TemporaryFeature::finderBridge;
    // Where the file system cannot tell whether a staged folder is still held, the start-up
    // clean-up removes it once it is older than this.
    static constexpr std::chrono::hours staleStagingAge{24};

    struct Options {
        // The application's temporary folder (privateTemporaryFolder: "~/.cache/Kestrune/tmp", on
        // disk); empty: that folder.
        QString temporaryRoot;
        // Empty: a UUID of its own per call (the recovery folders' names).
        std::function<QUuid()> makeUUID;
        // The dates of a new folder; empty: the current time.
        std::function<QDateTime()> clock;
    };

    TransferCommands(TransferEngine& engine, ItemExecutor& executor, TransferBrowser& browser,
                     UserDialogs& dialogs, FileDialogs& fileDialogs, Options options = {},
                     QObject* parent = nullptr);
    ~TransferCommands() override;

    // Copies the selection to a place the user chooses: a save dialog for one file, a folder
    // chooser ("Save Here") otherwise; each item is checked on disk after its copy.
    void downloadSelection();
    // Downloads the selection (or the whole listing when nothing is selected) into a fresh private
    // folder under the temporary root, then shows the copies in the file manager and puts them on
    // the clipboard. Copies that were handed over stay while these commands live (the clipboard
    // offer ends with the process too); a folder with nothing handed over goes when its export ends.
    void stageSelection();

    // Makes a folder, under the name the user types, in the folder the browser shows.
    void createFolder();
    // Renames the one selected object to the name the user types.
    void renameSelection();
    // Deletes every selected object after the user confirmed, one at a time, each only while it
    // is still the object that was listed; stops at the first failure and reports how far it got.
    void deleteSelection();
    // Runs every failed or interrupted item whose request is bound to this connection again from
    // its first byte, in queue order, after asking about interrupted DBI installs and replaced
    // files. A partial folder stays: its download goes to a recovery folder beside it.
    void retryFailedTransfers();
    // The same for those of the given items only (the transfer card retries a group of items).
    void retryTransfers(const QList<QUuid>& ids);
    // A retry that runs items of save backups first finds each backup's folder, off the window's
    // thread and under the retry's admission: the items of a backup whose folder still holds its
    // manifest write only into that folder, held from then on. For a backup whose folder no longer
    // does (another program moved, removed or replaced it), this is asked with its first item and
    // the admission: true when it took the retry over (the backup is made again whole, by the
    // backup feature above these commands, under that admission), and the retry then runs nothing.
    // Otherwise that backup's items are left out of the retry.
    using BackupRetry = std::function<bool(const QUuid& item, AppModel::OperationToken admission)>;
    void setBackupRetry(BackupRetry backupRetry) { backupRetry_ = std::move(backupRetry); }

    // Removes the staged folders no running process holds any more (left by an earlier run); where
    // the file system cannot tell, those last changed more than staleStagingAge before `now`. A
    // folder that cannot be listed or removed is skipped. At the default root, the copies earlier
    // versions staged in the runtime folder (memory) go too. Blocking: run it off the main thread.
    static void removeStaleStagedFolders(const QString& temporaryRoot, const QDateTime& now);
    // "~/.cache/Kestrune/tmp" (the path only: see privateTemporaryFolder).
    static QString defaultTemporaryRoot();
    // The sibling folder a retried folder download goes to: "<folder>-Recovered-<UUID>", with any
    // earlier such suffix replaced and the folder name cut to fit 255 bytes.
    static QString recoveryFolder(const QString& destination, const QUuid& id);

signals:
    // The staged copies that were handed over (tests and the status line read it).
    void staged(QStringList paths);

private:
    using Connected = commands::ConnectedSession;
    std::optional<Connected> connectedSession() const;
    TransferRequestBinding currentBinding() const;
    std::optional<MTPStorage> currentStorage() const;
    QUuid newUUID() const;
    QDateTime now() const;
    // Asks before a write to a console system storage the browser shows; true without asking
    // when the browser shows no storage the snapshot lists.
    bool confirmWriteToBrowsedStorage(const QString& action);
    std::optional<AppModel::OperationToken> beginMutation(const Connected& connected);
    void startDownloadRun(QList<TransferQueueRequest> requests, Connected connected,
                          std::shared_ptr<StagedFolder> staged);
    // Every retryable item, or those of `only`.
    void retry(const std::optional<QSet<QUuid>>& only);
    // The rest of the retry, once the folders of its backups are held (or there are none): the
    // refusal of agent items, the question about DBI installs, then the run, under the admission
    // given or a new one.
    void startRetry(QList<QUuid> ids, Connected connected, std::optional<AppModel::OperationToken> admission,
                    QList<std::shared_ptr<SaveBackupFolder>> backupFolders);
    static QCoro::Task<void> findBackupsThenRetry(QPointer<TransferCommands> self, QList<QUuid> ids,
                                                  QHash<QUuid, QString> backups, Connected connected,
                                                  AppModel::OperationToken admission, std::stop_token stop);
    // The temporary root, created where missing and checked to be a private folder of this user.
    QString privateTemporaryRoot() const;

    TransferEngine& engine_;
    ItemExecutor& executor_;
    TransferBrowser& browser_;
    UserDialogs& dialogs_;
    FileDialogs& fileDialogs_;
    const QString temporaryRoot_;
    const bool usesDefaultTemporaryRoot_;
    // The staged folders whose copies were handed over; removed with these commands.
    std::vector<std::shared_ptr<StagedFolder>> handedOver_;
    const std::function<QUuid()> makeUUID_;
    const std::function<QDateTime()> clock_;
    BackupRetry backupRetry_;
};

} // namespace kestrune
