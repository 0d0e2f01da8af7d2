/*
 * Drives ThumbnailLoader through a DeviceSessionController and checks which reads start, who
 * shares them, who waits and what ends up cached. One fixture swaps the device for a reader that
 * blocks until the test releases it, so a test can stop at a chosen moment and look at the
 * counters. The other runs 24 image files on the switch simulator behind a stalled download. The
 * tests run on the main thread and spin with pumpUntil, because reads block on device workers and
 * their results come back through the event loop. The last test exercises ThumbnailCache alone.
 */
#include "browser/browser_test_support.h"
#include "browser/thumbnail_loader.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"
#include "connection/run_on_device.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/stalling_link.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kestrune::testing {
namespace {

using Kind = ConnectionPhase::Kind;

// A session without a device: the reader below stands for its preview reads.
class PreviewSession final : public DeviceSessionBoundary {
public:
    std::optional<MTPDeviceInfo> deviceInfo() const override { return std::nullopt; }
    MTPDeviceProfile profile() const override { return MTPDeviceProfile::dbi; }
    QList<MTPStorage> storages() const override { return {}; }
    bool isOpen() const override { return true; }
    void close() noexcept override {}
    QList<MTPStorage> refreshStorages(std::stop_token) override { return {}; }
    QList<MTPObject> list(quint32, quint32, std::stop_token) override { return {}; }
    void abort() noexcept override {}
};

// Preview reads that wait at a door the test opens, counted.
struct HeldReads {
    std::mutex mutex;
    std::condition_variable wake;
    // A running total that never goes down: read number n, counted from 0, may leave once the
    // total exceeds n. A release made before its read starts is not lost; that read then passes
    // without waiting.
    int released = 0;
    // Atomic because the tests poll both counters without taking the mutex.
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    QByteArray bytes;

    std::optional<QByteArray> read() {
        std::unique_lock lock(mutex);
        // The read's ticket, taken under the lock so that reads leave in the order they started.
        // With two reads holding tickets 0 and 1, the first release gives 1 > 0 and frees ticket
        // 0, while ticket 1 stays until the second.
        const int mine = started++;
        wake.wait(lock, [&] { return released > mine; });
        ++finished;
        return bytes;
    }
    void releaseOne() {
        std::lock_guard lock(mutex);
        ++released;
        // Each waiter has its own condition, so all are woken. Waking a single one could pick a
        // read whose ticket is not due, which would sleep again and leave the due one asleep.
        wake.notify_all();
    }
};

QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MTPObject photo(quint32 id, const QString& name = QStringLiteral("IMG_0001.PNG")) {
    MTPObject object;
    object.id = id;
    object.storageID = 1;
    object.format = 0x380B;
    object.name = name;
    return object;
}

struct Received {
    bool done = false;
    std::optional<LoadedAppImage> image;
};

// Runs a request to its end and leaves the result where the test can poll it. `done` is set last,
// so once it is true the image is final. `into` must outlive the flow. The task starts eagerly: a
// request that never suspends is done when this call returns, without pumping the event loop.
QCoro::Task<void> receive(QCoro::Task<std::optional<LoadedAppImage>> request, Received* into) {
    into->image = co_await std::move(request);
    into->done = true;
}

class ThumbnailLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Twice the 512 pixel limit on the longer side, so decoding has to scale it: 1024x256
        // becomes 512x128.
        reads.bytes = pngBytes(1024, 256);
        DeviceSessionController::Options options;
        options.connector = [](USBMTPDeviceDescriptor, bool,
                               std::stop_token) -> QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> {
            co_return std::make_shared<PreviewSession>();
        };
        options.discovery = [](std::stop_token) -> QCoro::Task<QList<USBMTPDeviceDescriptor>> {
            co_return {};
        };
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        ThumbnailLoader::Options loaderOptions;
        // The reader ignores its stop token: even a cancelled read stays on its worker until
        // released, and then returns good bytes. An empty result therefore comes from the loader,
        // not from a failed read. maximumDeviceReads keeps its default of 2.
        loaderOptions.readPreview = [this](const std::shared_ptr<DeviceSessionBoundary>&, const MTPObject&,
                                           std::stop_token) { return reads.read(); };
        loader = std::make_unique<ThumbnailLoader>(*controller, false, loaderOptions);
        controller->connect(simulatorDeviceDescriptor(), false);
        // A request without a session ends with nothing, so no test may ask before the connection
        // is ready.
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }

    // The eight releases exceed the four reads that the busiest test on this fixture starts, so
    // none stays blocked. The reader uses the fixture's `reads`, which has to outlive the last
    // read. The loader holds a reference to the controller and goes before it.
    void TearDown() override {
        // Lets every held read end before the loader goes.
        for (int read = 0; read < 8; ++read)
            reads.releaseOne();
        EXPECT_TRUE(pumpUntil([&] { return reads.finished == reads.started; }));
        loader.reset();
        FlowOutcome stopped;
        auto stop = collect(controller->stop(), &stopped);
        EXPECT_TRUE(pumpUntil([&] { return stopped.done; }));
    }

    HeldReads reads;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<ThumbnailLoader> loader;
};

