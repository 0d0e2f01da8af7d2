#include "base/settings_store.h"
#include "mtp/usb/testing/usb_recovery_fixture.h"
#include "mtp/usb/usb_abandoned_transactions.h"
#include "testing/test_waits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <sys/stat.h>

// What an earlier connection left inside a transaction is cancelled by the next open of the same
// device, whatever environment opens it.
namespace kestrune {
namespace {

using namespace usb_testing;

// Opened the way the connectors open: every open builds an environment of its own over the bus.
class USBAbandonedTransactionTest : public USBDeviceRecoveryTest {
public:
    USBAbandonedTransactionTest() {
        environment.drainLimit = 256 * 1024;
        // GetObject sends a large object, SendObject waits for one; everything else is answered.
        backend->state->device->onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                                               const QByteArray&) {
            if (code == 0x1009)
                d.sendObject(code, transaction, 64 * 1024 * 1024);
            else if (code == 0x100D)
                d.awaitObject(transaction, 1024 * 1024);
            else
                d.answerOK(transaction);
        };
    }

    std::shared_ptr<USBMTPTransport> openAsConnector(std::stop_token token = {}) {
        USBMTPTransport::Environment fresh;
        fresh.backend = backend;
        fresh.pause = [](std::chrono::duration<double>) {};
        fresh.clock = environment.clock;
        fresh.drainLimit = environment.drainLimit;
        fresh.abandoned = record;
        return USBMTPTransport::open(descriptor(), false, std::move(token), fresh);
    }

    // What earlier attachments left: unset, the process's record that keeps no files.
    std::shared_ptr<USBAbandonedTransactions> record;

    // A download or upload stopped between two transfers, as a stop request closes it.
    enum class Transfer { download, upload };
    void abandon(Transfer transfer, quint32 transaction) {
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        auto transport = openAsConnector();
        if (transfer == Transfer::download) {
            transport->write(command(0x1009, transaction), 60s);
            EXPECT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
        } else {
            transport->write(command(0x100D, transaction), 60s);
            transport->write(QByteArray(64 * 1024, 'u'), 300s);
        }
        transport->close();
        EXPECT_TRUE(controls(0x64).empty()) << "nothing waits on the bus at close";
    }

    // Transaction 10 of a download or an upload left on the device: the cable pulled while a
    // transfer of its data waits part-way or between two transfers, the transport closed between
    // two transfers (a stop request), or the process killed between two transfers (the record's
    // files as they stood then; the process has no memory to leave).
    enum class Left { pulledInsideATransfer, pulledBetweenTransfers, closed, killed };
    void leave(Transfer transfer, Left how) {
        auto transport = openAsConnector();
        const bool download = transfer == Transfer::download;
        // The upload's object of 1 MiB, its container's header first.
        const QByteArray object =
            testing::FakeMTPDevice::container(2, 0x100D, 10, QByteArray(1024 * 1024 - 12, 'u'));
        transport->write(command(download ? 0x1009 : 0x100D, 10), 60s);
        if (download)
            EXPECT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
        else
            transport->write(object.left(64 * 1024), 300s);
        if (how == Left::closed) {
            transport->close();
            return;
        }
        if (how == Left::killed) {
            const QMap<QString, QByteArray> files = recordFiles();
            EXPECT_EQ(files.size(), 1) << "the data phase under way is noted while it runs";
            transport->close();
            transport.reset();
            QDir(record->folder()).removeRecursively();
            QDir().mkpath(record->folder());
            for (auto file = files.begin(); file != files.end(); ++file) {
                QFile written(record->folder() + "/" + file.key());
                EXPECT_TRUE(written.open(QIODevice::WriteOnly) && written.write(*file) == file->size());
            }
            return;
        }
        std::optional<MTPProtocolError> error;
        const auto next = [&] {
            error = failure([&] {
                if (download)
                    transport->read(1024 * 1024, 60s);
                else
                    transport->write(object.mid(64 * 1024, 256 * 1024), 300s);
            });
        };
        if (how == Left::pulledInsideATransfer) {
            // The device lets the next transfer wait part-way, and the cable goes meanwhile.
            backend->state->change([download](testing::FakeMTPDevice& d) {
                if (download)
                    d.deliverable = 4096;
                else
                    d.acceptable = 4096;
            });
            {
                const std::lock_guard lock(backend->state->mutex);
                backend->state->events.clear();
            }
            std::thread worker(next);
            ASSERT_TRUE(backend->state->waitFor(download ? "submit 0x81" : "submit 0x01"));
            backend->state->unplug();
            worker.join();
        } else {
            backend->state->unplug();
            next();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::disconnected);
        transport->close();
    }

    // The cable plugged back once the device was pulled: at the same place, with the same serial
    // number, at a new address, a device that knows nothing of what the one pulled was doing.
    void plugBackAFreshDevice() {
        device.address = quint8(device.address + 1);
        backend->devices = {device};
        backend->state->change([](testing::FakeMTPDevice& d) {
            testing::FakeMTPDevice fresh;
            fresh.onCommand = d.onCommand;
            d = std::move(fresh);
        });
        clearTheBusLog();
    }

    // The cable plugged back into a device whose MTP service kept running across the pull: it goes
    // on with the transaction it was in, sending the rest of its object or waiting for the rest of
    // the host's, and neither Device Reset nor a port reset stops it.
    void plugBackTheSameDevice() {
        device.address = quint8(device.address + 1);
        backend->devices = {device};
        backend->state->change([](testing::FakeMTPDevice& d) {
            d.unplugged = false;
            d.deliverable = -1;
            d.acceptable = -1;
            d.honoursResets = false;
        });
        clearTheBusLog();
    }

    // The files in the record's folder, by name.
    QMap<QString, QByteArray> recordFiles() const {
        QMap<QString, QByteArray> files;
        if (!record || record->folder().isEmpty())
            return files;
        for (const QFileInfo& entry : QDir(record->folder()).entryInfoList(QDir::Files | QDir::Hidden)) {
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly))
                files.insert(entry.fileName(), file.readAll());
        }
        return files;
    }

    // A Connect that opens the console as the connector does, finds its fresh session working and
    // closes it; a failure is the test's, told as `which` failed.
    void connectOnce(std::shared_ptr<USBMTPTransport>& transport, const char* which) {
        try {
            transport = openAsConnector();
            expectFreshSessionWorks(*transport);
            transport->close();
        } catch (const MTPProtocolError& error) {
            ADD_FAILURE() << which << " failed: " << error.englishDescription().toStdString();
        }
    }

    void clearTheBusLog() {
        const std::lock_guard lock(backend->state->mutex);
        backend->state->controls.clear();
        backend->state->events.clear();
    }

    // Opened as at its first plug: no Cancel Request, no reset, and the transport's question is the
    // first thing the device takes, before the new session's first command. Where an upload was
    // left (the device may still wait for its data), a zero-length packet goes before the question,
    // and Device Reset once the device said nothing to it.
    void expectOpenedAsAtItsFirstPlug(bool uploadLeft = false) {
        clearTheBusLog();
        auto transport = openAsConnector();
        EXPECT_TRUE(controls(0x64).empty()) << "no Cancel Request";
        const QStringList written = events();
        EXPECT_EQ(written.indexOf(QRegularExpression("submit 0x01 \\d+")),
                  uploadLeft ? written.indexOf("submit 0x01 0") : written.indexOf("submit 0x01 12"))
            << "a zero-length packet first only where an upload was left";
        EXPECT_EQ(controls(0x66).size(), uploadLeft ? 1u : 0u)
            << "Device Reset only where an upload was left";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        expectFreshSessionWorks(*transport);
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->device->commands,
                      (QList<QByteArray>{command(0x1001, 0), command(0x1002, 0)}));
        }
        transport->close();
    }
};

TEST_F(USBAbandonedTransactionTest, ACancelledTransferIsCancelledByTheNextOpenThroughANewEnvironment) {
    const struct {
        Transfer transfer;
        quint32 transaction;
        QByteArray cancel;
    } rows[] = {
        {Transfer::download, 0x01020305, QByteArray::fromHex("014005030201")},
        {Transfer::upload, 9, {}},
    };
    // The console ends a data phase at a short packet, as USB has it.
    backend->state->change([](testing::FakeMTPDevice& d) { d.shortPacketEndsData = true; });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.transfer == Transfer::download ? "download" : "upload");
        abandon(row.transfer, row.transaction);

        // The download still sending meets the open and is cancelled; the upload still waiting is
        // ended by a zero-length packet before the first question, which it would take as data.
        auto transport = openAsConnector();
        expectFreshSessionWorks(*transport);
        const auto cancels = controls(0x64);
        if (row.transfer == Transfer::upload) {
            EXPECT_TRUE(cancels.empty()) << "no Cancel Request for the upload";
            EXPECT_TRUE(events().contains("submit 0x01 0"));
            transport->close();
            clearTheBusLog();
            transport = openAsConnector();
            EXPECT_FALSE(events().contains("submit 0x01 0")) << "the entry went once the console answered";
            transport->close();
            continue;
        }
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].requestType, 0x21);
        EXPECT_EQ(cancels[0].index, 0) << "the interface number";
        EXPECT_EQ(cancels[0].data, QByteArray::fromHex(row.cancel.toHex())) << "0x4001, then the transaction";
        EXPECT_EQ(controls(0x66).size(), 0u) << "the cancel was enough";
        transport->close();

        // The entry went with its cancel.
        transport = openAsConnector();
        EXPECT_EQ(controls(0x64).size(), 1u);
        expectFreshSessionWorks(*transport);
    }
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content, QByteArray(64 * 1024, 'u'))
        << "no byte of the session became file content";
}

