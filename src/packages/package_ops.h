#pragma once

#include "base/settings_store.h"
#include "connection/browser_location.h"
#include "connection/owned_task.h"
#include "mtp/mtp_storage.h"
#include "packages/mac_metadata_scan.h"
#include "packages/package_install_request.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AppModel;
class FileDialogs;
class TransferBrowser;
class TransferEngine;
class UploadCommands;

namespace PackageKeys {
// The folder packages were last chosen from; the package chooser opens there next time. Kept by the
// launch mode: a demo or test launch never moves the user's own chooser.
inline const SettingKey<QString> sourceFolder{"packageSourceFolder", SettingsScope::launch, QString()};
} // namespace PackageKeys

// Packages sent to DBI and the clean-up of macOS metadata files on the device: the model's
// pending install request, the install commands, and the metadata operation with its alert.
//
// Main thread, no locks.
class PackageOps : public QObject {
    Q_OBJECT

public:
    // The clean-up's confirmation: a warning with the file list beside it; "Cancel" first and default.
    struct CleanupAlert {
        QString message;
        QString informativeText;
        // One line per file, shown in a monospace, non-wrapping list.
        QString fileList;
        QStringList buttons;

        friend bool operator==(const CleanupAlert&, const CleanupAlert&) = default;
    };

    struct Options {
        // Shows the alert modally and answers the chosen button; empty or nothing: "Cancel".
        std::function<std::optional<qsizetype>(const CleanupAlert&)> presentCleanupAlert;
        // Lists the browser's location again with the storages re-read; empty: nothing.
        std::function<void()> reloadBrowser;
        // Runs just before an install is handed to the uploads (tests change files there).
        std::function<void()> beforeHandingOver;
    };

    PackageOps(TransferEngine& engine, UploadCommands& uploads, TransferBrowser& browser,
               FileDialogs& fileDialogs, Options options = {}, QObject* parent = nullptr);
    ~PackageOps() override;

    // --- Packages to DBI ---
    // While it holds a request the install sheet is shown; none closes it.
    const std::optional<PackageInstallRequest>& pendingInstall() const { return pendingInstall_; }
    void setPendingInstall(std::optional<PackageInstallRequest> request);
    // Asks for package files on a DBI device with a writable install storage and publishes the
    // request bound to the device and connection.
    void choosePackagesToInstall();
    // Closes the sheet, checks that nothing changed since the request was made, and hands the files
    // to the uploads as one batch into the root of the destination.
    void installPackages(PackageInstallRequest request, MTPStorage destination);

    // --- macOS metadata clean-up ---
    bool canAttemptCleanMacMetadata() const;
    // Scans the folder the browser shows, asks, then deletes the approved files one at a time.
    void findMacMetadata();
    // True only for the remove button.
    bool confirmMacMetadataCleanup(const MacMetadataCleanup::Report& report, const QString& scope);

    // "SD Card/switch/demo"; at the root "SD Card/".
    static QString cleanupScope(const MTPStorage& storage, const BrowserLocation& location);
    static CleanupAlert cleanupAlert(const MacMetadataCleanup::Report& report, const QString& scope);
    // The notice of an install that found the source or device changed.
    static QString changedSourceNotice();

signals:
    void pendingInstallChanged();

private:
    struct CleanupRun;

    AppModel& model() const;
    static QCoro::Task<void> runCleanup(QPointer<PackageOps> self, std::shared_ptr<CleanupRun> run,
                                        std::stop_token stop);
    static QCoro::Task<void> endBeforeDeletion(QPointer<PackageOps> self, std::shared_ptr<CleanupRun> run,
                                               std::exception_ptr failure);
    static QCoro::Task<void> endDuringDeletion(QPointer<PackageOps> self, std::shared_ptr<CleanupRun> run,
                                               std::exception_ptr failure, qsizetype deleted,
                                               qsizetype total);
    bool isCurrent(const CleanupRun& run) const;
    static QCoro::Task<void> publishWithPresentNames(QPointer<PackageOps> self, PackageInstallRequest request,
                                                     std::stop_token stop);
    void reloadBrowser();

    TransferEngine& engine_;
    UploadCommands& uploads_;
    TransferBrowser& browser_;
    FileDialogs& fileDialogs_;
    const Options options_;
    std::optional<PackageInstallRequest> pendingInstall_;
    // Lists the destinations of a chosen set before its sheet is shown.
    std::shared_ptr<OwnedTask> choosing_;
};

} // namespace kestrune