TEST_F(ThumbnailLoaderTest, RequestsForOneHandleShareOneReadAndTheCacheAnswersLater) {
    Received first;
    Received second;
    auto one = receive(loader->thumbnailImage(photo(7)), &first);
    auto two = receive(loader->thumbnailImage(photo(7)), &second);
    // The count rises on a device worker, so the test waits for it before looking at the state in
    // between.
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 1; }));
    EXPECT_EQ(loader->runningTasks(), 1);
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return first.done && second.done; }));
    ASSERT_TRUE(first.image && second.image);
    EXPECT_EQ(first.image->image.size(), QSize(512, 128)) << "the longer side is bounded";
    EXPECT_EQ(second.image->image.size(), first.image->image.size());
    EXPECT_EQ(loader->runningTasks(), 0);

    Received cached;
    auto three = receive(loader->thumbnailImage(photo(7)), &cached);
    // No pumping in between: a cached image is delivered before the request first suspends.
    EXPECT_TRUE(cached.done && cached.image) << "answered from the cache at once";
    EXPECT_EQ(reads.started, 1);
}

TEST_F(ThumbnailLoaderTest, OnlyImageKindsAreReadWhateverTheirCase) {
    Received movie;
    auto skipped = receive(loader->thumbnailImage(photo(8, QStringLiteral("clip.mp4"))), &movie);
    // The name is turned down before any session or worker is involved, so this too ends without
    // pumping.
    EXPECT_TRUE(movie.done);
    EXPECT_FALSE(movie.image);
    EXPECT_EQ(reads.started, 0);

    Received upper;
    auto loaded = receive(loader->thumbnailImage(photo(9, QStringLiteral("SHOT.JPEG"))), &upper);
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 1; }));
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return upper.done; }));
    EXPECT_TRUE(upper.image);
}

TEST_F(ThumbnailLoaderTest, ALateCancelledReadLeavesTheNewerReadOfItsHandleAlone) {
    Received cancelled;
    auto old = receive(loader->thumbnailImage(photo(7)), &cancelled);
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 1; }));
    loader->cancelAll();
    // The handle is free for a new request although the old read is still blocked on its worker.
    EXPECT_EQ(loader->runningTasks(), 0);

    Received newer;
    auto again = receive(loader->thumbnailImage(photo(7)), &newer);
    // The cancelled read still holds one of the two turns; the newer one takes the other and so
    // can start at once.
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 2; }));
    // Frees ticket 0, the cancelled read. The newer one holds ticket 1 and stays blocked, so the
    // checks below see the late answer alone.
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return cancelled.done; }));
    EXPECT_FALSE(cancelled.image);
    EXPECT_FALSE(loader->cache().contains(7)) << "a cancelled read caches nothing";
    EXPECT_EQ(loader->runningTasks(), 1) << "the newer read is still registered";

    Received joining;
    auto joined = receive(loader->thumbnailImage(photo(7)), &joining);
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return newer.done && joining.done; }));
    EXPECT_TRUE(newer.image && joining.image);
    EXPECT_EQ(reads.started, 2) << "the third request joined the second read";
}

