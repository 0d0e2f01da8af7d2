#pragma once

#include "updates/update_checker.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class SettingsStore;
class UserDialogs;

// Update checking as the application sees it: where the manifest lives, one check at a time, the
// outcome as published state, the once-per-release offer and its installation by the browser.
// Main thread.
class UpdateModel : public QObject {
    Q_OBJECT

public:
    // The settings key, in the launch mode's store, of the last release offered ("version-build").
    static constexpr const char* lastOfferedUpdateKey = "lastOfferedUpdate";

    struct Options {
        // The launch mode's user defaults.
        std::shared_ptr<SettingsStore> defaults;
        // Where the offer alert is asked; none: no alert is shown.
        UserDialogs* dialogs = nullptr;
        // The configured manifest location as written; empty: defaultManifestLocation.
        QString manifestLocation;
        QString defaultManifestLocation;
        // The running build as the build describes itself.
        QString version;
        QString build;
        QStringList releaseNotes;
        UpdateChecker::Options checker;
    };

    // The values compiled into this program (version, build, release notes, manifest locations).
    static Options buildOptions();

    explicit UpdateModel(Options options, QObject* parent = nullptr);
    ~UpdateModel() override;

    // Starts a check unless one runs. With offerDownload a newer release not offered before is
    // offered in an alert.
    void checkForUpdates(bool offerDownload);
    // A check the user asked for (the menu): no once-per-release rule, and the outcome is shown when
    // the check ends, the offer for a newer release and a plain report otherwise. A check already
    // running is reported when it ends, unless it offered a release itself.
    void checkForUpdatesAndShowOutcome();
    // Ends a running check; it then fails with the cancellation's text.
    void cancelUpdateCheck();
    bool isCheckRunning() const { return updateTask_.has_value(); }

    // Nothing when the configured text is no valid link: the state becomes unconfigured.
    std::optional<QUrl> configuredUpdateManifestURL() const;
    // Shows the offer unless this version and build were offered before; true when it was shown.
    bool offerAvailableUpdate(const ReleaseManifest& manifest);
    void presentAvailableUpdate(const ReleaseManifest& manifest);
    // Opens the download link of the available release in the browser; nothing in other states.
    void installAvailableUpdate();

    // "0" when the build names no version.
    QString currentVersion() const;
    // The build text as a base-10 integer; nothing for a build made without a number (or with
    // one that is not a plain number).
    std::optional<qint64> currentBuild() const;
    QString updateChannelDescription() const;
    // Whether this launch checks on its own once it has started (production and staging launches
    // that may reach the network); the About page says when a check happens. False until told.
    bool checksAtStart() const { return checksAtStart_; }
    void setChecksAtStart(bool checks);
    QStringList currentReleaseNotes() const;

    const UpdateCheckState& updateCheckState() const { return updateCheckState_; }
    const std::optional<QDateTime>& lastUpdateCheckAt() const { return lastUpdateCheckAt_; }

signals:
    void updateCheckStateChanged();
    void lastUpdateCheckAtChanged();

private:
    static QCoro::Task<void> runCheck(QPointer<UpdateModel> self, QUrl manifestURL, bool offerDownload,
                                      std::stop_token stop);
    void setUpdateCheckState(UpdateCheckState state);
    void showOutcome();

    Options options_;
    UpdateCheckState updateCheckState_;
    std::optional<QDateTime> lastUpdateCheckAt_;
    bool checksAtStart_ = false;
    // The running check's cancellation; present exactly while a check runs.
    std::optional<std::stop_source> updateTask_;
    // The running check's outcome is to be shown when it ends.
    bool outcomeWanted_ = false;
};

} // namespace kestrune
