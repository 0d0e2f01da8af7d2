#include "transfer_commands/testing/paced_transfer_commands.h"
#include "transfer_commands/testing/transfer_commands_over_usb.h"
#include "transfer_commands/upload_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <chrono>
#include <gtest/gtest.h>

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

// The upload commands beside the transfer commands of a fixture: a film of 12 MiB and a small
// file queued behind it go to the root of the SD card.
template <typename Fixture> class UploadingOn : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        uploads = std::make_unique<UploadCommands>(*this->console->engine, *this->executor, this->browser,
                                                   this->fileDialogs);
        writeFile(source(QStringLiteral("film.bin")), pattern(12 << 20));
        writeFile(source(QStringLiteral("small.txt")), pattern(10));
    }
    void TearDown() override {
        uploads.reset();
        Fixture::TearDown();
    }
    QString source(const QString& name) const {
        return this->console->dataPath(QStringLiteral("src/") + name);
    }
    bool uploadBoth(const MTPStorage& storage) {
        return upload({source(QStringLiteral("film.bin")), source(QStringLiteral("small.txt"))}, storage);
    }
    bool upload(const QStringList& paths, const MTPStorage& storage) {
        UploadCommands::Arguments arguments;
        arguments.localPaths = paths;
        arguments.destinationStorage = storage;
        arguments.parentID = mtp::rootParent;
        return uploads->upload(arguments);
    }
    // The run ended as a cancel the user chose: the film interrupted, the file behind it never
    // sent, the notice and no alert, and the browser's folder left as the user sees it.
    void expectACancelWithoutAnAlert() {
        using State = TransferQueueItem::State;
        EXPECT_EQ(this->states(), (QList<State>{State::interrupted, State::cancelled}));
        EXPECT_EQ(this->console->model->noticeMessage(), std::optional(QStringLiteral("Upload cancelled")));
        EXPECT_FALSE(this->console->model->errorMessage()) << "no alert";
        EXPECT_EQ(this->browser.reloads, 0) << "nothing to list again";
    }

    std::unique_ptr<UploadCommands> uploads;
};

using PacedUploadTest = UploadingOn<PacedTransferCommandsTest>;
using UploadOverUSB = UploadingOn<TransferCommandsOverUSB>;

// The transfer card's cancel while the film's chunk of 8 MiB waits a second into the four its
// link takes, in the first chunk (the console made the object and has nothing of it yet) or in
// the second (it has the first chunk): the console drops the send in place, and the clock of the
// link standing still, the run ends. Nothing more crosses but the few commands that delete the
// object, no file is left on the console, and the session goes on.
TEST_F(PacedUploadTest, CancelStopsAnUploadInsideItsChunkAndDeletesWhatTheConsoleMade) {
    const struct {
        const char* what;
        int chunksBefore;
    } cases[] = {{"in the first chunk", 0}, {"in the second chunk", 1}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        if (test.chunksBefore > 0) {
            // A fresh console on a fresh link: the last one ended with its console.
            TearDown();
            link = std::make_shared<ClockedLink>();
            consoleOptions.pacer = link;
            SetUp();
        }
        const MTPStorage storage = console->controller->snapshot().storages.first();
        ASSERT_TRUE(uploadBoth(storage));
        ASSERT_TRUE(pumpUntil([&] { return link->waiting(); }));
        if (test.chunksBefore > 0) {
            link->advance(4s);
            ASSERT_TRUE(pumpUntil([&] { return counter->bytesWritten() >= (8u << 20) && link->waiting(); }));
        }
        link->advance(1s);
        ASSERT_TRUE(link->waiting());
        const quint64 writtenAtStop = counter->bytesWritten();

        console->engine->cancelTransfer();
        ASSERT_TRUE(runEnded()) << "the stop waits for the rest of the chunk";
        EXPECT_LT(counter->bytesWritten() - writtenAtStop, 4096u) << "only the commands of the clean-up";
        const QStringList left = QDir(console->console.path())
                                     .entryList({QStringLiteral("film.bin"), QStringLiteral(".kestrune-*"),
                                                 QStringLiteral("small.txt")},
                                                QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
        expectACancelWithoutAnAlert();
        expectTheSameSessionWithoutAnAlert();
    }
}

// A folder cancelled while its film is sent leaves the folder made so far, which is listed again;
// the film's object goes as in a file's upload, and the session stays.
TEST_F(PacedUploadTest, ACancelledFolderIsListedAgainWithWhatItLeft) {
    writeFile(source(QStringLiteral("Album/film.bin")), pattern(12 << 20));
    ASSERT_TRUE(upload({source(QStringLiteral("Album"))}, console->controller->snapshot().storages.first()));
    ASSERT_TRUE(pumpUntil([&] { return link->waiting(); }));
    link->advance(1s);

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), QList<State>{State::interrupted});
    EXPECT_FALSE(console->model->errorMessage()) << "no alert";
    EXPECT_EQ(browser.reloads, 1);
    ASSERT_TRUE(QFileInfo(console->consolePath(QStringLiteral("Album"))).isDir());
    EXPECT_TRUE(QDir(console->consolePath(QStringLiteral("Album")))
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
    expectTheSameSessionWithoutAnAlert();
}

