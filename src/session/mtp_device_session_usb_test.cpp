#include "mtp/usb/testing/fake_usb_backend.h"
#include "mtp/usb/usb_device_discovery.h"
#include "mtp/usb/usb_mtp_transport.h"
#include "session/mtp_device_session.h"
#include "testing/log_recorder.h"
#include "testing/scripted_device.h"

#include <QtEndian>
#include <gtest/gtest.h>

// The opening handshake over the USB transport on a usbfs-like fake bus. Before the session's first
// command the transport asks the device where it stands with a GetDeviceInfo of its own, under the
// transaction the session's GetDeviceInfo and OpenSession use too: no answer to that question may
// pass for the answer to one of the session's commands.
namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

class MTPDeviceSessionOverUSBTest : public ::testing::Test {
protected:
    static constexpr quint32 sdCard = 0x10001;

    MTPDeviceSessionOverUSBTest() {
        backend->devices = {device};
        // Abandoned transactions are remembered for the whole process by device.
        backend->attributes.insert(device.sysfsName() + "/serial", QStringLiteral("session-over-usb"));
        backend->state->device.emplace();
        environment.backend = backend;
        environment.pause = [](std::chrono::duration<double>) {};
        environment.clock = [state = backend->state] { return state->virtualTime(); };
    }

    std::shared_ptr<MTPDeviceSession> open(LogRecorder& log) {
        const USBMTPDeviceDescriptor descriptor{usbInterfaceID(device, 0), 0x057E, 0x201D,
                                                QStringLiteral("Switch"), QString()};
        return MTPDeviceSession::open(
            USBMTPTransport::open(descriptor, false, {}, environment), QStringLiteral("Nintendo Switch"), {},
            {.transferChunkSize = 1 << 20, .uptime = {}, .logObserver = log.observer()});
    }

    // The commands the device carried out, GetDeviceInfo left out (the transport's questions and the
    // session's own look alike on the wire), as "code transaction parameters".
    QStringList commandsBesidesDeviceInfo() {
        const std::lock_guard lock(backend->state->mutex);
        QStringList result;
        for (const QByteArray& bytes : backend->state->device->commands) {
            const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
            if (qFromLittleEndian<quint16>(data + 6) != rawValue(MTPOperation::getDeviceInfo))
                result.append(bytes.mid(6, 2).toHex() + ' ' +
                              QString::number(qFromLittleEndian<quint32>(data + 8)) + ' ' +
                              bytes.mid(12).toHex());
        }
        return result;
    }

    USBDeviceInfo device = fakeDevice(1, {4}, 6, 0x057E, 0x201D);
    std::shared_ptr<FakeUSBBackend> backend = std::make_shared<FakeUSBBackend>();
    USBMTPTransport::Environment environment;
};

// A console an earlier connection left with its session open: it first answers that connection's
// cancelled upload, then the transport's question 400 ms later, and meanwhile takes the question
// asked again. The session's own GetDeviceInfo gets its own answer, its OpenSession reads the
// console's "session already open", and the session closes and opens again.
TEST_F(MTPDeviceSessionOverUSBTest, AQuestionAskedAgainIsNoAnswerToTheSessionsCommands) {
    const QByteArray info = deviceInfoDataset(standardOperations(), QStringLiteral("Nintendo"),
                                              QStringLiteral("Nintendo Switch"));
    // Whether the console still had something to send when it took the last GetDeviceInfo, the
    // session's own.
    auto leftWhenAsked = std::make_shared<bool>(false);
    backend->state->change([&info, leftWhenAsked](FakeMTPDevice& d) {
        d.onCommand = [info, leftWhenAsked, questions = 0, openings = 0](FakeMTPDevice& device, quint16 code,
                                                                         quint32 transaction,
                                                                         const QByteArray&) mutable {
            if (code == 0x1001)
                *leftWhenAsked = device.sending();
            const auto answerWith = [&](const QByteArray& payload) {
                device.input.push_back(FakeMTPDevice::container(2, code, transaction, payload));
                device.answerOK(transaction);
            };
            switch (code) {
            case 0x1001:
                if (questions++ > 0) {
                    answerWith(info);
                    break;
                }
                device.input.push_back(FakeMTPDevice::response(0x201F, 0x2A));
                device.later.emplace_back(400ms, FakeMTPDevice::container(2, code, transaction, info));
                device.later.emplace_back(0ms, FakeMTPDevice::response(0x2001, transaction));
                break;
            case 0x1002:
                device.send(FakeMTPDevice::response(openings++ == 0 ? 0x201E : 0x2001, transaction));
                break;
            case 0x1004:
                answerWith(uint32ArrayPayload({sdCard}));
                break;
            case 0x1005:
                answerWith(storageInfoDataset(testStorage(sdCard, QStringLiteral("SD Card"))));
                break;
            default:
                device.answerOK(transaction);
            }
        };
    });
    LogRecorder log;
    const auto session = open(log);

    // OpenSession, CloseSession, OpenSession, GetStorageIDs, GetStorageInfo.
    EXPECT_EQ(commandsBesidesDeviceInfo().join(" | ").toStdString(),
              "0210 0 01000000 | 0310 1  | 0210 0 01000000 | 0410 1  | 0510 2 01000100")
        << "OpenSession read the console's own answer, and the session was opened again";
    {
        const std::lock_guard lock(backend->state->mutex);
        const FakeMTPDevice& d = *backend->state->device;
        // The session's GetDeviceInfo is the last one the console took.
        const qsizetype asked = d.commands.lastIndexOf(FakeMTPDevice::container(1, 0x1001, 0));
        ASSERT_GE(asked, 1) << "the transport asked first";
        EXPECT_FALSE(d.sendingWhenTaken[asked]) << "every copy of the question was answered and read before";
    }
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("WARN mtp.session-already-open action=reopen"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("INFO mtp.session.opened profile=Switch Media ")));
    EXPECT_EQ(lines[2], QStringLiteral("INFO mtp.storages.ready count=1"));
    EXPECT_TRUE(session->isOpen());
    ASSERT_EQ(session->storages().size(), 1);
    EXPECT_EQ(session->storages()[0].description, QStringLiteral("SD Card"));
    EXPECT_LT(backend->state->virtualTime().time_since_epoch(), 5s);
    session->close();
}

} // namespace
} // namespace kestrune::testing
