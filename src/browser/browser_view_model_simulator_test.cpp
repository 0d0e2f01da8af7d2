/*
 * Drives the navigation model against a simulated switch whose storage is a temporary directory.
 * The fixture fills that directory, connects a session controller to the simulator and puts the
 * file service and the model on top. Tests then start a navigation, let the event loop run until
 * it has settled, and compare the published state with the files on disk. They cover moving
 * between folders, a folder deleted behind the session's back, and a thumbnail read from the
 * device.
 */
#include "browser/browser_test_support.h"
#include "browser/browser_view_model.h"
#include "browser/thumbnail_loader.h"
#include "connection/device_connectors.h"
#include "connection/device_file_service.h"
#include "connection/run_on_device.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using Kind = ConnectionPhase::Kind;
using Origin = BrowserState::Origin;
constexpr quint32 sdCard = 1;

// Sorted so that the order of the listing does not matter. QString compares by code unit, which
// puts "Zelda" before "notes.txt".
QStringList names(const QList<MTPObject>& objects) {
    QStringList listed;
    for (const MTPObject& object : objects)
        listed.append(object.name);
    listed.sort();
    return listed;
}

// The navigation model over the device file service and the unpaced switch simulator.
class BrowserOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(console.isValid());
        ASSERT_TRUE(QDir(console.path()).mkpath(QStringLiteral("Saves/Zelda")));
        ASSERT_TRUE(QDir(console.path()).mkpath(QStringLiteral("Album")));
        for (const char* file : {"Saves/Zelda/slot1.bin", "Saves/Zelda/slot2.bin", "Saves/notes.txt"}) {
            QFile made(console.filePath(QString::fromLatin1(file)));
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        }
        DeviceSessionController::Options options;
        // Copied into the connector, so the lambda does not refer to the fixture.
        const QString root = console.path();
        options.connector = [root](USBMTPDeviceDescriptor, bool, std::stop_token token) {
            return open(root, token);
        };
        options.discovery = simulatorDiscovery();
        // Automatic connection is off, which leaves the explicit connect() below as the one that
        // opens the session.
        options.automaticConnectionPolicy = [] { return false; };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        service = std::make_unique<DeviceFileService>(*controller);
        browser = std::make_unique<BrowserViewModel>(*service);
        browser->stalePathRecovered = [this] { ++staleRecoveries; };
        controller->connect(simulatorDeviceDescriptor(), false);
        // Connecting finishes on the event loop, and a navigation started without a lease would
        // publish a failure at once.
        ASSERT_TRUE(pumpUntil([&] { return controller->snapshot().phase.kind() == Kind::ready; }));
    }

    void TearDown() override {
        // The model goes first because it holds a reference to the service, which was built on the
        // controller being stopped.
        browser.reset();
        FlowOutcome stopped;
        auto stop = collect(controller->stop(), &stopped);
        EXPECT_TRUE(pumpUntil([&] { return stopped.done; }));
    }

    static QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> open(QString root, std::stop_token token) {
        // Captures by value, so the work does not depend on the coroutine's parameters.
        auto work = runOnDevice([root, token]() -> std::shared_ptr<DeviceSessionBoundary> {
            LocalSwitchMTPTransport::Options options;
            options.pacer = std::make_shared<UnpacedSimulatorPacer>();
            auto transport = std::make_shared<LocalSwitchMTPTransport>(
                root, false, LocalSwitchMTPTransport::Environment{}, options);
            return MTPDeviceSession::open(transport, QStringLiteral("Nintendo Switch"), token, {});
        });
        co_return co_await std::move(work);
    }

    // Reliable straight after a navigation call, because the loading phase is published before
    // that call returns. A failed phase counts as settled too, so tests still have to check the
    // content.
    bool settled() {
        return pumpUntil([&] { return browser->state().phase.kind() != BrowserLoadPhase::Kind::loading; });
    }

    MTPObject shown(const QString& name) const {
        for (const MTPObject& object : browser->state().objects) {
            if (object.name == name)
                return object;
        }
        // A missing name yields a default object instead of a test failure; the thumbnail test
        // therefore checks the id before using it.
        return {};
    }

    // Members are destroyed in reverse order, so the directory outlasts everything that works on
    // it.
    QTemporaryDir console;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<DeviceFileService> service;
    std::unique_ptr<BrowserViewModel> browser;
    int staleRecoveries = 0;
};