TEST_F(ThumbnailLoaderTest, AThumbnailOfAReplacedSessionIsNotCached) {
    Received result;
    auto request = receive(loader->thumbnailImage(photo(7)), &result);
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 1; }));
    controller->disconnect(true);
    // The read itself succeeds, but after its session has gone, so its image must be dropped.
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    EXPECT_FALSE(loader->cache().contains(7));
}

TEST_F(ThumbnailLoaderTest, ReadsTakeTwoTurnsAtATimeAndTilesThatLeftDropTheirWaitingRead) {
    // Sized once and never grown, because the flows keep pointers into it. Handle h reports to
    // tiles[h - 1].
    std::vector<Received> tiles(10);
    std::vector<QCoro::Task<void>> flows;
    for (quint32 handle = 1; handle <= 10; ++handle)
        flows.push_back(receive(loader->thumbnailImage(photo(handle)), &tiles[handle - 1]));
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 2; }));
    EXPECT_EQ(loader->deviceReads(), 2);
    EXPECT_EQ(loader->waitingReads(), 8);
    EXPECT_EQ(loader->runningTasks(), 10) << "every handle is known, so a second request joins";

    // Scrolled: 1 and 2 are on the device, 3 and 9 still shown. The others end now and read nothing;
    // 2 goes on although its tile left, for the cache.
    loader->retainOnly({1, 3, 9});
    // Of the waiting handles 3 to 10, just 3 and 9 are in the shown set. Six are dropped, which
    // leaves four tasks: 1 and 2 on the device, 3 and 9 in the queue.
    EXPECT_EQ(loader->waitingReads(), 2);
    for (const quint32 handle : {4, 5, 6, 7, 8, 10}) {
        EXPECT_TRUE(tiles[handle - 1].done) << handle;
        EXPECT_FALSE(tiles[handle - 1].image) << handle;
    }
    EXPECT_FALSE(tiles[0].done || tiles[1].done || tiles[2].done || tiles[8].done);
    EXPECT_EQ(loader->runningTasks(), 4);

    // A read that ends hands its turn to the next in request order.
    reads.releaseOne();
    // Either tile may be first: handles 1 and 2 run on different workers, and whichever takes the
    // mutex first gets ticket 0.
    ASSERT_TRUE(pumpUntil([&] { return tiles[0].done || tiles[1].done; }));
    EXPECT_TRUE(tiles[0].image || tiles[1].image);
    // The freed turn goes to handle 3, so 9 is the one left waiting.
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 3; }));
    EXPECT_EQ(loader->waitingReads(), 1);
    EXPECT_EQ(loader->deviceReads(), 2);

    // A navigation ends the waiting read at once; the two on the device keep their turns until
    // the device answers, so a new request waits behind them.
    loader->cancelAll();
    EXPECT_TRUE(tiles[8].done);
    EXPECT_FALSE(tiles[8].image);
    EXPECT_EQ(loader->waitingReads(), 0);
    EXPECT_EQ(loader->deviceReads(), 2);
    Received next;
    auto later = receive(loader->thumbnailImage(photo(20)), &next);
    EXPECT_EQ(loader->waitingReads(), 1);
    // Frees ticket 1, a cancelled read. Its answer still gives back the turn, and handle 20 starts
    // as the fourth read.
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 4; }));
    EXPECT_EQ(loader->waitingReads(), 0);
    // Tickets 2 and 3 are left: the cancelled read of handle 3, then the new read of handle 20.
    reads.releaseOne();
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return next.done; }));
    EXPECT_TRUE(next.image);
    // The four are handles 1, 2, 3 and 20.
    EXPECT_EQ(reads.started, 4) << "dropped tiles never reached the device";
}

