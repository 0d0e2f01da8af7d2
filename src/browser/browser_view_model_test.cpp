/*
 * Drives a BrowserViewModel against a ScriptedFileService that records each listing request as a
 * call and holds it until the test resolves or fails it by index. A test starts a navigation,
 * answers its calls in an order it chooses, then reads the published state. The fixture's
 * callbacks append short texts to one shared list, so the order of different callbacks can be
 * compared as a whole. Call indexes count requests to the service while request ids count
 * navigations, so the two drift apart once one navigation needs a second call.
 */
#include "base/errors.h"
#include "browser/browser_test_support.h"
#include "browser/browser_view_model.h"
#include "mtp/mtp_protocol_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Origin = BrowserState::Origin;
using PhaseKind = BrowserLoadPhase::Kind;
// Both object() and at() use this id, so the objects of a listing and its location agree on the
// storage.
constexpr quint32 sdCard = 1;

// Only the format tells a folder from a file here: association is a folder, the other value a
// file. Fields not set keep their defaults, and a test that needs a date sets it afterwards.
MTPObject object(quint32 id, const QString& name, bool isFolder = false) {
    MTPObject made;
    made.id = id;
    made.storageID = sdCard;
    made.name = name;
    made.format = isFolder ? MTPObjectFormat::association : 0x3000;
    return made;
}

// No storages means the answer did not read them, and storagesDidRefresh stays silent. An empty
// list is different: it was read and found empty, which is reported as "storages 0".
BrowserListing listing(BrowserLocation location, QList<MTPObject> objects,
                       std::optional<QList<MTPStorage>> storages = std::nullopt) {
    return BrowserListing{std::move(location), std::move(storages), std::move(objects)};
}

// An empty path is the root of the storage. A component with handle 0 is known by name only, as in
// {0, "Saves"}, while {5, "Saves"} also carries the handle the device gave.
BrowserLocation at(std::initializer_list<RemotePathComponent> path) {
    return BrowserLocation{sdCard, QList<RemotePathComponent>(path)};
}

// The error that makes the model try its fallback by name.
// FailuresWithoutFallbackShowTheFirstError builds the same response again to compare its text, so
// both places must change together.
std::exception_ptr staleHandle() {
    return std::make_exception_ptr(MTPProtocolError::response(0x2009, 0x1007));
}

// Rethrowing is how the type inside an exception_ptr can be tested. Types derived from Error match
// too. The pointer must not be null, since rethrowing a null one is undefined.
template <typename Error> bool holds(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The model over a file service the test answers, with every callback recorded.
class BrowserViewModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.navigationDidStart = [this] { events.append(QStringLiteral("start")); };
        model.stalePathRecovered = [this] { events.append(QStringLiteral("stale")); };
        model.storagesDidRefresh = [this](const QList<MTPStorage>& storages) {
            events.append(QStringLiteral("storages %1").arg(storages.size()));
        };
        model.listingDidLoad = [this](NavigationRequestID id) {
            events.append(QStringLiteral("loaded %1").arg(id.rawValue));
        };
        // Request 1 ending with a root that is still empty reads "zero 1 1": first the id, then
        // isEmpty as 1 or 0.
        model.zeroItemsRecoveryDidFinish = [this](NavigationRequestID id, bool isEmpty) {
            events.append(QStringLiteral("zero %1 %2").arg(id.rawValue).arg(isEmpty));
        };
    }

    // Shows a folder with the given objects, through a navigation the service answers at once.
    void show(const BrowserLocation& location, QList<MTPObject> objects) {
        model.start(location, Origin::storage, false);
        // The start above has just added its call, so the last index is the one to answer. After
        // one show() on a new fixture the next navigation is therefore call 1, not call 0.
        service.resolve(int(service.calls.size()) - 1, listing(location, std::move(objects)));
        ASSERT_EQ(model.state().phase, BrowserLoadPhase::idle());
        // Drops the "start" and "loaded" of this setup, so a test compares only what happens after
        // it.
        events.clear();
    }

    // Declared before the model, which is built on it, so that the model is destroyed first.
    ScriptedFileService service;
    BrowserViewModel model{service};
    QStringList events;
};