// The cable pulled in the middle of a download or an upload, inside a transfer or between two: the
// transaction went with the device, which the transport saw go. The device plugged back is opened
// as at its first plug (an upload's Cancel Request aside, as nothing tells whether the device still
// waits for its data), and so is it once more, without one.
TEST_F(USBAbandonedTransactionTest, ADevicePulledMidTransferIsOpenedAgainAsAtItsFirstPlug) {
    const struct {
        Transfer transfer;
        Left how;
    } rows[] = {
        {Transfer::download, Left::pulledInsideATransfer},
        {Transfer::download, Left::pulledBetweenTransfers},
        {Transfer::upload, Left::pulledInsideATransfer},
        {Transfer::upload, Left::pulledBetweenTransfers},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(
            std::string(row.transfer == Transfer::download ? "download" : "upload") +
            (row.how == Left::pulledInsideATransfer ? ", inside a transfer" : ", between two transfers"));
        leave(row.transfer, row.how);

        plugBackAFreshDevice();
        expectOpenedAsAtItsFirstPlug(row.transfer == Transfer::upload);
        plugBackAFreshDevice();
        expectOpenedAsAtItsFirstPlug();
    }
}

// What an earlier attachment was inside, left by a pulled cable or at a close, goes to the next open
// of the device only where the device shows it is still in it. One that sends nothing and answers
// the transport's question gets nothing, as at its first plug. One still sending the object nobody
// asked for gets one Cancel Request naming the transaction, and no reset, although none would stop
// it. Where an upload was left, a zero-length packet goes before any other byte: a device still
// waiting for the object's bytes ends the object there (as a short packet ends a data phase) and
// answers; a fresh one takes it for nothing and says nothing, and neither does one that waits for
// the whole declared length: those get Device Reset before the question, which a fresh one only
// takes and the other leaves the upload by. None gets a Cancel Request, but one whose MTP service
// kept running across the pull, which ignores the reset as well: it takes the question as data, and
// gets the Cancel Request once the question went unanswered. Either way the session's first command
// goes once, and the next open finds nothing left.
TEST_F(USBAbandonedTransactionTest,
       TheNextOpenCancelsWhatAnEarlierAttachmentLeftOnlyWhereTheDeviceIsStillInIt) {
    enum class Back { fresh, stillInside, stillInsideEndingAtAShortPacket };
    const struct {
        Transfer transfer;
        Left how;
        Back back;
        size_t cancels;
        size_t deviceResets = 0;
    } rows[] = {
        {Transfer::download, Left::pulledInsideATransfer, Back::fresh, 0},
        {Transfer::download, Left::pulledInsideATransfer, Back::stillInside, 1},
        {Transfer::upload, Left::pulledInsideATransfer, Back::fresh, 0, 1},
        {Transfer::upload, Left::pulledInsideATransfer, Back::stillInside, 1, 1},
        {Transfer::upload, Left::pulledInsideATransfer, Back::stillInsideEndingAtAShortPacket, 0},
        {Transfer::download, Left::closed, Back::fresh, 0},
        {Transfer::download, Left::closed, Back::stillInside, 1},
        {Transfer::upload, Left::closed, Back::fresh, 0, 1},
        {Transfer::upload, Left::closed, Back::stillInside, 0, 1},
        {Transfer::upload, Left::closed, Back::stillInsideEndingAtAShortPacket, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.transfer == Transfer::download ? "download" : "upload") +
                     (row.how == Left::closed ? ", closed" : ", pulled") +
                     (row.back == Back::fresh         ? ", met by a fresh device"
                      : row.back == Back::stillInside ? ", met by the device still in it"
                                                      : ", met by the device still in it, ending data at a "
                                                        "short packet"));
        plugBackAFreshDevice();
        backend->state->change([&row](testing::FakeMTPDevice& d) {
            d.shortPacketEndsData = row.back == Back::stillInsideEndingAtAShortPacket;
        });
        leave(row.transfer, row.how);
        if (row.back == Back::fresh)
            plugBackAFreshDevice();
        else if (row.how == Left::closed)
            clearTheBusLog();
        else
            plugBackTheSameDevice();
        const qsizetype commandsBefore = backend->state->device->commands.size();

        // Every row runs to its end, whatever an earlier one met.
        const auto opened = [this]() -> std::shared_ptr<USBMTPTransport> {
            try {
                return openAsConnector();
            } catch (const MTPProtocolError& error) {
                ADD_FAILURE() << "the open failed: " << error.englishDescription().toStdString();
                return nullptr;
            }
        };
        const auto firstCommand = [this](USBMTPTransport& transport) {
            try {
                expectFreshSessionWorks(transport);
            } catch (const MTPProtocolError& error) {
                ADD_FAILURE() << "the first command failed: " << error.englishDescription().toStdString();
            }
        };
        std::shared_ptr<USBMTPTransport> transport = opened();
        if (transport) {
            firstCommand(*transport);
            transport->close();
        }
        const auto cancels = controls(0x64);
        EXPECT_EQ(cancels.size(), row.cancels);
        for (const auto& cancel : cancels)
            EXPECT_EQ(cancel.data, testing::cancelRequestNaming(10));
        EXPECT_EQ(controls(0x66).size(), row.deviceResets);
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        if (!transport)
            continue;
        {
            const std::lock_guard lock(backend->state->mutex);
            const QList<QByteArray> commands = backend->state->device->commands.mid(commandsBefore);
            EXPECT_EQ(withoutQuestions(commands), QList<QByteArray>{command(0x1002, 0)})
                << "the command went once";
            if (row.back == Back::fresh) {
                EXPECT_EQ(commands, (QList<QByteArray>{command(0x1001, 0), command(0x1002, 0)}));
            }
            EXPECT_FALSE(backend->state->device->content.contains(command(0x1002, 0)))
                << "no command of the session became the object's data";
        }

        clearTheBusLog();
        transport = opened();
        EXPECT_TRUE(controls(0x64).empty()) << "nothing is left for the open after";
        if (transport) {
            firstCommand(*transport);
            transport->close();
        }
    }
}

// The cable pulled in the middle of a transfer and plugged back twice in a row, the device met once
// as a fresh one and once still in the transfer, in either order: each open decides from what that
// attachment does. The fresh one gets nothing of the earlier attachment (but, for an upload, the
// zero-length packet that goes before any byte and, unanswered, Device Reset), the one still in it
// one Cancel Request naming the transaction (for an upload after that reset, which it ignores),
// neither a port reset, and the first command works each time.
TEST_F(USBAbandonedTransactionTest, TwoPullsInARowAreEachMetAsTheDevicePluggedBackShows) {
    enum class Back { fresh, stillInside };
    for (const Transfer transfer : {Transfer::download, Transfer::upload}) {
        for (const auto& order :
             {std::array{Back::fresh, Back::stillInside}, std::array{Back::stillInside, Back::fresh}}) {
            SCOPED_TRACE(
                std::string(transfer == Transfer::download ? "download" : "upload") +
                (order[0] == Back::fresh ? ", fresh then still inside" : ", still inside then fresh"));
            plugBackAFreshDevice();
            for (const Back back : order) {
                SCOPED_TRACE(back == Back::fresh ? "met by a fresh device" : "met by the device still in it");
                leave(transfer, Left::pulledInsideATransfer);
                if (back == Back::fresh)
                    plugBackAFreshDevice();
                else
                    plugBackTheSameDevice();
                const qsizetype commandsBefore = backend->state->device->commands.size();
                std::shared_ptr<USBMTPTransport> transport;
                try {
                    transport = openAsConnector();
                    expectFreshSessionWorks(*transport);
                } catch (const MTPProtocolError& error) {
                    ADD_FAILURE() << "the first Connect failed: " << error.englishDescription().toStdString();
                }
                const auto cancels = controls(0x64);
                EXPECT_EQ(cancels.size(), back == Back::fresh ? 0u : 1u);
                for (const auto& cancel : cancels)
                    EXPECT_EQ(cancel.data, testing::cancelRequestNaming(10));
                EXPECT_EQ(controls(0x66).size(), transfer == Transfer::upload ? 1u : 0u)
                    << "Device Reset only where the upload's zero-length packet went unanswered";
                EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
                {
                    const std::lock_guard lock(backend->state->mutex);
                    EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsBefore)),
                              QList<QByteArray>{command(0x1002, 0)})
                        << "the command went once";
                }
                if (transport)
                    transport->close();
                // The device plugged back carries on as a fresh one from here.
                backend->state->change([](testing::FakeMTPDevice& d) { d.honoursResets = true; });
            }
        }
    }
}

// A device that meets the open with a whole data phase nobody asked for (a container longer than
// any late answer) is in the transaction that container names, whatever was remembered of it: the
// one to cancel, with no reset, although none would stop it.
TEST_F(USBAbandonedTransactionTest, ADataPhaseNobodyAskedForIsCancelledUnderTheTransactionItsContainerNames) {
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "another transaction remembered" : "nothing remembered");
        plugBackAFreshDevice();
        if (remembered) {
            leave(Transfer::download, Left::pulledBetweenTransfers);
            plugBackAFreshDevice();
        }
        backend->state->change([](testing::FakeMTPDevice& d) {
            d.honoursResets = false;
            d.transactionID = 0x33;
            d.sendObject(0x1009, 0x33, 64 * 1024 * 1024);
        });
        auto transport = openAsConnector();
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), 1u);
        EXPECT_EQ(cancels[0].data, testing::cancelRequestNaming(0x33));
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        expectFreshSessionWorks(*transport);
        transport->close();

        clearTheBusLog();
        openAsConnector()->close();
        EXPECT_TRUE(controls(0x64).empty()) << "nothing is left for the open after";
    }
}

