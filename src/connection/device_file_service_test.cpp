/*
 * Checks leases, path resolution, storage mapping and the dropping of superseded loads, using a
 * real controller over sessions held in memory. The fixture's connector hands out a FolderSession,
 * whose recorded listings show which device calls a load made and in what order. Its gate holds a
 * listing on the worker, so that a test can disconnect or stop a navigation in the meantime. Loads
 * run through collect(), which keeps the result or the error in an Outcome for the checks that
 * follow.
 */
#include "base/errors.h"
#include "connection/connection_test_support.h"
#include "connection/device_file_service.h"
#include "connection/device_session_controller.h"
#include "mtp/mtp_protocol_error.h"

#include <QHash>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace kestrune::testing {
namespace {

using Kind = ConnectionPhase::Kind;
constexpr quint32 root = BrowserLocation::storageRootParent;
constexpr quint16 folderFormat = 0x3001;

MTPStorage storage(quint32 id, const QString& description, quint64 capacity, const QString& label = {}) {
    MTPStorage made;
    made.id = id;
    made.description = description;
    made.volumeLabel = label;
    made.capacity = capacity;
    return made;
}

// The storage is fixed at 1, but FolderSession finds objects by their parent alone, so the same
// tree also answers under a renumbered storage.
MTPObject folder(quint32 id, quint32 parent, const QString& name) {
    MTPObject made;
    made.id = id;
    made.storageID = 1;
    made.format = folderFormat;
    made.parentID = parent;
    made.name = name;
    return made;
}

// Differs from a folder in its format alone, so it can share a folder's name and still must not be
// matched by the path walk.
MTPObject file(quint32 id, quint32 parent, const QString& name) {
    MTPObject made = folder(id, parent, name);
    made.format = 0x3000;
    return made;
}

// A device of folders held in memory. Thread-safe; a listing can be held at a gate, and every
// listing is recorded as (storage, parent).
class FolderSession final : public DeviceSessionBoundary {
public:
    std::optional<MTPDeviceInfo> deviceInfo() const override { return std::nullopt; }
    MTPDeviceProfile profile() const override { return MTPDeviceProfile::dbi; }
    QList<MTPStorage> storages() const override {
        std::lock_guard lock(mutex_);
        return storages_;
    }
    // The flag is atomic, so it is read and changed without the mutex from any thread.
    bool isOpen() const override { return open_; }
    void close() noexcept override { open_ = false; }
    void abort() noexcept override { open_ = false; }
    // Returns the second list given to setStorages() and leaves storages() as it was, so a test
    // can make the device report something else after the connection was opened.
    QList<MTPStorage> refreshStorages(std::stop_token token) override {
        checkCancellation(token);
        std::lock_guard lock(mutex_);
        ++refreshes_;
        return refreshed_;
    }
    QList<MTPObject> list(quint32 storageID, quint32 parentID, std::stop_token token) override {
        // The gate comes before the lock, so a held listing does not block listings() or add() on
        // the main thread. It also comes before the cancellation check, so a stop requested during
        // the hold takes effect once the gate opens, and that listing is not recorded.
        listGate.pass();
        checkCancellation(token);
        std::lock_guard lock(mutex_);
        listings_.append({storageID, parentID});
        // An unknown parent gives an empty list, not an error. A wrong handle therefore shows up
        // in the recorded listings and not as a failure.
        return children_.value(parentID);
    }

    // `opened` is what the session reports through storages(), `refreshed` what a later refresh
    // returns. Different lists imitate a device that renumbered its storages.
    void setStorages(QList<MTPStorage> opened, QList<MTPStorage> refreshed) {
        std::lock_guard lock(mutex_);
        storages_ = std::move(opened);
        refreshed_ = std::move(refreshed);
    }
    void add(const MTPObject& object) {
        std::lock_guard lock(mutex_);
        children_[object.parentID].append(object);
    }
    QList<QPair<quint32, quint32>> listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    int refreshes() const {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }
    // Closes the session without telling the controller, which makes it unhealthy while the
    // connection still counts as ready.
    void breakDown() { open_ = false; }