TEST_F(BrowserViewModelTest, RequestIdsCountEveryNavigationRefusalAndInvalidation) {
    EXPECT_EQ(model.state(), BrowserState::empty());
    model.start(at({}), Origin::storage, false);
    EXPECT_EQ(model.state().requestID.rawValue, 1u);
    EXPECT_EQ(model.state().phase, BrowserLoadPhase::loading());

    // With the service not ready, start() still takes id 2 and the new location but goes straight
    // to the failed phase.
    service.ready = false;
    events.clear();
    model.start(at({{7, "Album"}}), Origin::folder, false);
    EXPECT_EQ(model.state().requestID.rawValue, 2u);
    EXPECT_EQ(model.state().location, at({{7, "Album"}}));
    EXPECT_EQ(model.state().phase, BrowserLoadPhase::failed("The device connection is no longer ready."));
    EXPECT_TRUE(events.isEmpty()) << "a refused start fires nothing";

    // The first navigation's late answer is dropped.
    service.resolve(0, listing(at({}), {object(1, "late.txt")}));
    EXPECT_TRUE(model.state().objects.isEmpty());

    // Invalidation takes an id as a navigation does, here 3 after 2, and also clears the location
    // and the failure.
    model.invalidate();
    EXPECT_EQ(model.state().requestID.rawValue, 3u);
    EXPECT_FALSE(model.state().location);
    EXPECT_EQ(model.state().phase, BrowserLoadPhase::idle());
}

TEST_F(BrowserViewModelTest, OnlyTheLatestOfTwoNavigationsIsPublished) {
    model.start(at({}), Origin::storage, false);
    model.start(at({{5, "Saves"}}), Origin::folder, false);
    // The answers come in reverse order. Were the older one accepted, root.txt would replace
    // slot.bin and a "loaded 1" would follow "loaded 2".
    service.resolve(1, listing(at({{5, "Saves"}}), {object(9, "slot.bin")}));
    service.resolve(0, listing(at({}), {object(1, "root.txt")}));

    EXPECT_EQ(model.state().requestID.rawValue, 2u);
    EXPECT_EQ(model.state().origin, Origin::folder);
    EXPECT_EQ(model.state().objects, QList<MTPObject>{object(9, "slot.bin")});
    EXPECT_THAT(events, ::testing::ElementsAre("start", "start", "loaded 2"));
    EXPECT_FALSE(model.hasTask()) << "the finished task is forgotten";
}

TEST_F(BrowserViewModelTest, StaleHandlesFallBackToTheNearestAncestorByName) {
    // The path has two levels, so the fallback has an ancestor to land on when the deepest folder
    // is not found again.
    model.start(at({{5, "Saves"}, {6, "Zelda"}}), Origin::folder, false);
    service.fail(0, staleHandle());
    ASSERT_EQ(service.calls.size(), 2);
    EXPECT_EQ(service.calls[1]->kind, ScriptedFileService::Call::Kind::staleFallback);
    // The fallback keeps the names and sets both handles to 0, because the old handles are what
    // the device has just refused.
    EXPECT_EQ(service.calls[1]->location, at({{0, "Saves"}, {0, "Zelda"}}));

    // The answer stands for a device where Saves now has handle 15 and Zelda was not found. The
    // model takes the location from the answer, not the one it asked for.
    service.resolve(1, listing(at({{15, "Saves"}}), {object(20, "other")}, QList<MTPStorage>{MTPStorage{}}));
    EXPECT_EQ(model.state().location, at({{15, "Saves"}}));
    EXPECT_EQ(model.state().phase, BrowserLoadPhase::idle());
    // The load still reports id 1: the fallback is a second call within the same navigation, so
    // there is no second "start". Storages are reported before the listing.
    EXPECT_THAT(events, ::testing::ElementsAre("start", "stale", "storages 1", "loaded 1"));
    EXPECT_EQ(model.storages().size(), 1);
}