// An open that finds the device gone before its first command, an earlier connection's upload left
// on it: the recovery finds it gone. The device plugged back is opened as at its first plug, the
// zero-length packet first, as nothing tells whether it still waits for the data.
TEST_F(USBAbandonedTransactionTest, AnOpenThatFindsTheDeviceGoneLeavesNothingMoreForItsReturn) {
    abandon(Transfer::upload, 10);
    backend->state->unplug();
    clearTheBusLog();
    EXPECT_EQ(failure([&] { openAsConnector(); }).errorCase(), Case::disconnected);
    EXPECT_TRUE(controls(0x64).empty());
    ASSERT_FALSE(backend->state->controls.empty());
    EXPECT_EQ(backend->state->controls.front().result, LIBUSB_ERROR_NO_DEVICE) << "the open found it gone";

    plugBackAFreshDevice();
    expectOpenedAsAtItsFirstPlug(true);
    plugBackAFreshDevice();
    expectOpenedAsAtItsFirstPlug();
}

// What an earlier connection left belongs to the device by its lasting identity: the same console
// still sending the object, at its old or a new address, in its old or another port, gets the
// Cancel Request naming the transaction. Input that answers nothing on another device names no transaction of
// ours.
TEST_F(USBAbandonedTransactionTest, TheCancelFollowsTheDeviceNotItsAddressOrPort) {
    const struct {
        const char* what;
        std::function<void(USBAbandonedTransactionTest&)> change;
        bool cancels;
    } rows[] = {
        {"the same device", [](auto&) {}, true},
        {"back at a new address", [](auto& t) { t.device.address = 9; }, true},
        {"another console in the same port",
         [](auto& t) { t.backend->attributes.insert(t.device.sysfsName() + "/serial", t.serial + "-other"); },
         false},
        {"the same console in another port",
         [](auto& t) {
             t.device.portNumbers = {3};
             t.backend->attributes.insert(t.device.sysfsName() + "/serial", t.serial);
         },
         true},
        {"a console without a serial number in the same port",
         [](auto& t) { t.backend->attributes.remove(t.device.sysfsName() + "/serial"); }, false},
    };
    const USBDeviceInfo original = device;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        device = original;
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", serial);
        // The fake goes on sending the object whichever device it stands for.
        abandon(Transfer::download, 7);
        row.change(*this);
        backend->devices = {device};
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        openAsConnector()->close();
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), row.cancels ? 1u : 0u);
        if (row.cancels) {
            EXPECT_EQ(cancels[0].data, testing::cancelRequestNaming(7));
        }
        // The entry of the original device is left over where another device answered.
        device = original;
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", serial);
        openAsConnector()->close();
    }
}

TEST_F(USBAbandonedTransactionTest, AnOpenThatFailsBeforeItsCancelLeavesItToTheNext) {
    abandon(Transfer::download, 4);
    backend->state->claimResults = {LIBUSB_ERROR_BUSY};
    EXPECT_EQ(failure([&] { openAsConnector(); }).errorCase(), Case::interfaceBusy);
    EXPECT_TRUE(controls(0x64).empty());

    auto transport = openAsConnector();
    ASSERT_EQ(controls(0x64).size(), 1u);
    EXPECT_EQ(controls(0x64)[0].data, QByteArray::fromHex("014004000000"));
    expectFreshSessionWorks(*transport);
}

// A device that ignores the cancel and goes on sending through Device Reset and the port reset:
// nothing more can be done from the host, and the first command would only time out.
TEST_F(USBAbandonedTransactionTest, ADeviceStillSendingAfterEveryRecoveryStepFailsTheOpenAtOnce) {
    backend->state->device->honoursCancel = false;
    backend->state->device->honoursResets = false;
    abandon(Transfer::download, 3);
    const qsizetype commandsBefore = backend->state->device->commands.size();
    const qsizetype stoppedBefore = loggedLines("usb.drain result=limit");

    const MTPProtocolError error = failure([&] { openAsConnector(); });
    EXPECT_EQ(error.errorCase(), Case::transport);
    EXPECT_TRUE(error.text().contains("Restart the console's MTP mode")) << error.text().toStdString();
    EXPECT_TRUE(error.errorDescription().startsWith("USB error: ")) << error.errorDescription().toStdString();
    EXPECT_EQ(controls(0x66).size(), 1u);
    EXPECT_EQ(backend->state->count("reset"), 1);
    EXPECT_EQ(steps().mid(steps().lastIndexOf("reset")),
              (QStringList{"reset", "clear-halt 0x81", "clear-halt 0x01", "release 0", "close"}))
        << "given up after the port reset, the interface released";
    {
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->commands.size(), commandsBefore) << "no command was sent";
    }
    EXPECT_EQ(loggedLines("usb.drain result=limit"), stoppedBefore + 3)
        << "each of the three drains stopped at its limit, and said so";

    // Once the console's MTP mode restarts, the next open works.
    backend->state->change([](testing::FakeMTPDevice& d) { d.forgetTransaction(); });
    expectFreshSessionWorks(*openAsConnector());
}

// An upload left between two writes of its data (the transport closed with no worker in it) leaves
// the device inside the data phase. The next open writes a zero-length packet before any other
// byte; a device that waits for the whole declared length takes no notice and says nothing, so it
// is reset before the question, whether it would honour the Cancel Request or not: the question
// and the new session's first command are no object data, and no Cancel Request goes.
TEST_F(USBAbandonedTransactionTest, AnUploadLeftInItsDataIsResetAtTheNextOpenUnlessTheDeviceLeftIt) {
    constexpr qint64 chunk = 64 * 1024;
    for (const bool honoursCancel : {true, false}) {
        SCOPED_TRACE(honoursCancel ? "busy with the cancel, then idle" : "the object's bytes still awaited");
        backend->state->change([honoursCancel](testing::FakeMTPDevice& d) {
            d.honoursCancel = honoursCancel;
            d.content.clear();
        });
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        auto transport = openAsConnector();
        transport->write(command(0x100D, 9), 60s);
        // The first chunk of a 1 MiB object, its container's header first.
        transport->write(
            testing::FakeMTPDevice::container(2, 0x100D, 9, QByteArray(1024 * 1024 - 12, 'u')).left(chunk),
            300s);
        transport->close();

        transport = openAsConnector();
        expectFreshSessionWorks(*transport);
        EXPECT_TRUE(controls(0x64).empty());
        EXPECT_EQ(controls(0x66).size(), 1u);
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->content.size(), chunk) << "no command became the object's data";
    }
}

// A console still inside an upload an earlier connection left, which ignores the Cancel Request
// and Device Reset but ends a data phase at a short packet. Where the upload was remembered (a
// connection closed in the middle of it), the open's zero-length packet ends the object with the
// host's bytes alone, the console answers the upload, and that answer is read away before the
// question. Where nothing was remembered (a process that left the console so), the console takes
// the transport's first question as the object's end and answers the upload's SendObject: that
// answer is dropped and, the console saying nothing more, the question goes again. Either way the
// open connects at the first try, the session's first command goes once, after the answer, and
// neither gets a class request, as the console answered.
TEST_F(USBAbandonedTransactionTest, AFirstQuestionTakenAsTheEndOfAnAbandonedUploadIsAskedAgain) {
    // The first chunk of a 1 MiB object, its container's header first.
    const QByteArray chunk =
        testing::FakeMTPDevice::container(2, 0x100D, 9, QByteArray(1024 * 1024 - 12, 'u')).left(64 * 1024);
    for (const bool remembered : {true, false}) {
        SCOPED_TRACE(remembered ? "closed in the middle of the upload" : "left by a process that ended");
        backend->state->change([](testing::FakeMTPDevice& d) {
            d.honoursCancel = false;
            d.honoursResets = false;
            d.shortPacketEndsData = true;
            d.content.clear();
        });
        {
            const std::lock_guard lock(backend->state->mutex);
            backend->state->controls.clear();
        }
        if (remembered) {
            auto transport = openAsConnector();
            transport->write(command(0x100D, 9), 60s);
            transport->write(chunk, 300s);
            transport->close();
        } else {
            backend->state->change([&chunk](testing::FakeMTPDevice& d) {
                d.awaitObject(9, 1024 * 1024 - chunk.size());
                d.content = chunk;
            });
        }
        const qsizetype asked =
            loggedLines("usb.device-asked result=answered code=0x2001 questions=2 late-answers=1");
        const qsizetype commandsBefore = backend->state->device->commands.size();
        auto transport = openAsConnector();
        expectFreshSessionWorks(*transport);
        EXPECT_TRUE(controls(0x64).empty());
        EXPECT_TRUE(controls(0x66).empty());
        EXPECT_EQ(loggedLines("usb.device-asked result=answered code=0x2001 questions=2 late-answers=1"),
                  asked + (remembered ? 0 : 1));
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->content, remembered ? chunk : chunk + command(0x1001, 0))
            << "the zero-length packet, or else the question's bytes, ended the object";
        EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsBefore)),
                  QList<QByteArray>{command(0x1002, 0)})
            << "the session's first command went once";
    }
}

