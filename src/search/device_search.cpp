/*
 * Searches file and folder names on the connected device and publishes the hits, the searching
 * flag and any error. performSearch() takes a new store revision and search id, copies what the
 * search needs into a Search value and hands it to run(). That coroutine asks the stored catalogue
 * on a worker first and scans the device only if the catalogue gives no usable answer; the hits of
 * a scan are shown, then stored. After waiting for either, it checks again that the object,
 * connection, revision and query still hold. Demo mode skips all this and filters the listing on
 * show.
 */
#include "search/device_search.h"

#include "base/errors.h"
#include "base/kestrune_log.h"
#include "base/localization.h"
#include "base/user_perceived_text.h"
#include "browser/browser_view_model.h"
#include "connection/app_model.h"
#include "connection/async.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "session/mtp_device_session.h"

namespace kestrune {

QString trimmedSearchQuery(const QString& query) {
    return query.trimmed();
}

DeviceSearch::DeviceSearch(Services services, Options options, QObject* parent)
    : QObject(parent)
    , model_(services.model)
    , browser_(services.browser)
    , catalogStore_(std::move(services.catalogStore))
    , options_(std::move(options)) {
    // Filled in here so that searchFailed() can call the hook without testing it.
    if (!options_.logError)
        options_.logError = [](const std::exception& error, const QString& context) {
            KestruneLog::error(error, context);
        };
    // A lost connection takes its search and its catalogue with it.
    connect(&model_, &AppModel::connectionFeaturesInvalidated, this, [this] {
        if (searchTask_)
            searchTask_->requestStop();
        catalogStore_->clear();
    });
}

// Asks the running search to stop but does not wait for it. The coroutine may outlive this object:
// it holds a QPointer, which reads null from then on, and its workers hold the catalogue store
// themselves.
DeviceSearch::~DeviceSearch() {
    if (searchTask_)
        searchTask_->requestStop();
}

void DeviceSearch::setSearchQuery(const QString& query) {
    if (searchQuery_ == query)
        return;
    searchQuery_ = query;
    emit searchQueryChanged();
}

void DeviceSearch::setSearchScope(DeviceSearchScope scope) {
    if (searchScope_ == scope)
        return;
    searchScope_ = scope;
    emit searchScopeChanged();
}

// Unlike the other setters this one does not compare: each call emits, even when the new hits
// equal the old.
void DeviceSearch::setSearchResults(QList<DeviceSearchResult> results) {
    searchResults_ = std::move(results);
    emit searchResultsChanged();
}

void DeviceSearch::setSearching(bool searching) {
    if (isSearching_ == searching)
        return;
    isSearching_ = searching;
    emit searchingChanged();
}

void DeviceSearch::setSearchPresented(bool presented) {
    if (isSearchPresented_ == presented)
        return;
    isSearchPresented_ = presented;
    emit searchPresentedChanged();
}

bool DeviceSearch::canPerformSearch() const {
    return !trimmedSearchQuery(searchQuery_).isEmpty();
}

QDateTime DeviceSearch::now() const {
    return options_.now ? options_.now() : QDateTime::currentDateTimeUtc();
}

// Remembers one session at a time, so going back to an earlier one starts with new indexes. The
// session is held weakly, so the indexes kept here do not keep it open; once it is gone, lock()
// gives null, which differs from a live session, and the indexes are replaced.
std::shared_ptr<DeviceSearchIndexes>
DeviceSearch::indexesFor(const std::shared_ptr<MTPDeviceSession>& session) {
    if (indexedSession_.lock() != session || !indexes_) {
        indexedSession_ = session;
        indexes_ = std::make_shared<DeviceSearchIndexes>();
    }
    return indexes_;
}

void DeviceSearch::performSearch() {
    const QString query = trimmedSearchQuery(searchQuery_);
    if (searchTask_)
        searchTask_->requestStop();
    // Taken before the blank-query and demo branches, so in those cases too an older search that
    // is still running fails isCurrent() and cannot overwrite what is published below.
    const quint64 revision = catalogStore_->advanceRevision();
    ++searchID_;
    if (query.isEmpty()) {
        setSearchResults({});
        setSearching(false);
        return;
    }
    setSearching(true);
    if (model_.isDemoMode()) {
        searchDemoFolder(query);
        return;
    }

    DeviceSessionController& controller = model_.sessionController();
    Search search;
    search.id = searchID_;
    search.query = query;
    search.revision = revision;
    search.profile = controller.snapshot().profile;
    search.storages = controller.snapshot().storages;
    search.scope = searchScope_;
    search.lease = controller.capturedLease();
    // Without a lease or a session the search is still started; run() then ends it at once and
    // clears the flag.
    if (search.lease) {
        search.session = controller.mtpSession(*search.lease);
        if (search.session)
            search.indexes = indexesFor(search.session);
    }
    // The task exists before the coroutine because run() needs its stop token. QCoro tasks start
    // eagerly, so run() executes up to its first suspension inside this call, and both members
    // must already point to the new task.
    auto task = std::make_shared<OwnedTask>();
    searchTask_ = task;
    lastSearchTask_ = task;
    task->run(run(QPointer<DeviceSearch>(this), std::move(search), task->token()));
}

// The search id stays as it is, since no newer search takes the flag. lastSearchTask_ also stays,
// so searchSettled() can still wait for the cancelled search to wind down.
void DeviceSearch::cancelSearch() {
    if (searchTask_) {
        searchTask_->requestStop();
        searchTask_.reset();
    }
    catalogStore_->advanceRevision();
    setSearching(false);
}

// A cached hit has no object handles, so its folder is opened by path names; a live hit passes its
// location as it is. In demo mode the listing is replaced by the single hit, which is then
// selected by its id.
void DeviceSearch::revealSearchResult(const DeviceSearchResult& result) {
    setSearchPresented(false);
    const BrowserLocation location{result.storageID, result.path};
    if (model_.isDemoMode()) {
        browser_.publishListingDirectly(location, BrowserState::Origin::storage, {result.object});
        browser_.select({result.object.id});
    } else if (result.isCached) {
        browser_.openCachedSearch(result.storageID, location.pathNames(), result.object.name);
    } else {
        browser_.start(location, BrowserState::Origin::liveSearch, false, result.object.name);
    }
    emit searchResultRevealed();
}

// The local copy keeps the awaited task alive if another performSearch() replaces lastSearchTask_
// during the wait.
QCoro::Task<void> DeviceSearch::searchSettled() {
    if (const std::shared_ptr<OwnedTask> task = lastSearchTask_)
        co_await *task;
}

// A search started without a lease is not current, whatever its revision.
bool DeviceSearch::isCurrent(const Search& search) const {
    return search.lease && model_.sessionController().isCurrent(*search.lease) &&
           catalogStore_->isCurrent(search.revision);
}

// Catches a query edited without starting a new search, which leaves the revision alone. Both
// sides are trimmed and composed: "foto" and "foto " count as the same, and so does "é" typed as
// one character or as "e" with a combining accent.
bool DeviceSearch::queryUnchanged(const Search& search) const {
    return trimmedSearchQuery(searchQuery_).normalized(QString::NormalizationForm_C) ==
           search.query.normalized(QString::NormalizationForm_C);
}

// If search 1 is replaced by search 2, searchID_ is 2 when search 1 ends, so the flag stays set
// for search 2.
void DeviceSearch::endedQuietly(const Search& search) {
    if (searchID_ == search.id)
        setSearching(false);
}

// Looks only at the objects in the browser's current listing, whatever the scope, and finishes
// within the call. Without a location, or when its storage is not in the snapshot, the hits carry
// the general name "Files" as their storage.
void DeviceSearch::searchDemoFolder(const QString& query) {
    const BrowserState& state = browser_.state();
    QString storageName = localized("Files");
    if (state.location) {
        for (const MTPStorage& storage : model_.snapshot().storages) {
            if (storage.id == state.location->storageID) {
                storageName = storage.displayName();
                break;
            }
        }
    }
    QList<DeviceSearchResult> results;
    for (const MTPObject& object : state.objects)
        if (deviceSearchNameMatches(object.name, query))
            results.append({object.storageID, storageName,
                            state.location ? state.location->path : QList<RemotePathComponent>{}, object,
                            false});
    setSearchResults(std::move(results));
    setSearching(false);
}

// Rethrows the stored exception to sort it by type. Cancellation is caught first, so a stopped
// search shows no error; a failure from a search that is no longer current is dropped without a
// log line or message. An edited query alone does not hide a failure.
void DeviceSearch::searchFailed(const Search& search, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        endedQuietly(search);
    } catch (const std::exception& error) {
        if (!isCurrent(search)) {
            endedQuietly(search);
            return;
        }
        setSearching(false);
        // The query itself never reaches the log.
        options_.logError(
            error, QStringLiteral("search.failed query-length=%1").arg(userPerceivedLength(search.query)));
        model_.setErrorMessage(describeError(error));
    }
}