TEST_F(BrowserViewModelTest, FailuresWithoutFallbackShowTheFirstError) {
    struct Case {
        const char* what;
        BrowserLocation location;
        bool fallbackFails;
    };
    // Handle 0 means the path already consists of names, so asking by name again would repeat the
    // same request. Handle 5 allows the fallback, which then fails as well.
    const QList<Case> cases{
        {"a location from names gets no fallback", at({{0, "Saves"}}), false},
        {"a failed fallback shows the first error", at({{5, "Saves"}}), true},
    };
    for (const Case& failure : cases) {
        // Each case has its own service and model, so call 0 is its first request and the counts
        // belong to that case alone.
        ScriptedFileService fresh;
        BrowserViewModel browser(fresh);
        browser.start(failure.location, Origin::favorite, false);
        fresh.fail(0, staleHandle());
        if (failure.fallbackFails) {
            ASSERT_EQ(fresh.calls.size(), 2) << failure.what;
            // This error has a different text, so the check of failureText() below shows which of
            // the two failures was kept.
            fresh.fail(1, std::make_exception_ptr(MTPProtocolError::transport("gone")));
        }
        EXPECT_EQ(fresh.calls.size(), failure.fallbackFails ? 2 : 1) << failure.what;
        EXPECT_EQ(browser.state().phase.kind(), PhaseKind::failed) << failure.what;
        EXPECT_EQ(browser.state().phase.failureText(),
                  MTPProtocolError::response(0x2009, 0x1007).errorDescription())
            << failure.what;
        // The location stays as requested, with handle 5 in the second case, although the fallback
        // asked with handle 0.
        EXPECT_EQ(browser.state().location, failure.location) << failure.what;
        // One check per navigation, even where both of its calls failed.
        EXPECT_EQ(fresh.unhealthyChecks, 1) << failure.what;
    }
}

TEST_F(BrowserViewModelTest, SelectionOnlyWhileIdleAndOnlyListedHandles) {
    show(at({}), {object(1, "a"), object(2, "b")});
    // Handle 99 is not in the listing and is dropped, while the listed handle 2 is kept. One
    // unknown handle does not void the whole selection.
    model.select({2, 99});
    EXPECT_EQ(model.state().selection, QSet<quint32>{2});

    model.start(at({{3, "Sub"}}), Origin::folder, false);
    model.select({1});
    EXPECT_TRUE(model.state().selection.isEmpty()) << "loading";
    // Call 0 belonged to show(), so this navigation is call 1.
    service.fail(1, std::make_exception_ptr(MTPProtocolError::transport("broken")));
    model.select({1});
    EXPECT_TRUE(model.state().selection.isEmpty()) << "failed";
}

TEST_F(BrowserViewModelTest, OpenAndBackAndCachedSearch) {
    // No location has been set yet, so there is neither a folder to open from nor one to go back
    // to.
    model.open(object(4, "Folder", true));
    model.goBack();
    EXPECT_TRUE(service.calls.isEmpty()) << "nothing without a location";

    show(at({}), {object(4, "Folder", true), object(5, "file.txt")});
    model.goBack();
    model.open(object(5, "file.txt"));
    // The one call is that of show(); neither goBack() nor open() added another.
    EXPECT_EQ(service.calls.size(), 1) << "no back at a root, no open of a file";

    model.open(object(4, "Folder", true));
    EXPECT_EQ(service.calls.last()->location, at({{4, "Folder"}}));
    EXPECT_EQ(model.state().origin, Origin::folder);

    // This replaces the folder navigation above, which has not been answered. The path is given by
    // names, so the request goes out with handle 0 and the answer supplies handle 4.
    model.openCachedSearch(sdCard, {"Folder"}, "photo.JPG");
    EXPECT_EQ(service.calls.last()->location, at({{0, "Folder"}}));
    service.resolve(
        int(service.calls.size()) - 1,
        listing(at({{4, "Folder"}}), {object(7, "photo.jpg"), object(8, "PHOTO.jpg"), object(9, "x")}));
    // The name is compared without regard to case: "photo.JPG" selects both photo.jpg and
    // PHOTO.jpg, but not x.
    EXPECT_EQ(model.state().selection, (QSet<quint32>{7, 8}));
    EXPECT_EQ(model.state().origin, Origin::cachedSearch);
}

