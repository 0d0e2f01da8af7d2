/*
 * Drives an MTP transport to the simulator through one short session and gathers the answers in a
 * snapshot. The probe numbers its transactions with one counter and hands each operation to
 * exchange, which writes the command, reassembles containers from the bytes read and returns the
 * data payload. A response other than ok, or an empty read, ends the probe with an exception, so
 * no partial snapshot is returned.
 */
#include "mtp/simulator/switch_simulator_probe.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_container.h"
#include "mtp/mtp_protocol_error.h"

namespace kestrune {

namespace {

// Given to each write and read separately, so one exchange may take longer than this in all.
constexpr std::chrono::seconds timeout{60};

// One transaction; the payload of its data phase, if any. The simulator queues the whole answer
// at once, so an empty read means there is nothing more.
QByteArray exchange(MTPTransport& transport, quint16 operation, quint32 transactionID,
                    const QList<quint32>& parameters = {}) {
    transport.write(MTPContainer::command(operation, transactionID, parameters), timeout);
    QByteArray buffer;
    QByteArray payload;
    for (;;) {
        while (buffer.size() >= MTPContainer::headerLength) {
            // The length field counts the header too. With 40 bytes buffered, a 28-byte data
            // container is cut off first and the remaining 12 bytes are then decoded as the
            // response.
            const quint32 length = MTPByteReader(buffer.first(4)).readUInt32();
            if (length < MTPContainer::headerLength || qint64(length) > buffer.size())
                break;
            const MTPContainer container = MTPContainer::decode(buffer.first(length));
            buffer.remove(0, length);
            if (container.type == MTPContainerType::data) {
                payload = container.payload;
                continue;
            }
            if (container.code != rawValue(MTPResponse::ok))
                throw MTPProtocolError::response(container.code, operation);
            return payload;
        }
        const QByteArray bytes = transport.read(1 << 20, timeout);
        if (bytes.isEmpty())
            throw MTPProtocolError::transport(QStringLiteral(QT_TRID_NOOP("the simulator gave no response")));
        buffer += bytes;
    }
}

} // namespace

SwitchSimulatorSnapshot probeSwitchSimulator(const QString& root, bool requiresDedicatedVolume,
                                             const LocalSwitchMTPTransport::Environment& environment,
                                             LocalSwitchMTPTransport::Options options) {
    LocalSwitchMTPTransport transport(root, requiresDedicatedVolume, environment, std::move(options));
    SwitchSimulatorSnapshot snapshot;
    snapshot.root = transport.root();
    quint32 transaction = 0;
    // The device information comes before the session is opened, which MTP allows; the storage
    // operations need the session.
    snapshot.deviceInfo =
        MTPDeviceInfo::decode(exchange(transport, rawValue(MTPOperation::getDeviceInfo), ++transaction));
    exchange(transport, rawValue(MTPOperation::openSession), ++transaction, {1});
    MTPByteReader identifiers(exchange(transport, rawValue(MTPOperation::getStorageIDs), ++transaction));
    for (const quint32 id : identifiers.readUInt32Array())
        snapshot.storages.append(MTPStorage::decode(
            id, exchange(transport, rawValue(MTPOperation::getStorageInfo), ++transaction, {id})));
    exchange(transport, rawValue(MTPOperation::closeSession), ++transaction);
    transport.close();
    return snapshot;
}

} // namespace kestrune