// A console that answers an earlier connection's upload late, the transport's first question 400 ms
// later, and the question asked again meanwhile only after seconds. The copy is read away for the
// settling time, no longer; then the first command goes, and its answer is its own: the copy's
// answer, under a transaction of its own, is dropped as a late one.
TEST_F(USBAbandonedTransactionTest,
       ACopyOfTheFirstQuestionAnsweredOnlyAfterSecondsIsToldApartFromTheCommand) {
    backend->state->change([](testing::FakeMTPDevice& d) {
        d.onCommand = [questions = 0](testing::FakeMTPDevice& device, quint16 code, quint32 id,
                                      const QByteArray&) mutable {
            if (code == 0x1001 && questions++ == 0) {
                device.input.push_back(testing::FakeMTPDevice::response(0x201F, 0x2A));
                device.later.emplace_back(400ms, testing::FakeMTPDevice::response(0x2001, id));
            } else if (code == 0x1001) {
                device.later.emplace_back(8s, testing::FakeMTPDevice::response(0x2001, id));
            } else {
                device.send(testing::FakeMTPDevice::response(0x201E, id));
            }
        };
    });
    auto transport = openAsConnector();
    const qsizetype commandsBefore = backend->state->device->commands.size();
    const qsizetype unanswered = loggedLines("usb.device-asked result=copies-unanswered copies=1");
    const qint64 started = backend->state->virtualMicroseconds;

    transport->write(command(0x1002, 0), 60s);
    const std::chrono::microseconds taken(backend->state->virtualMicroseconds - started);
    EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x201E, 0)) << "its own answer";
    EXPECT_GE(taken, 5s) << "the copy was awaited for the settling time";
    EXPECT_LT(taken, 6s) << "and no longer";
    EXPECT_EQ(loggedLines("usb.device-asked result=copies-unanswered copies=1"), unanswered + 1);
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsBefore)),
              QList<QByteArray>{command(0x1002, 0)})
        << "the command went once";
    EXPECT_EQ(backend->state->device->commands.mid(commandsBefore),
              (QList<QByteArray>{command(0x1001, 0), command(0x1001, 0xFFFFFFFE), command(0x1002, 0)}))
        << "the copy went under a transaction of its own, below the one PTP reserves";
}

// The session's first command is GetDeviceInfo under transaction 0, the very bytes of the transport's
// question. Its answer is the dataset the device sent for it, never the question's: answered at
// once, or only after 400 ms, with the copy asked meanwhile answered after seconds.
TEST_F(USBAbandonedTransactionTest, TheQuestionsAnswerIsNeverTakenForTheSameFirstCommandsAnswer) {
    const auto answer = [](const char* payload, quint32 id) {
        return testing::FakeMTPDevice::container(2, 0x1001, id, QByteArray(payload)) +
               testing::FakeMTPDevice::response(0x2001, id);
    };
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "the question answered after 400 ms, its copy after seconds"
                          : "answered at once");
        backend->state->change([slow, answer](testing::FakeMTPDevice& d) {
            d.onCommand = [slow, answer, asked = 0](testing::FakeMTPDevice& device, quint16 code, quint32 id,
                                                    const QByteArray&) mutable {
                if (code != 0x1001) {
                    device.send(testing::FakeMTPDevice::response(0x2001, id));
                } else if (asked++ > 0 && id == 0) {
                    device.send(answer("command", id));
                } else if (!slow) {
                    device.send(answer("question", id));
                } else if (id == 0) {
                    // A late answer of an earlier connection's first, then its own.
                    device.input.push_back(testing::FakeMTPDevice::response(0x201F, 0x2A));
                    device.later.emplace_back(400ms, answer("question", id));
                } else {
                    device.later.emplace_back(8s, answer("copy", id));
                }
            };
        });
        const qsizetype commandsBefore = backend->state->device->commands.size();
        auto transport = openAsConnector();
        transport->write(command(0x1001, 0), 60s);
        QByteArray got;
        while (got.size() < answer("command", 0).size()) {
            const QByteArray part = transport->read(1024, 60s);
            ASSERT_FALSE(part.isEmpty());
            got += part;
        }
        EXPECT_EQ(got, answer("command", 0)) << "the command's own dataset and response";
        transport->write(command(0x1002, 0), 60s);
        EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, 0));
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->commands.mid(commandsBefore).count(command(0x1001, 0)), 2)
            << "the question, then the command: each once";
    }
}

// What an attachment was left inside outlives the process when the record is kept in a folder (the
// user's state folder): the window of the next start, with a record of its own over the same
// folder, meets the device as the same process would have. Still sending the download, it gets one
// Cancel Request naming the transaction and no reset, and the first command works; a device that
// knows nothing of it gets nothing. For an upload the zero-length packet goes before any byte, and,
// unanswered, Device Reset (nothing tells a fresh device from one waiting for all of the object's
// declared length): that takes the one still inside out of the upload, and only one that ignores
// the reset as well takes the question as data and gets the Cancel Request. So also after a process
// killed in the middle of the transfer, which only the file of the data phase under way tells. The
// file goes once the device answered the first question, and the start after finds nothing.
class USBNoteAcrossRestartTest : public USBAbandonedTransactionTest {
public:
    USBNoteAcrossRestartTest() { record = std::make_shared<USBAbandonedTransactions>(state.path() + "/USB"); }

    // A new process over the same state folder.
    void restart() { record = std::make_shared<USBAbandonedTransactions>(record->folder()); }

    // The console takes every SendObject as the start of an object of `size` bytes and answers
    // everything else; `more` sets it up further.
    void consoleAwaitsEveryObjectOf(qint64 size,
                                    const std::function<void(testing::FakeMTPDevice&)>& more = {}) {
        backend->state->change([&](testing::FakeMTPDevice& d) {
            if (more)
                more(d);
            d.onCommand = [size](testing::FakeMTPDevice& device, quint16 code, quint32 id,
                                 const QByteArray&) {
                if (code == 0x100D)
                    device.awaitObject(id, size);
                else
                    device.answerOK(id);
            };
        });
    }

    // The state folder as a killed process left it: these notes and nothing else.
    void leaveNotes(const QMap<QString, QByteArray>& files) {
        QDir(record->folder()).removeRecursively();
        QDir().mkpath(record->folder());
        for (auto file = files.begin(); file != files.end(); ++file) {
            QFile written(record->folder() + "/" + file.key());
            ASSERT_TRUE(written.open(QIODevice::WriteOnly));
            written.write(*file);
        }
    }

    // What an open after a killed upload must have done: a zero-length packet before anything else,
    // no Cancel Request, Device Reset only where the console waited for the whole declared length
    // (`reset`), the object holding `kept` and nothing more, and the question once, then the command.
    void expectTheUploadEndedFirst(qsizetype commandsBefore, const QByteArray& kept, bool reset) {
        const QStringList events = this->events();
        EXPECT_EQ(events.indexOf(QRegularExpression("submit 0x01 \\d+")), events.indexOf("submit 0x01 0"))
            << "a zero-length packet is the first thing written";
        EXPECT_TRUE(controls(0x64).empty()) << "no Cancel Request";
        EXPECT_EQ(controls(0x66).size(), reset ? 1u : 0u)
            << "Device Reset only where the zero-length packet went unanswered";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->device->content, kept)
                << "no byte of the new start ended or completed the object";
            EXPECT_EQ(backend->state->device->commands.mid(commandsBefore),
                      (QList<QByteArray>{command(0x1001, 0), command(0x1002, 0)}))
                << "the question went once the object was ended, then the command once";
        }
        EXPECT_TRUE(recordFiles().isEmpty()) << "the note went once the console answered";
    }

    QTemporaryDir state;
};

TEST_F(USBNoteAcrossRestartTest, TheNextStartCancelsWhatTheDeviceIsStillInsideAndNothingElse) {
    enum class Back { fresh, stillInside };
    const struct {
        Transfer transfer;
        Left how;
        Back back;
        size_t cancels;
        size_t deviceResets = 0;
    } rows[] = {
        {Transfer::download, Left::pulledInsideATransfer, Back::stillInside, 1},
        {Transfer::download, Left::pulledInsideATransfer, Back::fresh, 0},
        {Transfer::download, Left::pulledBetweenTransfers, Back::stillInside, 1},
        {Transfer::download, Left::closed, Back::stillInside, 1},
        {Transfer::download, Left::killed, Back::stillInside, 1},
        {Transfer::download, Left::killed, Back::fresh, 0},
        // Its MTP service kept running across the pull: it ignores the reset too.
        {Transfer::upload, Left::pulledInsideATransfer, Back::stillInside, 1, 1},
        {Transfer::upload, Left::pulledInsideATransfer, Back::fresh, 0, 1},
        {Transfer::upload, Left::closed, Back::stillInside, 0, 1},
        {Transfer::upload, Left::killed, Back::stillInside, 0, 1},
        {Transfer::upload, Left::killed, Back::fresh, 0, 1},
    };
    for (const auto& row : rows) {
        const char* how[] = {"pulled inside a transfer", "pulled between transfers", "closed", "killed"};
        SCOPED_TRACE(
            std::string(row.transfer == Transfer::download ? "download, " : "upload, ") + how[int(row.how)] +
            (row.back == Back::fresh ? ", met by a fresh device" : ", met by the device still in it"));
        restart();
        plugBackAFreshDevice();
        leave(row.transfer, row.how);
        const bool pulled = row.how == Left::pulledInsideATransfer || row.how == Left::pulledBetweenTransfers;
        if (row.back == Back::fresh)
            plugBackAFreshDevice();
        else if (pulled)
            plugBackTheSameDevice();
        else
            clearTheBusLog();
        EXPECT_EQ(recordFiles().size(), 1) << "the note is on disk when the process ends";
        restart();
        const qsizetype commandsBefore = backend->state->device->commands.size();

        std::shared_ptr<USBMTPTransport> transport;
        try {
            transport = openAsConnector();
            expectFreshSessionWorks(*transport);
        } catch (const MTPProtocolError& error) {
            ADD_FAILURE() << "the first Connect failed: " << error.englishDescription().toStdString();
        }
        const auto cancels = controls(0x64);
        EXPECT_EQ(cancels.size(), row.cancels);
        for (const auto& cancel : cancels)
            EXPECT_EQ(cancel.data, testing::cancelRequestNaming(10));
        EXPECT_EQ(controls(0x66).size(), row.deviceResets);
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsBefore)),
                      QList<QByteArray>{command(0x1002, 0)})
                << "the command went once";
            EXPECT_FALSE(backend->state->device->content.contains(command(0x1002, 0)))
                << "no command of the session became the object's data";
        }
        EXPECT_TRUE(recordFiles().isEmpty()) << "the note went once the device answered";
        if (transport)
            transport->close();

        restart();
        clearTheBusLog();
        connectOnce(transport, "the start after");
        EXPECT_TRUE(controls(0x64).empty()) << "nothing is left for the start after";
        backend->state->change([](testing::FakeMTPDevice& d) { d.honoursResets = true; });
    }
}