// Static, with its arguments taken by value, because the object can be destroyed while the
// coroutine is suspended. The device's generation is sampled around each wait: g0 and g1 bracket
// the catalogue read, g2 and g3 the live scan, and a difference within a pair means the answer may
// describe an older state.
QCoro::Task<void> DeviceSearch::run(QPointer<DeviceSearch> self, Search search, std::stop_token token) {
    if (!search.session) {
        self->endedQuietly(search);
        co_return;
    }
    // Held by locals, which go when the search ends, not by the task's frame, which stays until the
    // next search: a finished search does not keep a closed session and its indexes alive.
    const std::shared_ptr<MTPDeviceSession> session = std::move(search.session);
    const std::shared_ptr<DeviceSearchIndexes> indexes = std::move(search.indexes);
    const quint64 g0 = indexes->generation(session->channel());

    // The catalogue, read off the main thread; the outcome is dropped when the search has moved on.
    auto read = runOnWorker([store = self->catalogStore_, search, sessionID = session->catalogSessionID(), g0,
                             now = self->now()]() -> std::optional<QList<DeviceSearchResult>> {
        // Runs on a worker, so it uses only captured copies and not the object. No value means the
        // catalogue cannot answer; an empty list means it answered with no hits, and that spares
        // the device a scan.
        const std::optional<DeviceSearchCatalog> catalog = store->read(search.revision);
        if (!catalog || !catalog->matches(search.profile, search.scope, search.storages, sessionID, g0, now))
            return std::nullopt;
        return catalog->results(search.query, search.storages);
    });
    const std::optional<QList<DeviceSearchResult>> cached = co_await std::move(read);
    // Must come before any other use of self after a wait, as the object may be gone.
    if (!self)
        co_return;
    if (token.stop_requested() || !self->isCurrent(search) || !self->queryUnchanged(search)) {
        self->endedQuietly(search);
        co_return;
    }
    const quint64 g1 = indexes->generation(session->channel());
    // If g0 was 4 and a change during the read made g1 5, the cached hits are discarded and the
    // search goes on to the device.
    if (cached && g1 == g0) {
        self->setSearchResults(*cached);
        self->setSearching(false);
        co_return;
    }

    // Live: every live search builds its indexes afresh.
    const quint64 g2 = indexes->drop(session->channel());
    std::optional<DeviceSearchScan> scan;
    // The exception is kept rather than handled in the catch block, since self has to be checked
    // first.
    std::exception_ptr failure;
    try {
        auto live = runOnDevice([session, indexes, search, token] {
            // Captures shared pointers to the session and indexes, so both last as long as the
            // device work. The token lets a stop request reach the scan.
            return deviceSearch::search(session->channel(), session->facts(), *indexes, search.query,
                                        search.storages, search.scope, token);
        });
        scan = co_await std::move(live);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        self->searchFailed(search, failure);
        co_return;
    }
    if (token.stop_requested() || !self->isCurrent(search) || !self->queryUnchanged(search)) {
        self->endedQuietly(search);
        co_return;
    }
    const quint64 g3 = indexes->generation(session->channel());
    if (g3 != g2) {
        // A transfer changed the device while the search ran: its hits may be stale.
        self->setSearching(false);
        co_return;
    }
    // Published before the save, so the hits appear without waiting for the file.
    self->setSearchResults(scan->results);
    self->setSearching(false);

    DeviceSearchCatalog catalog;
    catalog.profile = rawValue(search.profile.value());
    catalog.scope = rawValue(search.scope);
    catalog.updatedAt = self->now();
    catalog.entries = std::move(scan->catalogEntries);
    catalog.sessionID = session->catalogSessionID();
    // The generation the scan ran under. A later search gets an answer from this catalogue only if
    // its own g0 equals this number.
    catalog.mutationRevision = g2;
    catalog.storageIdentities = DeviceSearchCatalog::identities(search.storages);
    auto save = runOnWorker([store = self->catalogStore_, catalog = std::move(catalog),
                             revision = search.revision] { store->save(catalog, revision); });
    // Awaited so that the task, and with it searchSettled(), ends only after the save. Nothing
    // after this point touches self, which may be gone by then.
    co_await std::move(save);
}

} // namespace kestrune