// On a transport that cannot cancel a transaction the stop waits for the chunk under way and then
// leaves the data phase half sent, which costs the session: the connection is dropped to be made
// again (the console discards what it was sent with it), and the cancel is still the user's own,
// without an alert.
TEST_F(PacedUploadTest, ACancelTheTransportCannotTakeDropsTheSessionWithoutAnAlert) {
    TearDown();
    link = std::make_shared<ClockedLink>();
    consoleOptions.pacer = link;
    passesCancels = false;
    SetUp();
    QList<bool> dropped;
    QObject counting;
    QObject::connect(console->controller.get(), &DeviceSessionController::invalidated, &counting,
                     [&dropped](ConnectionToken, bool reconnect) { dropped.append(reconnect); });
    ASSERT_TRUE(uploadBoth(console->controller->snapshot().storages.first()));
    ASSERT_TRUE(pumpUntil([&] { return link->waiting(); }));
    link->advance(1s);
    const quint64 writtenAtStop = counter->bytesWritten();

    console->engine->cancelTransfer();
    QCoreApplication::processEvents();
    EXPECT_TRUE(console->engine->isTransferring()) << "the chunk under way goes on";
    link->advance(3s);
    ASSERT_TRUE(runEnded());
    EXPECT_LT(counter->bytesWritten() - writtenAtStop, (8u << 20) + 4096) << "no chunk after it";
    expectACancelWithoutAnAlert();
    ASSERT_TRUE(pumpUntil([&] { return !dropped.isEmpty(); }));
    EXPECT_EQ(dropped, QList<bool>{true}) << "made again";
    EXPECT_FALSE(session->isOpen());
    const QStringList left = QDir(console->console.path())
                                 .entryList({QStringLiteral("film.bin"), QStringLiteral(".kestrune-*")},
                                            QDir::Files | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

// The same cancel over the USB transport: the console is told to stop (the class Cancel Request
// naming the SendObject, no reset) while the host's write waits on it, nothing more of the film
// crosses the bus, the object it made is deleted, and the session goes on with the next command at
// once.
TEST_F(UploadOverUSB, CancelTellsTheDeviceToStopInsideAnUploadsChunkAndKeepsTheSession) {
    // Counted while this test runs; the controller's own stop at the end is no part of it.
    const InvalidationCount invalidations(*console->controller);
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(session);
    onDevice([](FakeMTPDevice& d) { d.acceptable = 2 << 20; });
    ASSERT_TRUE(uploadBoth(testStorage(sdCard, QStringLiteral("SD Card"))));
    ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.acceptable == 0; }); }));
    const qint64 takenAtStop = onDevice([](FakeMTPDevice& d) { return d.receivedBytes; });
    const auto pausedAtStop = pausedSoFar();
    const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });
    ASSERT_EQ(storedNames().size(), 3) << "the console made the film's object";

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded()) << "the stop waits for the rest of the chunk";
    expectACancelWithoutAnAlert();
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u) << "the console was told to stop taking data";
    EXPECT_EQ(cancels[0].data, cancelRequestNaming(transaction));
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";
    EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("film.mp4"), QStringLiteral("notes.txt")}))
        << "the object the console made is deleted";
    EXPECT_LT(onDevice([](FakeMTPDevice& d) { return d.receivedBytes; }) - takenAtStop, 4096)
        << "only the commands of the clean-up";

    // The next command, on the same session, and the transport's own waits far inside two seconds.
    ASSERT_EQ(session->refreshStorages().size(), 1);
    EXPECT_LT(pausedSoFar() - pausedAtStop, 2s);
    clock.advance(4s);
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty()) << "the watchdog had nothing to do";
    EXPECT_EQ(console->session(), session) << "no reconnection";
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(invalidations.count(), 0);
}