    // Shut by a test to hold listings on the worker. It has to be open again before the controller
    // is stopped, which TearDown sees to.
    ThreadGate listGate;

private:
    mutable std::mutex mutex_;
    QList<MTPStorage> storages_;
    QList<MTPStorage> refreshed_;
    QHash<quint32, QList<MTPObject>> children_;
    QList<QPair<quint32, quint32>> listings_;
    int refreshes_ = 0;
    std::atomic<bool> open_{true};
};

// The outcome of one load run to its end on the event loop.
struct Outcome {
    std::optional<BrowserListing> listing;
    std::exception_ptr error;
    bool done = false;

    // Gives an empty text when the load succeeded. An error that is not a KestruneError is not
    // caught here and passes on to the test.
    QString errorText() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const KestruneError& failure) {
            return failure.englishDescription();
        }
        return {};
    }
    // False both for a load without an error and for an error of another type; types derived from
    // Error count as a match.
    template <typename Error> bool failedWith() const {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const Error&) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// `done` is set after the result or the error, so waiting on it is enough. The Outcome has to stay
// in place until then, because the coroutine writes to it through the pointer.
QCoro::Task<void> collect(QCoro::Task<BrowserListing> load, Outcome* outcome) {
    try {
        outcome->listing = co_await load;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// The service over a real controller whose connector hands out folder sessions.
class DeviceFileServiceTest : public ::testing::Test {
protected:
    // The connector reads `next` when a connection is made, so filling the session after the
    // controller exists is early enough, and tests can still add to it before connecting.
    void SetUp() override {
        DeviceSessionController::Options options;
        options.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token) { return open(); };
        options.discovery = discovery.discovery();
        options.automaticConnectionPolicy = [] { return false; };
        options.pause = clock.pause();
        options.startupRecovery = recovery.recovery();
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        service = std::make_unique<DeviceFileService>(*controller);

        next = std::make_shared<FolderSession>();
        next->setStorages({storage(1, QStringLiteral("SD Card"), 1000)},
                          {storage(1, QStringLiteral("SD Card"), 1000)});
        // The root holds the folder Saves (10) and the file saves.txt (11), Saves holds Zelda
        // (20), and Zelda holds slot1.bin (30). The expected handles in the tests come from this
        // tree.
        next->add(folder(10, root, QStringLiteral("Saves")));
        next->add(file(11, root, QStringLiteral("saves.txt")));
        next->add(folder(20, 10, QStringLiteral("Zelda")));
        next->add(file(30, 20, QStringLiteral("slot1.bin")));
    }

    void TearDown() override {
        // Gates first: a test that failed halfway may leave a listing or the recovery waiting, and
        // stopping the controller needs those to come to an end.
        for (const auto& session : sessions)
            session->listGate.open();
        recovery.gate.open();
        EXPECT_TRUE(finish(controller->stop()));
        clock.advance(std::chrono::hours{1});
        settle();
    }

    // Each session handed out is remembered, so TearDown can open its gate.
    QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open() {
        std::shared_ptr<FolderSession> session = reuse ? reuse : next;
        sessions.push_back(session);
        co_return session;
    }

    void connectDevice() {
        controller->connect(usbDevice(1, QStringLiteral("Nintendo Switch")), false);
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }

    // Falls back to an empty lease after the failed expectation, so the test goes on to a
    // disconnected error instead of reading an empty optional.
    BrowserLease lease() {
        const std::optional<BrowserLease> made = service->currentLease();
        EXPECT_TRUE(made);
        return made.value_or(BrowserLease{});
    }

    // Takes a new lease for each call, so the device has to be connected first.
    Outcome load(const BrowserLocation& location, bool refresh = false) {
        Outcome outcome;
        EXPECT_TRUE(finish(collect(service->load(location, refresh, lease()), &outcome)));
        return outcome;
    }
    Outcome fallback(const BrowserLocation& location) {
        Outcome outcome;
        EXPECT_TRUE(finish(collect(service->loadStaleFallback(location, lease()), &outcome)));
        return outcome;
    }

    // Declared before the controller and so destroyed after it, as are the fakes and sessions that
    // the controller's options and connector use.
    ManualClock clock;
    FakeDiscovery discovery;
    FakeRecovery recovery;
    std::shared_ptr<FolderSession> next;
    std::shared_ptr<FolderSession> reuse;
    std::vector<std::shared_ptr<FolderSession>> sessions;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<DeviceFileService> service;
};

// --- Leases ---

TEST_F(DeviceFileServiceTest, TheStartupLeaseComesDuringRecoveryAndTheBrowserLeaseOnlyWhenReady) {
    EXPECT_FALSE(service->currentLease());
    // Keeps the recovery from finishing, so the phase stays at `recovering` for the checks below.
    recovery.hold = true;
    controller->connect(usbDevice(1, QStringLiteral("Nintendo Switch")), false);
    ASSERT_TRUE(pumpUntil([&] { return recovery.leases.size() == 1; }));
    ASSERT_EQ(controller->snapshot().phase.kind(), Kind::recovering);

    // The connection already has a current session lease here, yet the browser gets none before
    // `ready`. The startup lease skips the phase and tests currency alone.
    EXPECT_FALSE(service->currentLease());
    const std::optional<BrowserLease> startup = service->captureStartupLease(recovery.leases.first());
    ASSERT_TRUE(startup);
    EXPECT_TRUE(service->isCurrent(*startup));
    // The right token with another session identifier is refused, so both parts of the lease
    // count.
    EXPECT_FALSE(service->captureStartupLease(SessionLease{recovery.leases.first().token, 1}));

    recovery.gate.open();
    ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    const BrowserLease first = lease();
    const BrowserLease second = lease();
    EXPECT_NE(first, second); // one connection, two leases
    EXPECT_EQ(first.sessionLease, second.sessionLease);
    // Reaching `ready` does not start a new connection, so the lease captured during recovery
    // stays current.
    EXPECT_TRUE(service->isCurrent(*startup));
    EXPECT_FALSE(service->isCurrent(BrowserLease{QUuid::createUuid(), std::nullopt}));
}

// Hands out the same session object for both connections, so the session identifier cannot tell
// them apart and the token has to.
TEST_F(DeviceFileServiceTest, ALeaseDiesWithItsConnectionEvenWhenTheSessionObjectComesBack) {
    reuse = next;
    connectDevice();
    const BrowserLease before = lease();
    controller->disconnect(true);
    // Checked before the event loop turns again: the lease is stale as soon as the disconnect is
    // asked for, not when the closing is done.
    EXPECT_FALSE(service->isCurrent(before));
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));

    // The same session object under a new token is another connection.
    connectDevice();
    // Confirms the premise that the identifiers are equal, without which the next check would
    // prove nothing about the token.
    ASSERT_EQ(lease().sessionLease->sessionID, before.sessionLease->sessionID);
    EXPECT_FALSE(service->isCurrent(before));

    // The same token value for another session object is not current either.
    const SessionLease now = *lease().sessionLease;
    // Adding 8 yields an identifier that differs from the current one while the token stays the
    // same.
    EXPECT_FALSE(
        service->isCurrent(BrowserLease{QUuid::createUuid(), SessionLease{now.token, now.sessionID + 8}}));

    // A load started under a stale lease fails at once.
    Outcome started;
    // loadFlow() finds no session for the old lease and reports a disconnection, not a
    // cancellation, since nothing was under way yet.
    EXPECT_TRUE(finish(collect(service->load(BrowserLocation{1, {}}, false, before), &started)));
    EXPECT_EQ(started.errorText(), MTPProtocolError::disconnected().englishDescription());
}