TEST_F(BrowserViewModelTest, EmptyRootDuringInitialRecoveryIsListedOnceMoreWithStorages) {
    // Declared before the flow that writes to it, so it is destroyed after the flow.
    FlowOutcome outcome;
    auto flow = collect(model.initialRecovery(sdCard, *service.currentLease()), &outcome);
    service.resolve(0, listing(at({}), {}));
    ASSERT_EQ(service.calls.size(), 2);
    // The second listing also reads the storages again, which the later "storages 0" reports.
    EXPECT_TRUE(service.calls[1]->refreshStorages);
    service.resolve(1, listing(at({}), {}, QList<MTPStorage>{}));
    ASSERT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(service.calls.size(), 2) << "never more than one retry";
    // Two calls give one "start" and one "loaded 1", so the first empty answer was not published.
    // The zero-items callback comes last, after the listing is in place.
    EXPECT_THAT(events, ::testing::ElementsAre("start", "storages 0", "loaded 1", "zero 1 1"));

    // An ordinary empty folder is published as it is.
    events.clear();
    model.open(object(4, "Empty", true));
    EXPECT_EQ(model.state().origin, Origin::folder);
    service.resolve(2, listing(at({{4, "Empty"}}), {}));
    EXPECT_EQ(service.calls.size(), 3);
    EXPECT_THAT(events, ::testing::ElementsAre("start", "loaded 2"));
}

TEST_F(BrowserViewModelTest, AFailureThatDisconnectsLeavesTheStateAndCancelsTheCaller) {
    show(at({{4, "Folder"}}), {object(1, "a")});
    // Set before the failure arrives, so the model finds the session closed while it handles the
    // error.
    service.sessionOpen = false;
    FlowOutcome outcome;
    auto flow = collect(model.loadCurrentFolder(false), &outcome);
    service.fail(1, std::make_exception_ptr(MTPProtocolError::transport("pipe stalled")));
    ASSERT_TRUE(outcome.done);
    // The caller gets a cancellation in place of the transport error, while the state shows a
    // failure and the old objects are gone.
    EXPECT_TRUE(holds<CancellationError>(outcome.error));
    EXPECT_EQ(model.state().phase.kind(), PhaseKind::failed);
    EXPECT_TRUE(model.state().objects.isEmpty());
}

TEST_F(BrowserViewModelTest, ReloadKeepsTheOriginUnlessStoragesAreReadAgain) {
    model.openFavorite(sdCard, {"Saves"});
    service.resolve(0, listing(at({{5, "Saves"}}), {}));
    EXPECT_EQ(model.state().origin, Origin::favorite);

    FlowOutcome same;
    auto keep = collect(model.loadCurrentFolder(false), &same);
    // The origin is read before the answer, here and in the refresh below, so it is settled when
    // the reload starts.
    EXPECT_EQ(model.state().origin, Origin::favorite);
    service.resolve(1, listing(at({{5, "Saves"}}), {}));
    EXPECT_TRUE(same.done && !same.error);

    FlowOutcome refreshed;
    auto refresh = collect(model.loadCurrentFolder(true), &refreshed);
    EXPECT_EQ(model.state().origin, Origin::refresh);
    EXPECT_TRUE(service.calls[2]->refreshStorages);
    service.resolve(2, listing(at({{5, "Saves"}}), {}));
    EXPECT_TRUE(refreshed.done && !refreshed.error);

    // Here a refusal reaches the caller as an error and leaves the phase idle. A refused start()
    // differs: it has no caller to tell and publishes a failed phase.
    service.ready = false;
    FlowOutcome refused;
    auto without = collect(model.loadCurrentFolder(false), &refused);
    EXPECT_TRUE(refused.done);
    EXPECT_TRUE(holds<MTPProtocolError>(refused.error));
    EXPECT_EQ(model.state().phase, BrowserLoadPhase::idle()) << "the state is unchanged";
}

TEST_F(BrowserViewModelTest, ALostSessionDropsTheListingInFlight) {
    model.start(at({}), Origin::storage, false);
    // The answer below arrives after the session it was asked in has gone, so it must not be
    // published, although no newer navigation replaced it.
    service.dropConnection();
    service.resolve(0, listing(at({}), {object(1, "a")}));
    EXPECT_TRUE(model.state().objects.isEmpty());
    EXPECT_EQ(model.state().phase, BrowserLoadPhase::loading()) << "not current: nothing is touched";
}

