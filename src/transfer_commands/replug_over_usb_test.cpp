#include "testing/local_test_files.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/testing/transfer_commands_over_usb.h"
#include "transfer_commands/upload_commands.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

// The cable pulled in the middle of a transfer and plugged back: the console comes back as a new
// device at the same place on the bus with the same serial number, knowing nothing of the transfer
// it was in. It connects as at its first plug, and the interrupted item's retry completes.
namespace kestrune::testing {
namespace {

class ReplugOverUSB : public TransferCommandsOverUSB {
protected:
    void SetUp() override {
        TransferCommandsOverUSB::SetUp();
        uploads = std::make_unique<UploadCommands>(*console->engine, *executor, browser, fileDialogs);
    }
    void TearDown() override {
        uploads.reset();
        TransferCommandsOverUSB::TearDown();
    }

    // Pulls the cable while the device holds the transfer under way, and waits until the run ended
    // and the dead connection was dropped.
    void pullTheCable(const InvalidationCount& invalidations) {
        backend->state->unplug();
        ASSERT_TRUE(runEnded());
        ASSERT_TRUE(pumpUntil([&] { return invalidations.count() == 1; })) << "the dead session is dropped";
        ASSERT_TRUE(pumpUntil([&] { return !console->controller->isClosing(); }));
    }
    void expectInterruptedByTheDisconnect() {
        ASSERT_FALSE(console->engine->transferQueue().isEmpty());
        const TransferQueueItem& first = console->engine->transferQueue().first();
        EXPECT_EQ(first.state, State::interrupted);
        EXPECT_TRUE(first.error.value_or(QString()).contains(QStringLiteral("Reconnect the cable")))
            << first.error.value_or(QString()).toStdString();
    }
    // The same console plugged back: it enumerates at a new address, and its MTP responder starts
    // afresh. What its storage holds stays.
    void plugBackTheConsole() {
        device.address = quint8(device.address + 1);
        backend->devices = {device};
        backend->state->change([this](FakeMTPDevice& d) {
            FakeMTPDevice fresh;
            fresh.onCommand = d.onCommand;
            fresh.onData = d.onData;
            d = std::move(fresh);
            announced.reset();
        });
        const std::lock_guard lock(backend->state->mutex);
        backend->state->controls.clear();
        backend->state->events.clear();
    }
    // The first Connect works, and the console is told nothing of the pulled transfer.
    void connectAsAtTheFirstPlug() {
        ASSERT_TRUE(console->connect()) << "the first Connect works";
        EXPECT_TRUE(controls(0x64).empty()) << "no Cancel Request for the pulled transfer";
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_EQ(backend->state->count(QStringLiteral("reset")), 0) << "no port reset";
        const std::lock_guard lock(backend->state->mutex);
        ASSERT_FALSE(backend->state->device->commands.isEmpty());
        EXPECT_EQ(backend->state->device->commands.first(), FakeMTPDevice::container(1, 0x1001, 0))
            << "the first thing the console takes is the transport's own question";
    }

    // What the application does on every new connection: the interrupted items' requests are
    // rebuilt for it where a retry is safe.
    void restoreRequests() {
        JournalRestoration restoration(*console->model, *console->engine, *console->controller);
        ASSERT_TRUE(finish(restoration.restoreRequests(console->lease())));
    }

    std::unique_ptr<UploadCommands> uploads;
};

TEST_F(ReplugOverUSB, ADownloadCutByThePulledCableIsRetriedOnTheConsolePluggedBack) {
    const InvalidationCount invalidations(*console->controller);
    connect();
    onDevice([](FakeMTPDevice& d) { d.deliverable = 2 << 20; });
    const QString out = downloadFilmAndNotesUntilHeld();
    ASSERT_FALSE(out.isEmpty());
    pullTheCable(invalidations);
    expectInterruptedByTheDisconnect();

    plugBackTheConsole();
    connectAsAtTheFirstPlug();
    restoreRequests();
    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    for (const State state : states())
        EXPECT_EQ(state, State::completed);

    EXPECT_EQ(fileContents(out + QStringLiteral("/film.mp4")), QByteArray(filmSize, 'o'));
    EXPECT_FALSE(console->model->errorMessage());
}

TEST_F(ReplugOverUSB, AnUploadCutByThePulledCableLeavesNoTemporaryAndIsRetriedOnTheConsolePluggedBack) {
    const InvalidationCount invalidations(*console->controller);
    connect();
    const QString source = console->dataPath(QStringLiteral("src/game.nsp"));
    const QByteArray bytes = pattern(12 << 20);
    writeFile(source, bytes);
    onDevice([](FakeMTPDevice& d) { d.acceptable = 2 << 20; });
    UploadCommands::Arguments arguments;
    arguments.localPaths = {source};
    arguments.destinationStorage = testStorage(sdCard, QStringLiteral("SD Card"));
    arguments.parentID = mtp::rootParent;
    // Dropped on the SD card's root as the browser shows it.
    arguments.remoteParentPath = QStringList();
    ASSERT_TRUE(uploads->upload(arguments));
    ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.acceptable == 0; }); }));
    const QStringList whileSending = storedNames();
    ASSERT_EQ(whileSending.size(), 3) << "the console made the temporary object";
    pullTheCable(invalidations);
    expectInterruptedByTheDisconnect();
    EXPECT_EQ(storedNames(), whileSending) << "the temporary stays on the console while it is away";

    plugBackTheConsole();
    connectAsAtTheFirstPlug();
    EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("film.mp4"), QStringLiteral("notes.txt")}))
        << "the new session removed the temporary";
    restoreRequests();

    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    // One object more, holding the file (this console takes no renames, so it keeps the name it
    // was sent under); the interrupted upload's temporary is not back.
    const QStringList names = storedNames();
    EXPECT_EQ(names.size(), 3) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(names.contains(whileSending.last()));
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content.mid(12), bytes) << "the retry sent the file whole";
    EXPECT_FALSE(console->model->errorMessage());
}

} // namespace
} // namespace kestrune::testing