// --- Loading ---

TEST_F(DeviceFileServiceTest, TheStorageRootAndTrustedPathsAreListedDirectly) {
    connectDevice();
    const Outcome atRoot = load(BrowserLocation{1, {}});
    ASSERT_TRUE(atRoot.listing) << atRoot.errorText().toStdString();
    EXPECT_EQ(atRoot.listing->location, (BrowserLocation{1, {}}));
    EXPECT_FALSE(atRoot.listing->refreshedStorages);
    EXPECT_EQ(atRoot.listing->objects.size(), 2);
    // A load at the root costs exactly one listing, with no walk before it.
    EXPECT_EQ(next->listings(), (QList<QPair<quint32, quint32>>{{1, root}}));

    // Saved as "Old Name": all handles are known, so the folder is listed as saved, name included.
    const BrowserLocation saved{1, {{10, QStringLiteral("Old Name")}, {20, QStringLiteral("Zelda")}}};
    // The refresh reports the same name and capacity, so storage 1 maps to itself and the location
    // comes back unchanged.
    const Outcome trusted = load(saved, true);
    ASSERT_TRUE(trusted.listing);
    EXPECT_EQ(trusted.listing->location, saved);
    EXPECT_EQ(trusted.listing->refreshedStorages,
              QList<MTPStorage>{storage(1, QStringLiteral("SD Card"), 1000)});
    EXPECT_EQ(trusted.listing->objects.size(), 1);
    EXPECT_EQ(next->listings().last(), (QPair<quint32, quint32>{1, 20}));
    // One listing from the root load and one from this load: had the path been walked, the root
    // and folder 10 would have been listed as well.
    EXPECT_EQ(next->listings().size(), 2);
    EXPECT_EQ(next->refreshes(), 1);
}

