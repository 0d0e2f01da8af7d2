#include "testing/local_test_files.h"
#include "testing/send_object_pause.h"
#include "transfer_commands/testing/transfer_commands_over_usb.h"
#include "transfer_commands/testing/upload_commands_fixture.h"
#include "transfer_commands/upload_commands.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// An upload whose local file is made shorter while it is sent (a log rotated, a file rewritten in
// place): the test's thread truncates the file while the upload's worker waits inside its SendObject
// after the first chunk went. The item fails as a changed source, what the console made of it goes,
// and the run goes on with the next item on the same session.
namespace kestrune::testing {
namespace {

using State = TransferQueueItem::State;

const QString sourceChanged =
    QStringLiteral("The upload source changed while it was being read. The destination was not replaced.");

// Over the switch simulator, with two uploads that failed earlier still in the queue.
class ShrinkingUpload : public upload_testing::UploadCommandsTest {
protected:
    void SetUp() override {
        UploadCommandsTest::SetUp();
        console->wrapTransport =
            [this](std::shared_ptr<MTPTransport> inner) -> std::shared_ptr<MTPTransport> {
            pause = std::make_shared<SendObjectPause>(std::move(inner));
            return pause;
        };
    }
    const TransferQueueItem& named(const QString& name) const {
        for (const TransferQueueItem& item : console->engine->transferQueue())
            if (item.name == name)
                return item;
        ADD_FAILURE() << "no item " << name.toStdString();
        static const TransferQueueItem none;
        return none;
    }