// A device that may wait for no more than an upload's last 12 bytes takes the open's question as the
// object's end: a direct install would take its bytes as the package's tail. Where the note says so
// (the transport closed or the cable pulled with 8 bytes to go, or the process killed in the write
// that takes the object to its end), the open writes a zero-length packet before any other byte,
// which ends the object where the device stands, then asks; the object keeps the bytes the host sent
// and nothing else, and no class request goes. In the same process and after a restart alike.
TEST_F(USBNoteAcrossRestartTest, AnUploadThatMayAwaitOnlyItsTailIsEndedBeforeAnyOtherByteIsWritten) {
    const qint64 size = 256 * 1024;
    const QByteArray object = testing::FakeMTPDevice::container(2, 0x100D, 10, QByteArray(size - 12, 'u'));
    const struct {
        const char* what;
        Left how;
        bool restarted;
    } rows[] = {
        {"closed, same process", Left::closed, false},
        {"closed, after a restart", Left::closed, true},
        {"pulled, same process", Left::pulledBetweenTransfers, false},
        {"pulled, after a restart", Left::pulledBetweenTransfers, true},
        {"killed in the last write", Left::killed, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        restart();
        plugBackAFreshDevice();
        consoleAwaitsEveryObjectOf(size);
        auto transport = openAsConnector();
        transport->write(command(0x100D, 10), 60s);
        transport->write(object.left(64 * 1024), 300s);
        transport->write(object.mid(64 * 1024, size - 64 * 1024 - 8), 300s);
        if (row.how == Left::killed) {
            const QMap<QString, QByteArray> files = recordFiles();
            ASSERT_EQ(files.size(), 1);
            transport->close();
            QDir(record->folder()).removeRecursively();
            QDir().mkpath(record->folder());
            QFile written(record->folder() + "/" + files.firstKey());
            ASSERT_TRUE(written.open(QIODevice::WriteOnly));
            written.write(files.first());
        } else if (row.how == Left::pulledBetweenTransfers) {
            backend->state->unplug();
            EXPECT_EQ(failure([&] { transport->write(object.right(8), 300s); }).errorCase(),
                      Case::disconnected);
            transport->close();
            device.address = quint8(device.address + 1);
            backend->devices = {device};
            backend->state->change([](testing::FakeMTPDevice& d) { d.unplugged = false; });
        } else {
            transport->close();
        }
        transport.reset();
        if (row.restarted)
            restart();
        clearTheBusLog();
        {
            const std::lock_guard lock(backend->state->mutex);
            ASSERT_EQ(backend->state->device->awaitedOutput, 8) << "the device waits for the last 8 bytes";
            // From here it ends a data phase at a short packet, as USB has it (the writes above left
            // it waiting as a write cut short would).
            backend->state->device->shortPacketEndsData = true;
        }
        const qsizetype commandsBefore = backend->state->device->commands.size();

        transport = openAsConnector();
        expectFreshSessionWorks(*transport);
        const QStringList events = this->events();
        EXPECT_EQ(events.indexOf(QRegularExpression("submit 0x01 \\d+")), events.indexOf("submit 0x01 0"))
            << "a zero-length packet is the first thing written";
        EXPECT_TRUE(controls(0x64).empty()) << "no Cancel Request";
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->device->content, object.left(size - 8))
                << "no byte of the question completed the object";
            EXPECT_EQ(backend->state->device->commands.mid(commandsBefore),
                      (QList<QByteArray>{command(0x1001, 0), command(0x1002, 0)}))
                << "the question went once the object was ended, then the command once";
        }
        EXPECT_TRUE(recordFiles().isEmpty());
        transport->close();
    }
}

