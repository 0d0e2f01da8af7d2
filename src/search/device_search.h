#pragma once

#include "connection/device_session_snapshot.h"
#include "connection/owned_task.h"
#include "search/device_search_catalog_store.h"
#include "session/device_search_index.h"
#include "session/device_search_types.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace kestrune {

class AppModel;
class BrowserViewModel;
class MTPDeviceSession;

// The device search of the application: the query, the scope, the hits and the searching flag the
// sheet shows, and the search itself. A search answers from the stored catalogue while that is
// still valid for the session, else searches the device live, publishes the hits and stores what it
// indexed. It takes no operation token: it runs beside transfers, and the session's generation
// tells it when one of them changed the device under it.
//
// Main thread. A search is current while its revision is the catalogue store's and the connection
// it started on is still the controller's.
class DeviceSearch : public QObject {
    Q_OBJECT

public:
    struct Services {
        AppModel& model;
        BrowserViewModel& browser;
        // Shared: a catalogue read or save still on its worker keeps it.
        std::shared_ptr<DeviceSearchCatalogStore> catalogStore;
    };
    struct Options {
        // Empty: the current time.
        std::function<QDateTime()> now;
        // Receives the error line of a failed search; empty: the diagnostic log.
        std::function<void(const std::exception& error, const QString& context)> logError;
    };

    DeviceSearch(Services services, Options options = {}, QObject* parent = nullptr);
    ~DeviceSearch() override;

    const QString& searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString& query);
    DeviceSearchScope searchScope() const { return searchScope_; }
    void setSearchScope(DeviceSearchScope scope);
    const QList<DeviceSearchResult>& searchResults() const { return searchResults_; }
    void setSearchResults(QList<DeviceSearchResult> results);
    bool isSearching() const { return isSearching_; }
    bool isSearchPresented() const { return isSearchPresented_; }
    void setSearchPresented(bool presented);
    DeviceSearchCatalogStore& catalogStore() const { return *catalogStore_; }

    // The query holds something besides blanks and line breaks.
    bool canPerformSearch() const;
    // Starts a search for the query and scope, replacing a running one. A blank query only empties
    // the hits.
    void performSearch();
    // Stops the running search; the query, the scope and the hits stay.
    void cancelSearch();
    // Closes the sheet and shows the hit's folder with the hit selected.
    void revealSearchResult(const DeviceSearchResult& result);

    // Returns once the last started search task has ended, its save included.
    QCoro::Task<void> searchSettled();
    // The search indexes kept for this session: new ones for a session not seen before.
    std::shared_ptr<DeviceSearchIndexes> indexesFor(const std::shared_ptr<MTPDeviceSession>& session);

signals:
    void searchQueryChanged();
    void searchScopeChanged();
    void searchResultsChanged();
    void searchingChanged();
    void searchPresentedChanged();
    // A hit's folder is being shown (the sheet has closed).
    void searchResultRevealed();

private:
    struct Search {
        quint64 id = 0;
        QString query;
        quint64 revision = 0;
        MTPDeviceProfile profile;
        QList<MTPStorage> storages;
        DeviceSearchScope scope = DeviceSearchScope::folders;
        std::optional<SessionLease> lease;
        std::shared_ptr<MTPDeviceSession> session;
        std::shared_ptr<DeviceSearchIndexes> indexes;
    };

    static QCoro::Task<void> run(QPointer<DeviceSearch> self, Search search, std::stop_token token);
    void setSearching(bool searching);
    // The search still owns what it would publish: same connection, same revision.
    bool isCurrent(const Search& search) const;
    bool queryUnchanged(const Search& search) const;
    // A search that ends without publishing, when no newer search has started: the flag goes.
    void endedQuietly(const Search& search);
    void searchDemoFolder(const QString& query);
    void searchFailed(const Search& search, const std::exception_ptr& failure);
    QDateTime now() const;

    AppModel& model_;
    BrowserViewModel& browser_;
    const std::shared_ptr<DeviceSearchCatalogStore> catalogStore_;
    Options options_;

    QString searchQuery_;
    DeviceSearchScope searchScope_ = DeviceSearchScope::folders;
    QList<DeviceSearchResult> searchResults_;
    bool isSearching_ = false;
    bool isSearchPresented_ = false;

    // Counts performSearch() calls apart from the store's revision: which search last took the flag.
    quint64 searchID_ = 0;
    // The running search, until the next search or cancelSearch() replaces it.
    std::shared_ptr<OwnedTask> searchTask_;
    // The last one started, for searchSettled().
    std::shared_ptr<OwnedTask> lastSearchTask_;
    std::weak_ptr<MTPDeviceSession> indexedSession_;
    std::shared_ptr<DeviceSearchIndexes> indexes_;
};

// The query as a search takes it: blanks and line breaks trimmed from both ends.
QString trimmedSearchQuery(const QString& query);

} // namespace kestrune
