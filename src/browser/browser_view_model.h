#pragma once

#include "browser/browser_presentation_rules.h"
#include "browser/browser_state.h"
#include "connection/app_model.h"
#include "connection/browser_file_service.h"
#include "connection/owned_task.h"
#include "mtp/mtp_storage.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace kestrune {

// What the views show of one listing: the visible objects in display order and their sections.
struct BrowserDisplayedListing {
    QList<MTPObject> objects;
    QList<BrowserObjectSection> sections;
};

// The browser's navigation model: one navigation at a time, each with a fresh request id and a
// lease on the live session. A result is published only while its navigation is current: its
// task not cancelled, its id still the published one and its lease still the live session's.
// Everything else is dropped without touching the state.
//
// Main thread, no locks; every await is followed by that currency test.
class BrowserViewModel : public QObject, public BrowserPresentation {
    Q_OBJECT

public:
    using Origin = BrowserState::Origin;

    static constexpr const char* connectionNotReadyText = "The device connection is no longer ready.";

    explicit BrowserViewModel(BrowserFileService& fileService, QObject* parent = nullptr);
    // Cancels the running navigation.
    ~BrowserViewModel() override;

    const BrowserState& state() const { return state_; }
    // Replaced only by listings that re-read them; emptied by invalidate().
    const QList<MTPStorage>& storages() const { return storages_; }

    // The core's view of the browser.
    std::optional<BrowserLocation> location() const override { return state_.location; }
    LoadPhase loadPhase() const override;

    // Set by the composition root; each runs synchronously inside the step that fires it.
    std::function<void(const QList<MTPStorage>&)> storagesDidRefresh;
    std::function<void()> stalePathRecovered;
    std::function<void()> navigationDidStart;
    std::function<void(NavigationRequestID)> listingDidLoad;
    std::function<void(NavigationRequestID, bool isEmpty)> zeroItemsRecoveryDidFinish;

    // --- Navigations run in the model's own task ---
    void start(BrowserLocation location, Origin origin, bool refreshStorages,
               std::optional<QString> selectName = std::nullopt);
    // A folder below the current location; nothing for a file or without a location.
    void open(const MTPObject& object);
    // The parent of the current location; nothing at a storage root or without a location.
    void goBack();
    // Paths from names only: the file service finds the folders again on this session.
    void openFavorite(quint32 storageID, const QStringList& pathNames);
    // A search hit from the stored catalogue; every object of that name (any case) is selected.
    void openCachedSearch(quint32 storageID, const QStringList& pathNames, const QString& objectName);
    // Lists the current location again with the empty-folder retry.
    void retryZeroItemsRecovery();

    // --- Navigations run in the caller's task ---
    // The root of the storage with the empty-folder retry. Throws the listing's error or
    // CancellationError.
    QCoro::Task<void> initialRecovery(quint32 storageID, BrowserLease lease, std::stop_token token = {});
    // A folder found on a new session, on that session's lease (origin refresh), before the
    // connection counts as ready. Throws the listing's error or CancellationError.
    QCoro::Task<void> returnTo(BrowserLocation location, BrowserLease lease, std::stop_token token = {});
    // Lists the current location again (origin refresh when storages are re-read); nothing
    // without a location, MTPProtocolError::disconnected without a ready connection.
    QCoro::Task<void> loadCurrentFolder(bool refreshStorages, std::stop_token token = {});

    // The listing filtered, sorted and grouped for the views. Sorting a big folder is slow, and the
    // state changes far more often than the listing (every click selects): the result is kept and
    // derived again only when the listing, the options, the grouping, the zone or the locale
    // change. Valid until the next call or state change.
    const BrowserDisplayedListing& displayed(const BrowserPresentationOptions& options, bool groupedByDate,
                                             const QTimeZone& timeZone = QTimeZone::systemTimeZone(),
                                             const QLocale& locale = QLocale());
    // How often displayed() sorted the listing and how often it grouped it.
    quint64 sortCount() const { return sortCount_; }
    quint64 sectioningCount() const { return sectioningCount_; }

    // Keeps the handles that belong to the listing; only while idle.
    void select(const QSet<quint32>& handles);
    // Session lost or run-time stopped: forgets the location, the storages and the running task.
    void invalidate();

    // --- For the demo mode, which fills the browser without a device ---
    void cancelTask();
    NavigationRequestID takeNextRequestID();
    void publishState(BrowserState state);
    // Ends the running navigation and publishes the listing at once under a new request id:
    // idle, nothing selected, and no callback fires.
    void publishListingDirectly(BrowserLocation location, Origin origin, QList<MTPObject> objects);

    bool hasTask() const { return task_ != nullptr; }

signals:
    void stateChanged();
    void storagesChanged();

private:
    struct Request {
        NavigationRequestID id;
        BrowserLocation location;
        Origin origin = Origin::refresh;
        bool refreshStorages = false;
        std::optional<QString> selectName;
        BrowserLease lease;
    };

    // Takes the id, fires navigationDidStart and publishes the loading state; nothing when the
    // lease is no longer current.
    std::optional<Request> prepare(BrowserLocation location, Origin origin, bool refreshStorages,
                                   std::optional<QString> selectName, const BrowserLease& lease);
    void runInOwnTask(Request request, bool retryZeroItems);
    bool isCurrent(const Request& request, const std::stop_token& token) const;
    void publishListing(const BrowserListing& listing, const Request& request);
    void setState(BrowserState state);

    static QCoro::Task<void> runDetached(QPointer<BrowserViewModel> self, Request request,
                                         bool retryZeroItems, std::stop_token token);
    static QCoro::Task<void> execute(QPointer<BrowserViewModel> self, Request request, bool retryZeroItems,
                                     std::stop_token token);
    static QCoro::Task<void> executeSteps(QPointer<BrowserViewModel> self, Request request,
                                          bool retryZeroItems, std::stop_token token);

    BrowserFileService& fileService_;
    BrowserState state_;
    QList<MTPStorage> storages_;
    std::shared_ptr<OwnedTask> task_;
    quint64 nextRequestID_ = 0;

    // What displayed() derived its result from. The generation counts listings: it moves whenever
    // the state's objects stop being the very list it had.
    struct DisplayedKey {
        quint64 listingGeneration = 0;
        BrowserPresentationOptions options;
        // Names collate by the default locale and capture dates read in the system zone.
        QLocale collationLocale;
        QTimeZone systemZone;
        friend bool operator==(const DisplayedKey&, const DisplayedKey&) = default;
    };
    struct SectionsKey {
        bool groupedByDate = false;
        QTimeZone timeZone;
        QLocale locale;
        friend bool operator==(const SectionsKey&, const SectionsKey&) = default;
    };
    quint64 listingGeneration_ = 0;
    std::optional<DisplayedKey> displayedKey_;
    std::optional<SectionsKey> sectionsKey_;
    BrowserDisplayedListing displayed_;
    quint64 sortCount_ = 0;
    quint64 sectioningCount_ = 0;
};

} // namespace kestrune
