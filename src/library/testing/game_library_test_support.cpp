/*
 * Builds the application's core around a simulated console in a temporary folder and drives it for
 * the library tests. SetUp() wires the objects without connecting; connect() makes the controller
 * call the connector, which runs open() to start a session on the simulator through a counting
 * transport. Files go in through writeFile() before that, and loadLibrary() comes after it.
 * TearDown() releases held traffic before it stops the controller.
 */
#include "library/testing/game_library_test_support.h"

#include "connection/connection_test_support.h"
#include "connection/run_on_device.h"
#include "mtp/simulator/local_switch_mtp_transport.h"
#include "session/mtp_device_session.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrune::testing {

// The order of construction matters: later objects are given references or pointers to earlier
// ones, such as the browser to the file service and the library to model, controller and browser.
void LibraryOnSimulator::SetUp() {
    ASSERT_TRUE(console.isValid() && stores.isValid());
    DeviceSessionController::Options options;
    // The descriptor and the flag are ignored, so whatever device is named, the session opens on
    // this fixture's folder. The lambda holds this, so the controller must not connect once the
    // fixture is gone.
    options.connector = [this](USBMTPDeviceDescriptor, bool, std::stop_token token) { return open(token); };
    controller = std::make_unique<DeviceSessionController>(std::move(options));
    fileService = std::make_shared<DeviceFileService>(*controller);
    browser = std::make_unique<BrowserViewModel>(*fileService);
    admission = std::make_unique<OperationAdmissionController>(readySessionPolicy(controller.get()));
    journal = std::make_unique<TransferJournalStore>(
        StoreLocation(stores.filePath(QStringLiteral("journal.json"))));
    AppConfiguration configuration;
    configuration.mode = AppConfiguration::Mode::test;
    model = std::make_unique<AppModel>(
        AppModel::Services{configuration, SettingsStore::inMemory(), *journal, *controller, *admission});
    model->followSessionController();
    model->setBrowser(browser.get(), browser.get());
    library = std::make_unique<GameLibrary>(GameLibrary::Services{*model, *controller, *browser},
                                            GameLibrary::Options{log.observer()});
}

QCoro::Task<std::shared_ptr<DeviceSessionBoundary>> LibraryOnSimulator::open(std::stop_token token) {
    LocalSwitchMTPTransport::Options simulator;
    // The simulator shares the fixture's link, which lets a test hold traffic and release it
    // later.
    simulator.pacer = link;
    // The same 2^40 for both figures on each volume, so results don't depend on the free space of
    // the machine's disk.
    simulator.volumeSpace = [](const QString&) {
        return simfs::VolumeSpace{quint64(1) << 40, quint64(1) << 40};
    };
    const QString root = console.path();
    // Captures copies and not this, so the work handed to the device side doesn't touch the
    // fixture's members.
    auto opening = runOnDevice([root, simulator, token] {
        auto counting = std::make_shared<CountingMTPTransport>(std::make_shared<LocalSwitchMTPTransport>(
            root, false, LocalSwitchMTPTransport::Environment{}, simulator));
        auto session = MTPDeviceSession::open(counting, QStringLiteral("Nintendo Switch"), token,
                                              {.transferChunkSize = 65536, .uptime = {}, .logObserver = {}});
        return std::pair{counting, session};
    });
    auto [counting, session] = co_await std::move(opening);
    // Set only after the opening has delivered its result, so counter is null until a first
    // connection succeeds; a later one replaces it.
    counter = counting;
    co_return session;
}

void LibraryOnSimulator::TearDown() {
    // Comes first, because an operation still held on the link could keep the controller from
    // stopping.
    link->letGo();
    // The library refers to the controller, so it goes before the controller is stopped.
    library.reset();
    // Null when SetUp() gave up at its first assertion, since TearDown() runs even then.
    if (controller) {
        EXPECT_TRUE(finish(controller->stop()));
    }
    settle();
}

// Creates missing parent folders and replaces the content of an existing file. A failed assertion
// leaves only this function, so the calling test carries on.
void LibraryOnSimulator::writeFile(const QString& relativePath, const QByteArray& bytes) {
    const QString path = console.filePath(relativePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray LibraryOnSimulator::png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Waits twice, as the browser is started only once the connection is ready. Storage 1 with an
// empty path is the root it then lists.
void LibraryOnSimulator::connect() {
    controller->connect(usbDevice(1, QStringLiteral("Nintendo Switch")), false);
    ASSERT_TRUE(
        pumpUntil([&] { return controller->snapshot().phase.kind() == ConnectionPhase::Kind::ready; }));
    browser->start(BrowserLocation{1, {}}, BrowserState::Origin::storage, true);
    ASSERT_TRUE(pumpUntil([&] { return browser->state().phase.kind() == BrowserLoadPhase::Kind::idle; }));
}

void LibraryOnSimulator::loadLibrary() {
    ASSERT_TRUE(finish(library->loadGameLibrarySnapshotIfAvailable()));
}

// Empty both without a snapshot and for one without games, so a test that must tell them apart has
// to look at the snapshot itself.
QStringList LibraryOnSimulator::titles() const {
    QStringList names;
    if (const auto& snapshot = library->gameLibrarySnapshot())
        for (const GameLibraryEntry& entry : snapshot->games)
            names.append(entry.name);
    return names;
}

} // namespace kestrune::testing