// A process killed inside an upload, the console still attached and waiting for the rest of the
// object: a USB device ends a data phase at any short packet, so whichever byte it waits for, the
// next start's first write would end the object with bytes that are not the object's. The upload
// is noted before its first byte goes (from its command on, in one write too), and the next start
// writes a zero-length packet before any byte of its own, also where the console is plugged back
// into another port: it ends the object where it stands, and the object keeps the bytes the host
// sent for it, and nothing else. A console that waits for the whole declared length takes no notice
// of it and says nothing: Device Reset before the question takes it out of the upload, the object
// keeping the host's bytes all the same.
TEST_F(USBNoteAcrossRestartTest, AnUploadKilledAtAnyByteIsEndedBeforeTheNextStartWritesAByte) {
    const qint64 size = 1024 * 1024;
    const QByteArray object = testing::FakeMTPDevice::container(2, 0x100D, 10, QByteArray(size - 12, 'u'));
    enum class Killed { afterTheCommand, insideItsOneWrite, betweenTwoWrites };
    const struct {
        const char* what;
        Killed when;
        // The bytes the device took before the process was killed.
        qint64 taken;
        bool otherPort = false;
        // The device ends the data at a short packet, as on a real bus; else it waits for all of
        // the object's declared length until Device Reset.
        bool endsAtAShortPacket = true;
    } rows[] = {
        {"after its command, before its first byte", Killed::afterTheCommand, 0},
        {"in its one write, at its first bytes", Killed::insideItsOneWrite, 4096},
        {"in its one write, its last 8 bytes pending", Killed::insideItsOneWrite, size - 8},
        {"in its one write, its last 13 bytes pending", Killed::insideItsOneWrite, size - 13},
        {"in its one write, back in another port", Killed::insideItsOneWrite, 64 * 1024, true},
        {"between two writes of its data", Killed::betweenTwoWrites, 64 * 1024},
        {"between two writes, all of its declared length awaited", Killed::betweenTwoWrites, 64 * 1024, false,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        restart();
        plugBackAFreshDevice();
        consoleAwaitsEveryObjectOf(
            size, [&](testing::FakeMTPDevice& d) { d.shortPacketEndsData = row.endsAtAShortPacket; });
        auto transport = openAsConnector();
        transport->write(command(0x100D, 10), 60s);
        const qint64 taken = row.taken;
        QMap<QString, QByteArray> files;
        if (row.when != Killed::insideItsOneWrite) {
            if (row.when == Killed::betweenTwoWrites)
                transport->write(object.left(taken), 300s);
            files = recordFiles();
            transport->close();
        } else {
            backend->state->change([&](testing::FakeMTPDevice& d) { d.acceptable = taken; });
            clearTheBusLog();
            std::thread writer([&] { failure([&] { transport->write(object, 300s); }); });
            {
                const testing::WaitingFor waiting("the upload's one write to be taken part-way");
                ASSERT_TRUE(backend->state->waitFor("submit 0x01"));
            }
            files = recordFiles();
            // The worker's recovery, which a killed process never runs, cancels it here.
            transport->close();
            writer.join();
        }
        transport.reset();
        EXPECT_EQ(files.size(), 1) << "the upload is on disk before its first byte went";
        for (const QByteArray& note : files)
            EXPECT_TRUE(note.contains(R"("sending":true)")) << note.toStdString();

        // The console as the killed process left it, and the state folder.
        backend->state->change([&](testing::FakeMTPDevice& d) {
            d.acceptable = -1;
            d.awaitObject(10, size - taken);
            d.content = object.left(taken);
        });
        leaveNotes(files);
        if (row.otherPort) {
            device.portNumbers = {4};
            device.address = quint8(device.address + 1);
            backend->devices = {device};
            backend->attributes.insert(device.sysfsName() + "/serial", serial);
        }
        restart();
        clearTheBusLog();
        const qsizetype commandsBefore = backend->state->device->commands.size();

        connectOnce(transport, "the first Connect");
        expectTheUploadEndedFirst(commandsBefore, object.left(taken), !row.endsAtAShortPacket);
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        device.portNumbers = {2};
        backend->devices = {device};
        backend->attributes.insert(device.sysfsName() + "/serial", serial);
    }
}

// A process killed while an upload was under way, the console still waiting for the object's last
// 12 bytes (after one write or several) or for the rest of it (mid-file): the next start's first
// byte would end the object with bytes that are not the object's. However far the upload got, and
// whether the process died between two writes, while its quit recovered the console (a console
// that acknowledges the Cancel Request and goes on waiting, killed once that answer came, before
// the reset that would have ended the upload), or after the user's Cancel left the console's side
// in doubt (no answer to the end of the data, the Cancel Request acknowledged, and no command since
// to tell), the state folder still names the upload, and the
// next start ends the data phase with a zero-length packet before any byte of its own: the object
// keeps the host's bytes and nothing else. A console that waits for all of the declared length
// gets Device Reset before the question.
TEST_F(USBNoteAcrossRestartTest, AnUploadLeftByAKilledProcessTakesNoByteOfTheNextStart) {
    // The data phase's length is a whole number of packets plus the 12 bytes awaited at the end.
    const qint64 size = 256 * 1024 + 12;
    const QByteArray object = testing::FakeMTPDevice::container(2, 0x100D, 10, QByteArray(size - 12, 'u'));
    enum class How { afterTheWrites, whileItsQuitRecovered, afterItsCancel };
    const struct {
        const char* what;
        // The writes of the object's bytes the device took before the process ended, in order.
        QList<qint64> writes;
        // Killed after the writes, or while the last write, cut short there, was recovered from: by
        // the quit, or by the user's Cancel.
        How how;
        bool endsAtAShortPacket = true;
    } rows[] = {
        {"after one write, its last 12 bytes awaited", {256 * 1024}, How::afterTheWrites},
        {"after several writes, its last 12 bytes awaited",
         {64 * 1024, 64 * 1024, 128 * 1024},
         How::afterTheWrites},
        {"mid-file, after one write", {64 * 1024}, How::afterTheWrites},
        {"after one write, once its quit's Cancel Request was answered",
         {256 * 1024},
         How::whileItsQuitRecovered},
        {"after several writes, once its quit's Cancel Request was answered",
         {64 * 1024, 64 * 1024, 128 * 1024},
         How::whileItsQuitRecovered},
        {"mid-file, once its quit's Cancel Request was answered", {64 * 1024}, How::whileItsQuitRecovered},
        {"after one write, once its quit's Cancel Request was answered, all of the declared length awaited",
         {256 * 1024},
         How::whileItsQuitRecovered,
         false},
        {"after one write and the user's Cancel, all of the declared length awaited",
         {256 * 1024},
         How::afterItsCancel,
         false},
        {"mid-file, after the user's Cancel, all of the declared length awaited",
         {64 * 1024},
         How::afterItsCancel,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        restart();
        plugBackAFreshDevice();
        // It acknowledges a Cancel Request and goes on waiting for the object's bytes.
        consoleAwaitsEveryObjectOf(size, [](testing::FakeMTPDevice& d) { d.honoursCancel = false; });
        auto transport = openAsConnector();
        transport->write(command(0x100D, 10), 60s);
        qint64 taken = 0;
        const bool lastCutShort = row.how != How::afterTheWrites;
        for (qsizetype write = 0; write + (lastCutShort ? 1 : 0) < row.writes.size(); ++write) {
            transport->write(object.mid(taken, row.writes[write]), 300s);
            taken += row.writes[write];
        }
        // What the killed process left in the state folder, as it stood at the kill.
        QMap<QString, QByteArray> files;
        if (!lastCutShort) {
            files = recordFiles();
            transport->close();
        } else {
            // The last write goes for the rest of the object; the device takes only the row's bytes
            // of it. The quit closes the transport, or the Cancel cancels the transaction, and the
            // worker in the write recovers the console.
            backend->state->change([&](testing::FakeMTPDevice& d) { d.acceptable = row.writes.last(); });
            clearTheBusLog();
            std::atomic<bool> killed = false;
            backend->state->afterControl = [&](quint8 request, int) {
                // Killed as the console's status was asked, after its answer to the Cancel Request.
                if (row.how == How::whileItsQuitRecovered && request == 0x67 && !killed.exchange(true))
                    files = recordFiles();
            };
            std::thread writer([&] { failure([&] { transport->write(object.mid(taken), 300s); }); });
            {
                const testing::WaitingFor waiting("the last write to be taken part-way");
                ASSERT_TRUE(backend->state->waitFor("submit 0x01"));
            }
            if (row.how == How::whileItsQuitRecovered) {
                transport->close();
                writer.join();
                ASSERT_TRUE(killed) << "the quit's recovery asked the console's status";
            } else {
                transport->cancelTransaction(10);
                writer.join();
                // Killed before another command: the session went on, the console's side unknown.
                files = recordFiles();
                transport->close();
            }
            backend->state->afterControl = nullptr;
            ASSERT_EQ(controls(0x64).size(), 1u) << "after its Cancel Request";
            taken += row.writes.last();
        }
        transport.reset();

        // The console as the killed process left it, and the state folder.
        backend->state->change([&](testing::FakeMTPDevice& d) {
            d.forgetTransaction();
            d.awaitObject(10, size - taken);
            d.content = object.left(taken);
            d.shortPacketEndsData = row.endsAtAShortPacket;
        });
        leaveNotes(files);
        restart();
        clearTheBusLog();
        const qsizetype commandsBefore = backend->state->device->commands.size();

        connectOnce(transport, "the first Connect");
        expectTheUploadEndedFirst(commandsBefore, object.left(taken), !row.endsAtAShortPacket);
    }
}

// A Cancel that lands while the open recovers a console from an upload left, where the console holds
// its class requests (its Device Reset ran out of its time-out): the open ends at once, with no
// status poll and no drain after the stop (each would wait its whole time-out first), so that the
// Connect pressed next starts at once. What the console was left inside stays for that open, which
// ends it once the console answers again; the object keeps the host's bytes and nothing else.
TEST_F(USBNoteAcrossRestartTest, AStopWhileTheOpenRecoversAConsoleHoldingClassRequestsEndsItAtOnce) {
    leave(Transfer::upload, Left::closed);
    const QByteArray taken = backend->state->device->content;
    backend->state->change([](testing::FakeMTPDevice& d) { d.classRequestsHeld = true; });
    restart();
    clearTheBusLog();
    std::stop_source stop;
    std::optional<qint64> stoppedAt;
    backend->state->afterControl = [&](quint8 request, int) {
        if (request == 0x66 && !stoppedAt) {
            stoppedAt = backend->state->virtualMicroseconds.load();
            stop.request_stop();
        }
    };
    try {
        openAsConnector(stop.get_token());
        ADD_FAILURE() << "the open went on";
    } catch (const CancellationError&) {
    } catch (const MTPProtocolError& error) {
        ADD_FAILURE() << "the open failed: " << error.englishDescription().toStdString();
    }
    backend->state->afterControl = nullptr;
    ASSERT_TRUE(stoppedAt) << "the open sent Device Reset";
    EXPECT_LT(std::chrono::microseconds(backend->state->virtualMicroseconds - *stoppedAt), 2s)
        << "ended within 2 s of the stop";
    EXPECT_TRUE(controls(0x67).empty()) << "no status poll after the stop";
    EXPECT_TRUE(steps().contains("release 0"));
    EXPECT_EQ(recordFiles().size(), 1) << "the upload left stays for the next open";

    // The next Connect, the console answering again.
    backend->state->change([](testing::FakeMTPDevice& d) { d.classRequestsHeld = false; });
    restart();
    clearTheBusLog();
    const qsizetype commandsBefore = backend->state->device->commands.size();
    auto transport = openAsConnector();
    expectFreshSessionWorks(*transport);
    transport->close();
    const std::lock_guard lock(backend->state->mutex);
    EXPECT_EQ(backend->state->device->content, taken) << "no byte of either open went into the object";
    EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsBefore)),
              QList<QByteArray>{command(0x1002, 0)});
}

// A user's Cancel or the app's stop in the middle of an upload or a download, on a console that
// holds its class requests (each runs out of its whole time-out): the worker's recovery ends within
// 2 s of the stop, with no class request after the Cancel Request that went unanswered, no reset of
// either kind and no byte written but the zero-length packet that may end the upload's data phase.
// The session is lost, as the console's state is unknown; what it was left inside stays noted, and
// the next Connect, the console answering again, ends it before its first command: the object keeps
// the host's bytes and nothing else, and the command runs once.
TEST_F(USBNoteAcrossRestartTest,
       AStopOfATransferOnAConsoleHoldingClassRequestsEndsItsRecoveryWithinTwoSeconds) {
    enum class Stop { usersCancel, appsStop };
    const struct {
        const char* what;
        Transfer transfer;
        Stop stop;
    } rows[] = {
        {"download, the user's Cancel", Transfer::download, Stop::usersCancel},
        {"download, the app's stop", Transfer::download, Stop::appsStop},
        {"upload, the user's Cancel", Transfer::upload, Stop::usersCancel},
        {"upload, the app's stop", Transfer::upload, Stop::appsStop},
    };
    const quint32 transaction = 10;
    const QByteArray object =
        testing::FakeMTPDevice::container(2, 0x100D, transaction, QByteArray(1024 * 1024 - 12, 'u'));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        restart();
        plugBackAFreshDevice();
        const bool download = row.transfer == Transfer::download;
        auto transport = openAsConnector();
        transport->write(command(download ? 0x1009 : 0x100D, transaction), 60s);
        if (download)
            ASSERT_EQ(transport->read(1024 * 1024, 60s).size(), 1024 * 1024);
        else
            transport->write(object.left(64 * 1024), 300s);
        // The next transfer waits part-way, and from now on the console holds its class requests.
        backend->state->change([download](testing::FakeMTPDevice& d) {
            if (download)
                d.deliverable = 4096;
            else
                d.acceptable = 4096;
            d.classRequestsHeld = true;
        });
        // Once a class request ran out, the console goes on sending its object, slowly: 64 KiB
        // bursts at 2 MiB a second.
        backend->state->afterControl = [this, download](quint8, int result) {
            if (download && result == LIBUSB_ERROR_TIMEOUT)
                backend->state->change([](testing::FakeMTPDevice& d) {
                    if (d.deliverable == 0) {
                        d.deliverable = -1;
                        d.pace({64 * 1024, 244us, 2ms, {}});
                    }
                });
        };
        clearTheBusLog();
        std::optional<MTPProtocolError> error;
        std::thread worker([&] {
            error = failure([&] {
                if (download)
                    transport->read(8 * 1024 * 1024, 60s);
                else
                    transport->write(object.mid(64 * 1024, 256 * 1024), 300s);
            });
        });
        ASSERT_TRUE(backend->state->waitFor(download ? "submit 0x81" : "submit 0x01"));
        const qint64 stoppedAt = backend->state->virtualMicroseconds;
        qsizetype eventsBefore = 0;
        {
            const std::lock_guard lock(backend->state->mutex);
            eventsBefore = backend->state->events.size();
        }
        if (row.stop == Stop::usersCancel)
            EXPECT_TRUE(transport->cancelTransaction(transaction));
        else
            transport->close();
        worker.join();
        backend->state->afterControl = nullptr;
        const auto sinceStop = std::chrono::microseconds(backend->state->virtualMicroseconds - stoppedAt);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), Case::disconnected) << "the session is lost with the console's state";
        EXPECT_LT(sinceStop, 2s) << "ended " << sinceStop.count() / 1000 << " ms after the stop";
        const auto cancels = controls(0x64);
        ASSERT_EQ(cancels.size(), 1u) << "the Cancel Request once";
        EXPECT_EQ(cancels[0].data, testing::cancelRequestNaming(transaction));
        EXPECT_EQ(cancels[0].result, LIBUSB_ERROR_TIMEOUT);
        EXPECT_TRUE(controls(0x66).empty()) << "no Device Reset";
        EXPECT_TRUE(controls(0x67).empty()) << "no status poll after the unanswered cancel";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        {
            const std::lock_guard lock(backend->state->mutex);
            for (const QString& event : backend->state->events.mid(eventsBefore)) {
                if (event.startsWith("submit 0x01")) {
                    EXPECT_EQ(event, "submit 0x01 0") << "only a zero-length packet written after the stop";
                }
            }
        }
        EXPECT_TRUE(steps().contains("release 0"));
        transport->close();
        transport.reset();
        EXPECT_EQ(recordFiles().size(), 1) << "what the console was left inside stays noted";
        QByteArray taken;
        {
            const std::lock_guard lock(backend->state->mutex);
            taken = backend->state->device->content;
        }

        // The next start's Connect, the console answering again and still inside the transfer.
        restart();
        backend->state->change([](testing::FakeMTPDevice& d) {
            d.classRequestsHeld = false;
            d.deliverable = -1;
            d.acceptable = -1;
        });
        clearTheBusLog();
        const qsizetype commandsBefore = backend->state->device->commands.size();
        connectOnce(transport, "the next Connect");
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        EXPECT_TRUE(recordFiles().isEmpty()) << "the note went once the console answered";
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->content, taken) << "no byte of the next open went into the object";
        EXPECT_EQ(withoutQuestions(backend->state->device->commands.mid(commandsBefore)),
                  QList<QByteArray>{command(0x1002, 0)})
            << "the command went once, outside any data phase";
        EXPECT_EQ(backend->state->device->awaitedOutput, 0);
        EXPECT_EQ(backend->state->device->streaming, 0);
    }
}

