#include "connection/app_model.h"
#include "connection/connection_test_support.h"
#include "connection/device_session_controller.h"
#include "connection/operation_admission_controller.h"
#include "connection/run_on_device.h"
#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/testing/one_object_console.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "preview/preview_controller.h"
#include "session/mtp_device_session.h"
#include "testing/scripted_device.h"
#include "transfer_engine/testing/engine_console.h"
#include "transfers/transfer_journal_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::cancelRequestNaming;
using testing::FakeMTPDevice;
using testing::InvalidationCount;
using testing::runEventsUntil;

constexpr quint32 sdCard = 0x10001;

// The preview as the application assembles it (the session controller, the model core, the
// admission of device operations) on a console behind the USB transport, over a usbfs-like adapter
// whose device sends a film of 1 GiB on GetObject for as long as the host reads.
class PreviewOverUSB : public ::testing::Test {
protected:
    void SetUp() override {
        backend->devices = {device};
        // Abandoned transactions are remembered for the whole process by device.
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("preview-over-usb"));
        backend->state->device.emplace();
        backend->state->device->onCommand = testing::oneObjectConsole(sdCard, filmSize);
        environment.backend = backend;
        environment.pause = [this](std::chrono::duration<double> duration) {
            const std::lock_guard lock(pausesMutex);
            pauses.push_back(duration);
        };
        // Moves with the fake's time-outs, so that a drain finds the console quiet.
        environment.clock = [state = backend->state] { return state->virtualTime(); };

        DeviceSessionController::Options options;
        options.connector = [this](USBMTPDeviceDescriptor descriptor, bool release, std::stop_token token) {
            return openOverUSB(this, descriptor, release, token);
        };
        controller = std::make_unique<DeviceSessionController>(std::move(options));
        admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
        journal = std::make_unique<TransferJournalStore>(
            StoreLocation(data.filePath(QStringLiteral("transfer-journal.json"))));
        model = std::make_unique<AppModel>(
            AppModel::Services{AppConfiguration{}, nullptr, *journal, *controller, *admission});
        model->followSessionController();

        PreviewBrowser browser;
        browser.listedObjects = [this] { return QList<MTPObject>{film}; };
        browser.selection = [this] { return selection; };
        browser.select = [this](const QSet<quint32>& handles) { selection = handles; };
        browser.options = [] { return BrowserPresentationOptions{}; };
        PreviewController::Options chosen;
        chosen.temporaryRoot = data.filePath(QStringLiteral("tmp"));
        chosen.freeSpace = [](const QString&) { return std::optional<quint64>(quint64(1) << 40); };
        preview = std::make_unique<PreviewController>(
            PreviewController::Services{*model, std::move(browser), PreviewThumbnails{}}, chosen);

        controller->connect({usbInterfaceID(device, 0), 0x057E, 0x201D, QStringLiteral("Switch"), QString()},
                            false);
        ASSERT_TRUE(runEventsUntil([&] { return controller->capturedLease().has_value(); }));
        session = controller->mtpSession(*controller->capturedLease());
        ASSERT_TRUE(session);
    }

    void TearDown() override {
        preview.reset();
        bool stopped = false;
        auto stopping = [](DeviceSessionController* target, bool* done) -> QCoro::Task<void> {
            co_await target->stop();
            *done = true;
        }(controller.get(), &stopped);
        runEventsUntil([&] { return stopped; });
        // Every worker back, however long a busy machine takes: what they use goes next.
        deviceWorkerPool()->waitForDone();
        QCoreApplication::sendPostedEvents();
        model.reset();
    }

    static QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> openOverUSB(PreviewOverUSB* fixture,
                                                                           USBMTPDeviceDescriptor descriptor,
                                                                           bool release,
                                                                           std::stop_token token) {
        const USBMTPTransport::Environment environment = fixture->environment;
        auto opening = runOnDevice([descriptor, release, token, environment] {
            return MTPDeviceSession::open(USBMTPTransport::open(descriptor, release, token, environment),
                                          QStringLiteral("Nintendo Switch"), token,
                                          {.transferChunkSize = 1 << 20, .uptime = {}, .logObserver = {}});
        });
        std::shared_ptr<MTPDeviceSession> opened = co_await std::move(opening);
        co_return opened;
    }

    template <typename Fn> auto onDevice(Fn fn) {
        const std::lock_guard lock(backend->state->mutex);
        return fn(*backend->state->device);
    }
    std::chrono::duration<double> pausedSoFar() {
        const std::lock_guard lock(pausesMutex);
        return std::accumulate(pauses.begin(), pauses.end(), std::chrono::duration<double>(0));
    }
    std::vector<testing::FakeUSBControl> controls(quint8 request) {
        const std::lock_guard lock(backend->state->mutex);
        std::vector<testing::FakeUSBControl> result;
        for (const auto& control : backend->state->controls)
            if (control.request == request)
                result.push_back(control);
        return result;
    }

    static constexpr qint64 filmSize = qint64(1) << 30;
    USBDeviceInfo device = testing::fakeDevice(1, {2}, 5, 0x057E, 0x201D);
    std::shared_ptr<testing::FakeUSBBackend> backend = std::make_shared<testing::FakeUSBBackend>();
    USBMTPTransport::Environment environment;
    std::mutex pausesMutex;
    std::vector<std::chrono::duration<double>> pauses;
    QTemporaryDir data;
    std::unique_ptr<DeviceSessionController> controller;
    std::unique_ptr<OperationAdmissionController> admission;
    std::unique_ptr<TransferJournalStore> journal;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<PreviewController> preview;
    std::shared_ptr<MTPDeviceSession> session;
    MTPObject film = testing::testFile(7, QStringLiteral("film.mp4"), quint64(filmSize), 0xFFFFFFFF, sdCard);
    QSet<quint32> selection;
};