// A console that acknowledges the Cancel Request and goes on waiting for the film's bytes: the
// session is kept, and the transport's question before the clean-up, given seconds, ends the film's
// data with its short packet; the console answers the film's SendObject. The transport drops that
// answer and asks again, and the film's temporary object, now whole with the question's bytes at
// its end, is deleted at once on the same session, without a reset and without an alert.
TEST_F(UploadOverUSB, ACancelTheConsoleIgnoresKeepsTheSessionAndTheTemporaryIsDeletedAtOnce) {
    const InvalidationCount invalidations(*console->controller);
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(session);
    onDevice([](FakeMTPDevice& d) {
        d.acceptable = 2 << 20;
        d.honoursCancel = false;
        d.shortPacketEndsData = true;
    });
    ASSERT_TRUE(uploadBoth(testStorage(sdCard, QStringLiteral("SD Card"))));
    ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.acceptable == 0; }); }));
    ASSERT_EQ(storedNames().size(), 3) << "the console made the film's object";

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded());
    expectACancelWithoutAnAlert();
    EXPECT_EQ(controls(0x64).size(), 1u);
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";
    EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("film.mp4"), QStringLiteral("notes.txt")}))
        << "the temporary object is gone";
    ASSERT_EQ(session->refreshStorages().size(), 1);
    clock.advance(4s);
    EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty()) << "the watchdog had nothing to do";
    EXPECT_EQ(console->session(), session) << "no reconnection";
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(invalidations.count(), 0);
}

// Consoles that answer out of turn, sending and reading in turn (an answer nobody reads holds their
// next command) or not: one says idle at once after the film's cancel and answers its SendObject only
// when the next command comes, that command 600 ms later; another answers every DeleteObject twice.
// The cancel is the user's own and costs nothing else: each command of the clean-up is carried out
// once, the temporary object goes, the session goes on and the watchdog has nothing to do.
class UploadOverUSBOutOfTurn : public UploadOverUSB {
protected:
    enum class Fault { lateAnswer, answersTwice };

    void cancelTheFilmOn(Fault fault, bool takesNothingWhileSending) {
        const InvalidationCount invalidations(*console->controller);
        connect();
        const std::shared_ptr<MTPDeviceSession> session = console->session();
        ASSERT_TRUE(session);
        onDevice([&](FakeMTPDevice& d) {
            d.acceptable = 2 << 20;
            d.busyAfterCancel = 0;
            d.takesNothingWhileSending = takesNothingWhileSending;
            auto answer = d.onCommand;
            auto cancelled = std::make_shared<std::optional<quint32>>();
            d.onCommand = [answer, cancelled, fault](FakeMTPDevice& device, quint16 code, quint32 id,
                                                     const QByteArray& command) {
                if (code == 0x100D && fault == Fault::lateAnswer)
                    *cancelled = id;
                if (code == 0x100D || !cancelled->has_value()) {
                    answer(device, code, id, command);
                    if (code == 0x100B && fault == Fault::answersTwice)
                        device.send(FakeMTPDevice::response(0x2009, id));
                    return;
                }
                // The film's SendObject answered now, this command's answer 600 ms later.
                device.input.push_back(FakeMTPDevice::response(0x201F, **cancelled));
                cancelled->reset();
                const auto before = qsizetype(device.input.size());
                answer(device, code, id, command);
                std::chrono::microseconds pause = 600ms;
                for (auto it = device.input.begin() + before; it != device.input.end(); ++it)
                    device.later.emplace_back(std::exchange(pause, 0us), *it);
                device.input.erase(device.input.begin() + before, device.input.end());
            };
        });
        ASSERT_TRUE(uploadBoth(testStorage(sdCard, QStringLiteral("SD Card"))));
        ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.acceptable == 0; }); }));
        ASSERT_EQ(storedNames().size(), 3) << "the console made the film's object";
        const qsizetype commandsAtStop = onDevice([](FakeMTPDevice& d) { return d.commands.size(); });
        const auto stopped = backend->state->virtualTime();

        console->engine->cancelTransfer();
        ASSERT_TRUE(runEnded());
        expectACancelWithoutAnAlert();
        EXPECT_TRUE(controls(0x66).empty()) << "no reset";
        EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("film.mp4"), QStringLiteral("notes.txt")}))
            << "the temporary object is gone";
        EXPECT_LT(backend->state->virtualTime() - stopped, 3s) << "inside the watchdog's delay";
        QList<QByteArray> carriedOut =
            onDevice([&](FakeMTPDevice& d) { return d.commands.mid(commandsAtStop); });
        // The transport's own questions are harmless to repeat.
        carriedOut.removeIf(
            [](const QByteArray& c) { return qFromLittleEndian<quint16>(c.constData() + 6) == 0x1001; });
        for (const QByteArray& command : carriedOut)
            EXPECT_EQ(carriedOut.count(command), 1) << "carried out once: " << command.toHex().toStdString();
        EXPECT_FALSE(carriedOut.isEmpty()) << "the clean-up reached the console";

        ASSERT_EQ(session->refreshStorages().size(), 1);
        clock.advance(4s);
        EXPECT_TRUE(console->model->reliabilityWarnings().isEmpty()) << "the watchdog had nothing to do";
        EXPECT_EQ(console->session(), session) << "no reconnection";
        EXPECT_TRUE(session->isOpen());
        EXPECT_EQ(invalidations.count(), 0);
    }
};