// The loader over the switch simulator whose link stalls a download: thumbnail reads queue behind
// the held transaction lock, each on a device worker.
class ThumbnailsBehindAStall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(console.isValid() && downloads.isValid());
        // 1 MiB, sent in the 65536-byte pieces set in open(), makes 16 pieces, so the download is
        // still under way when the link stalls.
        writeConsoleFile(QStringLiteral("game.nsp"), QByteArray(1 << 20, 'g'));
        for (int index = 0; index < tileCount; ++index)
            writeConsoleFile(QStringLiteral("IMG_%1.JPG").arg(index, 4, 10, QLatin1Char('0')),
                             pngBytes(8, 8));
        DeviceSessionController::Options options;
        // Not a coroutine itself: it returns the task of open(), whose frame holds its own copies
        // of `this` and the token and so does not depend on this lambda's captures.
        options.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(token);
        };
        options.discovery = simulatorDiscovery();
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        ThumbnailLoader::Options loaderOptions;
        loaderOptions.readPreview = [this](const std::shared_ptr<DeviceSessionBoundary>& session,
                                           const MTPObject& object, std::stop_token token) {
            // Counts the reads inside the session at this moment and keeps the peak. A failed
            // exchange reloads `seen`, so the loop ends either when this value is stored or when
            // another worker has already recorded one at least as high.
            const int now = ++inside;
            int seen = mostInside.load();
            while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
            }
            // Counts down in a destructor so that a read which ends by an exception leaves as
            // well.
            struct Leave {
                std::atomic<int>& inside;
                ~Leave() { --inside; }
            } leave{inside};
            // The cast succeeds because open() creates an MTPDeviceSession. The pointer it yields
            // keeps the session alive until previewData returns.
            return std::dynamic_pointer_cast<MTPDeviceSession>(session)->previewData(object, token);
        };
        loader = std::make_unique<ThumbnailLoader>(*controller, false, loaderOptions);
        controller->connect(simulatorDeviceDescriptor(), false);
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }

    void TearDown() override {
        loader.reset();
        FlowOutcome stopped;
        auto stop = collect(controller->stop(), &stopped);
        EXPECT_TRUE(pumpUntil([&] { return stopped.done; }));
        settle();
    }

    void writeConsoleFile(const QString& name, const QByteArray& bytes) {
        QFile file(console.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Builds the simulator and opens the session on a device worker. The work captures copies, not
    // the fixture. The transport shares `link` with the test, which is how the test can tell that
    // a transfer has stalled.
    QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(std::stop_token token) {
        LocalSwitchMTPTransport::Options options;
        options.pacer = link;
        const QString root = console.path();
        auto work = runOnDevice([root, options, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            auto transport = std::make_shared<LocalSwitchMTPTransport>(
                root, false, LocalSwitchMTPTransport::Environment{}, options);
            return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token,
                                          {.transferChunkSize = 65536, .uptime = {}, .logObserver = {}});
        });
        co_return co_await std::move(work);
    }

    static constexpr int tileCount = 24;
    QTemporaryDir console;
    QTemporaryDir downloads;
    std::shared_ptr<StallingLink> link = std::make_shared<StallingLink>();
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<ThumbnailLoader> loader;
};

