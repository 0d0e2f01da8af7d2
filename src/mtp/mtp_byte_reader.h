#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace kestrune {

// A little-endian reading cursor over device data. Every read checks what is left first and fails
// with MTPProtocolError::malformedData; counts are checked against the bytes left before anything
// is allocated. After a failed read the reader is of no further use.
class MTPByteReader {
public:
    explicit MTPByteReader(QByteArray data)
        : data_(std::move(data)) {}

    quint8 readUInt8();
    quint16 readUInt16();
    quint32 readUInt32();
    quint64 readUInt64();

    // A UInt32 count, then the elements.
    QList<quint16> readUInt16Array();
    QList<quint32> readUInt32Array();

    // A one-byte count of UTF-16 units (terminator included), then the units.
    QString readPTPString();

    qsizetype offset() const { return offset_; }
    qsizetype remaining() const { return data_.size() - offset_; }
    const QByteArray& data() const { return data_; }

private:
    QByteArray data_;
    qsizetype offset_ = 0;
};

// The longest text a PTP string can carry, in UTF-16 units (without the terminator).
inline constexpr qsizetype ptpStringMaximumUnits = 254;

// Appends the PTP string form of text to buffer. Throws MTPProtocolError::unsupported for a text
// of more than 254 UTF-16 units or containing U+0000, and then appends nothing.
void appendPTPString(QByteArray& buffer, const QString& text);

// Little-endian appenders shared by the encoders.
void appendUInt8(QByteArray& buffer, quint8 value);
void appendUInt16(QByteArray& buffer, quint16 value);
void appendUInt32(QByteArray& buffer, quint32 value);
void appendUInt64(QByteArray& buffer, quint64 value);

} // namespace kestrune
