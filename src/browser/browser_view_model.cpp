/*
 * Runs folder navigations as coroutines and publishes their outcome as one browser state. A
 * navigation begins either in start(), which runs it in a task the model owns, or in a method that
 * hands the caller a task to await. Both go through prepare(), which takes a request id and
 * publishes the loading state, and then through execute() and executeSteps(), which load the
 * listing and publish it. The id in the state ties this together: once a newer one replaces it,
 * results of the older request are dropped. setState() also moves the listing generation by which
 * displayed() knows that its sorted copy is outdated.
 */
#include "browser/browser_view_model.h"

#include "base/errors.h"
#include "base/localization.h"
#include "mtp/mtp_protocol_error.h"

#include <algorithm>

namespace kestrune {
namespace {

QCoro::Task<void> finished() {
    co_return;
}

// The unreachable co_return makes this a coroutine. Without it the exception would leave the call
// itself instead of being stored in the task and thrown to whoever awaits it.
QCoro::Task<void> failing(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

bool isStalePathOrHandle(const std::exception_ptr& error) {
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it into typed handlers is the
        // way to learn what it holds.
        std::rethrow_exception(error);
    } catch (const MTPProtocolError& protocolError) {
        return protocolError.isStalePathOrHandle();
    } catch (...) {
        return false;
    }
}

QString failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return describeError(failure);
    } catch (...) {
        return localized("The operation could not be completed.");
    }
}

// Id 0 marks a folder whose handle is not known. executeSteps() tests for it before it tries the
// stale-path fallback.
QList<RemotePathComponent> pathFromNames(const QStringList& names) {
    QList<RemotePathComponent> path;
    for (const QString& name : names)
        path.append(RemotePathComponent{0, name});
    return path;
}