// A transfer failed on its own (a download whose console went silent) and its worker recovers the
// console, which holds its class requests: a user's Cancel or the app's stop that lands meanwhile
// ends the recovery at once, with no request after it, rather than after each request's time-out.
// The transaction stays noted for the next open.
TEST_F(USBNoteAcrossRestartTest, AStopWhileATransferRecoversAConsoleHoldingClassRequestsEndsItAtOnce) {
    enum class Stop { usersCancel, appsStop };
    for (const Stop stop : {Stop::usersCancel, Stop::appsStop}) {
        SCOPED_TRACE(stop == Stop::usersCancel ? "the user's Cancel" : "the app's stop");
        restart();
        plugBackAFreshDevice();
        const quint32 transaction = 10;
        backend->state->change([](testing::FakeMTPDevice& d) {
            // GetObject goes unanswered.
            d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
                if (code != 0x1009)
                    device.answerOK(id);
            };
        });
        auto transport = openAsConnector();
        transport->write(command(0x1009, transaction), 60s);
        backend->state->change([](testing::FakeMTPDevice& d) { d.classRequestsHeld = true; });
        clearTheBusLog();
        std::optional<qint64> stoppedAt;
        backend->state->afterControl = [&](quint8 request, int) {
            if (request != 0x64 || stoppedAt)
                return;
            stoppedAt = backend->state->virtualMicroseconds.load();
            if (stop == Stop::usersCancel)
                transport->cancelTransaction(transaction);
            else
                transport->abort();
        };
        EXPECT_EQ(failure([&] { transport->read(8 * 1024 * 1024, 1s); }).errorCase(), Case::transport)
            << "the read's own failure";
        backend->state->afterControl = nullptr;
        ASSERT_TRUE(stoppedAt) << "the recovery sent the Cancel Request";
        EXPECT_EQ(std::chrono::microseconds(backend->state->virtualMicroseconds - *stoppedAt), 0s)
            << "ended at the stop";
        {
            const std::lock_guard lock(backend->state->mutex);
            EXPECT_EQ(backend->state->controls.size(), 1u) << "no request after the stop";
        }
        EXPECT_TRUE(steps().contains("release 0"));
        transport->close();
        EXPECT_EQ(recordFiles().size(), 1) << "the download stays noted";
        backend->state->change([](testing::FakeMTPDevice& d) { d.classRequestsHeld = false; });
        transport = openAsConnector();
        expectFreshSessionWorks(*transport);
        transport->close();
        EXPECT_TRUE(recordFiles().isEmpty());
    }
}

// A file in the state folder that is no note of this device is ignored, whatever it is, and the
// device is opened as at its first plug; a regular file that holds no note goes.
TEST_F(USBNoteAcrossRestartTest, AFileThatIsNoNoteIsIgnoredAndTheDeviceOpensAsAtItsFirstPlug) {
    const QString identity = USBAbandonedTransactions::identity(device, 0, serial);
    const QString path = USBAbandonedTransactions::notePath(record->folder(), identity);
    const QByteArray ofAnotherDevice =
        R"({"version":1,"device":"1-9:0/other","transaction":10,"sending":false,"mayAwaitTail":false})";
    const QByteArray ofThisDevice = QByteArray(ofAnotherDevice).replace("1-9:0/other", identity.toUtf8());
    const auto plant = [&path](const QByteArray& bytes) {
        return [&path, bytes] {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
    };
    const struct {
        const char* what;
        std::function<void()> plant;
        bool removed;
    } rows[] = {
        {"empty", plant({}), true},
        {"garbage", plant("\x01{[not json"), true},
        {"another device's note", plant(ofAnotherDevice), true},
        {"a transaction out of range", plant(QByteArray(ofThisDevice).replace("10", "4294967296")), true},
        {"a version of its own", plant(QByteArray(ofThisDevice).replace("\"version\":1", "\"version\":2")),
         true},
        {"too large", plant(QByteArray(64 * 1024 * 1024, ' ') + ofThisDevice), true},
        {"a folder", [&] { QDir().mkpath(path + "/inside"); }, false},
        {"a link to a note",
         [&] {
             QFile note(state.path() + "/elsewhere.json");
             ASSERT_TRUE(note.open(QIODevice::WriteOnly));
             note.write(ofThisDevice);
             note.close();
             QFile::link(note.fileName(), path);
         },
         false},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(record->folder()).removeRecursively();
        QDir().mkpath(record->folder());
        row.plant();
        restart();
        plugBackAFreshDevice();
        auto transport = openAsConnector();
        expectFreshSessionWorks(*transport);
        transport->close();
        EXPECT_TRUE(controls(0x64).empty());
        EXPECT_TRUE(controls(0x66).empty());
        EXPECT_EQ(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !row.removed);
    }
}

// A device that answers neither the open's question nor the question asked again after its recovery
// fails the connection with a text that says what happened: "after it was reset" only where it was
// reset, by that recovery or by an earlier connection's; else that it did not answer, asked twice.
TEST_F(USBAbandonedTransactionTest, AFirstQuestionUnansweredTwiceSaysWhetherTheDeviceWasReset) {
    const auto inLanguage = [](const char* language, const MTPProtocolError& error) {
        auto store = SettingsStore::inMemory();
        store->setValue(QStringLiteral("language"), QString::fromLatin1(language));
        setInterfaceSettingsStore(store);
        const QString text = error.errorDescription();
        setInterfaceSettingsStore(nullptr);
        return text;
    };
    const QString identity = USBAbandonedTransactions::identity(device, 0, serial);
    const struct {
        const char* what;
        std::function<void(USBAbandonedTransactions&)> left;
        size_t deviceResets;
        const char* english;
        const char* russian;
    } rows[] = {
        {"a download left, cancelled without a reset",
         [&](USBAbandonedTransactions& r) { r.remember(identity, 10, false); }, 0,
         "USB error: the device did not answer the first command, also when it was asked again, and may "
         "still be "
         "busy with an earlier transfer.",
         "устройство не ответило на первую команду, даже когда его спросили снова"},
        // Reset once the upload's zero-length packet went unanswered; the question unanswered may
        // then be the upload's data: the upload is cancelled, and the console, showing no sign of
        // having left it, reset again.
        {"an upload left, reset before the question and once it went unanswered",
         [&](USBAbandonedTransactions& r) { r.remember(identity, 10, true); }, 2,
         "USB error: the device did not take the first command after it was reset",
         "устройство не приняло первую команду после сброса"},
        {"reset by an earlier connection", [&](USBAbandonedTransactions& r) { r.rememberReset(identity); }, 0,
         "USB error: the device did not take the first command after it was reset",
         "устройство не приняло первую команду после сброса"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        record = std::make_shared<USBAbandonedTransactions>();
        plugBackAFreshDevice();
        // It takes every command and answers none of the questions.
        backend->state->change([](testing::FakeMTPDevice& d) {
            d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
                if (code != 0x1001)
                    device.answerOK(id);
            };
        });
        row.left(*record);
        auto transport = openAsConnector();
        const MTPProtocolError error = failure([&] { transport->write(command(0x1002, 0), 60s); });
        EXPECT_EQ(error.errorCase(), Case::transport);
        EXPECT_TRUE(inLanguage("en", error).startsWith(row.english)) << inLanguage("en", error).toStdString();
        EXPECT_TRUE(inLanguage("ru", error).contains(row.russian)) << inLanguage("ru", error).toStdString();
        for (const char* language : {"es", "pt-BR"})
            EXPECT_FALSE(inLanguage(language, error).contains("the first command")) << language;
        EXPECT_EQ(controls(0x66).size(), row.deviceResets);
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(withoutQuestions(backend->state->device->commands), QList<QByteArray>{})
            << "the command never went";
    }
}

// The note costs a file write as a long data phase begins and another as it ends, never one a
// chunk: a download read in many chunks is noted once; an upload, in one write or many, once from
// its command on. A data phase the next open needs no note for (an object the drain reads away)
// costs nothing.
TEST_F(USBNoteAcrossRestartTest, ALongDataPhaseIsNotedAsItBeginsAndEndsAndNeverPerChunk) {
    const auto writes = [this] { return record->fileWrites(); };
    const qint64 object = 4 * 1024 * 1024;
    backend->state->change([object](testing::FakeMTPDevice& d) {
        d.onCommand = [object](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
            if (code == 0x1009 || code == 0x101B)
                device.sendObject(code, id, code == 0x1009 ? object : 64 * 1024);
            else if (code == 0x100D)
                device.awaitObject(id, object);
            else
                device.answerOK(id);
        };
    });
    auto transport = openAsConnector();
    expectFreshSessionWorks(*transport);
    const QByteArray upload = testing::FakeMTPDevice::container(2, 0x100D, 3, QByteArray(object - 12, 'u'));
    const struct {
        const char* what;
        std::function<void()> run;
        qsizetype writes;
    } rows[] = {
        {"a download read in 64 chunks",
         [&] {
             transport->write(command(0x1009, 1), 60s);
             qint64 left = object + 24;
             while (left > 0) {
                 const QByteArray got = transport->read(std::min<qint64>(left, 64 * 1024), 60s);
                 ASSERT_FALSE(got.isEmpty());
                 if (left == object + 24) {
                     EXPECT_EQ(recordFiles().size(), 1) << "noted as its data begins";
                 }
                 left -= got.size();
             }
         },
         1},
        {"a short download the drain would read away",
         [&] {
             transport->write(command(0x101B, 2), 60s);
             qint64 got = 0;
             while (got < 64 * 1024 + 24) {
                 const qint64 part = transport->read(1024 * 1024, 60s).size();
                 ASSERT_GT(part, 0);
                 got += part;
             }
         },
         0},
        {"an upload written in 64 chunks",
         [&] {
             transport->write(command(0x100D, 3), 60s);
             for (qint64 sent = 0; sent < upload.size(); sent += 64 * 1024) {
                 transport->write(upload.mid(sent, 64 * 1024), 300s);
                 if (sent == 0) {
                     EXPECT_EQ(recordFiles().size(), 1) << "noted as its data begins";
                 }
             }
             EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, 3));
         },
         1},
        {"an upload in one write",
         [&] {
             transport->write(command(0x100D, 4), 60s);
             transport->write(testing::FakeMTPDevice::container(2, 0x100D, 4, QByteArray(object - 12, 'u')),
                              300s);
             EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, 4));
         },
         1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const quint64 writesBefore = writes();
        row.run();
        EXPECT_EQ(writes() - writesBefore, 2 * quint64(row.writes)) << "as its data begins and as it ends";
        EXPECT_EQ(USBAbandonedTransactions(record->folder())
                      .note(USBAbandonedTransactions::identity(device, 0, serial)),
                  std::nullopt)
            << "nothing is left once the transaction is over";
    }
    transport->close();
    EXPECT_TRUE(recordFiles().isEmpty()) << "the file goes as the transport lets the device go";
}