TEST_F(ThumbnailsBehindAStall, ManyTilesHoldTwoWorkersAndOtherDeviceCallsStillRun) {
    const std::shared_ptr<MTPDeviceSession> session = controller->mtpSession(*controller->capturedLease());
    ASSERT_TRUE(session);
    QList<MTPObject> images;
    MTPObject game;
    for (const MTPObject& object : session->list(1, 0xFFFFFFFF)) {
        if (object.name == QStringLiteral("game.nsp"))
            game = object;
        else if (object.name.startsWith(QStringLiteral("IMG_")))
            images.append(object);
    }
    ASSERT_EQ(images.size(), tileCount);
    ASSERT_EQ(game.name, QStringLiteral("game.nsp"));

    // The download holds the session's transaction lock while the link stalls.
    FlowOutcome downloaded;
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine frame. Captures would die with the temporary lambda at the end of this statement,
    // while the download is still running.
    auto download = collect(
        [](std::shared_ptr<MTPDeviceSession> session, MTPObject object,
           QString destination) -> QCoro::Task<void> {
            auto work = runOnDevice([session, object, destination] {
                session->downloadFile(DownloadRequest{object, destination, false, std::nullopt}, {});
            });
            co_await std::move(work);
        }(session, game, downloads.filePath(QStringLiteral("game.nsp"))),
        &downloaded);
    // Thumbnails are requested after this point, so their reads find the transaction lock already
    // taken.
    ASSERT_TRUE(pumpUntil([&] { return link->stalled(); }));

    // More tiles than the device workers there are.
    std::vector<Received> tiles(images.size());
    std::vector<QCoro::Task<void>> flows;
    for (qsizetype index = 0; index < images.size(); ++index)
        flows.push_back(receive(loader->thumbnailImage(images[index]), &tiles[index]));
    // Two reads are now stuck on workers and the other 22 are queued in the loader, holding none.
    ASSERT_TRUE(pumpUntil([&] { return inside == 2; }));
    EXPECT_EQ(loader->waitingReads(), tileCount - 2);

    // A health check and a plain call still find a worker, more than once.
    for (int round = 0; round < 3; ++round) {
        std::optional<bool> open;
        auto check = [](std::shared_ptr<MTPDeviceSession> session,
                        std::optional<bool>* open) -> QCoro::Task<void> {
            // Needs a free device worker to run at all. If the tiles had taken every worker,
            // `open` would stay empty and the wait below would fail.
            auto asking = runOnDevice([session] { return session->isOpen(); });
            *open = co_await std::move(asking);
        }(session, &open);
        ASSERT_TRUE(pumpUntil([&] { return open.has_value(); }));
        EXPECT_TRUE(*open);
    }
    EXPECT_EQ(mostInside, 2);

    // The cable goes: the stalled download and the held reads end, the rest never reach the device.
    session->abort();
    ASSERT_TRUE(pumpUntil([&] { return downloaded.done; }));
    EXPECT_TRUE(downloaded.error);
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(tiles.begin(), tiles.end(), [](const Received& tile) { return tile.done; });
    }));
    // The peak has not moved: turns freed by the abort did not let more than two reads in at once.
    EXPECT_EQ(mostInside, 2);
    EXPECT_EQ(loader->deviceReads(), 0);
}

TEST(ThumbnailCache, StaysWithinCountAndCostDroppingTheLeastRecentlyUsed) {
    // The cost is given by hand, so the limits can be tested without real pixels.
    auto image = [](qint64 cost) { return LoadedAppImage{QImage(), cost}; };
    ThumbnailCache cache(3, 100);
    cache.insert(1, image(10));
    cache.insert(2, image(10));
    cache.insert(3, image(10));
    // This lookup makes 1 the most recently used, so the order from oldest is 2, 3, 1 and the next
    // insert pushes out 2.
    ASSERT_TRUE(cache.image(1));
    cache.insert(4, image(10));
    EXPECT_FALSE(cache.contains(2)) << "the least recently used goes first";
    EXPECT_EQ(cache.count(), 3);

    // Held are 3, 1 and 4 at 10 each. Adding 90 makes 120, so 3 and then 1 go, which leaves 4 and
    // 5 at exactly 100.
    cache.insert(5, image(90));
    EXPECT_LE(cache.totalCost(), 100);
    EXPECT_TRUE(cache.contains(5));
    EXPECT_EQ(cache.count(), 2);

    cache.insert(6, image(101));
    EXPECT_FALSE(cache.contains(6)) << "dearer than the whole budget";
    // Replacing a handle takes off its old cost: 100 - 90 + 20 = 30. The sum also shows that the
    // refused 6 pushed nothing out.
    cache.insert(5, image(20));
    EXPECT_EQ(cache.totalCost(), 30);
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
}

} // namespace
} // namespace kestrune::testing