// The size test also keeps right[at] in range. "saves/zelda" matches "Saves/Zelda", while "Saves"
// does not, because 1 differs from 2.
bool sameNamesIgnoringCase(const QStringList& left, const QStringList& right) {
    if (left.size() != right.size())
        return false;
    for (qsizetype at = 0; at < left.size(); ++at) {
        if (left[at].compare(right[at], Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

} // namespace

BrowserViewModel::BrowserViewModel(BrowserFileService& fileService, QObject* parent)
    : QObject(parent)
    , fileService_(fileService) {}

// The stop is requested, not awaited. A coroutine that resumes later finds its QPointer null and
// leaves the model alone.
BrowserViewModel::~BrowserViewModel() {
    if (task_)
        task_->requestStop();
}

BrowserPresentation::LoadPhase BrowserViewModel::loadPhase() const {
    switch (state_.phase.kind()) {
    case BrowserLoadPhase::Kind::failed:
        return LoadPhase::failed;
    case BrowserLoadPhase::Kind::loading:
        return LoadPhase::loading;
    case BrowserLoadPhase::Kind::idle:
        break;
    }
    return LoadPhase::idle;
}

void BrowserViewModel::start(BrowserLocation location, Origin origin, bool refreshStorages,
                             std::optional<QString> selectName) {
    // The old task stays stored until the new one replaces it; its results fail the currency test.
    if (task_)
        task_->requestStop();
    const std::optional<BrowserLease> lease = fileService_.currentLease();
    if (!lease) {
        // The fresh id matters here too: a navigation still running holds an older one, so it
        // cannot overwrite this failure.
        setState(BrowserState{std::move(location),
                              origin,
                              {},
                              {},
                              BrowserLoadPhase::failed(localized(connectionNotReadyText)),
                              takeNextRequestID()});
        return;
    }
    std::optional<Request> request =
        prepare(std::move(location), origin, refreshStorages, std::move(selectName), *lease);
    if (request)
        runInOwnTask(std::move(*request), false);
}

void BrowserViewModel::open(const MTPObject& object) {
    if (!object.isFolder() || !state_.location)
        return;
    // Works on a copy, because start() replaces the state and the object passed in may itself live
    // in the state's list. With the path at Saves, opening Zelda gives Saves, Zelda, the new
    // component carrying its handle.
    BrowserLocation location = *state_.location;
    location.path.append(RemotePathComponent{object.id, object.name});
    start(std::move(location), Origin::folder, false);
}

void BrowserViewModel::goBack() {
    if (!state_.location || state_.location->path.isEmpty())
        return;
    BrowserLocation location = *state_.location;
    // The remaining components keep their handles, so the parent is loaded by handle and can still
    // use the stale-path fallback if these are all known.
    location.path.removeLast();
    start(std::move(location), Origin::back, false);
}

void BrowserViewModel::openFavorite(quint32 storageID, const QStringList& pathNames) {
    start(BrowserLocation{storageID, pathFromNames(pathNames)}, Origin::favorite, false);
}

void BrowserViewModel::openCachedSearch(quint32 storageID, const QStringList& pathNames,
                                        const QString& objectName) {
    start(BrowserLocation{storageID, pathFromNames(pathNames)}, Origin::cachedSearch, false, objectName);
}

void BrowserViewModel::retryZeroItemsRecovery() {
    if (task_)
        task_->requestStop();
    if (!state_.location)
        return;
    // Without a lease the state stays as it was, whereas start() would publish a failure.
    const std::optional<BrowserLease> lease = fileService_.currentLease();
    if (!lease)
        return;
    std::optional<Request> request =
        prepare(*state_.location, Origin::initialRecovery, false, std::nullopt, *lease);
    if (request)
        runInOwnTask(std::move(*request), true);
}

// Not a coroutine itself: cancelling and preparing happen during the call, so the loading state is
// already published when the caller gets the task.
QCoro::Task<void> BrowserViewModel::initialRecovery(quint32 storageID, BrowserLease lease,
                                                    std::stop_token token) {
    // The stored task is dropped as well as stopped, since this navigation runs in the caller's
    // task and nothing would replace it.
    cancelTask();
    std::optional<Request> request =
        prepare(BrowserLocation{storageID, {}}, Origin::initialRecovery, false, std::nullopt, lease);
    if (!request)
        return failing(std::make_exception_ptr(CancellationError{}));
    return execute(this, std::move(*request), true, std::move(token));
}

QCoro::Task<void> BrowserViewModel::returnTo(BrowserLocation location, BrowserLease lease,
                                             std::stop_token token) {
    cancelTask();
    // Uses the lease passed in rather than asking the service for the current one, and accepts an
    // empty folder without a second listing.
    std::optional<Request> request =
        prepare(std::move(location), Origin::refresh, false, std::nullopt, lease);
    if (!request)
        return failing(std::make_exception_ptr(CancellationError{}));
    return execute(this, std::move(*request), false, std::move(token));
}

QCoro::Task<void> BrowserViewModel::loadCurrentFolder(bool refreshStorages, std::stop_token token) {
    cancelTask();
    if (!state_.location)
        return finished();
    const std::optional<BrowserLease> lease = fileService_.currentLease();
    if (!lease)
        return failing(std::make_exception_ptr(MTPProtocolError::disconnected()));
    // A plain reload keeps the origin of the navigation that led here, so a folder opened as a
    // favourite remains one.
    const Origin origin = refreshStorages ? Origin::refresh : state_.origin;
    std::optional<Request> request = prepare(*state_.location, origin, refreshStorages, std::nullopt, *lease);
    if (!request)
        return failing(std::make_exception_ptr(CancellationError{}));
    return execute(this, std::move(*request), false, std::move(token));
}

const BrowserDisplayedListing& BrowserViewModel::displayed(const BrowserPresentationOptions& options,
                                                           bool groupedByDate, const QTimeZone& timeZone,
                                                           const QLocale& locale) {
    DisplayedKey key{listingGeneration_, options, QLocale(), QTimeZone::systemTimeZone()};
    // Both keys start out empty, so the first call derives everything. Later, a change of the
    // locale argument alone regroups without sorting, and a new selection does neither.
    if (key != displayedKey_) {
        displayed_.objects = BrowserPresentationRules::visibleObjects(state_.objects, options);
        displayedKey_ = std::move(key);
        // The sections are built from the sorted objects, so a new sort has to force a new
        // grouping even when the grouping key is unchanged.
        sectionsKey_.reset();
        ++sortCount_;
    }
    SectionsKey sectionsKey{groupedByDate, timeZone, locale};
    if (sectionsKey != sectionsKey_) {
        displayed_.sections =
            BrowserPresentationRules::sections(displayed_.objects, groupedByDate, timeZone, locale);
        sectionsKey_ = std::move(sectionsKey);
        ++sectioningCount_;
    }
    return displayed_;
}

void BrowserViewModel::select(const QSet<quint32>& handles) {
    if (state_.phase.kind() != BrowserLoadPhase::Kind::idle)
        return;
    // Replaces the previous selection. With objects 1, 2 and 3 listed, the handles 2 and 9 leave
    // just 2 selected.
    QSet<quint32> selection;
    for (const MTPObject& object : state_.objects) {
        if (handles.contains(object.id))
            selection.insert(object.id);
    }
    // Copying the whole state keeps the request id and shares the object list, so setState() does
    // not count a new listing.
    BrowserState next = state_;
    next.selection = std::move(selection);
    setState(std::move(next));
}

void BrowserViewModel::invalidate() {
    cancelTask();
    if (!storages_.isEmpty()) {
        storages_.clear();
        emit storagesChanged();
    }
    // cancelTask() reaches the model's own task but not one a caller is awaiting; the new request
    // id makes that one stale as well.
    setState(BrowserState{
        std::nullopt, Origin::initialRecovery, {}, {}, BrowserLoadPhase::idle(), takeNextRequestID()});
}

void BrowserViewModel::cancelTask() {
    if (task_) {
        task_->requestStop();
        task_.reset();
    }
}

// Counts up before use, so the first id is 1.
NavigationRequestID BrowserViewModel::takeNextRequestID() {
    return NavigationRequestID{++nextRequestID_};
}

void BrowserViewModel::publishState(BrowserState state) {
    setState(std::move(state));
}

void BrowserViewModel::publishListingDirectly(BrowserLocation location, Origin origin,
                                              QList<MTPObject> objects) {
    cancelTask();
    setState(BrowserState{
        std::move(location), origin, std::move(objects), {}, BrowserLoadPhase::idle(), takeNextRequestID()});
}

std::optional<BrowserViewModel::Request> BrowserViewModel::prepare(BrowserLocation location, Origin origin,
                                                                   bool refreshStorages,
                                                                   std::optional<QString> selectName,
                                                                   const BrowserLease& lease) {
    // Leaves before an id is taken or a callback fires, so a stale lease changes nothing.
    if (!fileService_.isCurrent(lease))
        return std::nullopt;
    Request request{takeNextRequestID(), std::move(location),   origin,
                    refreshStorages,     std::move(selectName), lease};
    // Runs before the loading state is set, so the callback still sees the previous location and
    // listing.
    if (navigationDidStart)
        navigationDidStart();
    setState(BrowserState{request.location, origin, {}, {}, BrowserLoadPhase::loading(), request.id});
    return request;
}

void BrowserViewModel::runInOwnTask(Request request, bool retryZeroItems) {
    auto flow = std::make_shared<OwnedTask>();
    // Stored before the coroutine is created, because a QCoro task starts running at once and may
    // finish inside the call below. It then clears task_, and the local pointer keeps the
    // OwnedTask alive until run() returns.
    task_ = flow;
    flow->run(runDetached(this, std::move(request), retryZeroItems, flow->token()));
}

bool BrowserViewModel::isCurrent(const Request& request, const std::stop_token& token) const {
    // The id covers navigations whose token the model cannot stop: once request 5 is published,
    // request 4 fails here even if its caller did not cancel it.
    return !token.stop_requested() && state_.requestID == request.id && fileService_.isCurrent(request.lease);
}

void BrowserViewModel::publishListing(const BrowserListing& listing, const Request& request) {
    if (state_.requestID != request.id || !fileService_.isCurrent(request.lease))
        return;
    // The service may answer with another folder than the one asked for. A request for Saves/Zelda
    // answered with Saves fires the callback; a different spelling in case does not.
    if (!sameNamesIgnoringCase(listing.location.pathNames(), request.location.pathNames()) &&
        stalePathRecovered)
        stalePathRecovered();
    // Storages go first, so a slot on stateChanged already reads the new ones.
    if (listing.refreshedStorages) {
        storages_ = *listing.refreshedStorages;
        emit storagesChanged();
        if (storagesDidRefresh)
            storagesDidRefresh(storages_);
    }
    QSet<quint32> selection;
    if (request.selectName) {
        for (const MTPObject& object : listing.objects) {
            if (object.name.compare(*request.selectName, Qt::CaseInsensitive) == 0)
                selection.insert(object.id);
        }
    }
    // Publishes the location the service returned, so handles and spelling it found replace a path
    // made of bare names. Keeping the request id leaves the request current for the steps that
    // follow.
    setState(BrowserState{listing.location, request.origin, listing.objects, std::move(selection),
                          BrowserLoadPhase::idle(), request.id});
    if (listingDidLoad)
        listingDidLoad(request.id);
}

void BrowserViewModel::setState(BrowserState state) {
    // A selection or phase change copies the objects along and shares them; only another list
    // is another listing.
    if (!state.objects.isSharedWith(state_.objects))
        ++listingGeneration_;
    // Comes after the comparison, which needs the old list, and before the signal, so that slots
    // read the new state.
    state_ = std::move(state);
    emit stateChanged();
}

QCoro::Task<void> BrowserViewModel::runDetached(QPointer<BrowserViewModel> self, Request request,
                                                bool retryZeroItems, std::stop_token token) {
    if (!self || token.stop_requested())
        co_return;
    try {
        auto run = execute(self, std::move(request), retryZeroItems, token);
        co_await std::move(run);
    } catch (...) {
        // The model's own navigations show their failures in the state; nobody awaits them.
    }
    // Equal tokens share one stop state, which shows that the stored task is still this one. If
    // start() has replaced it meanwhile, resetting would drop the newer navigation.
    if (self && self->task_ && self->task_->token() == token)
        self->task_.reset();
}

QCoro::Task<void> BrowserViewModel::execute(QPointer<BrowserViewModel> self, Request request,
                                            bool retryZeroItems, std::stop_token token) {
    std::exception_ptr failure;
    try {
        auto steps = executeSteps(self, request, retryZeroItems, token);
        co_await std::move(steps);
    } catch (...) {
        failure = std::current_exception();
    }
    // A current navigation never stays loading once it has ended.
    if (self && self->isCurrent(request, token) &&
        self->state_.phase.kind() == BrowserLoadPhase::Kind::loading) {
        // Reached for instance when the load reports a cancellation of its own while the request
        // is still current: executeSteps() then throws without publishing anything.
        BrowserState next = self->state_;
        next.phase = BrowserLoadPhase::idle();
        self->setState(std::move(next));
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Loads the listing, with up to two further attempts: one for an empty folder when the retry is
// wanted, one by names when handles have gone stale. It ends by publishing a listing, or by
// throwing after publishing the failure, or by throwing CancellationError.
QCoro::Task<void> BrowserViewModel::executeSteps(QPointer<BrowserViewModel> self, Request request,
                                                 bool retryZeroItems, std::stop_token token) {
    if (!self)
        throw CancellationError{};
    // Taken once, so later calls do not go through self, which can turn null during an await.
    BrowserFileService* service = &self->fileService_;
    auto stillCurrent = [&] { return self && self->isCurrent(request, token); };
    auto reportZeroItems = [&](bool isEmpty) {
        // Tested again after publishing, because slots and callbacks may have begun another
        // navigation by then.
        if (retryZeroItems && stillCurrent() && self->zeroItemsRecoveryDidFinish)
            self->zeroItemsRecoveryDidFinish(request.id, isEmpty);
    };

    // Errors are carried out of the handlers because co_await is not allowed inside a catch block,
    // and the recovery below has to await.
    std::exception_ptr failure;
    std::optional<BrowserListing> listing;
    try {
        auto load = service->load(request.location, request.refreshStorages, request.lease, token);
        listing = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!stillCurrent())
            throw CancellationError{};
        // Without the retry flag an empty folder is an ordinary result and is published at once.
        // With it, the state stays loading until the second listing arrives.
        if (!retryZeroItems || !listing->objects.isEmpty()) {
            self->publishListing(*listing, request);
            reportZeroItems(false);
            co_return;
        }
        // An empty root right after connecting is often a device that has not finished mounting
        // its storage: list it once more, with the storages read again.
        std::optional<BrowserListing> second;
        try {
            auto again = service->load(listing->location, true, request.lease, token);
            second = co_await std::move(again);
        } catch (...) {
            // An error of the second listing takes the same path below as one of the first.
            failure = std::current_exception();
        }
        if (!failure) {
            if (!stillCurrent())
                throw CancellationError{};
            self->publishListing(*second, request);
            // The second answer is final: if it is empty too, the callback gets true.
            reportZeroItems(second->objects.isEmpty());
            co_return;
        }
    }

    // An error that arrives after the navigation was replaced becomes a cancellation, so it
    // neither reaches the state nor passes for a device failure. Past this point self is not null.
    if (isCancellation(failure) || !stillCurrent())
        throw CancellationError{};
    // A path with an id of 0 was already requested by name, so it gets no second attempt by names.
    // An empty path, the storage root, counts as known.
    const bool handlesKnown =
        std::all_of(request.location.path.cbegin(), request.location.path.cend(),
                    [](const RemotePathComponent& component) { return component.id != 0; });
    if (isStalePathOrHandle(failure) && handlesKnown) {
        BrowserLocation byNames{request.location.storageID, pathFromNames(request.location.pathNames())};
        std::optional<BrowserListing> fallback;
        try {
            auto load = service->loadStaleFallback(byNames, request.lease, token);
            fallback = co_await std::move(load);
        } catch (...) {
            // The first error is the one to show.
        }
        if (!stillCurrent())
            throw CancellationError{};
        if (fallback) {
            self->publishListing(*fallback, request);
            reportZeroItems(fallback->objects.isEmpty());
            co_return;
        }
    }

    // Published before the health check is awaited, so the message shows while the check runs.
    self->setState(BrowserState{request.location,
                                request.origin,
                                {},
                                {},
                                BrowserLoadPhase::failed(failureText(failure)),
                                request.id});
    if (request.lease.sessionLease) {
        auto check = service->disconnectIfUnhealthy(request.lease);
        co_await std::move(check);
    }
    // The check may have ended the session. The lease is then no longer current and the caller
    // gets a cancellation instead of the load error.
    if (!stillCurrent())
        throw CancellationError{};
    std::rethrow_exception(failure);
}

} // namespace kestrune