TEST_F(BrowserViewModelTest, TheDisplayedListingIsDerivedOnlyWhenWhatItShowsChanges) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QTimeZone utc = QTimeZone::utc();
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    // Berlin is one hour ahead of UTC in winter, so this moment is 00:30 on 1 January 2024 there.
    // Changing the zone moves the object to another day, month and year.
    const QDateTime lateOnNewYearsEve(QDate(2023, 12, 31), QTime(23, 30), utc);
    QList<MTPObject> objects{object(1, "b.jpg"), object(2, "Album", true), object(3, "a.mp4"),
                             object(4, "c.txt")};
    objects[0].modifiedAt = lateOnNewYearsEve;
    show(at({}), objects);

    BrowserPresentationOptions byName;
    BrowserPresentationOptions videosDescending{BrowserMediaFilter::videos, BrowserSortField::name,
                                                BrowserSortDirection::descending};
    struct Step {
        const char* what;
        std::function<void()> change;
        BrowserPresentationOptions options;
        bool grouped;
        QTimeZone zone;
        // Derivations expected in this step.
        quint64 sorts;
        // A sort always comes with a new sectioning in these steps, since sections are built from
        // the sorted objects. Grouping or zone alone costs only a sectioning.
        quint64 sectionings;
    };
    // The steps build on each other: each count depends on the options and state left by the step
    // before, so moving or inserting one changes the expected numbers after it.
    const QList<Step> steps{
        {"first look", [] {}, byName, false, utc, 1, 1},
        {"asked again", [] {}, byName, false, utc, 0, 0},
        {"selection", [&] { model.select({1}); }, byName, false, utc, 0, 0},
        {"another selection",
         [&] {
             model.select({1, 3, 4});
         },
         byName, false, utc, 0, 0},
        {"grouping", [] {}, byName, true, utc, 0, 1},
        {"zone of the days", [] {}, byName, true, berlin, 0, 1},
        {"selection while grouped", [&] { model.select({}); }, byName, true, berlin, 0, 0},
        {"filter and direction", [] {}, videosDescending, true, berlin, 1, 1},
        {"the same listing read again", [&] { show(at({}), objects); }, videosDescending, true, berlin, 1, 1},
        {"a phase that keeps the objects",
         [&] {
             // Only the phase of the copied state changes. The objects stay the same, so nothing
             // is derived again even though a new state is published.
             BrowserState next = model.state();
             next.phase = BrowserLoadPhase::failed(QStringLiteral("shown above the listing"));
             model.publishState(std::move(next));
         },
         videosDescending, true, berlin, 0, 0},
        {"invalidated", [&] { model.invalidate(); }, videosDescending, true, berlin, 1, 1},
    };
    for (const Step& step : steps) {
        // The counters run on for the life of the model, so each step compares the difference
        // around its single displayed() call.
        const quint64 sortsBefore = model.sortCount();
        const quint64 sectioningsBefore = model.sectioningCount();
        step.change();
        const BrowserDisplayedListing& displayed =
            model.displayed(step.options, step.grouped, step.zone, english);
        EXPECT_EQ(model.sortCount() - sortsBefore, step.sorts) << step.what;
        EXPECT_EQ(model.sectioningCount() - sectioningsBefore, step.sectionings) << step.what;
        // Whether kept or derived again, the result is what the rules give for the state now.
        const QList<MTPObject> visible =
            BrowserPresentationRules::visibleObjects(model.state().objects, step.options);
        EXPECT_EQ(displayed.objects, visible) << step.what;
        EXPECT_EQ(displayed.sections,
                  BrowserPresentationRules::sections(visible, step.grouped, step.zone, english))
            << step.what;
    }
    // The last step invalidated the model, so even options that hide nothing by media type give an
    // empty listing.
    EXPECT_TRUE(model.displayed(byName, true, berlin, english).objects.isEmpty());
}

} // namespace
} // namespace kestrune::testing
