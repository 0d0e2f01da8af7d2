#pragma once

#include "mtp/usb/testing/usb_transport_fixture.h"

#include <QtEndian>

// The transport's recovery on the fake bus: the tests of a transport that lost its place, and of
// the next open that cancels what an earlier connection left.
namespace kestrune::usb_testing {

class USBDeviceRecoveryTest : public USBMTPTransportTest {
public:
    USBDeviceRecoveryTest() {
        backend->state->device.emplace();
        environment.statusPause = 10ms;
    }

    // Opens keeping the record of the open's own requests.
    std::shared_ptr<USBMTPTransport> reopen() {
        return USBMTPTransport::open(descriptor(), false, {}, environment);
    }

    static QByteArray command(quint16 code, quint32 transaction) {
        return testing::FakeMTPDevice::container(1, code, transaction);
    }

    std::vector<testing::FakeUSBControl> controls(quint8 request) {
        const std::lock_guard lock(backend->state->mutex);
        std::vector<testing::FakeUSBControl> result;
        for (const auto& control : backend->state->controls) {
            if (control.request == request)
                result.push_back(control);
        }
        return result;
    }

    // From now on the device answers GetObject with 64 MiB and every other command with OK.
    void sendLargeObjects() {
        backend->state->change([](testing::FakeMTPDevice& device) {
            device.onCommand = [](testing::FakeMTPDevice& d, quint16 code, quint32 transaction,
                                  const QByteArray&) {
                if (code == 0x1009)
                    d.sendObject(code, transaction, 64 * 1024 * 1024);
                else
                    d.answerOK(transaction);
            };
        });
    }

    // A GetObject read past its first `firstRead` bytes, the device then paced as given and the
    // record of events and transfers cleared: ready for a Cancel Request in the middle of the object.
    std::shared_ptr<USBMTPTransport> openMidObject(quint32 transaction, qint64 firstRead,
                                                   const testing::FakeMTPDevice::Pacing& pacing) {
        auto transport = open();
        transport->write(command(0x1009, transaction), 60s);
        EXPECT_EQ(transport->read(firstRead, 60s).size(), firstRead);
        backend->state->change([&pacing](testing::FakeMTPDevice& d) { d.pace(pacing); });
        const std::lock_guard lock(backend->state->mutex);
        backend->state->events.clear();
        backend->state->transfers.clear();
        return transport;
    }

    // Lines of this launch's diagnostic log containing the text.
    static qsizetype loggedLines(const QString& text) {
        KestruneLog::flush();
        try {
            return KestruneLog::diagnosticReport().count(text);
        } catch (const std::exception&) {
            return 0; // nothing written yet
        }
    }

    // The commands carried out, without the transport's own questions (harmless to repeat).
    static QList<QByteArray> withoutQuestions(QList<QByteArray> commands) {
        commands.removeIf(
            [](const QByteArray& c) { return qFromLittleEndian<quint16>(c.constData() + 6) == 0x1001; });
        return commands;
    }

    // The first exchange of a new session, written and read raw: the device answers it.
    void expectFreshSessionWorks(USBMTPTransport& transport) {
        transport.write(command(0x1002, 0), 60s);
        EXPECT_EQ(transport.read(8 * 1024 * 1024, 60s), testing::FakeMTPDevice::response(0x2001, 0));
        const std::lock_guard lock(backend->state->mutex);
        EXPECT_EQ(backend->state->device->commands.back(), command(0x1002, 0));
    }
};

} // namespace kestrune::usb_testing
