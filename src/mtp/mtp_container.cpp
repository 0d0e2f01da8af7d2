#include "mtp/mtp_container.h"

#include "mtp/mtp_byte_reader.h"
#include "mtp/mtp_codes.h"
#include "mtp/mtp_protocol_error.h"

namespace kestrune {

namespace {

void appendHeader(QByteArray& buffer, quint32 length, quint16 type, quint16 code, quint32 transactionID) {
    appendUInt32(buffer, length);
    appendUInt16(buffer, type);
    appendUInt16(buffer, code);
    appendUInt32(buffer, transactionID);
}

quint32 saturatedLength(quint64 payloadLength) {
    // Compared before adding, so a payload length near 2^64 cannot wrap.
    if (payloadLength >= quint64(MTPContainer::unknownLength) - MTPContainer::headerLength)
        return MTPContainer::unknownLength;
    return quint32(payloadLength + MTPContainer::headerLength);
}

} // namespace

namespace {

QByteArray withParameters(quint16 type, quint16 code, quint32 transactionID,
                          const QList<quint32>& parameters) {
    QByteArray bytes;
    bytes.reserve(MTPContainer::headerLength + 4 * parameters.size());
    appendHeader(bytes, saturatedLength(quint64(parameters.size()) * 4), type, code, transactionID);
    for (const quint32 parameter : parameters)
        appendUInt32(bytes, parameter);
    return bytes;
}

} // namespace

QByteArray MTPContainer::command(quint16 operation, quint32 transactionID, const QList<quint32>& parameters) {
    return withParameters(MTPContainerType::command, operation, transactionID, parameters);
}

QByteArray MTPContainer::response(quint16 code, quint32 transactionID, const QList<quint32>& parameters) {
    return withParameters(MTPContainerType::response, code, transactionID, parameters);
}

QByteArray MTPContainer::dataHeader(quint16 operation, quint32 transactionID, quint64 payloadLength) {
    QByteArray bytes;
    bytes.reserve(headerLength);
    appendHeader(bytes, saturatedLength(payloadLength), MTPContainerType::data, operation, transactionID);
    return bytes;
}

QByteArray MTPContainer::data(quint16 operation, quint32 transactionID, const QByteArray& payload) {
    QByteArray bytes;
    bytes.reserve(headerLength + payload.size());
    bytes += dataHeader(operation, transactionID, quint64(payload.size()));
    bytes += payload;
    return bytes;
}

MTPContainerHeader MTPContainerHeader::read(const QByteArray& bytes) {
    if (bytes.size() < MTPContainer::headerLength)
        throw MTPProtocolError::malformedData(
            QString::fromUtf8(QT_TRID_NOOP("shorter than the 12-byte header")));
    MTPByteReader reader(bytes.first(MTPContainer::headerLength));
    MTPContainerHeader header;
    header.length = reader.readUInt32();
    header.type = reader.readUInt16();
    header.code = reader.readUInt16();
    header.transactionID = reader.readUInt32();
    return header;
}

MTPContainer MTPContainer::decode(const QByteArray& bytes) {
    const MTPContainerHeader header = MTPContainerHeader::read(bytes);
    MTPContainer container;
    container.length = header.length;
    container.type = header.type;
    container.code = header.code;
    container.transactionID = header.transactionID;
    if (container.length != unknownLength) {
        if (container.length < headerLength)
            throw MTPProtocolError::malformedData(
                QString::fromUtf8(QT_TRID_NOOP("invalid container length")));
        if (qint64(container.length) != qint64(bytes.size()))
            throw MTPProtocolError::malformedData(
                QString::fromUtf8(QT_TRID_NOOP("declared %1 bytes, received %2")),
                {QString::number(container.length), QString::number(bytes.size())});
    }
    container.payload = bytes.sliced(headerLength);
    return container;
}

QList<quint32> MTPContainer::parameters() const {
    MTPByteReader reader(payload);
    QList<quint32> values;
    values.reserve(payload.size() / 4);
    while (reader.remaining() >= 4)
        values.append(reader.readUInt32());
    return values;
}

} // namespace kestrune