// Quick Look closed while the console is a few MiB into a 1 GiB film: the console is told to stop
// (the class Cancel Request for the GetObject), nothing more of the film crosses the bus, and the
// next device action is answered on the same session with the connection ready all along: no
// alert, no disconnect, not even a brief one.
TEST_F(PreviewOverUSB, ClosingQuickLookMidFileFreesTheDeviceAtOnce) {
    // Counted while this test runs; the controller's own stop at the end is no part of it.
    const InvalidationCount invalidations(*controller);
    // The console sends 3 MiB and then waits for the host, as a slow link does.
    onDevice([](FakeMTPDevice& d) { d.deliverable = 3 << 20; });
    selection = {film.id};
    preview->quickLookSelection();
    ASSERT_TRUE(preview->isPreparingPreview());
    ASSERT_TRUE(
        runEventsUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.deliverable == 0; }); }));
    const qint64 sentAtClose = onDevice([](FakeMTPDevice& d) { return d.sentBytes; });
    const auto pausedAtClose = pausedSoFar();
    const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });

    preview->closePreview();
    ASSERT_TRUE(runEventsUntil([&] { return !model->hasOperationTask(); }))
        << "the download still waits for the rest of the film";
    EXPECT_FALSE(model->errorMessage()) << "no alert";
    EXPECT_FALSE(preview->previewItem());
    EXPECT_TRUE(QDir(data.filePath(QStringLiteral("tmp/Quick Look"))).isEmpty());

    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u) << "the console was told to stop sending";
    EXPECT_EQ(cancels[0].data, cancelRequestNaming(transaction));
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";
    // The link moves again.
    onDevice([](FakeMTPDevice& d) { d.deliverable = -1; });

    // The next device action, answered on the same session: what crossed the bus after the close
    // is its own answer, and the transport's own waits stay far inside two seconds.
    const QList<MTPStorage> storages = session->refreshStorages();
    ASSERT_EQ(storages.size(), 1);
    EXPECT_LT(onDevice([](FakeMTPDevice& d) { return d.sentBytes; }) - sentAtClose, 4096);
    EXPECT_LT(pausedSoFar() - pausedAtClose, 2s);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(controller->mtpSession(*controller->capturedLease()), session) << "no reconnection";
    EXPECT_EQ(controller->snapshot().phase.kind(), ConnectionPhase::Kind::ready);
    EXPECT_EQ(invalidations.count(), 0);

    // And the preview works again on it.
    onDevice([](FakeMTPDevice& d) { d.deliverable = 1 << 20; });
    preview->quickLookSelection();
    ASSERT_TRUE(
        runEventsUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.deliverable == 0; }); }));
    preview->closePreview();
    ASSERT_TRUE(runEventsUntil([&] { return !model->hasOperationTask(); }));
    onDevice([](FakeMTPDevice& d) { d.deliverable = -1; });
    EXPECT_EQ(controls(0x64).size(), 2u);
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(invalidations.count(), 0);
}

} // namespace
} // namespace kestrune