TEST_F(UploadOverUSBOutOfTurn, TheCancelledSendObjectAnsweredLateBeforeTheNextCommandsAnswer) {
    cancelTheFilmOn(Fault::lateAnswer, true);
}

TEST_F(UploadOverUSBOutOfTurn, TheCancelledSendObjectAnsweredLateByAConsoleThatReadsWhileItSends) {
    cancelTheFilmOn(Fault::lateAnswer, false);
}

TEST_F(UploadOverUSBOutOfTurn, EveryDeleteObjectAnsweredTwice) {
    cancelTheFilmOn(Fault::answersTwice, true);
}

// A console that acknowledges the Cancel Request and takes the transport's question before the
// clean-up as more of the film, waiting on for all of its declared length: it answers nothing, and
// within seconds it is reset and the session ends, no command of the clean-up sent; the cancel is still the
// user's own, without an alert. The film's temporary object could not be deleted on the lost session; the
// next session with the console removes it.
TEST_F(UploadOverUSB, ACancelTheConsoleIgnoresEndsTheSessionAndTheNextSessionRemovesTheTemporary) {
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(session);
    onDevice([](FakeMTPDevice& d) {
        d.acceptable = 2 << 20;
        d.honoursCancel = false;
    });
    ASSERT_TRUE(uploadBoth(testStorage(sdCard, QStringLiteral("SD Card"))));
    ASSERT_TRUE(pumpUntil([&] { return onDevice([](FakeMTPDevice& d) { return d.acceptable == 0; }); }));
    const qsizetype commandsAtStop = onDevice([](FakeMTPDevice& d) { return d.commands.size(); });
    const qsizetype filmAtStop = onDevice([](FakeMTPDevice& d) { return d.content.size(); });
    const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });
    const auto stopped = backend->state->virtualTime();

    console->engine->cancelTransfer();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(states(), (QList<State>{State::interrupted, State::cancelled}));
    EXPECT_EQ(console->model->noticeMessage(), std::optional(QStringLiteral("Upload cancelled")));
    EXPECT_FALSE(console->model->errorMessage()) << "no alert";
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 2u) << "the film's SendObject, then the transport's unanswered question";
    EXPECT_EQ(cancels[0].data, cancelRequestNaming(transaction));
    EXPECT_EQ(cancels[1].data, cancelRequestNaming(0));
    EXPECT_EQ(controls(0x66).size(), 1u) << "reset once the next command went unanswered";
    EXPECT_LT(backend->state->virtualTime() - stopped, 10s) << "within seconds of the stop";
    EXPECT_EQ(onDevice([](FakeMTPDevice& d) { return d.commands.size(); }), commandsAtStop)
        << "no command was carried out after the cancel";
    EXPECT_EQ(onDevice([](FakeMTPDevice& d) { return d.content.size(); }) - filmAtStop, 12)
        << "only the transport's question, taken as the film's data and reset with it: the clean-up's "
           "listing never went";
    EXPECT_FALSE(session->isOpen());
    QStringList left = storedNames();
    left.removeIf([](const QString& name) { return !name.startsWith(QLatin1String(".kestrune-")); });
    ASSERT_EQ(left.size(), 1) << "the lost session could not delete it";

    // The next session with the console.
    ASSERT_TRUE(
        pumpUntil([&] { return console->session() != session && !console->controller->isClosing(); }));
    connect();
    ASSERT_NE(console->session(), session);
    EXPECT_EQ(storedNames(), (QStringList{QStringLiteral("film.mp4"), QStringLiteral("notes.txt")}))
        << "the temporary object is gone";
}

} // namespace
} // namespace kestrune::testing
