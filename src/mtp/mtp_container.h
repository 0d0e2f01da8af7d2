#pragma once

#include "mtp/mtp_sentinels.h"

#include <QByteArray>
#include <QList>

namespace kestrune {

// The 12-byte header that starts every container: length, type, code and transaction.
struct MTPContainerHeader {
    quint32 length = 0;
    quint16 type = 0;
    quint16 code = 0;
    quint32 transactionID = 0;

    // Reads the first 12 bytes; throws MTPProtocolError::malformedData when there are fewer.
    static MTPContainerHeader read(const QByteArray& bytes);
};

// The bulk container that frames every command, data phase and response: a 12-byte little-endian
// header (length, type, code, transaction) and the payload.
struct MTPContainer {
    // As declared on the wire: 12 plus the payload length, or 0xFFFFFFFF for a data phase too long
    // for 32 bits.
    quint32 length = 0;
    quint16 type = 0; // MTPContainerType
    quint16 code = 0; // operation or response code
    quint32 transactionID = 0;
    QByteArray payload;

    static constexpr qsizetype headerLength = 12;
    static constexpr quint32 unknownLength = mtp::unknownLength;

    // A complete command container with the given parameters.
    static QByteArray command(quint16 operation, quint32 transactionID,
                              const QList<quint32>& parameters = {});
    // A complete response container, as a device answers.
    static QByteArray response(quint16 code, quint32 transactionID, const QList<quint32>& parameters = {});
    // The header of a data container whose payload the caller streams separately; the length
    // saturates at 0xFFFFFFFF.
    static QByteArray dataHeader(quint16 operation, quint32 transactionID, quint64 payloadLength);
    // Header and payload in one buffer.
    static QByteArray data(quint16 operation, quint32 transactionID, const QByteArray& payload);

    // Parses one complete container; throws MTPProtocolError::malformedData. The type is not
    // checked: callers compare it with what they expect.
    static MTPContainer decode(const QByteArray& bytes);

    // The payload read as UInt32 parameters; a trailing piece of 1 to 3 bytes is ignored.
    QList<quint32> parameters() const;

    friend bool operator==(const MTPContainer&, const MTPContainer&) = default;
};

} // namespace kestrune