    std::shared_ptr<SendObjectPause> pause;
};

TEST_F(ShrinkingUpload, FailsAloneAsAChangedSourceAndTheSessionGoesOn) {
    for (const char* name : {"e1.bin", "e2.bin"})
        writeFile(local(QString::fromUtf8(name)), pattern(40));
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(uploads->upload(sources({local(QStringLiteral("e1.bin")), local(QStringLiteral("e2.bin"))})));
    // Gone after they were chosen (their disk unplugged): both fail unsent, and keep their retry for
    // when the disk is back.
    for (const char* name : {"e1.bin", "e2.bin"})
        ASSERT_TRUE(QFile::rename(local(QString::fromUtf8(name)),
                                  local(QString::fromUtf8(name) + QStringLiteral(".away"))));
    ASSERT_TRUE(runEnded());
    const std::optional<QString> earlier = named(QStringLiteral("e1.bin")).error;
    ASSERT_TRUE(earlier.has_value());
    ASSERT_EQ(named(QStringLiteral("e2.bin")).error, earlier);

    writeFile(local(QStringLiteral("u00.bin")), pattern(200'000));
    writeFile(local(QStringLiteral("next.bin")), pattern(1000));
    pause->arm(1);
    ASSERT_TRUE(
        uploads->upload(sources({local(QStringLiteral("u00.bin")), local(QStringLiteral("next.bin"))})));
    ASSERT_TRUE(pumpUntil([&] { return pause->isHolding() || !console->engine->isTransferring(); }));
    ASSERT_TRUE(pause->isHolding()) << "the upload ended before it was held";
    ASSERT_TRUE(QFile::resize(local(QStringLiteral("u00.bin")), 100'000));
    pause->release();
    ASSERT_TRUE(runEnded());

    EXPECT_EQ(named(QStringLiteral("u00.bin")).state, State::failed);
    EXPECT_EQ(named(QStringLiteral("u00.bin")).error, std::optional(sourceChanged));
    // The shorter file never matches what was prepared again: no retry is offered for it.
    EXPECT_FALSE(console->engine->transferRequests().contains(named(QStringLiteral("u00.bin")).id));
    EXPECT_TRUE(console->engine->transferRequests().contains(named(QStringLiteral("e1.bin")).id));
    EXPECT_EQ(named(QStringLiteral("next.bin")).state, State::completed);
    EXPECT_EQ(fileContents(device(QStringLiteral("next.bin"))), pattern(1000));
    // Nothing of the shorter file stays on the console, under its name or a temporary one.
    EXPECT_EQ(QDir(console->console.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("next.bin")});
    // The earlier failures keep their own texts.
    EXPECT_EQ(named(QStringLiteral("e1.bin")).error, earlier);
    EXPECT_EQ(named(QStringLiteral("e2.bin")).error, earlier);
    // The same session throughout.
    EXPECT_TRUE(disconnects.isEmpty());
    EXPECT_EQ(console->session(), session);
    EXPECT_TRUE(session->isOpen());
    EXPECT_NO_THROW(session->list(upload_testing::sdCard, upload_testing::root));
}

// Over the USB transport: the console is told to stop taking the film (the class Cancel Request
// naming its SendObject, no reset) before another byte of it goes, the object it made is deleted,
// and the small file behind it arrives on the same session.
class ShrinkingUploadOverUSB : public TransferCommandsOverUSB {
protected:
    ShrinkingUploadOverUSB() {
        consoleOptions.openSession = [this](std::stop_token token) {
            const USBMTPDeviceDescriptor descriptor{usbInterfaceID(device, 0), 0x057E, 0x201D,
                                                    QStringLiteral("Switch"), QString()};
            pause = std::make_shared<SendObjectPause>(
                USBMTPTransport::open(descriptor, false, token, environment));
            return MTPDeviceSession::open(pause, QStringLiteral("Nintendo Switch"), token,
                                          {.transferChunkSize = 8 << 20, .uptime = {}, .logObserver = {}},
                                          leftTemporaries);
        };
    }
    QString source(const QString& name) const { return console->dataPath(QStringLiteral("src/") + name); }

    std::shared_ptr<SendObjectPause> pause;
};

TEST_F(ShrinkingUploadOverUSB, TheConsoleIsToldToStopAndTheSessionGoesOn) {
    const InvalidationCount invalidations(*console->controller);
    writeFile(source(QStringLiteral("film.bin")), pattern(12 << 20));
    writeFile(source(QStringLiteral("small.txt")), pattern(10));
    connect();
    const std::shared_ptr<MTPDeviceSession> session = console->session();
    ASSERT_TRUE(session);
    UploadCommands uploads(*console->engine, *executor, browser, fileDialogs);
    UploadCommands::Arguments arguments;
    arguments.localPaths = {source(QStringLiteral("film.bin")), source(QStringLiteral("small.txt"))};
    arguments.destinationStorage = testStorage(sdCard, QStringLiteral("SD Card"));
    arguments.parentID = mtp::rootParent;
    pause->arm(1);
    ASSERT_TRUE(uploads.upload(arguments));
    ASSERT_TRUE(pumpUntil([&] { return pause->isHolding() || !console->engine->isTransferring(); }));
    ASSERT_TRUE(pause->isHolding()) << "the upload ended before it was held";
    const qint64 takenAtCut = onDevice([](FakeMTPDevice& d) { return d.receivedBytes; });
    const quint32 transaction = onDevice([](FakeMTPDevice& d) { return d.transactionID; });
    ASSERT_TRUE(QFile::resize(source(QStringLiteral("film.bin")), 10 << 20));
    pause->release();
    ASSERT_TRUE(runEnded());

    EXPECT_EQ(states(), (QList<State>{State::failed, State::completed}));
    EXPECT_EQ(console->engine->transferQueue().first().error, std::optional(sourceChanged));
    const auto cancels = controls(0x64);
    ASSERT_EQ(cancels.size(), 1u) << "the console was told to stop taking the film";
    EXPECT_EQ(cancels[0].data, cancelRequestNaming(transaction));
    EXPECT_TRUE(controls(0x66).empty()) << "no reset";
    EXPECT_LT(onDevice([](FakeMTPDevice& d) { return d.receivedBytes; }) - takenAtCut, 4096)
        << "nothing more of the film, only the commands after it and the small file";
    // This console takes renames without carrying them out: the small file keeps its temporary
    // name, and it is the one object the upload left.
    const QList<quint64> made = [&] {
        const std::lock_guard lock(backend->state->mutex);
        QList<quint64> sizes;
        for (const auto& [handle, object] : objects)
            if (handle != filmHandle && handle != notesHandle)
                sizes.append(object.size);
        return sizes;
    }();
    EXPECT_EQ(made, QList<quint64>{10}) << "the film's object is deleted";
    EXPECT_EQ(console->session(), session) << "no reconnection";
    EXPECT_TRUE(session->isOpen());
    EXPECT_EQ(invalidations.count(), 0);
}

} // namespace
} // namespace kestrune::testing
