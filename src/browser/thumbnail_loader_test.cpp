#include "browser/browser_test_support.h"
#include "browser/thumbnail_loader.h"
#include "connection/device_connectors.h"
#include "connection/device_session_controller.h"

#include <QBuffer>
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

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
    int released = 0;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    QByteArray bytes;

    std::optional<QByteArray> read() {
        std::unique_lock lock(mutex);
        const int mine = started++;
        wake.wait(lock, [&] { return released > mine; });
        ++finished;
        return bytes;
    }
    void releaseOne() {
        std::lock_guard lock(mutex);
        ++released;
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

QCoro::Task<void> receive(QCoro::Task<std::optional<LoadedAppImage>> request, Received* into) {
    into->image = co_await std::move(request);
    into->done = true;
}

class ThumbnailLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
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
        loaderOptions.readPreview = [this](const std::shared_ptr<DeviceSessionBoundary>&, const MTPObject&,
                                           std::stop_token) { return reads.read(); };
        loader = std::make_unique<ThumbnailLoader>(*controller, false, loaderOptions);
        controller->connect(simulatorDeviceDescriptor(), false);
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }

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
    EXPECT_TRUE(cached.done && cached.image) << "answered from the cache at once";
    EXPECT_EQ(reads.started, 1);
}

TEST_F(ThumbnailLoaderTest, OnlyImageKindsAreReadWhateverTheirCase) {
    Received movie;
    auto skipped = receive(loader->thumbnailImage(photo(8, QStringLiteral("clip.mp4"))), &movie);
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
    EXPECT_EQ(loader->runningTasks(), 0);

    Received newer;
    auto again = receive(loader->thumbnailImage(photo(7)), &newer);
    ASSERT_TRUE(pumpUntil([&] { return reads.started == 2; }));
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
    reads.releaseOne();
    ASSERT_TRUE(pumpUntil([&] { return result.done; }));
    EXPECT_FALSE(result.image);
    EXPECT_FALSE(loader->cache().contains(7));
}

TEST(ThumbnailCache, StaysWithinCountAndCostDroppingTheLeastRecentlyUsed) {
    auto image = [](qint64 cost) { return LoadedAppImage{QImage(), cost}; };
    ThumbnailCache cache(3, 100);
    cache.insert(1, image(10));
    cache.insert(2, image(10));
    cache.insert(3, image(10));
    ASSERT_TRUE(cache.image(1));
    cache.insert(4, image(10));
    EXPECT_FALSE(cache.contains(2)) << "the least recently used goes first";
    EXPECT_EQ(cache.count(), 3);

    cache.insert(5, image(90));
    EXPECT_LE(cache.totalCost(), 100);
    EXPECT_TRUE(cache.contains(5));
    EXPECT_EQ(cache.count(), 2);

    cache.insert(6, image(101));
    EXPECT_FALSE(cache.contains(6)) << "dearer than the whole budget";
    cache.insert(5, image(20));
    EXPECT_EQ(cache.totalCost(), 30);
    cache.clear();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
}

} // namespace
} // namespace kestrune::testing
