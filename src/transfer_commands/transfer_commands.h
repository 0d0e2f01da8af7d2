#pragma once

#include "connection/app_model.h"
#include "connection/device_session_snapshot.h"
#include "session/mtp_device_session.h"
#include "transfers/transfer_queue_item.h"
#include "transfers/transfer_request.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrune {

class FileDialogs;
class ItemExecutor;
class LocalFileIO;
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
    static constexpr const char* stagedExportFeature = "Finder Bridge";
    // Staged folders older than this are removed by the start-up clean-up.
    static constexpr std::chrono::hours staleStagingAge{24};

    struct Options {
        // The application's temporary folder ("<system temporary>/Kestrune"); empty: that folder.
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
    // the clipboard.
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

    // Removes the staged folders last changed more than staleStagingAge before `now`; a folder that
    // cannot be listed or removed is skipped. Blocking: run it off the main thread.
    static void removeStaleStagedFolders(const QString& temporaryRoot, const QDateTime& now);
    // "<system temporary>/Kestrune".
    static QString defaultTemporaryRoot();
    // The sibling folder a retried folder download goes to: "<folder>-Recovered-<UUID>", with any
    // earlier such suffix replaced and the folder name cut to fit 255 bytes.
    static QString recoveryFolder(const QString& destination, const QUuid& id);

signals:
    // The staged copies that were handed over (tests and the status line read it).
    void staged(QStringList paths);

private:
    struct Connected {
        SessionLease lease;
        std::shared_ptr<MTPDeviceSession> session;
    };
    std::optional<Connected> connectedSession() const;
    TransferRequestBinding currentBinding() const;
    std::optional<MTPStorage> currentStorage() const;
    QUuid newUUID() const;
    QDateTime now() const;
    // Asks before a write to a console system storage the browser shows; true without asking
    // when the browser shows no storage the snapshot lists.
    bool confirmWriteToBrowsedStorage(const QString& action);
    std::optional<AppModel::OperationToken> beginMutation(const Connected& connected);
    void startDownloadRun(QList<TransferQueueRequest> requests, Connected connected, bool stagedExport);

    TransferEngine& engine_;
    ItemExecutor& executor_;
    TransferBrowser& browser_;
    UserDialogs& dialogs_;
    FileDialogs& fileDialogs_;
    const QString temporaryRoot_;
    const std::function<QUuid()> makeUUID_;
    const std::function<QDateTime()> clock_;
};

} // namespace kestrune