TEST_F(DeviceFileServiceTest, APathWithOneUnknownHandleIsWalkedByNamesWithTheDevicesSpelling) {
    connectDevice();
    // The 0 in the second component makes the first be looked up again too, although its handle 10
    // is right. That lookup is why "saves" comes back as "Saves".
    const Outcome walked =
        load(BrowserLocation{1, {{10, QStringLiteral("saves")}, {0, QStringLiteral("ZELDA")}}});
    ASSERT_TRUE(walked.listing) << walked.errorText().toStdString();
    EXPECT_EQ(walked.listing->location,
              (BrowserLocation{1, {{10, QStringLiteral("Saves")}, {20, QStringLiteral("Zelda")}}}));
    EXPECT_EQ(walked.listing->objects.first().name, QStringLiteral("slot1.bin"));
    // One listing per step of the walk, then the folder itself.
    EXPECT_EQ(next->listings(), (QList<QPair<quint32, quint32>>{{1, root}, {1, 10}, {1, 20}}));
}

TEST_F(DeviceFileServiceTest, MissingFilesAndAmbiguousFoldersFailStrictLoadsAndStopFallbacksShort) {
    // Under Saves, "MARIO" now matches two folders and "Notes" matches a file only, so the walk
    // counts 2 and 0 matches. Both differ from the single match it needs.
    next->add(folder(40, 10, QStringLiteral("Mario")));
    next->add(folder(41, 10, QStringLiteral("mario")));
    next->add(file(42, 10, QStringLiteral("Notes")));
    connectDevice();
    const QString gone = QStringLiteral("The saved folder is no longer available.");
    // Each location is loaded twice: the strict load must fail, and the fallback must end at
    // `fallsBackTo`, the part of the path before the first component without a single match. The
    // accent case shows that ignoring case does not make "é" equal to "e".
    const struct {
        const char* what;
        BrowserLocation location;
        BrowserLocation fallsBackTo;
    } cases[] = {
        {"a file of that name",
         BrowserLocation{1, {{0, QStringLiteral("Saves")}, {0, QStringLiteral("Notes")}}},
         BrowserLocation{1, {{10, QStringLiteral("Saves")}}}},
        {"two folders differing in case",
         BrowserLocation{1, {{0, QStringLiteral("Saves")}, {0, QStringLiteral("MARIO")}}},
         BrowserLocation{1, {{10, QStringLiteral("Saves")}}}},
        {"the first folder gone",
         BrowserLocation{1, {{0, QStringLiteral("Album")}, {0, QStringLiteral("Zelda")}}},
         BrowserLocation{1, {}}},
        {"a name with other accents", BrowserLocation{1, {{0, QStringLiteral("Savés")}}},
         BrowserLocation{1, {}}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const Outcome strict = load(each.location);
        EXPECT_TRUE(strict.failedWith<MTPProtocolError>());
        EXPECT_EQ(strict.errorText(), gone);
        const Outcome nearest = fallback(each.location);
        ASSERT_TRUE(nearest.listing);
        EXPECT_EQ(nearest.listing->location, each.fallsBackTo);
        // The fallback refreshes the storages without being asked, unlike the strict load above
        // it.
        EXPECT_TRUE(nearest.listing->refreshedStorages);
        // The last device call must list the folder fallen back to: parent 10 for Saves, or the
        // root when no component was found.
        EXPECT_EQ(next->listings().last(), (QPair<quint32, quint32>{1, each.fallsBackTo.parentID()}));
    }

    // A fallback walks even a path whose handles are all known.
    const Outcome known =
        fallback(BrowserLocation{1, {{10, QStringLiteral("Saves")}, {99, QStringLiteral("Gone")}}});
    ASSERT_TRUE(known.listing);
    EXPECT_EQ(known.listing->location, (BrowserLocation{1, {{10, QStringLiteral("Saves")}}}));
}

// Calls the static mapping directly, so no device is connected and the lists in the table are the
// whole input.
TEST_F(DeviceFileServiceTest, StorageMapping) {
    const MTPStorage sd = storage(1, QStringLiteral("SD Card"), 1000);
    const QString gone = QStringLiteral("The previous storage is no longer available.");
    // `previous` is what was known before the refresh and `refreshed` what the device reports now.
    // In the label case the description is empty, so the name comes from the label "Card", and it
    // still matches the description " Card " with its spaces.
    const struct {
        const char* what;
        quint32 saved;
        QList<MTPStorage> previous;
        std::optional<QList<MTPStorage>> refreshed;
        std::optional<quint32> mapped; // absent: unavailable
    } cases[] = {
        {"no refresh: unchecked", 7, {}, std::nullopt, 7},
        {"renumbered, other case", 1, {sd}, QList{storage(5, QStringLiteral("sd card"), 1000)}, 5},
        {"found by the volume label",
         1,
         {storage(1, {}, 1000, QStringLiteral("Card"))},
         QList{storage(6, QStringLiteral(" Card "), 1000)},
         6},
        {"capacity 0 before matches any",
         1,
         {storage(1, QStringLiteral("SD Card"), 0)},
         QList{storage(5, QStringLiteral("SD Card"), 64)},
         5},
        {"capacity 0 now matches any", 1, {sd}, QList{storage(5, QStringLiteral("SD Card"), 0)}, 5},
        {"other capacity", 1, {sd}, QList{storage(5, QStringLiteral("SD Card"), 2000)}, std::nullopt},
        {"two candidates",
         1,
         {sd},
         QList{storage(5, QStringLiteral("SD Card"), 1000), storage(6, QStringLiteral("SD CARD"), 1000)},
         std::nullopt},
        {"the old id now names another storage",
         1,
         {sd},
         QList{storage(1, QStringLiteral("Album"), 1000)},
         std::nullopt},
        {"unknown before, present now", 3, {sd}, QList{storage(3, QStringLiteral("Album"), 1)}, 3},
        {"unknown before, absent now", 3, {sd}, QList{sd}, std::nullopt},
        {"nothing before", 3, {}, QList<MTPStorage>{}, std::nullopt},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        try {
            const quint32 mapped =
                DeviceFileService::resolvedStorageID(each.saved, each.previous, each.refreshed);
            // Also catches a mapping that should have failed: an identifier never equals an absent
            // `mapped`.
            EXPECT_EQ(std::optional<quint32>(mapped), each.mapped);
        } catch (const MTPProtocolError& error) {
            // A throw is right only in the cases without an expected identifier.
            EXPECT_FALSE(each.mapped);
            EXPECT_EQ(error.englishDescription(), gone);
        }
    }
}

TEST_F(DeviceFileServiceTest, ARefreshingLoadMovesToTheRenumberedStorage) {
    // Set before connecting, because the load compares the refresh with the storages the
    // controller already knows. Storage 1 is found again as 65537 by its name, ignoring case, and
    // its capacity of 1000; "Album" differs in both.
    next->setStorages(
        {storage(1, QStringLiteral("SD Card"), 1000)},
        {storage(65537, QStringLiteral("sd card"), 1000), storage(2, QStringLiteral("Album"), 5)});
    connectDevice();
    const Outcome moved = load(BrowserLocation{1, {}}, true);
    ASSERT_TRUE(moved.listing) << moved.errorText().toStdString();
    EXPECT_EQ(moved.listing->location.storageID, 65537u);
    EXPECT_EQ(moved.listing->refreshedStorages->size(), 2);
    // The listing has to use the new identifier, not the saved 1.
    EXPECT_EQ(next->listings().last(), (QPair<quint32, quint32>{65537, root}));
}

// --- Superseded loads ---

TEST_F(DeviceFileServiceTest, ALoadThatLostItsConnectionOrItsNavigationIsDropped) {
    connectDevice();
    // Shut after connecting and before the load, so the next listing stops on the worker.
    next->listGate.shut();

    // A disconnect while the listing waits: the listing comes back and is dropped.
    Outcome lost;
    auto loading = collect(service->load(BrowserLocation{1, {}}, false, lease()), &lost);
    // Without this wait the disconnect could come before the listing has reached the worker, and
    // another path would be tested.
    ASSERT_TRUE(pumpUntil([&] { return next->listGate.isWaiting(); }));
    controller->disconnect(true);
    next->listGate.open();
    ASSERT_TRUE(pumpUntil([&] { return lost.done; }));
    // The error is a cancellation and not a disconnection, because the load had already started
    // when its lease went stale.
    EXPECT_TRUE(lost.failedWith<CancellationError>());
    EXPECT_FALSE(lost.listing);
    ASSERT_TRUE(pumpUntil([&] { return !controller->isClosing(); }));

    // A navigation replaced by the next: the first ends with a cancellation, the second lists.
    connectDevice();
    // The gate was opened above, so it is shut again for the second part.
    next->listGate.shut();
    std::stop_source firstNavigation;
    Outcome replaced;
    // The zero handle makes this load walk, so the listing held at the gate is the first step of
    // the walk, not the final folder.
    auto first = collect(service->load(BrowserLocation{1, {{0, QStringLiteral("Saves")}}}, false, lease(),
                                       firstNavigation.get_token()),
                         &replaced);
    ASSERT_TRUE(pumpUntil([&] { return next->listGate.isWaiting(); }));
    // The stop does not open the gate. The first load stays held and ends only after the gate
    // opens for both.
    firstNavigation.request_stop();
    Outcome current;
    // Started without the first navigation's token, and its lease belongs to the same connection,
    // so the stop above does not reach it.
    auto latest = collect(service->load(BrowserLocation{1, {}}, false, lease()), &current);
    next->listGate.open();
    ASSERT_TRUE(pumpUntil([&] { return replaced.done && current.done; }));
    EXPECT_TRUE(replaced.failedWith<CancellationError>());
    ASSERT_TRUE(current.listing);
    EXPECT_EQ(current.listing->objects.size(), 2);
}

// Runs the same request on a healthy session, with a lease that has no session, and on a broken
// session; the last one alone may end the connection.
TEST_F(DeviceFileServiceTest, AnUnhealthySessionIsDisconnectedOnlyThroughItsLease) {
    connectDevice();
    const BrowserLease held = lease();
    EXPECT_TRUE(finish(service->disconnectIfUnhealthy(held)));
    EXPECT_EQ(controller->snapshot().phase.kind(), Kind::ready);
    // Without a session lease the service returns before it asks the controller.
    EXPECT_TRUE(finish(service->disconnectIfUnhealthy(BrowserLease{QUuid::createUuid(), std::nullopt})));
    next->breakDown();
    EXPECT_TRUE(finish(service->disconnectIfUnhealthy(held)));
    // `held` was taken while the session was healthy. It still names the current connection, so
    // the request now takes effect.
    EXPECT_EQ(controller->snapshot().phase.kind(), Kind::disconnected);
}

} // namespace
} // namespace kestrune::testing