TEST_F(BrowserOnSimulator, NavigatesRealFoldersAndFindsFavouritesByName) {
    browser->start(BrowserLocation{sdCard, {}}, Origin::storage, false);
    ASSERT_TRUE(settled());
    // A superset, so further entries in the simulated root do not break the test.
    EXPECT_THAT(names(browser->state().objects), ::testing::IsSupersetOf({"Album", "Saves"}));

    browser->open(shown(QStringLiteral("Saves")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(names(browser->state().objects), (QStringList{"Zelda", "notes.txt"}));

    browser->open(shown(QStringLiteral("Zelda")));
    ASSERT_TRUE(settled());
    EXPECT_EQ(names(browser->state().objects), (QStringList{"slot1.bin", "slot2.bin"}));
    // Copied with its handles, to compare later with the location found from names alone.
    const BrowserLocation zelda = *browser->state().location;

    browser->goBack();
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser->state().origin, Origin::back);
    EXPECT_EQ(names(browser->state().objects), (QStringList{"Zelda", "notes.txt"}));

    // The lower-case names differ from those on disk, so the published location has to come from
    // the service and not from the request.
    browser->openFavorite(sdCard, {"saves", "zelda"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(browser->state().phase, BrowserLoadPhase::idle());
    EXPECT_EQ(browser->state().location, zelda) << "names found again, with their handles and spelling";
    EXPECT_EQ(staleRecoveries, 0) << "names that differ only in case are the same path";
}

TEST_F(BrowserOnSimulator, AFolderGoneFromTheConsoleFallsBackToItsParent) {
    browser->openFavorite(sdCard, {"Saves", "Zelda"});
    ASSERT_TRUE(settled());
    ASSERT_EQ(browser->state().location->path.size(), 2);

    // Deleted on disk directly, so the model still holds the location and handles from the first
    // listing.
    ASSERT_TRUE(QDir(console.filePath(QStringLiteral("Saves/Zelda"))).removeRecursively());
    FlowOutcome reload;
    auto flow = collect(browser->loadCurrentFolder(false), &reload);
    ASSERT_TRUE(pumpUntil([&] { return reload.done; }));
    // Falling back to the parent counts as success for the awaiting caller, so no error arrives.
    EXPECT_FALSE(reload.error);
    ASSERT_EQ(browser->state().location->path.size(), 1);
    EXPECT_EQ(browser->state().location->path[0].name, QStringLiteral("Saves"));
    EXPECT_EQ(names(browser->state().objects), QStringList{"notes.txt"});
    // The request named Saves/Zelda and the listing came back for Saves, so publishListing()
    // reports one recovery.
    EXPECT_EQ(staleRecoveries, 1);
}

TEST_F(BrowserOnSimulator, AThumbnailIsReadThroughTheSessionAndDecodedSmall) {
    QImage picture(1600, 900, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(console.filePath(QStringLiteral("Album/shot.png")), "PNG"));
    browser->openFavorite(sdCard, {"Album"});
    ASSERT_TRUE(settled());
    const MTPObject shot = shown(QStringLiteral("shot.png"));
    ASSERT_NE(shot.id, 0u);

    ThumbnailLoader loader(*controller, false);
    std::optional<LoadedAppImage> image;
    bool done = false;
    // The lambda captures nothing, and its coroutine gets all it needs as parameters, so it does
    // not depend on the lambda object while suspended.
    auto request = [](QCoro::Task<std::optional<LoadedAppImage>> task, std::optional<LoadedAppImage>* into,
                      bool* finished) -> QCoro::Task<void> {
        *into = co_await std::move(task);
        *finished = true;
    };
    auto flow = request(loader.thumbnailImage(shot), &image, &done);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(image);
    // The longer side shrinks from 1600 to 512, a factor of 0.32, and 900 times 0.32 is 288, so
    // the proportions are kept.
    EXPECT_EQ(image->image.size(), QSize(512, 288));
    // The cost is the size of the decoded pixels in bytes, not that of the PNG file. At four bytes
    // a pixel it would be 2048 times 288, or 589824.
    EXPECT_EQ(image->cost, qint64(image->image.bytesPerLine()) * image->image.height());
    // The cache is keyed by the object's handle.
    EXPECT_TRUE(loader.cache().contains(shot.id));
}

} // namespace
} // namespace kestrune::testing
