#pragma once

#include "base/kestrune_log.h"
#include "connection/demo_data.h"
#include "connection/device_session_snapshot.h"
#include "library/game_icon_cache.h"
#include "library/game_library_records.h"
#include "library/installed_game_library.h"
#include "mtp/mtp_object.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class DeviceSessionController;
class MTPDeviceSession;

// The game library of the connected console: which games DBI reports as installed (its
// installed-applications listing), else the companion app's statistics snapshot
// "switch/Kestrune/library.json", with the companion's icon files beside it; the icons as
// pictures; and the name index the views look games up in. Nothing is ever written to the device.
//
// Device reads take no operation token: they queue among the session's transactions, and after
// every wait a load checks that its session and the browser's listing are still current, an icon
// read that its session and the icon generation are. Superseded results are dropped silently.
//
// Main thread.
class GameLibrary : public QObject {
    Q_OBJECT

public:
    // Both files are read whole, and only up to this size.
    static constexpr quint64 maximumFileSize = 2'097'152;
    static constexpr quint64 maximumIconSize = 524'288;
    static constexpr int iconPixelSize = 512;
    static constexpr qsizetype iconCountLimit = 128;
    static constexpr qint64 iconCostLimit = 33'554'432;

    struct Services {
        AppModel& model;
        DeviceSessionController& sessionController;
        BrowserViewModel& browser;
    };
    struct Options {
        // Receives the INFO and WARN lines; empty: the diagnostic log.
        std::function<void(KestruneLog::Level, const QString&)> log;
    };

    GameLibrary(Services services, Options options = {}, QObject* parent = nullptr);
    ~GameLibrary() override;

    // --- Published state ---
    const std::optional<GameLibrarySnapshot>& gameLibrarySnapshot() const { return snapshot_; }
    const QHash<QString, GameLibraryEntry>& gameLibraryEntriesByName() const { return entriesByName_; }
    // The snapshot's synthetic order, made once per published snapshot (empty without one).
    const SyntheticGameOrder& syntheticGameOrder() const { return syntheticOrder_; }
    // Icon files by title-id key.
    const QHash<QString, MTPObject>& gameLibraryIconObjects() const { return iconObjects_; }
    const GameIconCache& gameLibraryIconCache() const { return iconCache_; }
    qsizetype gameLibraryIconTaskCount() const { return iconTasks_.size(); }
    // Raised by every publish and every clear; icon results of an older value are dropped.
    quint64 gameLibraryIconGeneration() const { return iconGeneration_; }

    // The main window's choice to show the library whatever the browser shows.
    bool isGameLibrarySelected() const { return isSelected_; }
    void setGameLibrarySelected(bool selected);
    // Connected, and the library chosen or the browser at the root of DBI's installed games.
    bool isShowingGameLibrary() const;

    // --- Loading ---
    // Loads the library of the live session (the ready connection's, or the one the lease names
    // while the startup recovery holds it). Nothing for another profile than DBI, in demo mode or
    // without an MTP session. Never throws.
    QCoro::Task<void> loadGameLibrarySnapshotIfAvailable(std::optional<SessionLease> lease = std::nullopt,
                                                         std::stop_token token = {});
    // The connection ended: everything goes, and running icon reads end with nothing.
    void clearGameLibrarySnapshot();
    // The entry whose name matches once case, accents, spaces and punctuation are set aside.
    std::optional<GameLibraryEntry> gameLibraryEntry(const QString& name) const;
    // The demo launch mode's built-in library.
    void loadDemo(const DemoGameLibrary& library);

    // --- Icons ---
    // The icon of the entry's title: from the cache, else one device read and decode shared by
    // every request of that title meanwhile. None without an entry, icon file or session, in
    // demo mode, after a failed read or decode, and when the library changed meanwhile. A stop of
    // `interest` says the asker no longer wants the icon (its card left the screen): once every
    // asker of a title has said so, its read is dropped before it reaches the device, and that
    // request answers nothing.
    QCoro::Task<std::optional<QImage>> gameLibraryIconImage(std::optional<GameLibraryEntry> entry,
                                                            std::stop_token interest = {});
    // The run-time stops: every icon read is asked to end.
    void cancelIconTasks();

signals:
    void gameLibrarySnapshotChanged();
    void gameLibraryIconObjectsChanged();
    void gameLibrarySelectedChanged();

private:
    struct IconJob;
    struct Load;

    static QCoro::Task<void> load(QPointer<GameLibrary> self, std::shared_ptr<Load> flow);
    static QCoro::Task<bool> loadDBIInstalledApplications(QPointer<GameLibrary> self,
                                                          std::shared_ptr<Load> flow);
    static QCoro::Task<std::optional<LoadedAppImage>>
    iconTask(QPointer<GameLibrary> self, std::shared_ptr<IconJob> job, SessionLease lease,
             std::shared_ptr<MTPDeviceSession> session, quint64 generation, QString key, MTPObject icon);
    static QCoro::Task<std::optional<QImage>>
    iconRequest(QPointer<GameLibrary> self, std::optional<GameLibraryEntry> entry, std::stop_token interest);

    bool isCurrent(const Load& load) const;
    void publish(std::optional<GameLibrarySnapshot> snapshot, QHash<QString, MTPObject> iconObjects);
    void setSnapshot(std::optional<GameLibrarySnapshot> snapshot);
    void resetIcons();
    void log(KestruneLog::Level level, const QString& message) const;

    AppModel& model_;
    DeviceSessionController& sessionController_;
    QPointer<BrowserViewModel> browser_;
    const Options options_;

    std::optional<GameLibrarySnapshot> snapshot_;
    QHash<QString, GameLibraryEntry> entriesByName_;
    SyntheticGameOrder syntheticOrder_;
    QHash<QString, MTPObject> iconObjects_;
    GameIconCache iconCache_{iconCountLimit, iconCostLimit};
    QHash<QString, std::shared_ptr<IconJob>> iconTasks_;
    quint64 iconGeneration_ = 0;
    bool isSelected_ = false;
};

} // namespace kestrune
