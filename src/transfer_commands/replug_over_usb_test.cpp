#include "testing/local_test_files.h"
#include "transfer_commands/journal_restoration.h"
#include "transfer_commands/testing/transfer_commands_over_usb.h"
#include "transfer_commands/upload_commands.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

// The cable pulled in the middle of a transfer and plugged back: the console comes back at the same
// place on the bus with the same serial number, at a new address. Its MTP responder either started
// afresh, knowing nothing of the transfer it was in, or kept running across the pull and goes on
// with that transfer: sending the rest of the object, or waiting for the rest of the host's, and
// neither Device Reset nor a port reset stops it. Either way the first Connect works, and the
// interrupted item's retry completes.
namespace kestrune::testing {
namespace {

enum class Responder { startedAfresh, keptRunning };

class ReplugOverUSB : public TransferCommandsOverUSB, public ::testing::WithParamInterface<Responder> {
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
    // and the dead connection was dropped. Answers the transaction the device was in.
    quint32 pullTheCable(const InvalidationCount& invalidations) {
        const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });
        backend->state->unplug();
        EXPECT_TRUE(runEnded());
        EXPECT_TRUE(pumpUntil([&] { return invalidations.count() == 1; })) << "the dead session is dropped";
        EXPECT_TRUE(pumpUntil([&] { return !console->controller->isClosing(); }));
        return transaction;
    }
    void expectInterruptedByTheDisconnect() {
        ASSERT_FALSE(console->engine->transferQueue().isEmpty());
        const TransferQueueItem& first = console->engine->transferQueue().first();
        EXPECT_EQ(first.state, State::interrupted);
        EXPECT_TRUE(first.error.value_or(QString()).contains(QStringLiteral("Reconnect the cable")))
            << first.error.value_or(QString()).toStdString();
    }
    // The same console plugged back: it enumerates at a new address. What its storage holds stays.
    void plugBackTheConsole() {
        device.address = quint8(device.address + 1);
        backend->devices = {device};
        backend->state->change([this](FakeMTPDevice& d) {
            if (GetParam() == Responder::keptRunning) {
                d.unplugged = false;
                d.deliverable = -1;
                d.acceptable = -1;
                d.honoursResets = false;
                return;
            }
            FakeMTPDevice fresh;
            fresh.onCommand = d.onCommand;
            fresh.onData = d.onData;
            d = std::move(fresh);
            announced.reset();
        });
        const std::lock_guard lock(backend->state->mutex);
        backend->state->controls.clear();
        backend->state->events.clear();
        commandsBeforeConnect = backend->state->device->commands.size();
    }
    // The first Connect works. A console that started afresh is told nothing of a pulled download;
    // one still in it gets one Cancel Request naming it. A pulled upload gets a zero-length packet
    // before any byte, and Device Reset when the console says nothing to it, whichever console comes
    // back: nothing tells a fresh one from one still waiting for the upload's data, which the first
    // question would end. Only the one still in it, which ignores the reset as well, takes the
    // question as data and gets the Cancel Request naming the upload. Neither gets a port reset.
    void connectAtTheFirstTry(quint32 pulledTransaction, bool upload) {
        const bool connected = console->connect();
        EXPECT_TRUE(connected) << "the first Connect works";
        const auto cancels = controls(0x64);
        if (GetParam() == Responder::startedAfresh) {
            EXPECT_TRUE(cancels.empty()) << "no Cancel Request for the pulled transfer";
        } else {
            EXPECT_EQ(cancels.size(), 1u) << "one Cancel Request for the transfer it is still in";
            for (const FakeUSBControl& cancel : cancels)
                EXPECT_EQ(cancel.data, cancelRequestNaming(pulledTransaction));
        }
        EXPECT_EQ(controls(0x66).size(), upload ? 1u : 0u) << "Device Reset only for the pulled upload";
        EXPECT_EQ(backend->state->count(QStringLiteral("reset")), 0) << "no port reset";
        ASSERT_TRUE(connected);
        const std::lock_guard lock(backend->state->mutex);
        const QList<QByteArray> commands = backend->state->device->commands.mid(commandsBeforeConnect);
        ASSERT_FALSE(commands.isEmpty());
        EXPECT_EQ(qFromLittleEndian<quint16>(commands.first().constData() + 6), 0x1001)
            << "the first thing the console takes is the transport's own question";
        if (GetParam() == Responder::startedAfresh) {
            EXPECT_EQ(commands.first(), FakeMTPDevice::container(1, 0x1001, 0));
        }
    }

    // What the application does on every new connection: the interrupted items' requests are
    // rebuilt for it where a retry is safe.
    void restoreRequests() {
        JournalRestoration restoration(*console->model, *console->engine, *console->controller);
        ASSERT_TRUE(finish(restoration.restoreRequests(console->lease())));
    }

    std::unique_ptr<UploadCommands> uploads;
    qsizetype commandsBeforeConnect = 0;
};

INSTANTIATE_TEST_SUITE_P(Console, ReplugOverUSB,
                         ::testing::Values(Responder::startedAfresh, Responder::keptRunning),
                         [](const ::testing::TestParamInfo<Responder>& info) {
                             return info.param == Responder::startedAfresh ? "ResponderStartedAfresh"
                                                                           : "ResponderKeptRunning";
                         });

TEST_P(ReplugOverUSB, ADownloadCutByThePulledCableIsRetriedOnTheConsolePluggedBack) {
    const InvalidationCount invalidations(*console->controller);
    connect();
    onDevice([](FakeMTPDevice& d) { d.deliverable = 2 << 20; });
    const QString out = downloadFilmAndNotesUntilHeld();
    ASSERT_FALSE(out.isEmpty());
    const quint32 pulled = pullTheCable(invalidations);
    expectInterruptedByTheDisconnect();

    plugBackTheConsole();
    ASSERT_NO_FATAL_FAILURE(connectAtTheFirstTry(pulled, false));
    restoreRequests();
    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    for (const State state : states())
        EXPECT_EQ(state, State::completed);

    EXPECT_EQ(fileContents(out + QStringLiteral("/film.mp4")), QByteArray(filmSize, 'o'));
    EXPECT_FALSE(console->model->errorMessage());
}

TEST_P(ReplugOverUSB, AnUploadCutByThePulledCableLeavesNoTemporaryAndIsRetriedOnTheConsolePluggedBack) {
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
    const quint32 pulled = pullTheCable(invalidations);
    expectInterruptedByTheDisconnect();
    EXPECT_EQ(storedNames(), whileSending) << "the temporary stays on the console while it is away";

    plugBackTheConsole();
    ASSERT_NO_FATAL_FAILURE(connectAtTheFirstTry(pulled, true));
    EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("film.mp4"), QStringLiteral("notes.txt")}))
        << "the new session removed the temporary";
    restoreRequests();

    const qsizetype contentBefore = onDevice([](FakeMTPDevice& d) { return d.content.size(); });
    commands->retryFailedTransfers();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::completed});
    // One object more, holding the file (this console takes no renames, so it keeps the name it
    // was sent under); the interrupted upload's temporary is not back.
    const QStringList names = storedNames();
    EXPECT_EQ(names.size(), 3) << names.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(names.contains(whileSending.last()));
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content.mid(contentBefore + 12), bytes)
        << "the retry sent the file whole";
    EXPECT_FALSE(console->model->errorMessage());
}

} // namespace
} // namespace kestrune::testing