// A console that serves its bulk pipes from one blocking thread ends its MTP service on a Cancel
// Request that comes while it waits for a container, the first one of a data phase too, or for the
// rest of the data's first buffer. A start that finds an upload noted (the process killed after the
// upload's command, or inside its data) meets the console as the user left it: its MTP service
// restarted meanwhile, or still in the upload, waiting for the data's first packet or for more of
// it. None gets a request that ends its service: a zero-length packet goes first, which ends a data
// phase under way with the bytes the host sent, and the console answers; a console waiting for a
// container takes it for nothing and says nothing, and then gets Device Reset, which it only
// acknowledges. Each connects at the first try, the object keeps the host's bytes and nothing else,
// and the start after finds nothing left.
TEST_F(USBNoteAcrossRestartTest, NoStartEndsTheServiceOfAConsoleWaitingForAContainer) {
    const qint64 size = 1024 * 1024;
    const QByteArray object = testing::FakeMTPDevice::container(2, 0x100D, 10, QByteArray(size - 12, 'u'));
    const struct {
        const char* what;
        // The bytes of the object the host sent before the process was killed.
        qint64 taken;
        bool restartedMTP;
        size_t deviceResets;
    } rows[] = {
        {"killed inside its data, MTP restarted since", 64 * 1024, true, 1},
        {"killed inside its data, still inside", 64 * 1024, false, 0},
        {"killed inside its data's first buffer, still inside", 16 * 1024, false, 0},
        {"killed after its command, MTP restarted since", 0, true, 1},
        {"killed after its command, waiting for the data's first packet", 0, false, 1},
    };
    const auto oneThreadConsole = [size](testing::FakeMTPDevice& d) {
        d.serveFromOneBlockingThread();
        d.onCommand = [size](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
            if (code == 0x100D)
                device.awaitObject(id, size);
            else
                device.answerOK(id);
        };
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        restart();
        plugBackAFreshDevice();
        backend->state->change(oneThreadConsole);
        auto transport = openAsConnector();
        transport->write(command(0x100D, 10), 60s);
        if (row.taken > 0)
            transport->write(object.left(row.taken), 300s);
        // The record's files as the killed process left them; it has no memory to leave.
        const QMap<QString, QByteArray> files = recordFiles();
        ASSERT_EQ(files.size(), 1) << "the upload is noted while it runs";
        transport->close();
        transport.reset();
        leaveNotes(files);
        if (row.restartedMTP) {
            plugBackAFreshDevice();
            backend->state->change(oneThreadConsole);
        }
        restart();
        clearTheBusLog();
        const qsizetype commandsBefore = backend->state->device->commands.size();

        connectOnce(transport, "the first Connect");
        EXPECT_EQ(backend->state->count("service-ended"), 0) << "the console kept its MTP service";
        EXPECT_TRUE(controls(0x64).empty()) << "no Cancel Request";
        EXPECT_EQ(controls(0x66).size(), row.deviceResets)
            << "Device Reset only where the zero-length packet went unanswered";
        EXPECT_EQ(backend->state->count("reset"), 0) << "no port reset";
        const QStringList written = this->events();
        EXPECT_EQ(written.indexOf(QRegularExpression("submit 0x01 \\d+")), written.indexOf("submit 0x01 0"))
            << "a zero-length packet is the first thing written";
        {
            const std::lock_guard lock(backend->state->mutex);
            const testing::FakeMTPDevice& d = *backend->state->device;
            EXPECT_EQ(d.content, row.restartedMTP ? QByteArray() : object.left(row.taken))
                << "the object keeps the host's bytes and nothing else";
            EXPECT_EQ(d.commands.mid(commandsBefore),
                      (QList<QByteArray>{command(0x1001, 0), command(0x1002, 0)}))
                << "the question, then the command once";
        }
        EXPECT_TRUE(recordFiles().isEmpty()) << "the note went once the console answered";

        restart();
        clearTheBusLog();
        connectOnce(transport, "the start after");
        EXPECT_EQ(this->events().count("submit 0x01 0"), 0) << "nothing is left for the start after";
    }
}

// A cancel goes out before anything is written to disk: a busy disk's sync must not hold it up. The
// device took it, so nothing is left for a later start either. (An object longer than the drain's
// limit was noted as its data began.)
TEST_F(USBNoteAcrossRestartTest, ACancelThatGoesOutWritesNoNote) {
    const auto written = [] { return loggedLines("usb.note result=written"); };
    backend->state->change([](testing::FakeMTPDevice& d) {
        d.onCommand = [](testing::FakeMTPDevice& device, quint16 code, quint32 id, const QByteArray&) {
            if (code == 0x1009)
                device.sendObject(code, id, 128 * 1024);
            else
                device.answerOK(id);
        };
    });
    auto transport = openAsConnector();
    expectFreshSessionWorks(*transport);
    const qsizetype writtenBefore = written();
    const size_t cancelsBefore = controls(0x64).size();
    transport->write(command(0x1009, 5), 60s);
    EXPECT_FALSE(transport->read(16 * 1024, 60s).isEmpty());
    EXPECT_TRUE(transport->cancelTransaction(5));
    const MTPProtocolError error = failure([&] { transport->read(64 * 1024, 60s); });
    EXPECT_EQ(error.errorCase(), Case::cancelled);
    EXPECT_EQ(controls(0x64).size(), cancelsBefore + 1);
    EXPECT_EQ(written(), writtenBefore) << "no note was written for the cancel";
    EXPECT_TRUE(recordFiles().isEmpty());
    transport->write(command(0x1002, 6), 60s);
    EXPECT_EQ(transport->read(1024, 60s), testing::FakeMTPDevice::response(0x2001, 6));
    transport->close();
}

} // namespace
} // namespace kestrune
